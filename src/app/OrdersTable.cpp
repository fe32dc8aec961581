/*
 * Turns the pending orders into generic table rows, each with shown texts and separate sort keys,
 * and hands them to the account table's model. The view creates that model itself, which is why
 * its Model() can cast the source back.
 */
#include "app/OrdersTable.h"

#include "ui/MoneyText.h"

#include <limits>

using namespace broker;
using namespace ui;

namespace app {

namespace {

// The order must match OrdersModel::Column and both lists in Row().
std::vector<TableColumn> Columns() {
    return {
        {QStringLiteral("Id"), true},       {QStringLiteral("Action")},
        {QStringLiteral("Quantity"), true}, {QStringLiteral("Symbol")},
        {QStringLiteral("Type")},           {QStringLiteral("Limit Price"), true},
        {QStringLiteral("Status")},
    };
}

// The id is the row's key. Quantity and price sort by their numbers, so 9 comes before 10 whatever
// their texts; an order without a limit shows an empty price cell.
TableRow Row(const OrderRow& o) {
    TableRow row;
    row.key = std::to_string(o.id);
    row.line = QString::fromStdString(o.line);
    const QString action = QString::fromStdString(o.action);
    const QString symbol = QString::fromStdString(o.symbol);
    const QString type = QString::fromStdString(o.type);
    const QString status = QString::fromStdString(o.status);
    row.cells = {QString::number(o.id),
                 action,
                 QuantityCell(o.quantity),
                 symbol,
                 type,
                 o.limit ? MoneyText(*o.limit) : QString(),
                 status};
    // No limit sorts first upwards.
    row.sortKeys = {double(o.id), action,
                    o.quantity,   symbol,
                    type,         o.limit.value_or(-std::numeric_limits<double>::infinity()),
                    status};
    return row;
}

} // namespace

OrdersModel::OrdersModel(QObject* parent) : AccountTableModel(Columns(), parent) {}

// Builds the whole list anew and replaces the rows in one call.
void OrdersModel::SetOrders(const std::vector<OrderRow>& orders) {
    std::vector<TableRow> rows;
    rows.reserve(orders.size());
    for (const OrderRow& o : orders)
        rows.push_back(Row(o));
    SetRows(std::move(rows));
}

OrdersView::OrdersView(QWidget* parent) : AccountTableView(new OrdersModel, parent) {}

} // namespace app
