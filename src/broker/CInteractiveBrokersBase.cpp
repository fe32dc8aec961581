#include "broker/CInteractiveBrokersBase.h"

#include "broker/ContractIdentity.h"
#include "broker/NumberText.h"
#include "broker/PositionValuation.h"
#include "journal/CLogFile.h"
#include "journal/LogUnhandled.h"
#include "tws/ErrnoText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

CInteractiveBrokersBase::CInteractiveBrokersBase(const Settings& settings)
    : settings_(settings),
      clock_(settings.clock ? *settings.clock : journal::SystemClock::instance()) {
    logFile = std::make_unique<journal::CLogFile>(
        settings_.logFileName, static_cast<std::size_t>(std::max(settings_.logLines, 1)), &clock_);
    client = std::make_unique<tws::EClientSocket>(this);
    // The confirmation codes are drawn from this generator.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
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
        const char* host = settings_.host.c_str();
        client->eConnect(host, settings_.port, settings_.clientId);
        StartTimers();
        // Connected already: the client reports 501, which marks the link as up.
        client->eConnect(host, settings_.port, settings_.clientId);
        if (!client->isConnected()) {
            // Nothing to pump or renew: the timers would only log "Not connected".
            StopTimers();
            return;
        }
        if (alreadyConnected) {
            client->reqOpenOrders();
            return;
        }
        // A new connection: TWS's open orders tell which closing orders still work, and the
        // market-data lines of the old connection are gone. The account subscription comes
        // with the managed accounts TWS names on every connection.
        closingOrders.BeginReconcile();
        client->reqOpenOrders();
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

void CInteractiveBrokersBase::RenewSubscriptions() {
    client->reqIds(20);
    client->reqOpenOrders();
    if (const auto account = SubscribedAccount()) SubscribeAccount(*account);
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

bool CInteractiveBrokersBase::Supervises(const std::string& account) const {
    if (selectedAccount.empty() || account == selectedAccount) return true;
    // The master's subscription brings the positions of its sub-accounts.
    return faMode && selectedAccount == faMasterAccount &&
           std::find(accounts.begin(), accounts.end(), account) != accounts.end();
}

void CInteractiveBrokersBase::SwitchAccount(const std::string& account) {
    client->reqAccountUpdates(false, selectedAccount);
    selectedAccount = account;
    baseCurrencyKeys_.clear();
    {
        std::lock_guard lock(positionsLock);
        // Their quotes are of no use any more; TWS limits the lines of market data.
        for (const OpenPosition& p : positions)
            if (p.tickerId != -1) client->cancelMktData(p.tickerId);
        positions.clear();
        tickerIndexValid_ = false;
    }
    netLiquidation = 0;
    SubscribeAccount(selectedAccount);
}

int CInteractiveBrokersBase::CancelAllPendingOrders() {
    std::lock_guard lock(ordersLock);
    for (const OpenOrder& o : orders)
        client->cancelOrder(o.orderId);
    return static_cast<int>(orders.size());
}

int CInteractiveBrokersBase::CancelPendingOrdersExceptClosing() {
    std::lock_guard lock(ordersLock);
    int sent = 0;
    for (const OpenOrder& o : orders) {
        if (closingOrders.Holds(o.orderId)) continue;
        client->cancelOrder(o.orderId);
        ++sent;
    }
    return sent;
}

std::vector<std::string> CInteractiveBrokersBase::PositionsWithoutClosingOrderNames() {
    std::lock_guard lock(positionsLock);
    std::vector<std::string> names;
    for (const OpenPosition& p : positions)
        if (p.position != 0 && !closingOrders.IsClosing(p))
            names.push_back(QuantityText(p.position) + " " + p.contract.symbol);
    return names;
}

int CInteractiveBrokersBase::PositionsWithoutClosingOrder() {
    std::lock_guard lock(positionsLock);
    return static_cast<int>(std::count_if(positions.begin(), positions.end(), [&](const auto& p) {
        return p.position != 0 && !closingOrders.IsClosing(p);
    }));
}

CloseAllResult CInteractiveBrokersBase::PlaceClosingOrders() {
    const tws::Order orderTemplate =
        MakeClosingOrderTemplate(faMode, selectedAccount, faMasterAccount);
    return closingOrders.CloseAll(
        positions, positionsLock, orderTemplate, nextOrderId,
        [this](int id, const tws::Contract& contract, const tws::Order& order) {
            client->placeOrder(id, contract, order);
        });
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
        for (OpenPosition* position : *ofTicker) {
            OpenPosition& p = *position;
            switch (field) {
            case tws::BID:
                p.bid = price;
                break;
            case tws::ASK:
                p.ask = price;
                break;
            case tws::LAST:
                p.last = price;
                break;
            case tws::CLOSE:
                p.close = price;
                break;
            default:
                break;
            }
            if (RevaluePosition(p, priceMethod)) p.revaluedSinceUpdate = true;
        }
    });
}

void CInteractiveBrokersBase::orderStatus(int orderId, const std::string& status,
                                          tws::Decimal filled, tws::Decimal, double, long long, int,
                                          double, int, const std::string&, double) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::orderStatus()", [&] {
        closingOrders.OnOrderStatus(orderId, status, filled);
        std::lock_guard lock(ordersLock);
        for (auto it = orders.begin(); it != orders.end(); ++it) {
            if (it->orderId != orderId) continue;
            if (status == "Filled" || status == "Cancelled") {
                orders.erase(it);
                break;
            }
        }
    });
}

void CInteractiveBrokersBase::openOrder(int orderId, const tws::Contract& contract,
                                        const tws::Order& order, const tws::OrderState&) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::openOrder()", [&] {
        closingOrders.OnOpenOrder(orderId);
        std::lock_guard lock(ordersLock);
        for (auto it = orders.begin(); it != orders.end(); ++it) {
            if (it->orderId == orderId) {
                orders.erase(it);
                break;
            }
        }
        orders.push_back(OpenOrder{orderId, contract, order});
    });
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
    });
}

void CInteractiveBrokersBase::updateAccountValue(const std::string& key, const std::string& val,
                                                 const std::string& currency,
                                                 const std::string& accountName) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::updateAccountValue()", [&] {
        if (key == "AccountCode")
            accountCode = val;
        else if (key == "DayTradesRemaining")
            dayTradesRemaining = AtoiC(val);

        if (currency != "USD" && currency != "BASE") return;
        // Another account's values (one left behind by a switch, say) are not ours.
        if (!Supervises(accountName)) return;
        // The base currency's figure is the account's; USD is only one currency of several.
        if (currency == "BASE")
            baseCurrencyKeys_.insert(key);
        else if (baseCurrencyKeys_.count(key) != 0)
            return;
        const float value = static_cast<float>(AtofC(val));
        if (key == "NetLiquidation") {
            if (faMode && accountName != selectedAccount) return;
            netLiquidation = value;
        } else if (key == "TotalCashValue") {
            totalCashValue = value;
        } else if (key == "BuyingPower") {
            buyingPower = value;
        } else if (key == "UnrealizedPnL") {
            accountUnrealizedPnL = value;
        }
    });
}

void CInteractiveBrokersBase::updatePortfolio(const tws::Contract& contract, tws::Decimal position,
                                              double marketPrice, double marketValue,
                                              double averageCost, double unrealizedPNL,
                                              double realizedPNL, const std::string& accountName) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::updatePortfolio()", [&] {
        // An account left behind by a switch may still have updates on the way.
        if (!Supervises(accountName)) return;
        closingOrders.OnPositionUpdate(accountName, contract, ToQuantity(position));
        OpenPosition candidate;
        candidate.contract = contract;
        candidate.position = ToQuantity(position);
        candidate.marketPrice = marketPrice;
        candidate.marketValue = marketValue;
        candidate.averageCost = averageCost;
        candidate.unrealizedPNL = unrealizedPNL;
        candidate.realizedPNL = realizedPNL;
        candidate.accountName = accountName;

        std::lock_guard lock(positionsLock);
        for (auto it = positions.begin(); it != positions.end(); ++it) {
            if (!IsSameContract(it->contract, contract) || it->accountName != accountName) continue;
            if (candidate.position != 0) {
                // Live prices keep the values; the update brings quantity and realized P/L,
                // and its own values when no tick has revalued the position since the last.
                it->position = candidate.position;
                it->realizedPNL = realizedPNL;
                if (!it->revaluedSinceUpdate) {
                    it->marketPrice = marketPrice;
                    it->marketValue = marketValue;
                    it->unrealizedPNL = unrealizedPNL;
                }
                it->revaluedSinceUpdate = false;
                it->confirmed = true;
            } else {
                if (it->tickerId != -1) client->cancelMktData(it->tickerId);
                positions.erase(it);
                tickerIndexValid_ = false;
            }
            return;
        }
        if (candidate.position != 0 && !accountName.empty()) {
            positions.push_back(candidate);
            RequestContractDetails(candidate.contract);
        }
    });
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
            if (!IsSameContract(p.contract, details.summary)) continue;
            p.contract.exchange = "SMART";
            p.contract.primaryExchange = details.summary.exchange;
            p.contract.multiplier = details.multiplier;
            p.tickerId = nextTickerId++;
            client->reqMktData(p.tickerId, p.contract);
        }
    });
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
        client->reqMktData(p.tickerId, p.contract);
    }
}

void CInteractiveBrokersBase::openOrderEnd() {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::openOrderEnd()",
                          [&] { closingOrders.OnOpenOrderEnd(); });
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
            }
        }
        closingOrders.OnAccountDownloadEnd();
    });
}

void CInteractiveBrokersBase::error(int id, int errorCode, const std::string& errorMsg) {
    static const char* const kName = "CInteractiveBrokersBase::error(const int id, const int "
                                     "errorCode, const CString errorMsg)";
    journal::LogUnhandled(*logFile, kName, [&] {
        if (const auto rejected = closingOrders.OnOrderError(id, errorCode))
            Journal("Closing Order Rejected",
                    "id " + std::to_string(rejected->orderId) + " " + rejected->symbol + ": " +
                        std::to_string(errorCode) + " " + errorMsg,
                    true);
        switch (errorCode) {
        case 321:
            faMode = false;
            return;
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
        case 1101:
            // Restored, but TWS dropped the market-data subscriptions.
            twsConnected = true;
            RequestMarketDataAgain(false);
            break;
        case 1102:
            twsConnected = true;
            break;
        case 2104:
            logFile->WriteEntry(" ", errorMsg);
            return;
        default:
            break;
        }
        error("Id: " + std::to_string(id) + " | Error Code: " + std::to_string(errorCode) +
              " | Error Msg: " + errorMsg);
    });
}

void CInteractiveBrokersBase::Journal(const std::string& operation, const std::string& status,
                                      bool) {
    logFile->WriteEntry(operation, status);
}

void CInteractiveBrokersBase::error(const std::string& text) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::error()",
                          [&] { logFile->WriteEntry(" ", text); });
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

    // TWS names the account on every connection; only a list of several is an FA login. An
    // ordinary login's account is followed at once, not only from the next renewal.
    if (reported.size() < 2) {
        faMode = false;
        SubscribeAccount("");
        return;
    }
    faMode = true;
    std::string name;
    if (!AskFAMasterAccount(name)) return;
    faMasterAccount = name;
    selectedAccount = faMasterAccount;
    if (!faMasterAccount.empty()) SubscribeAccount(faMasterAccount);
}

bool CInteractiveBrokersBase::AskFAMasterAccount(std::string&) {
    return false;
}
