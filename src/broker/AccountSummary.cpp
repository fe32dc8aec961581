#include "broker/AccountSummary.h"

#include "broker/NumberText.h"
#include "tws/TwsTypes.h"

std::string PositionLine(const OpenPosition& p) {
    return p.accountName + ": " + QuantityText(p.position) + " " + p.contract.symbol +
           " Avg Cost:" + Money(p.averageCost) + " Mkt Value:" + Money(p.marketValue) +
           " P/L:" + Money(p.unrealizedPNL) + (p.delayed ? " (delayed)" : "");
}

std::string OrderLine(const OpenOrder& o) {
    // An order without a limit price (a market order) shows 0.00.
    const double limit = o.order.lmtPrice == tws::UNSET_DOUBLE ? 0 : o.order.lmtPrice;
    return o.order.action + " " + QuantityText(o.order.totalQuantity) + " '" + o.contract.symbol +
           "' " + o.order.orderType + " @ " + Money(limit) + " (id = " + std::to_string(o.orderId) +
           ")";
}

namespace {

// A future counts by its open profit or loss, anything else by its market value.
double PositionValue(const OpenPosition& p) {
    return p.contract.secType == "FUT" ? p.unrealizedPNL : p.marketValue;
}

float Equity(double positionsValue, float totalCashValue) {
    return static_cast<float>(static_cast<float>(positionsValue) + totalCashValue);
}

} // namespace

float ComputeEquity(const std::list<OpenPosition>& positions, std::recursive_mutex& positionsLock,
                    float totalCashValue) {
    double positionsValue = 0;
    std::lock_guard lock(positionsLock);
    for (const OpenPosition& p : positions)
        if (p.position != 0) positionsValue += PositionValue(p);
    return Equity(positionsValue, totalCashValue);
}

AccountSummary ComputeAccountSummary(const std::list<OpenPosition>& positions,
                                     std::recursive_mutex& positionsLock,
                                     const std::list<OpenOrder>& orders,
                                     std::recursive_mutex& ordersLock, float totalCashValue) {
    AccountSummary s;
    double positionsValue = 0;
    {
        std::lock_guard lock(positionsLock);
        for (const OpenPosition& p : positions) {
            if (p.position == 0) continue;
            s.positions.push_back(p);
            s.totalPnL += p.unrealizedPNL;
            positionsValue += PositionValue(p);
        }
    }
    s.totalLine = "Total Unrealized P/L:" + Money(s.totalPnL);
    {
        std::lock_guard lock(ordersLock);
        s.orders.assign(orders.begin(), orders.end());
    }
    s.equity = Equity(positionsValue, totalCashValue);
    return s;
}
