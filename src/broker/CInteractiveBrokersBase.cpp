#include "broker/CInteractiveBrokersBase.h"

#include "broker/ClosingOnly.h"
#include "broker/ContractIdentity.h"
#include "broker/NumberText.h"
#include "broker/OrderLimits.h"
#include "broker/PositionValuation.h"
#include "journal/CLogFile.h"
#include "journal/LogUnhandled.h"
#include "tws/ErrnoText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <utility>

namespace broker {

namespace {

bool MentionsReadOnly(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return lower.find("read-only") != std::string::npos;
}

// The port error 1300 names at the end of its text ("... on the new port - 7497").
std::optional<unsigned> NamedPort(const std::string& text) {
    const std::size_t end = text.find_last_of("0123456789");
    if (end == std::string::npos) return std::nullopt;
    std::size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1])))
        --begin;
    if (end - begin >= 5) return std::nullopt;
    const unsigned port = static_cast<unsigned>(std::stoul(text.substr(begin, end - begin + 1)));
    if (port == 0 || port > 65535) return std::nullopt;
    return port;
}

// What follows TWS's "Order rejected - reason:" (the whole text when it lacks that).
std::string RejectionReason(const std::string& text) {
    static const std::string kPrefix = "reason:";
    const auto at = text.find(kPrefix);
    std::string reason = at == std::string::npos ? text : text.substr(at + kPrefix.size());
    const auto first = reason.find_first_not_of(' ');
    return first == std::string::npos ? text : reason.substr(first);
}

// TWS's texts may run over several lines ("Order Message:\nSELL 100 AAPL\nWarning: ..."); a
// journal entry is one line of the log file.
std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (const char ch : text) {
        const bool breaks = ch == '\n' || ch == '\r' || ch == '\t';
        if (!breaks)
            line += ch;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    return line;
}

// When TWS's warning 399 says the order goes to the exchange: what follows "until", or "".
std::string SessionOpens(const std::string& text) {
    static const std::string kUntil = " until ";
    const auto at = text.find(kUntil);
    if (at == std::string::npos) return {};
    std::string when = text.substr(at + kUntil.size());
    while (!when.empty() && (when.back() == ' ' || when.back() == '.'))
        when.pop_back();
    return when;
}

// Whether `o` is the order TWS names by these ids: the same permanent id when both have one
// (orders entered in TWS share order id 0), else the same client and order id.
bool IsOrder(const OpenOrder& o, long long permId, int clientId, int orderId) {
    if (permId != 0 && o.order.permId != 0) return permId == o.order.permId;
    return o.orderId == orderId && o.order.clientId == clientId;
}

} // namespace

CInteractiveBrokersBase::CInteractiveBrokersBase(const Settings& settings)
    : settings_(settings),
      clock_(settings.clock ? *settings.clock : journal::SystemClock::instance()) {
    logFile = std::make_unique<journal::CLogFile>(
        settings_.logFileName, static_cast<std::size_t>(std::max(settings_.logLines, 1)), &clock_);
    client = std::make_unique<tws::EClientSocket>(this);
    clientId_ = settings_.clientId;
    model.note = [this](const std::string& text) { Journal("Account Value", text, false); };
}

CInteractiveBrokersBase::~CInteractiveBrokersBase() {
    journal::LogUnhandled(*logFile, "destructor ~CInteractiveBrokersBase()",
                          [&] { client->eDisconnect(); });
    client.reset();
    logFile.reset();
}

void CInteractiveBrokersBase::Connect() {
    try {
        const bool alreadyConnected = client->isConnected();
        if (!alreadyConnected) clientId_ = settings_.clientId;
        const char* host = settings_.host.c_str();
        client->eConnect(host, settings_.port, settings_.clientId);
        // TWS may have said why it closed the link (a client id in use, say); the next
        // connect would clear it unread.
        if (!alreadyConnected && !client->isConnected()) client->checkMessages();
        StartTimers();
        // Connected already: the client reports 501, which marks the link as up.
        client->eConnect(host, settings_.port, settings_.clientId);
        if (!client->isConnected()) {
            // Nothing to pump or renew: the timers would only log "Not connected".
            StopTimers();
            return;
        }
        // TWS may have come back between the two tries: then the second one took the link and
        // no 501 marked it up.
        twsConnected = true;
        // The user may have turned the read-only API off in TWS meanwhile.
        closingOrders.SetReadOnly(false);
        if (alreadyConnected) {
            RequestAllOpenOrders();
            return;
        }
        // Nothing of this connection's account is known yet.
        downloadEnded_ = openOrdersEnded_ = false;
        model.BeginDownload();
        // TWS answers the lists of the old connection no more; its cancels may be lost too.
        listsAsked_ = listsEnded_ = 0;
        lockedOrders_.clear();
        cancelsSent_.clear();
        capOrders_.clear();
        ordersMoved_ = true;
        // A new connection: TWS's open orders tell which closing orders still work and which
        // orders are pending now, and the market-data lines of the old connection are gone.
        // The account subscription comes with the managed accounts TWS names on every
        // connection. Delayed prices where no live subscription exists beat no prices: TWS
        // still sends live ones where it can.
        closingOrders.BeginReconcile();
        {
            std::lock_guard lock(ordersLock);
            for (OpenOrder& o : orders)
                o.listed = false;
        }
        RequestAllOpenOrders();
        // Client id 0 hears of an order entered in TWS as it is entered, with an id to cancel
        // it by: closing only must not wait for the next list.
        if (settings_.clientId == 0) client->reqAutoOpenOrders(true);
        client->reqMarketDataType(3);
        RequestMarketDataAgain(true);
    } catch (...) {}
}

void CInteractiveBrokersBase::Disconnect() {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::Disconnect()", [&] {
        client->eDisconnect();
        StopTimers();
    });
}

void CInteractiveBrokersBase::PumpMessages() {
    client->checkMessages();
}

void CInteractiveBrokersBase::RenewSubscriptions(bool openOrders) {
    client->reqIds(20);
    if (openOrders) RequestAllOpenOrders();
    if (const auto account = SubscribedAccount()) SubscribeAccount(*account);
}

long long CInteractiveBrokersBase::RequestAllOpenOrders() {
    ++listsAsked_;
    client->reqAllOpenOrders();
    return listsAsked_;
}

std::optional<std::string> CInteractiveBrokersBase::SubscribedAccount() const {
    if (!(faMode && !accounts.empty())) return std::string();
    if (selectedAccount.empty()) return std::nullopt;
    return selectedAccount;
}

void CInteractiveBrokersBase::SubscribeAccount(const std::string& account) {
    {
        std::lock_guard lock(positionsLock);
        for (OpenPosition& p : positions)
            p.confirmed = false;
    }
    client->reqAccountUpdates(true, account);
}

std::string CInteractiveBrokersBase::ServedAccount() const {
    if (!selectedAccount.empty()) return selectedAccount;
    if (listedAccounts.size() == 1) return listedAccounts.front();
    return accountCode;
}

std::string CInteractiveBrokersBase::ConnectionText() const {
    const std::string account = ServedAccount();
    return (settings_.host.empty() ? std::string("127.0.0.1") : settings_.host) + ":" +
           std::to_string(settings_.port) + ", client id " + std::to_string(clientId_) +
           (account.empty() ? "" : ", " + account);
}

bool CInteractiveBrokersBase::Supervises(const std::string& account) const {
    if (selectedAccount.empty() || account == selectedAccount) return true;
    // The master's subscription brings the positions of its sub-accounts.
    return faMode && selectedAccount == faMasterAccount &&
           std::find(accounts.begin(), accounts.end(), account) != accounts.end();
}

void CInteractiveBrokersBase::SwitchAccount(const std::string& account) {
    client->reqAccountUpdates(false, selectedAccount);
    selectedAccount = account;
    {
        std::lock_guard lock(positionsLock);
        // Their quotes are of no use any more; TWS limits the lines of market data.
        for (const OpenPosition& p : positions)
            if (p.tickerId != -1) client->cancelMktData(p.tickerId);
        tickerIndexValid_ = false;
    }
    model.Clear();
    model.BeginDownload();
    netLiquidation = 0;
    totalCashValue = 0;
    SubscribeAccount(selectedAccount);
}

CancelResult CInteractiveBrokersBase::CancelAllPendingOrders() {
    CancelResult result;
    result.clientZero = clientId_ == 0;
    {
        std::lock_guard lock(ordersLock);
        const bool unbound = std::any_of(orders.begin(), orders.end(),
                                         [](const OpenOrder& o) { return o.orderId == 0; });
        if (clientId_ != 0 || unbound) {
            // Only client 0 may cancel the orders of others, and an order TWS gave no id only
            // a global cancel reaches: it cancels every order of the account.
            client->reqGlobalCancel();
            result.global = true;
            result.sent = static_cast<int>(orders.size());
        } else {
            for (const OpenOrder& o : orders) {
                if (o.status == "PendingCancel") continue;
                SendCancel(o);
                ++result.sent;
            }
        }
    }
    // TWS may tell only the client that placed an order that it is cancelled; the list that
    // follows the cancels shows which are gone.
    if (result.sent > 0) RequestAllOpenOrders();
    return result;
}

CancelResult CInteractiveBrokersBase::CancelPendingOrdersExceptClosing() {
    CancelResult result;
    result.clientZero = clientId_ == 0;
    bool others = false;
    {
        std::lock_guard lock(ordersLock);
        for (const OpenOrder& o : orders) {
            // Every Tervalo's closing orders go on working.
            if (o.order.orderRef == kClosingOrderRef) continue;
            const bool own = o.order.clientId == clientId_;
            if (own && closingOrders.Holds(o.orderId)) continue;
            if (o.status == "PendingCancel") continue;
            if (o.orderId == 0 || (!own && clientId_ != 0)) {
                ++result.left;
                continue;
            }
            SendCancel(o);
            ++result.sent;
            others = others || !own;
        }
    }
    if (others) RequestAllOpenOrders();
    return result;
}

void CInteractiveBrokersBase::SendCancel(const OpenOrder& o) {
    cancelsSent_.insert({o.order.clientId, o.orderId});
    client->cancelOrder(o.orderId);
}

bool CInteractiveBrokersBase::ClosingOrderOfAnother(const OpenOrder& o) const {
    return o.order.orderRef == kClosingOrderRef &&
           !(o.order.clientId == clientId_ && closingOrders.Holds(o.orderId));
}

int CInteractiveBrokersBase::OtherClosingOrders() {
    std::lock_guard lock(ordersLock);
    return static_cast<int>(std::count_if(orders.begin(), orders.end(), [&](const OpenOrder& o) {
        return ClosingOrderOfAnother(o);
    }));
}

void CInteractiveBrokersBase::CancelOpeningOrders() {
    OrderLimits limits;
    limits.closingOnly = true;
    EnforceOrderLimits(limits);
}

namespace {

// A multiplier as TWS writes it ("50", "" for a stock).
double MultiplierOf(const tws::Contract& c) {
    const double m = AtofC(c.multiplier);
    return m > 0 ? m : 1.0;
}

bool IsPrice(double p) {
    return p != tws::UNSET_DOUBLE && std::isfinite(p) && p > 0;
}

} // namespace

void CInteractiveBrokersBase::EnforceOrderLimits(const OrderLimits& limits) {
    struct Held {
        std::string account;
        tws::Contract contract;
        double quantity = 0;
        bool closing = false; // a closing order of ours works for it, or has just filled it
        double price = 0;     // its last price, else its market price; 0 when none
    };
    std::vector<Held> held;
    {
        std::lock_guard lock(positionsLock);
        held.reserve(positions.size());
        for (const OpenPosition& p : positions)
            held.push_back({p.accountName, p.contract, p.position, closingOrders.IsClosing(p),
                            IsPrice(p.last)          ? p.last
                            : IsPrice(p.marketPrice) ? p.marketPrice
                                                     : 0.0});
    }
    struct Step {
        OrderKey key;
        LockedOrder what;
        int orderId = 0;
        long long permId = 0;
        std::string operation;
        std::string cancelled; // the entry of its cancel
        std::string left;      // the entry of it left, before the reason
    };
    std::vector<Step> steps;
    std::set<OrderKey> working;
    {
        std::lock_guard lock(ordersLock);
        const auto keyOf = [](const OpenOrder& o) {
            return o.order.permId != 0 ? OrderKey{o.order.permId, 0, 0}
                                       : OrderKey{0, o.order.clientId, o.orderId};
        };
        // Orders that reach the same positions (of one contract) are judged together, and so
        // are those of one contract that reach none: against flat, each opens.
        struct Group {
            std::vector<std::size_t> held;
            std::vector<const OpenOrder*> orders;
            std::vector<bool> cancelSent;
        };
        std::vector<Group> groups;
        for (const OpenOrder& o : orders) {
            working.insert(keyOf(o));
            // An allocation reaches every account of its group; an order for one account
            // counts only when that account is supervised.
            const bool allocated = !o.order.faGroup.empty();
            if (!allocated && !o.order.account.empty() && !Supervises(o.order.account)) continue;
            std::vector<std::size_t> reached;
            for (std::size_t i = 0; i < held.size(); ++i)
                if ((allocated || o.order.account.empty() ||
                     SameAccount(held[i].account, o.order.account)) &&
                    SameContract(held[i].contract, o.contract))
                    reached.push_back(i);
            // Orders of a contract not held are judged together too, against flat.
            auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
                if (!reached.empty()) return g.held == reached;
                const OpenOrder& first = *g.orders.front();
                return g.held.empty() && SameContract(first.contract, o.contract) &&
                       first.order.faGroup == o.order.faGroup &&
                       (allocated || SameAccount(first.order.account, o.order.account));
            });
            if (group == groups.end()) group = groups.insert(groups.end(), Group{reached, {}, {}});
            group->orders.push_back(&o);
            // A firing guard cancelled it just now, or closing only did: TWS has not said so
            // yet.
            const auto seen = lockedOrders_.find(keyOf(o));
            group->cancelSent.push_back(
                cancelsSent_.count({o.order.clientId, o.orderId}) != 0 ||
                (seen != lockedOrders_.end() && seen->second.cancelSent && !seen->second.leftSaid));
        }
        for (const Group& g : groups) {
            double position = 0;
            double closing = 0;
            double price = 0;
            for (const std::size_t i : g.held) {
                position += held[i].quantity;
                if (held[i].closing) closing += std::fabs(held[i].quantity);
                if (price == 0) price = held[i].price;
            }
            const auto add = [&](const OpenOrder& o, LockedOrder what, const std::string& operation,
                                 const std::string& cancelled, const std::string& left) {
                steps.push_back(
                    {keyOf(o), what, o.orderId, o.order.permId, operation, cancelled, left});
            };
            // What opens or adds at all: the orders that only reduce a position are left by
            // every limit.
            const std::vector<JudgedOrder> opening =
                JudgeAgainstLimits(g.orders, g.cancelSent, position, closing, clientId_, {});
            if (limits.closingOnly || limits.outsideHours || !limits.blackout.empty()) {
                for (std::size_t k = 0; k < g.orders.size(); ++k) {
                    if (opening[k].what == LockedOrder::Leave ||
                        opening[k].what == LockedOrder::Cancelling)
                        continue;
                    const std::string text = LockedOrderText(*g.orders[k]);
                    if (limits.closingOnly)
                        add(*g.orders[k], opening[k].what, limits.lockRule,
                            "Opening order cancelled while locked: " + text,
                            "Opening order left while locked: " + text);
                    else if (limits.outsideHours)
                        add(*g.orders[k], opening[k].what, "Trading Hours",
                            "Order cancelled outside the trading hours: " + text,
                            "Order left outside the trading hours: " + text);
                    else
                        add(*g.orders[k], opening[k].what, "Blackouts",
                            "Order cancelled by the blackout (" + limits.blackout + "): " + text,
                            "Order left by the blackout (" + limits.blackout + "): " + text);
                }
                continue;
            }
            std::vector<bool> taken(g.orders.size(), false);
            const std::optional<double> cap =
                g.orders.empty() ? std::nullopt : limits.CapOf(g.orders.front()->contract.symbol);
            if (cap) {
                const std::vector<JudgedOrder> capped = JudgeAgainstLimits(
                    g.orders, g.cancelSent, position, closing, clientId_, {*cap, *cap});
                for (std::size_t k = 0; k < g.orders.size(); ++k) {
                    if (capped[k].what == LockedOrder::Leave ||
                        capped[k].what == LockedOrder::Cancelling)
                        continue;
                    taken[k] = true;
                    const std::string text = LockedOrderText(*g.orders[k]) + " would make " +
                                             QuantityText(capped[k].wouldMake) + " (cap " +
                                             QuantityText(*cap) + ")";
                    add(*g.orders[k], capped[k].what, "Position Cap",
                        "Order cancelled by the position cap: " + text,
                        "Order left by the position cap: " + text);
                }
            }
            if (!(limits.orderQuantityCap > 0) && !(limits.orderValueCap > 0)) continue;
            for (std::size_t k = 0; k < g.orders.size(); ++k) {
                if (taken[k] || opening[k].what == LockedOrder::Leave ||
                    opening[k].what == LockedOrder::Cancelling)
                    continue;
                const OpenOrder& o = *g.orders[k];
                const double quantity = RemainingQuantity(o);
                std::string over;
                if (limits.orderQuantityCap > 0 && quantity > limits.orderQuantityCap &&
                    !SameQuantity(quantity, limits.orderQuantityCap)) {
                    over = " is for " + QuantityText(quantity) + " (cap " +
                           QuantityText(limits.orderQuantityCap) + ")";
                } else if (limits.orderValueCap > 0) {
                    // At the last price of the contract held, else at the order's own.
                    const double at = price > 0                   ? price
                                      : IsPrice(o.order.lmtPrice) ? o.order.lmtPrice
                                      : IsPrice(o.order.auxPrice) ? o.order.auxPrice
                                                                  : 0.0;
                    const std::optional<double> rate = model.Rate(o.contract.currency);
                    const double value =
                        quantity * at * MultiplierOf(o.contract) * rate.value_or(0);
                    const std::string base = model.BaseCurrency();
                    const std::string in = base.empty() ? "" : " " + base;
                    if (at > 0 && rate && value > limits.orderValueCap)
                        over = " is worth " + Money(value) + in + " (cap " +
                               Money(limits.orderValueCap) + in + ")";
                }
                if (over.empty()) continue;
                const std::string text = LockedOrderText(o) + over;
                add(o, opening[k].what, "Order Size Cap",
                    "Order cancelled by the order size cap: " + text,
                    "Order left by the order size cap: " + text);
            }
        }
    }
    // Newest first: an order without a permanent id yet is the newest.
    const auto age = [](const Step& s) {
        return s.permId != 0 ? s.permId : std::numeric_limits<long long>::max();
    };
    std::stable_sort(steps.begin(), steps.end(),
                     [&](const Step& a, const Step& b) { return age(a) > age(b); });
    // Orders no longer working are forgotten.
    for (auto it = lockedOrders_.begin(); it != lockedOrders_.end();)
        it = working.count(it->first) != 0 ? std::next(it) : lockedOrders_.erase(it);

    bool bindAsked = false;
    for (const Step& step : steps) {
        LockedOrderSeen& seen = lockedOrders_[step.key];
        seen.operation = step.operation;
        seen.text = step.left;
        switch (step.what) {
        case LockedOrder::Cancel:
            if (seen.cancelSent) break;
            seen.cancelSent = true;
            seen.cancelledId = step.orderId;
            client->cancelOrder(step.orderId);
            Journal(step.operation, step.cancelled, true);
            break;
        case LockedOrder::OtherClient:
            if (std::exchange(seen.leftSaid, true)) break;
            Journal(step.operation, step.left + ": only client id 0 can cancel it", true);
            break;
        case LockedOrder::NoOrderId:
            // Client 0's list binds the orders entered in TWS: it comes back with an id.
            if (seen.bindAnsweredBy == 0) {
                if (!bindAsked) {
                    ++listsAsked_;
                    client->reqOpenOrders();
                    bindAsked = true;
                }
                seen.bindAnsweredBy = listsAsked_;
            } else if (listsEnded_ >= seen.bindAnsweredBy && !std::exchange(seen.leftSaid, true)) {
                Journal(step.operation, step.left + ": TWS gave no order id to cancel it by", true);
            }
            break;
        default:
            break;
        }
    }
    if (limits.reduceToCap && !limits.closingOnly && !limits.outsideHours &&
        limits.blackout.empty())
        ReduceToCaps(limits);
}

void CInteractiveBrokersBase::ReduceToCaps(const OrderLimits& limits) {
    struct Over {
        tws::Contract contract;
        std::string account;
        double position = 0;
        double cap = 0;
    };
    std::vector<Over> over;
    {
        std::lock_guard lock(positionsLock);
        for (const OpenPosition& p : positions) {
            const std::optional<double> cap = limits.CapOf(p.contract.symbol);
            if (!cap || std::fabs(p.position) <= *cap || SameQuantity(std::fabs(p.position), *cap))
                continue;
            // Closed whole already, or without the routing an order needs.
            if (closingOrders.IsClosing(p) || p.contract.exchange.empty()) continue;
            over.push_back({p.contract, p.accountName, p.position, *cap});
        }
    }
    // A reducing order still working, or filled and not yet seen in the position, holds its
    // position: a second one would take it below the cap, or flip it.
    for (auto it = capOrders_.begin(); it != capOrders_.end();) {
        bool stillHeld = !it->second.done;
        if (it->second.done) {
            std::lock_guard lock(positionsLock);
            for (const OpenPosition& p : positions)
                if (SameAccount(p.accountName, it->second.account) &&
                    SameContract(p.contract, it->second.contract) &&
                    SameQuantity(p.position, it->second.sentAt))
                    stillHeld = true;
        }
        it = stillHeld ? std::next(it) : capOrders_.erase(it);
    }
    if (closingOrders.ReadOnly()) return;
    for (const Over& o : over) {
        const bool held = std::any_of(capOrders_.begin(), capOrders_.end(), [&](const auto& c) {
            return SameAccount(c.second.account, o.account) &&
                   SameContract(c.second.contract, o.contract);
        });
        if (held || CapOrderWorking(o.account, o.contract)) continue;
        tws::Order order = MakeClosingOrderTemplate(false, o.account, faMasterAccount);
        order.account = o.account;
        order.orderRef = kCapOrderRef;
        order.action = o.position > 0 ? "SELL" : "BUY";
        const double excess = std::fabs(o.position) - o.cap;
        order.totalQuantity = excess;
        const int id = nextOrderId++;
        capOrders_[id] = CapOrder{o.account, o.contract, o.position, false};
        // Said first: a refusal reported from inside the call follows it.
        Journal("Position Cap",
                "Position brought back to the cap: " + order.action + " " + QuantityText(excess) +
                    " " + o.contract.symbol + " (order " + std::to_string(id) + "), " +
                    QuantityText(o.position) + " held (cap " + QuantityText(o.cap) + ")",
                true);
        client->placeOrder(id, ClosingContract(o.contract), order);
    }
}

bool CInteractiveBrokersBase::CapOrderWorking(const std::string& account,
                                              const tws::Contract& contract) {
    // One of an earlier connection, or another Tervalo's.
    std::lock_guard lock(ordersLock);
    return std::any_of(orders.begin(), orders.end(), [&](const OpenOrder& o) {
        return o.order.orderRef == kCapOrderRef && SameContract(o.contract, contract) &&
               (o.order.account.empty() || SameAccount(o.order.account, account));
    });
}

void CInteractiveBrokersBase::OpeningOrderNotCancelled(int orderId, int errorCode,
                                                       const std::string& text) {
    for (auto& [key, seen] : lockedOrders_) {
        if (!seen.cancelSent || seen.cancelledId != orderId || seen.leftSaid) continue;
        seen.leftSaid = true;
        Journal(seen.operation,
                seen.text + ": TWS did not cancel it (" + std::to_string(errorCode) + " " + text +
                    ")",
                true);
        return;
    }
}

ClosingOrderBook::ClosingElsewhere CInteractiveBrokersBase::ClosingElsewhere() {
    struct Close {
        std::string account; // "" or an allocation: any account's position
        tws::Contract contract;
        bool buys = false;
    };
    std::vector<Close> closes;
    {
        std::lock_guard lock(ordersLock);
        for (const OpenOrder& o : orders) {
            if (!ClosingOrderOfAnother(o)) continue;
            const bool allocated = !o.order.faGroup.empty();
            closes.push_back(
                {allocated ? std::string() : o.order.account, o.contract, o.order.action == "BUY"});
        }
    }
    if (closes.empty()) return {};
    return [closes = std::move(closes)](const OpenPosition& p) {
        for (const Close& c : closes) {
            // A buy closes a short position, a sell a long one.
            if (c.buys != (p.position < 0)) continue;
            if (!c.account.empty() && c.account != p.accountName) continue;
            if (SameContract(c.contract, p.contract)) return true;
        }
        return false;
    };
}

std::vector<std::string> CInteractiveBrokersBase::PositionsWithoutClosingOrderNames() {
    const auto elsewhere = ClosingElsewhere();
    std::lock_guard lock(positionsLock);
    std::vector<std::string> names;
    for (const OpenPosition& p : positions)
        if (p.position != 0 && !closingOrders.IsClosing(p) && !(elsewhere && elsewhere(p)))
            names.push_back(QuantityText(p.position) + " " + p.contract.symbol);
    return names;
}

std::vector<std::string> CInteractiveBrokersBase::PositionsClosingNames() {
    const auto elsewhere = ClosingElsewhere();
    std::lock_guard lock(positionsLock);
    std::vector<std::string> names;
    for (const OpenPosition& p : positions)
        if (p.position != 0 && (closingOrders.IsClosing(p) || (elsewhere && elsewhere(p))))
            names.push_back(QuantityText(p.position) + " " + p.contract.symbol);
    return names;
}

int CInteractiveBrokersBase::PositionsWithoutClosingOrder() {
    const auto elsewhere = ClosingElsewhere();
    std::lock_guard lock(positionsLock);
    return static_cast<int>(std::count_if(positions.begin(), positions.end(), [&](const auto& p) {
        return p.position != 0 && !closingOrders.IsClosing(p) && !(elsewhere && elsewhere(p));
    }));
}

CloseAllResult CInteractiveBrokersBase::PlaceClosingOrders() {
    const tws::Order orderTemplate =
        MakeClosingOrderTemplate(faMode, selectedAccount, faMasterAccount);
    return closingOrders.CloseAll(
        positions, positionsLock, orderTemplate, nextOrderId,
        [this](int id, const tws::Contract& contract, const tws::Order& order) {
            SentClose sent;
            sent.contract = contract;
            sent.account = order.account;
            sent.position = ToQuantity(order.totalQuantity) * (order.action == "SELL" ? 1 : -1);
            {
                // The held contract, with its multiplier and local symbol.
                std::lock_guard lock(positionsLock);
                for (const OpenPosition& p : positions)
                    if (IsSameContract(p.contract, contract) &&
                        (order.account.empty() || SameAccount(p.accountName, order.account))) {
                        sent.contract = p.contract;
                        sent.account = p.accountName;
                        sent.position = p.position;
                        break;
                    }
            }
            sentCloses[id] = sent;
            client->placeOrder(id, contract, order);
        },
        ClosingElsewhere());
}

const std::vector<OpenPosition*>* CInteractiveBrokersBase::PositionsOfTicker(int tickerId) {
    if (!tickerIndexValid_ || indexedPositions_ != positions.size() ||
        indexedNextTickerId_ != nextTickerId) {
        tickerIndex_.clear();
        for (OpenPosition& p : positions)
            if (p.tickerId != -1) tickerIndex_[p.tickerId].push_back(&p);
        tickerIndexValid_ = true;
        indexedPositions_ = positions.size();
        indexedNextTickerId_ = nextTickerId;
    }
    const auto it = tickerIndex_.find(tickerId);
    return it == tickerIndex_.end() ? nullptr : &it->second;
}

void CInteractiveBrokersBase::PositionsChanged() {
    std::lock_guard lock(positionsLock);
    tickerIndexValid_ = false;
    model.ContractsChanged();
}

bool CInteractiveBrokersBase::IsSameContract(const tws::Contract& a, const tws::Contract& b) {
    return SameContract(a, b);
}

void CInteractiveBrokersBase::tickPrice(int tickerId, int field, double price, int) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::tickPrice()", [&] {
        // -1 is TWS's "no value now" (a closed market's bid and ask), not a price.
        if (price == -1) return;
        std::lock_guard lock(positionsLock);
        const auto* ofTicker = PositionsOfTicker(tickerId);
        if (ofTicker == nullptr) return;
        ++pricesReceived;
        for (OpenPosition* position : *ofTicker) {
            OpenPosition& p = *position;
            p.priceNumber = pricesReceived;
            switch (field) {
            case tws::BID:
            case tws::DELAYED_BID:
                p.bid = price;
                break;
            case tws::ASK:
            case tws::DELAYED_ASK:
                p.ask = price;
                break;
            case tws::LAST:
            case tws::DELAYED_LAST:
                p.last = price;
                break;
            case tws::CLOSE:
            case tws::DELAYED_CLOSE:
                p.close = price;
                break;
            default:
                break;
            }
            p.ticked = true;
            if (RevaluePosition(p, priceMethod)) p.revaluedSinceUpdate = true;
        }
    });
}

void CInteractiveBrokersBase::orderStatus(int orderId, const std::string& status,
                                          tws::Decimal filled, tws::Decimal, double avgFillPrice,
                                          long long permId, int, double, int clientId,
                                          const std::string&, double) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::orderStatus()", [&] {
        // Order ids are the client's own: another client's order may carry one of ours.
        if (clientId == clientId_) closingOrders.OnOrderStatus(orderId, status, filled);
        if (const auto sent = sentCloses.find(orderId);
            sent != sentCloses.end() && clientId == clientId_) {
            sent->second.filled = ToQuantity(filled);
            sent->second.averagePrice = avgFillPrice;
        }
        if (const auto cap = capOrders_.find(orderId); clientId == clientId_ &&
                                                       cap != capOrders_.end() &&
                                                       ClosingOrderBook::IsFinalStatus(status)) {
            if (ToQuantity(filled) > 0 || status == "Filled")
                cap->second.done = true;
            else
                capOrders_.erase(cap);
        }
        ordersMoved_ = true;
        std::lock_guard lock(ordersLock);
        for (auto it = orders.begin(); it != orders.end(); ++it) {
            if (!IsOrder(*it, permId, clientId, orderId)) continue;
            if (ClosingOrderBook::IsFinalStatus(status)) {
                orders.erase(it);
            } else {
                it->status = status;
                it->filled = ToQuantity(filled);
            }
            break;
        }
    });
}

void CInteractiveBrokersBase::openOrder(int orderId, const tws::Contract& contract,
                                        const tws::Order& order, const tws::OrderState& state) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::openOrder()", [&] {
        if (order.clientId == clientId_) closingOrders.OnOpenOrder(orderId);
        ordersMoved_ = true;
        {
            std::lock_guard lock(ordersLock);
            for (auto it = orders.begin(); it != orders.end(); ++it) {
                if (IsOrder(*it, order.permId, order.clientId, orderId)) {
                    orders.erase(it);
                    break;
                }
            }
            // TWS delivers an order again once it is done (with its commission, say); done, it
            // is no longer pending.
            if (!ClosingOrderBook::IsFinalStatus(state.status))
                orders.push_back(OpenOrder{orderId, contract, order, state.status, true});
        }
        NoticeOtherSupervisor(order, state.status);
    });
}

void CInteractiveBrokersBase::NoticeOtherSupervisor(const tws::Order& order,
                                                    const std::string& status) {
    if (order.orderRef != kClosingOrderRef || order.clientId == clientId_) return;
    if (ClosingOrderBook::IsFinalStatus(status)) return;
    if (!order.account.empty() && order.faGroup.empty() && !Supervises(order.account)) return;
    if (!otherSupervisors_.insert(order.clientId).second) return;
    Journal("Another Supervisor",
            "Tervalo with client id " + std::to_string(order.clientId) +
                " is closing positions of this account too: a position one of its closing "
                "orders works for counts as closing here and gets no second order",
            true);
}

void CInteractiveBrokersBase::winError(const std::string& text, int lastError) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::winError()", [&] {
        error(-1, 600,
              journal::TimeStampNow(clock_) + " " + text + " - " + tws::errnoText(lastError) +
                  " (" + std::to_string(lastError) + ")");
    });
}

void CInteractiveBrokersBase::connectionClosed() {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::connectionClosed()", [&] {
        StopTimers();
        twsConnected = false;
        downloadEnded_ = openOrdersEnded_ = false;
    });
}

void CInteractiveBrokersBase::updateAccountValue(const std::string& key, const std::string& val,
                                                 const std::string& currency,
                                                 const std::string& accountName) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::updateAccountValue()", [&] {
        // Another account's values (one left behind by a switch, say) are not ours.
        if (key != "AccountCode" && key != "DayTradesRemaining" && !Supervises(accountName)) return;
        // An FA login reports every sub-account's figure; the supervised one's is wanted.
        if (key == "NetLiquidation" && faMode && accountName != selectedAccount) return;
        if (!model.ApplyAccountValue(key, val, currency, std::chrono::steady_clock::now())) return;
        accountCode = model.accountCode;
        dayTradesRemaining = model.dayTradesRemaining;
        totalCashValue = model.totalCashValue;
        buyingPower = model.buyingPower;
        accountUnrealizedPnL = model.unrealizedPnl;
        netLiquidation = model.TwsNetLiquidation().value_or(0);
    });
}

void CInteractiveBrokersBase::updatePortfolio(const tws::Contract& contract, tws::Decimal position,
                                              double marketPrice, double marketValue,
                                              double averageCost, double unrealizedPNL,
                                              double realizedPNL, const std::string& accountName) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::updatePortfolio()", [&] {
        // An account left behind by a switch may still have updates on the way.
        if (!Supervises(accountName)) return;
        const double quantity = ToQuantity(position);
        std::lock_guard lock(positionsLock);
        const AccountModel::RowResult result = model.ApplyPortfolioRow(
            contract, quantity, marketPrice, marketValue, averageCost, unrealizedPNL, realizedPNL,
            accountName, std::chrono::steady_clock::now(), priceMethod);
        if (result.effect == AccountModel::RowEffect::Stale) {
            // Taken for a new position it would be closed again, and the account flipped.
            Journal("Account Value",
                    "TWS sent " + QuantityText(quantity) + " " + contract.symbol +
                        " again as it was before its close filled: left out",
                    false);
            return;
        }
        closingOrders.OnPositionUpdate(accountName, contract, quantity);
        ordersMoved_ = true;
        switch (result.effect) {
        case AccountModel::RowEffect::Added:
            tickerIndexValid_ = false;
            RequestContractDetails(contract);
            break;
        case AccountModel::RowEffect::Removed:
            if (result.oldTickerId != -1) client->cancelMktData(result.oldTickerId);
            tickerIndexValid_ = false;
            break;
        default:
            break;
        }
    });
}

void CInteractiveBrokersBase::execDetails(int, const tws::Contract& contract,
                                          const tws::Execution& execution) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::execDetails()", [&] {
        if (!Supervises(execution.acctNumber)) return;
        model.ApplyExecution(contract, execution, std::chrono::steady_clock::now());
    });
}

void CInteractiveBrokersBase::commissionReport(const tws::CommissionReport& report) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::commissionReport()",
                          [&] { model.ApplyCommission(report); });
}

void CInteractiveBrokersBase::nextValidId(int orderId) {
    // The answer to a renewal's reqIds can arrive after orders went out with the ids it
    // names; going back would hand those ids out again, and TWS refuses a used id.
    nextOrderId = std::max(nextOrderId, orderId);
}

void CInteractiveBrokersBase::contractDetails(int, const tws::ContractDetails& details) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::contractDetails()", [&] {
        std::lock_guard lock(positionsLock);
        for (OpenPosition& p : positions) {
            // TWS answers once per exchange when a request names none; the first answer
            // sets the position up, and a second market-data line would only cost a line.
            if (p.tickerId != -1 || !IsSameContract(p.contract, details.summary)) continue;
            p.contract.exchange = RouteExchange(details);
            p.contract.primaryExchange = details.summary.primaryExchange;
            if (!details.multiplier.empty()) p.contract.multiplier = details.multiplier;
            p.tickerId = nextTickerId++;
            p.ticked = p.pricesRefused = false;
            client->reqMktData(p.tickerId, p.contract);
        }
    });
}

void CInteractiveBrokersBase::bondContractDetails(int reqId, const tws::ContractDetails& details) {
    contractDetails(reqId, details);
}

void CInteractiveBrokersBase::marketDataType(int tickerId, int type) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::marketDataType()", [&] {
        const bool delayed = type == 3 || type == 4;
        std::optional<tws::Contract> noticed;
        {
            std::lock_guard lock(positionsLock);
            for (OpenPosition& p : positions) {
                if (p.tickerId != tickerId) continue;
                p.delayed = delayed;
                noticed = p.contract;
            }
        }
        if (delayed && noticed) MarketDataNotice(*noticed, true, "");
    });
}

void CInteractiveBrokersBase::MarketDataNotice(const tws::Contract& contract, bool delayed,
                                               const std::string& twsText) {
    if (!marketDataNoticed_.insert(ContractKey(contract)).second) return;
    Journal("Market Data",
            delayed ? contract.symbol + ": delayed prices, TWS has no live subscription for it"
                    : contract.symbol + ": no prices from TWS (" + twsText +
                          "); valued from TWS's account updates",
            false);
}

void CInteractiveBrokersBase::RequestContractDetails(const tws::Contract& contract) {
    client->reqContractDetails(nextRequestId++, contract);
}

void CInteractiveBrokersBase::RequestMarketDataAgain(bool unpriced) {
    std::lock_guard lock(positionsLock);
    for (OpenPosition& p : positions) {
        if (p.tickerId == -1) {
            // Its contract details are still to come, or were lost with the old connection.
            if (unpriced) RequestContractDetails(p.contract);
            continue;
        }
        p.tickerId = nextTickerId++;
        p.ticked = p.pricesRefused = false;
        client->reqMktData(p.tickerId, p.contract);
    }
}

void CInteractiveBrokersBase::openOrderEnd() {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::openOrderEnd()", [&] {
        openOrdersEnded_ = true;
        ++listsEnded_;
        ordersMoved_ = true;
        closingOrders.OnOpenOrderEnd();
        std::lock_guard lock(ordersLock);
        // A list of open orders is whole: an order it left out was filled, cancelled or
        // rejected while this client was away or without this client being told.
        for (auto it = orders.begin(); it != orders.end();) {
            if (!it->listed) {
                it = orders.erase(it);
                continue;
            }
            it->listed = false;
            ++it;
        }
    });
}

void CInteractiveBrokersBase::accountDownloadEnd(const std::string&) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::accountDownloadEnd()", [&] {
        {
            std::lock_guard lock(positionsLock);
            for (auto it = positions.begin(); it != positions.end();) {
                if (it->confirmed) {
                    ++it;
                    continue;
                }
                // Closed while we were not listening: TWS no longer reports it.
                if (it->tickerId != -1) client->cancelMktData(it->tickerId);
                it = positions.erase(it);
                tickerIndexValid_ = false;
                model.ContractsChanged();
            }
        }
        closingOrders.OnAccountDownloadEnd();
        model.DownloadEnded();
        downloadEnded_ = true;
        subscriptionRefusalSaid_ = false;
    });
}

void CInteractiveBrokersBase::error(int id, int errorCode, const std::string& errorMsg) {
    static const char* const kName = "CInteractiveBrokersBase::error(const int id, const int "
                                     "errorCode, const CString errorMsg)";
    journal::LogUnhandled(*logFile, kName, [&] {
        const std::string text = OneLine(errorMsg);
        const bool readOnly = errorCode == 321 && MentionsReadOnly(text);
        // Said once: TWS refuses every order of the same close-all alike.
        const bool readOnlyNews = readOnly && !closingOrders.ReadOnly();
        if (readOnly) closingOrders.SetReadOnly(true);
        if (const auto rejected = closingOrders.OnOrderError(id, errorCode)) {
            // A cancel, or an order the client never sent, is no refusal by TWS.
            if (errorCode != 202 && errorCode != 504) refusedCloses.push_back(*rejected);
            const std::string position =
                rejected->account + " " + QuantityText(rejected->position) + " " + rejected->symbol;
            if (readOnly) {
                if (readOnlyNews)
                    Journal("Closing Order Refused",
                            "TWS refused the order: the API is read-only (TWS: Global "
                            "Configuration > API > Settings)",
                            true);
            } else if (errorCode == 201) {
                Journal("Closing Order Rejected",
                        "TWS rejected the closing order for " + position + ": " +
                            RejectionReason(text),
                        true);
            } else if (errorCode == 451) {
                Journal("Closing Order Held",
                        "TWS held back the closing order for " + position +
                            " by its order precautions (\"" + text +
                            "\"), so it is not working. To let Tervalo's orders through, enable "
                            "\"Bypass Order Precautions for API Orders\" in TWS (Global "
                            "Configuration > API > Precautions)",
                        true);
            } else if (errorCode == 460) {
                Journal("Closing Order Refused",
                        "TWS refused the closing order for " + position +
                            ": no trading permission (\"" + text +
                            "\"). Ask IB for the permission to trade " + rejected->symbol +
                            ", or close the position another way",
                        true);
            } else {
                Journal("Closing Order Rejected",
                        "TWS refused the closing order for " + position + ": " +
                            std::to_string(errorCode) + " " + text,
                        true);
            }
            // Refused, it is not pending either, whether or not a status follows.
            std::lock_guard lock(ordersLock);
            orders.remove_if([&](const OpenOrder& o) {
                return o.orderId == id && o.order.clientId == clientId_;
            });
        } else if (errorCode == 399) {
            ClosingOrderNotice(id, text);
        } else if (capOrders_.count(id) != 0 && ClosingOrderBook::IsRejection(errorCode)) {
            // Not tried again for the same position: TWS would refuse it every second.
            capOrders_[id].done = true;
            Journal("Position Cap",
                    "TWS refused the order " + std::to_string(id) +
                        " that was to bring a position back to its cap: " +
                        std::to_string(errorCode) + " " + text,
                    true);
        } else if (errorCode == 10147 || errorCode == 10148) {
            OpeningOrderNotCancelled(id, errorCode, text);
        }
        switch (errorCode) {
        case 321:
            // Refused at the account subscription: not the FA login it looked like. (A global
            // cancel refused by a read-only API has id -1 too.)
            if (id == -1 && !readOnly) {
                faMode = false;
                return;
            }
            break;
        case 326:
            Journal("Connection to TWS",
                    "Refused: client id " + std::to_string(settings_.clientId) +
                        " is already in use by another API program on this TWS (" +
                        ConnectionText() + ")",
                    true);
            break;
        case 354:
        case 10089:
        case 10167:
        case 10168:
            MarketDataError(id, errorCode, text);
            break;
        case 501:
            twsConnected = true;
            return;
        case 505:
            return;
        case 2100:
            // TWS stopped the account updates; without them the equity would freeze.
            if (const auto account = SubscribedAccount()) SubscribeAccount(*account);
            break;
        case 1100:
            twsConnected = false;
            break;
        case 1300:
            if (const auto port = NamedPort(errorMsg)) {
                settings_.port = *port;
                Journal("Connection to TWS",
                        "TWS moved its API to port " + std::to_string(*port) +
                            " and dropped the link: connecting there (" + ConnectionText() + ")",
                        true);
            }
            break;
        case 2101:
            // Nothing this connection says of the account can be trusted until a subscription
            // goes through: its download's end lifts that.
            downloadEnded_ = false;
            // Once until it goes through: the renewal meets the same refusal every 10 s.
            if (std::exchange(subscriptionRefusalSaid_, true)) break;
            Journal("Account Updates",
                    "TWS refused the account subscription: another API client follows a "
                    "different account. The guards wait until it goes through; stop that "
                    "client's account updates, or have it follow the same account",
                    true);
            break;
        case 2110:
            // TWS without its servers: its prices stand still, as with 1100.
            twsConnected = false;
            Journal("Connection to TWS",
                    "TWS has lost its link to IB's servers and restores it by itself; the guards "
                    "act on no price until it is back. If it lasts, check TWS's own connection "
                    "(" +
                        ConnectionText() + ")",
                    true);
            break;
        case 1101:
            // Restored, but TWS dropped the market-data subscriptions.
            twsConnected = true;
            RequestMarketDataAgain(false);
            break;
        case 1102:
            twsConnected = true;
            break;
        case 2104:
            // The farm's "all is well": kept in the log file only.
            logFile->WriteEntry("Market Data Farm", text);
            return;
        default:
            break;
        }
        error("Id: " + std::to_string(id) + " | Error Code: " + std::to_string(errorCode) +
              " | Error Msg: " + text);
    });
}

void CInteractiveBrokersBase::ClosingOrderNotice(int orderId, const std::string& text) {
    const auto closing = closingOrders.Describe(orderId);
    if (!closing) return;
    const std::string position =
        closing->account + " " + QuantityText(closing->position) + " " + closing->symbol;
    const std::string when = SessionOpens(text);
    // The order works: its position counts as closing meanwhile.
    Journal("Closing Order Waiting",
            when.empty()
                ? "The closing order for " + position + " works; TWS warns: \"" + text + "\""
                : "The closing order for " + position +
                      " works, and TWS places it at the exchange when the session "
                      "opens: " +
                      when,
            true);
}

void CInteractiveBrokersBase::MarketDataError(int tickerId, int errorCode,
                                              const std::string& errorMsg) {
    std::optional<tws::Contract> contract;
    {
        std::lock_guard lock(positionsLock);
        for (OpenPosition& p : positions) {
            if (p.tickerId != tickerId) continue;
            contract = p.contract;
            // Only 10167 comes with delayed prices; the others end the line.
            if (errorCode != 10167) {
                p.delayed = false;
                p.pricesRefused = true;
            }
        }
    }
    if (!contract) return;
    MarketDataNotice(*contract, errorCode == 10167, std::to_string(errorCode) + " " + errorMsg);
}

void CInteractiveBrokersBase::Journal(const std::string& operation, const std::string& status,
                                      bool) {
    logFile->WriteEntry(operation, status);
}

void CInteractiveBrokersBase::error(const std::string& text) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::error()",
                          [&] { logFile->WriteEntry("API Msg", text); });
}

void CInteractiveBrokersBase::managedAccounts(const std::string& accountsList) {
    std::vector<std::string> reported;
    std::size_t start = 0;
    while (start <= accountsList.size()) {
        const std::size_t comma = accountsList.find(',', start);
        const std::size_t end = comma == std::string::npos ? accountsList.size() : comma;
        if (end > start) reported.push_back(accountsList.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    accounts.insert(accounts.end(), reported.begin(), reported.end());
    listedAccounts = reported;

    // TWS names the account on every connection; only a list of several is an FA login. An
    // ordinary login's account is followed at once, not only from the next renewal.
    if (reported.size() < 2) {
        faMode = false;
        SubscribeAccount("");
        return;
    }
    faMode = true;
    std::string name;
    if (AskFAMasterAccount(name)) ChooseFAMasterAccount(name);
}

void CInteractiveBrokersBase::ChooseFAMasterAccount(const std::string& name) {
    const auto listed = [&](const std::string& account) {
        return std::any_of(listedAccounts.begin(), listedAccounts.end(),
                           [&](const std::string& a) { return SameAccount(a, account); });
    };
    const bool keepPicked = !selectedAccount.empty() && name == faMasterAccount &&
                            (selectedAccount == name || listed(selectedAccount));
    faMasterAccount = name;
    if (!keepPicked) selectedAccount = name;
    if (!selectedAccount.empty() && client->isConnected()) SubscribeAccount(selectedAccount);
}

bool CInteractiveBrokersBase::SameAccount(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool CInteractiveBrokersBase::AskFAMasterAccount(std::string&) {
    return false;
}

} // namespace broker
