#pragma once

#include <QString>
#include <QWidget>

class QTabBar;

namespace app {

// The tab control of the main window: one page per tab, the page of the current tab shown
// and every other page hidden. The pages are laid out below the tabs and grow with the
// control, which asks for room for the largest page. The tabs are drawn by the control
// itself, each as wide as its label, the label centred in the button-text colour.
class CPageTabCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CPageTabCtrl(QWidget* parent = nullptr);

    // Appends a tab labelled `caption` for `page`, which becomes a child of this control,
    // laid out in the area below the tabs. Only the first page starts visible.
    void InsertPage(QWidget* page, const QString& caption);
    // Makes tab `index` current and shows its page; false for an index with no tab.
    bool ActivatePage(int index);

    int PageCount() const { return pageCount_; }
    int CurrentIndex() const;
    QWidget* Page(int index) const;
    QTabBar* TabBar() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class OwnerDrawnTabBar;
    class PageStack;

    void OnSelChange(int index);

    OwnerDrawnTabBar* bar_ = nullptr;
    PageStack* pages_ = nullptr;
    int pageCount_ = 0;
};

} // namespace app
