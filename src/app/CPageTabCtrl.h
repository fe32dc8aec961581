#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

class QTabBar;

// The tab control of the main window: one page per tab, the page of the current tab shown
// and every other page hidden. The tabs are drawn by the control itself, all of one width,
// each label centred in the button-text colour.
class CPageTabCtrl : public QWidget {
    Q_OBJECT
public:
    // Where every page sits inside the control, in pixels.
    static constexpr QPoint kPageOrigin{4, 28};

    explicit CPageTabCtrl(QWidget* parent = nullptr);

    // Appends a tab labelled `caption` for `page`, which becomes a child of this control,
    // placed at kPageOrigin with its size kept. Only the first page starts visible.
    void InsertPage(QWidget* page, const QString& caption);
    // Makes tab `index` current and shows its page; false for an index with no tab.
    bool ActivatePage(int index);

    int PageCount() const { return pageCount_; }
    int CurrentIndex() const;
    QWidget* Page(int index) const;
    QTabBar* TabBar() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class OwnerDrawnTabBar;

    void OnSelChange(int index);

    OwnerDrawnTabBar* bar_ = nullptr;
    int previousTab_ = 0;
    int pageCount_ = 0;
    bool inserting_ = false;
};
