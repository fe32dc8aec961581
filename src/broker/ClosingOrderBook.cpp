#include "broker/ClosingOrderBook.h"

#include <algorithm>
#include <cmath>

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
    if (c.secType == "STK") {
        c.localSymbol.clear();
    } else if (c.secType != "FUT") {
        c.localSymbol.clear();
        c.primaryExchange.clear();
    }
    return c;
}

bool ClosingOrderBook::IsFinalStatus(const std::string& status) {
    return status == "Filled" || status == "Cancelled" || status == "ApiCancelled" ||
           status == "Inactive";
}

bool ClosingOrderBook::IsRejection(int errorCode) {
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
    default:
        return false;
    }
}

ClosingOrderBook::Key ClosingOrderBook::KeyOf(const std::string& account, const tws::Contract& c) {
    return {account, c.symbol, c.secType, c.expiry, c.right, c.currency, c.strike};
}

bool ClosingOrderBook::IsClosing(const OpenPosition& position) const {
    const Key key = KeyOf(position.accountName, position.contract);
    // Looked up, not walked: a guard closing hundreds of positions asks once for each.
    return byPosition_.count(key) != 0;
}

std::size_t ClosingOrderBook::WorkingCount() const {
    return static_cast<std::size_t>(std::count_if(
        orders_.begin(), orders_.end(), [](const auto& entry) { return !entry.second.settling; }));
}

std::size_t ClosingOrderBook::SettlingCount() const {
    return orders_.size() - WorkingCount();
}

int ClosingOrderBook::CloseAll(const std::list<OpenPosition>& positions,
                               std::recursive_mutex& positionsLock, const tws::Order& orderTemplate,
                               int& nextOrderId, const PlaceOrder& place) {
    tws::Order order = orderTemplate;
    int sent = 0;
    std::lock_guard lock(positionsLock);
    for (const OpenPosition& p : positions) {
        if (p.position == 0 || IsClosing(p)) continue;
        order.action = p.position > 0 ? "SELL" : "BUY";
        order.totalQuantity = p.position > 0 ? p.position : -static_cast<double>(p.position);
        const int id = nextOrderId;
        Pending pending{KeyOf(p.accountName, p.contract), p.position, p.position};
        ++byPosition_[pending.key];
        orders_[id] = std::move(pending);
        place(id, ClosingContract(p.contract), order);
        ++nextOrderId;
        ++sent;
    }
    return sent;
}

void ClosingOrderBook::OnOrderStatus(int orderId, const std::string& status, double filled) {
    if (!IsFinalStatus(status)) return;
    const auto it = orders_.find(orderId);
    if (it == orders_.end() || it->second.settling) return;
    Pending& p = it->second;
    const double whole = std::abs(static_cast<double>(p.sentAt));
    if (status == "Filled" && !(filled > 0)) filled = whole;
    if (!(filled > 0)) {
        Forget(it);
        return;
    }
    const int units = static_cast<int>(std::min(std::round(filled), whole));
    p.expected = p.sentAt > 0 ? p.sentAt - units : p.sentAt + units;
    // The update may have come first.
    if (p.lastSeen == p.expected) {
        Forget(it);
        return;
    }
    p.settling = true;
}

void ClosingOrderBook::OnOrderError(int orderId, int errorCode) {
    if (!IsRejection(errorCode)) return;
    const auto it = orders_.find(orderId);
    if (it != orders_.end()) Forget(it);
}

void ClosingOrderBook::OnPositionUpdate(const std::string& account, const tws::Contract& contract,
                                        int quantity) {
    const Key key = KeyOf(account, contract);
    for (auto it = orders_.begin(); it != orders_.end();) {
        if (it->second.key != key) {
            ++it;
            continue;
        }
        it->second.lastSeen = quantity;
        // An update after the fill tells where the position stands, whatever it says.
        if (it->second.settling)
            it = Forget(it);
        else
            ++it;
    }
}

std::map<int, ClosingOrderBook::Pending>::iterator
ClosingOrderBook::Forget(std::map<int, Pending>::iterator it) {
    const auto count = byPosition_.find(it->second.key);
    if (count != byPosition_.end() && --count->second <= 0) byPosition_.erase(count);
    return orders_.erase(it);
}
