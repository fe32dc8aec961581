/*
 * Makes the market orders that flatten open positions and remembers which are still working, so
 * that a position with a closing order out does not get a second one. CloseAll walks the
 * positions, skips those already being closed, and sends the rest from a shared template with the
 * contract adjusted by ClosingContract. working_ maps each order id to its position's key. An
 * entry leaves on a final status or a rejection, after which the position can be closed again.
 */
#include "rules/ClosingOrders.h"

#include <algorithm>

tws::Order MakeClosingOrderTemplate(bool faMode, const std::string& selectedAccount,
                                    const std::string& faMasterAccount) {
    tws::Order o; // the API's defaults
    o.orderType = "MKT";
    o.account = selectedAccount;
    o.ignoreRth = true;
    // ignoreRth no longer travels on the wire; outsideRth carries the same wish to TWS.
    o.outsideRth = true;
    o.eTradeOnly = false;
    o.firmQuoteOnly = false;
    o.continuousUpdate = false;
    // Only the master account in FA mode gets the group fields; otherwise they stay empty and the
    // order names just the selected account.
    const bool faRule = faMode && selectedAccount == faMasterAccount;
    o.faGroup = faRule ? "All" : "";
    o.faProfile = "";
    o.faMethod = faRule ? "PctChange" : "";
    o.faPercentage = faRule ? "-100" : "";
    return o;
}

tws::Contract ClosingContract(const tws::Contract& held) {
    tws::Contract c = held;
    c.exchange = "SMART";
    // A stock keeps its primary exchange, a future keeps its local symbol too, and other types
    // lose both.
    if (c.secType == "STK") {
        c.localSymbol.clear();
    } else if (c.secType != "FUT") {
        c.localSymbol.clear();
        c.primaryExchange.clear();
    }
    return c;
}

bool CClosingOrderBook::IsFinalStatus(const std::string& status) {
    return status == "Filled" || status == "Cancelled" || status == "ApiCancelled" ||
           status == "Inactive";
}

bool CClosingOrderBook::IsRejection(int errorCode) {
    switch (errorCode) {
    case 103:   // duplicate order id
    case 110:   // price does not conform
    case 200:   // no security definition
    case 201:   // order rejected
    case 202:   // order cancelled
    case 203:   // security not available for this account
    case 321:   // request not valid (e.g. a read-only API)
    case 10268: // eTradeOnly not supported
    case 10269: // firmQuoteOnly not supported
        return true;
    // Other codes keep the entry, so the position still counts as being closed.
    default:
        return false;
    }
}

// The size is not part of the key, so a partly filled position still matches its working order.
CClosingOrderBook::Key CClosingOrderBook::KeyOf(const OpenPosition& p) {
    const tws::Contract& c = p.contract;
    return {p.accountName, c.symbol, c.secType, c.expiry, c.right, c.currency, c.strike};
}

bool CClosingOrderBook::IsClosing(const OpenPosition& position) const {
    const Key key = KeyOf(position);
    return std::any_of(working_.begin(), working_.end(),
                       [&](const auto& entry) { return entry.second == key; });
}

int CClosingOrderBook::CloseAll(const std::list<OpenPosition>& positions,
                                std::recursive_mutex& positionsLock,
                                const tws::Order& orderTemplate, int& nextOrderId,
                                const PlaceOrder& place) {
    tws::Order order = orderTemplate;
    int sent = 0;
    std::lock_guard lock(positionsLock);
    for (const OpenPosition& p : positions) {
        if (p.position == 0 || IsClosing(p)) continue;
        order.action = p.position > 0 ? "SELL" : "BUY";
        // The quantity carries no sign: a position of -300 becomes a BUY of 300.
        order.totalQuantity = p.position > 0 ? p.position : -static_cast<double>(p.position);
        const int id = nextOrderId;
        // Recorded before the order goes out, so that a status or error arriving during the call
        // finds its entry to erase.
        working_[id] = KeyOf(p);
        place(id, ClosingContract(p.contract), order);
        ++nextOrderId;
        ++sent;
    }
    return sent;
}

void CClosingOrderBook::OnOrderStatus(int orderId, const std::string& status) {
    if (IsFinalStatus(status)) working_.erase(orderId);
}

void CClosingOrderBook::OnOrderError(int orderId, int errorCode) {
    if (IsRejection(errorCode)) working_.erase(orderId);
}
