#pragma once

#include <QString>
#include <QWidget>

#include <string>

class QTreeWidget;
class QTreeWidgetItem;
namespace journal {
class Clock;
}

namespace app {

// The "Logs" tab page: the journal of this run, newest entry on top, in three columns
// ("Time", "Operation", "Status"). Rows are only ever added.
class CTabLogsDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplate = 136;
    static constexpr int kLogList = 1006;

    // `clock` stamps the rows and must outlive the page.
    CTabLogsDlg(const journal::Clock& clock, QWidget* parent = nullptr);

    // Puts a row for (operation, status) on top, stamped with the clock's local time. A tab
    // inside either text moves the rest into the next column; past the third column the
    // text is dropped.
    void AddLogRow(const std::string& operation, const std::string& status);

    QTreeWidget* LogList() const { return list_; }
    // A row as copied: its three columns, tab-separated, as the log file has them.
    static QString RowText(const QTreeWidgetItem& row);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitColumns();

    const journal::Clock& clock_;
    QTreeWidget* list_ = nullptr;
};

} // namespace app
