#pragma once

#include "app/AccountTable.h"
#include "broker/AccountSummary.h"

#include <vector>

namespace app {

// The pending orders, one row per order id.
class OrdersModel : public AccountTableModel {
public:
    enum Column { kId, kAction, kQuantity, kSymbol, kType, kLimitPrice, kStatus };

    explicit OrdersModel(QObject* parent = nullptr);
    void SetOrders(const std::vector<broker::OrderRow>& orders);
};

// The orders table over its own model.
class OrdersView : public AccountTableView {
public:
    explicit OrdersView(QWidget* parent);

    OrdersModel* Model() const { return static_cast<OrdersModel*>(Source()); }
    void Show(const std::vector<broker::OrderRow>& orders) { Model()->SetOrders(orders); }
};

} // namespace app
