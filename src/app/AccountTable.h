#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QVariant>

#include <string>
#include <vector>

class QAction;

namespace app {

// What the positions and orders tables have in common: rows with a key, refreshed in place so
// that a view keeps its selection and its sort while the summary refreshes every second.

// One row as the table shows it, worked out once when the summary arrives.
struct TableRow {
    std::string key;             // the same thing from one refresh to the next
    QString line;                // the row as one line of text, for screen readers (first cell)
    QStringList cells;           // the text of each column
    QVariantList sortKeys;       // per column: a QString, or a double for numbers
    std::vector<QColor> colours; // per column; an invalid colour leaves the view's own

    bool operator==(const TableRow&) const = default;
};

struct TableColumn {
    QString title;
    bool number = false; // right-aligned, sorted by value
};

class AccountTableModel : public QAbstractTableModel {
public:
    // What a header click sorts by: the column's text, or its value for numbers.
    static constexpr int kSortRole = Qt::UserRole + 1;

    explicit AccountTableModel(std::vector<TableColumn> columns, QObject* parent = nullptr);

    // Brings the table to `rows`: a row whose key stays is changed where it stands, a new
    // one is added at the end, a gone one removed. Keys given twice are told apart.
    void SetRows(std::vector<TableRow> rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<TableColumn> columns_;
    std::vector<TableRow> rows_;
};

// Sorts by the rows' lines until a column is chosen (sort column -1: the text order the
// window has always shown them in), then by that column's sort keys; ties fall back to the
// lines, so equal cells keep one order.
class LineOrderProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// A read-only table of whole rows over its own model: sorted by line at first and by a
// clicked column after, rows select (extended), and Ctrl+C or the context menu's Copy put
// the selected rows on the clipboard.
class AccountTableView : public QTableView {
public:
    // Takes `source` over.
    AccountTableView(AccountTableModel* source, QWidget* parent);

    AccountTableModel* Source() const { return source_; }
    // A header line and the selected rows in view order, cells separated by tabs and each
    // line ended by a newline; "" when nothing is selected.
    QString SelectedText() const;
    void CopySelection() const;
    QAction* CopyAction() const { return copyAction_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void WidenToRows();

    AccountTableModel* source_;
    QAction* copyAction_;
};

// A quantity as TWS sent it, without trailing zeros.
QString QuantityCell(double quantity);

} // namespace app
