#include "broker/ClosingOrderBook.h"

#include "broker/ContractIdentity.h"
#include "broker/NumberText.h"

#include <algorithm>
#include <cmath>

namespace broker {

tws::Order MakeClosingOrderTemplate(bool faMode, const std::string& selectedAccount,
                                    const std::string& faMasterAccount) {
    tws::Order o; // the API's defaults
    o.orderType = "MKT";
    // The classic record's "O" and 0.0 prices are not what a market order carries today.
    o.openClose.clear();
    o.lmtPrice = tws::UNSET_DOUBLE;
    o.auxPrice = tws::UNSET_DOUBLE;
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
    if (faRule) o.totalQuantity = tws::UNSET_DECIMAL;
    o.orderRef = kClosingOrderRef;
    return o;
}

bool AllocatesByPercent(const tws::Order& orderTemplate) {
    return orderTemplate.faMethod == "PctChange";
}

std::string RouteExchange(const tws::ContractDetails& details) {
    std::string first;
    const std::string& list = details.validExchanges;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string exchange = list.substr(start, comma - start);
        if (exchange == "SMART") return exchange;
        if (first.empty()) first = exchange;
        start = comma + 1;
    }
    return details.summary.exchange.empty() ? first : details.summary.exchange;
}

tws::Contract ClosingContract(const tws::Contract& held) {
    tws::Contract c = held;
    if (c.secType != "FUT") c.localSymbol.clear();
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
    case 451:   // held back by TWS's order precautions
    case 460:   // no trading permission
    case 504:   // not connected: the client never sent it
    case 579:   // text the wire cannot carry: the client never sent it
    case 10268: // eTradeOnly not supported
    case 10269: // firmQuoteOnly not supported
        return true;
    default:
        return false;
    }
}

ClosingOrderBook::Key ClosingOrderBook::KeyOf(const std::string& account, const tws::Contract& c) {
    return {account, ContractKey(c)};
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

CloseAllResult ClosingOrderBook::CloseAll(const std::list<OpenPosition>& positions,
                                          std::recursive_mutex& positionsLock,
                                          const tws::Order& orderTemplate, int& nextOrderId,
                                          const PlaceOrder& place,
                                          const ClosingElsewhere& elsewhere) {
    tws::Order order = orderTemplate;
    CloseAllResult result;
    std::lock_guard lock(positionsLock);
    for (const OpenPosition& p : positions) {
        if (p.position == 0) continue;
        if (IsClosing(p) || (elsewhere && elsewhere(p))) {
            ++result.alreadyClosing;
            continue;
        }
        // Without its contract details TWS's routing is unknown, and a guess is refused.
        if (p.contract.exchange.empty()) {
            ++result.unrouted;
            continue;
        }
        if (readOnly_) {
            ++result.readOnly;
            continue;
        }
        order.action = p.position > 0 ? "SELL" : "BUY";
        if (!AllocatesByPercent(orderTemplate)) order.totalQuantity = std::abs(p.position);
        const int id = nextOrderId;
        Pending pending;
        pending.key = KeyOf(p.accountName, p.contract);
        pending.symbol = p.contract.symbol;
        pending.sentAt = pending.lastSeen = p.position;
        ++byPosition_[pending.key];
        orders_[id] = std::move(pending);
        ++nextOrderId;
        // Registered first: a refusal reported from inside the call finds the order.
        place(id, ClosingContract(p.contract), order);
        if (orders_.count(id) != 0)
            ++result.sent;
        else
            ++result.notSent;
    }
    return result;
}

void ClosingOrderBook::OnOrderStatus(int orderId, const std::string& status, double filled) {
    if (!IsFinalStatus(status)) return;
    const auto it = orders_.find(orderId);
    if (it == orders_.end() || it->second.settling) return;
    Pending& p = it->second;
    const double whole = std::abs(p.sentAt);
    if (status == "Filled" && !(filled > 0)) filled = whole;
    if (!(filled > 0)) {
        Forget(it);
        return;
    }
    const double done = std::min(filled, whole);
    p.expected = p.sentAt > 0 ? p.sentAt - done : p.sentAt + done;
    // The update may have come first.
    if (SameQuantity(p.lastSeen, p.expected)) {
        Forget(it);
        return;
    }
    p.settling = true;
}

std::optional<RejectedClose> ClosingOrderBook::Describe(int orderId) const {
    const auto it = orders_.find(orderId);
    if (it == orders_.end()) return std::nullopt;
    return RejectedClose{orderId, it->second.key.first, it->second.symbol, it->second.sentAt};
}

std::optional<RejectedClose> ClosingOrderBook::OnOrderError(int orderId, int errorCode) {
    if (!IsRejection(errorCode)) return std::nullopt;
    const auto it = orders_.find(orderId);
    if (it == orders_.end()) return std::nullopt;
    const std::optional<RejectedClose> rejected = Describe(orderId);
    Forget(it);
    return rejected;
}

void ClosingOrderBook::OnPositionUpdate(const std::string& account, const tws::Contract& contract,
                                        double quantity) {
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

void ClosingOrderBook::BeginReconcile() {
    for (auto& [id, p] : orders_)
        if (!p.settling) p.reconcile = Reconcile::Unconfirmed;
}

void ClosingOrderBook::OnOpenOrder(int orderId) {
    const auto it = orders_.find(orderId);
    if (it != orders_.end() && it->second.reconcile == Reconcile::Unconfirmed)
        it->second.reconcile = Reconcile::None;
}

void ClosingOrderBook::OnOpenOrderEnd() {
    for (auto& [id, p] : orders_) {
        if (p.reconcile != Reconcile::Unconfirmed) continue;
        // Filled or cancelled while the link was down: the download on the new connection
        // tells which, and until then the position stays closing.
        p.reconcile = Reconcile::Unlisted;
        p.settling = true;
    }
}

void ClosingOrderBook::OnAccountDownloadEnd() {
    for (auto it = orders_.begin(); it != orders_.end();)
        it = it->second.reconcile == Reconcile::Unlisted ? Forget(it) : std::next(it);
}

std::map<int, ClosingOrderBook::Pending>::iterator
ClosingOrderBook::Forget(std::map<int, Pending>::iterator it) {
    const auto count = byPosition_.find(it->second.key);
    if (count != byPosition_.end() && --count->second <= 0) byPosition_.erase(count);
    return orders_.erase(it);
}

} // namespace broker
