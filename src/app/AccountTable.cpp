#include "app/AccountTable.h"

#include "broker/NumberText.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>
#include <unordered_map>

using namespace broker;

namespace app {

namespace {

// As an int, which every reader of the role takes.
int Alignment(const TableColumn& column) {
    return int((column.number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
}

} // namespace

AccountTableModel::AccountTableModel(std::vector<TableColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

void AccountTableModel::SetRows(std::vector<TableRow> rows) {
    // Two entries under one key (TWS sent both before merging them) stay two rows.
    std::unordered_map<std::string, int> seen;
    for (TableRow& row : rows)
        if (const int n = seen[row.key]++; n > 0) row.key += '\x1e' + std::to_string(n);
    std::unordered_map<std::string, std::size_t> fresh;
    for (std::size_t i = 0; i < rows.size(); ++i)
        fresh.emplace(rows[i].key, i);

    // Gone rows go first, from the back, so the rows before them keep their numbers.
    for (int last = static_cast<int>(rows_.size()) - 1; last >= 0;) {
        if (fresh.contains(rows_[static_cast<std::size_t>(last)].key)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !fresh.contains(rows_[static_cast<std::size_t>(first - 1)].key))
            --first;
        beginRemoveRows({}, first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }

    // A kept row changes where it stands, so the views keep it selected; a run of changed
    // rows is one notice, and an unchanged row none.
    std::vector<bool> placed(rows.size(), false);
    int changedFrom = -1;
    const auto tell = [&](int end) {
        if (changedFrom < 0) return;
        emit dataChanged(index(changedFrom, 0), index(end - 1, columnCount() - 1));
        changedFrom = -1;
    };
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const std::size_t i = fresh.at(rows_[r].key);
        placed[i] = true;
        if (rows_[r] == rows[i]) {
            tell(static_cast<int>(r));
            continue;
        }
        rows_[r] = std::move(rows[i]);
        if (changedFrom < 0) changedFrom = static_cast<int>(r);
    }
    tell(static_cast<int>(rows_.size()));

    const auto added = std::count(placed.begin(), placed.end(), false);
    if (added == 0) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(added) - 1);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!placed[i]) rows_.push_back(std::move(rows[i]));
    endInsertRows();
}

int AccountTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int AccountTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant AccountTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const TableRow& row = rows_[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<std::size_t>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return column < static_cast<std::size_t>(row.cells.size())
                   ? row.cells[static_cast<qsizetype>(column)]
                   : QString();
    case Qt::TextAlignmentRole:
        return Alignment(columns_[column]);
    case Qt::ForegroundRole:
        if (column < row.colours.size() && row.colours[column].isValid())
            return QBrush(row.colours[column]);
        return {};
    case Qt::AccessibleTextRole:
        // The whole line on the row's first cell; the others read as their own text.
        return column == 0 ? QVariant(row.line) : QVariant();
    case kSortRole:
        return column < static_cast<std::size_t>(row.sortKeys.size())
                   ? row.sortKeys[static_cast<qsizetype>(column)]
                   : QVariant();
    default:
        return {};
    }
}

QVariant AccountTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(columns_.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    const TableColumn& column = columns_[static_cast<std::size_t>(section)];
    switch (role) {
    case Qt::DisplayRole:
        return column.title;
    case Qt::TextAlignmentRole:
        return Alignment(column);
    case Qt::InitialSortOrderRole:
        // A first click on any column sorts upwards, whatever the column before.
        return int(Qt::AscendingOrder);
    default:
        return {};
    }
}

// ---- sorting ------------------------------------------------------------------------------

void LineOrderProxy::sort(int column, Qt::SortOrder order) {
    const bool byLine = column < 0;
    const int role = byLine ? int(Qt::AccessibleTextRole) : AccountTableModel::kSortRole;
    if (byLine) {
        column = 0;
        order = Qt::AscendingOrder;
    }
    const bool sameOtherwise = sortColumn() == column && sortOrder() == order;
    const bool newRole = sortRole() != role;
    setSortRole(role);
    // The base class skips a sort by the column and order it already has.
    if (newRole && sameOtherwise)
        invalidate();
    else
        QSortFilterProxyModel::sort(column, order);
}

bool LineOrderProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(sortRole());
    const QVariant b = right.data(sortRole());
    if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double) {
        if (a.toDouble() != b.toDouble()) return a.toDouble() < b.toDouble();
    } else if (const int c = a.toString().compare(b.toString()); c != 0) {
        // Case-sensitive and by character code, as the window has always sorted its lines.
        return c < 0;
    }
    const auto line = [](const QModelIndex& i) {
        return i.siblingAtColumn(0).data(Qt::AccessibleTextRole).toString();
    };
    return line(left) < line(right);
}

// ---- the view -----------------------------------------------------------------------------

AccountTableView::AccountTableView(AccountTableModel* source, QWidget* parent)
    : QTableView(parent), source_(source), copyAction_(new QAction(QStringLiteral("Copy"), this)) {
    source_->setParent(this);
    auto* proxy = new LineOrderProxy(this);
    proxy->setSourceModel(source_);
    setModel(proxy);

    setEditTriggers(NoEditTriggers);
    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    setWordWrap(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Rows as close as the list's lines were.
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 2);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* header = horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    // The columns start at their titles and widen for the rows that come; a changing amount
    // that outgrows its column shows "…" until the user widens it. A sample of rows is
    // enough.
    header->setResizeContentsPrecision(200);
    resizeColumnsToContents();
    connect(source_, &QAbstractItemModel::rowsInserted, this, [this] { WidenToRows(); });
    // The lines' text order until the user clicks a column: section -1 is no column.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);

    copyAction_->setObjectName(QStringLiteral("copyRows"));
    copyAction_->setShortcut(QKeySequence::Copy);
    copyAction_->setShortcutContext(Qt::WidgetShortcut);
    copyAction_->setEnabled(false);
    connect(copyAction_, &QAction::triggered, this, [this] { CopySelection(); });
    addAction(copyAction_);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { copyAction_->setEnabled(selectionModel()->hasSelection()); });
}

void AccountTableView::WidenToRows() {
    QHeaderView* header = horizontalHeader();
    for (int c = 0; c < header->count(); ++c)
        if (const int wanted = sizeHintForColumn(c); wanted > header->sectionSize(c))
            header->resizeSection(c, wanted);
}

QString AccountTableView::SelectedText() const {
    QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) return {};
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    const int columns = model()->columnCount();
    QStringList cells;
    for (int c = 0; c < columns; ++c)
        cells << model()->headerData(c, Qt::Horizontal).toString();
    QString text = cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const QModelIndex& row : rows) {
        cells.clear();
        for (int c = 0; c < columns; ++c)
            cells << row.siblingAtColumn(c).data().toString();
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

void AccountTableView::CopySelection() const {
    const QString text = SelectedText();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void AccountTableView::keyPressEvent(QKeyEvent* event) {
    // The view's own Copy would take the current cell alone.
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

QString QuantityCell(double quantity) {
    return QString::fromStdString(QuantityText(quantity));
}

} // namespace app
