/*
 * Turns the account model and the list of pending orders into plain rows and text for display.
 * ComputeAccountSummary copies both lists into a snapshot, so its reader needs neither lock
 * afterwards. PositionRowOf and OrderRowOf build the rows, taking the symbol, source and text line
 * from the small helpers. Totals and equity come from the model's own rates and valuation.
 */
#include "broker/AccountSummary.h"

#include "broker/ContractIdentity.h"
#include "broker/NumberText.h"
#include "tws/TwsTypes.h"

namespace broker {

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

std::string DisplaySymbol(const tws::Contract& c) {
    const bool dated = c.secType == "FUT" || c.secType == "OPT" || c.secType == "FOP";
    return dated && !c.localSymbol.empty() ? c.localSymbol : c.symbol;
}

std::string ValuedByText(ValuedBy valuedBy) {
    switch (valuedBy) {
    case ValuedBy::Ticks:
        return "ticks";
    case ValuedBy::TwsUpdates:
        return "TWS updates";
    case ValuedBy::CashBalance:
        return "cash balance";
    }
    // Reached only by a value that matches no case above.
    return "ticks";
}

std::string PriceSource(const OpenPosition& p) {
    // Tested first because a delayed tick sets revaluedSinceUpdate too: in the other order delayed
    // prices would be called live.
    if (p.delayed) return "delayed";
    return p.revaluedSinceUpdate ? "live" : "portfolio";
}

PositionRow PositionRowOf(const OpenPosition& p) {
    // The control character keeps the two parts apart: without it account "A1" with key "2" and
    // account "A" with key "12" would give the same key.
    return {.key = p.accountName + '\x1f' + ContractKey(p.contract),
            .account = p.accountName,
            .symbol = DisplaySymbol(p.contract),
            .type = p.contract.secType,
            .quantity = p.position,
            .averageCost = p.averageCost,
            .price = p.marketPrice,
            .marketValue = p.marketValue,
            .unrealizedPnL = p.unrealizedPNL,
            .source = PriceSource(p),
            .line = PositionLine(p),
            .currency = p.contract.currency,
            .valuedBy = ValuedByText(p.valuedBy)};
}

OrderRow OrderRowOf(const OpenOrder& o) {
    OrderRow row{.id = o.orderId,
                 .action = o.order.action,
                 .quantity = o.order.totalQuantity,
                 .symbol = DisplaySymbol(o.contract),
                 .type = o.order.orderType,
                 .limit = std::nullopt,
                 .status = o.status,
                 .line = OrderLine(o)};
    // Unlike the text line, which prints 0.00, the row keeps a missing limit distinct from a real
    // limit of zero.
    if (o.order.lmtPrice != tws::UNSET_DOUBLE) row.limit = o.order.lmtPrice;
    return row;
}

AccountSummary ComputeAccountSummary(const AccountModel& model, const std::list<OpenOrder>& orders,
                                     std::recursive_mutex& ordersLock) {
    AccountSummary s;
    {
        std::lock_guard lock(model.positionsLock);
        // Grown once: each reallocation would move every row's strings again.
        s.positions.reserve(model.positions.size());
        // A currency without a rate adds nothing to the total: 100 at a rate of 1.1 plus 50
        // without a rate gives 110, while the second row still shows its 50.
        for (const OpenPosition& p : model.positions) {
            if (p.position == 0) continue;
            s.positions.push_back(PositionRowOf(p));
            // In the base currency, as the equity counts it.
            s.totalPnL += p.unrealizedPNL * model.Rate(p.contract.currency).value_or(0);
        }
    }
    s.totalLine = "Total Unrealized P/L:" + Money(s.totalPnL);
    {
        std::lock_guard lock(ordersLock);
        s.orders.reserve(orders.size());
        for (const OpenOrder& o : orders)
            s.orders.push_back(OrderRowOf(o));
    }
    // positionsLock is free again, so a tick arriving in between can make the equity newer than
    // the rows and their total.
    const Valuation value = model.Value();
    s.equity = value.equity;
    s.currency = value.currency;
    s.missingRates = value.missingRates;
    for (PositionRow& row : s.positions)
        if (row.currency.empty()) row.currency = value.currency;
    return s;
}

double ComputeEquity(const AccountModel& model) {
    return model.Equity();
}

} // namespace broker
