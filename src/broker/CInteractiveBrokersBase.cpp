#include "broker/CInteractiveBrokersBase.h"

#include "broker/NumberText.h"
#include "broker/PositionValuation.h"
#include "journal/CLogFile.h"
#include "journal/LogUnhandled.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

// strerror_r comes in a GNU and an XSI flavour; take whichever this libc has.
[[maybe_unused]] const char* PickErrorText(int result, const char* buf) {
    return result == 0 ? buf : "";
}
[[maybe_unused]] const char* PickErrorText(const char* result, const char*) {
    return result;
}

std::string SystemErrorText(int err) {
    char buf[256] = {};
    return PickErrorText(strerror_r(err, buf, sizeof buf), buf);
}

} // namespace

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
        const char* host = settings_.host.c_str();
        client->eConnect(host, settings_.port, settings_.clientId);
        StartTimers();
        // Connected already: the client reports 501, which marks the link as up.
        client->eConnect(host, settings_.port, settings_.clientId);
        client->reqOpenOrders();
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
    if (!(faMode && !accounts.empty())) client->reqAccountUpdates(true, "");
}

void CInteractiveBrokersBase::SwitchAccount(const std::string& account) {
    client->reqAccountUpdates(false, selectedAccount);
    selectedAccount = account;
    {
        std::lock_guard lock(positionsLock);
        // Their quotes are of no use any more; TWS limits the lines of market data.
        for (const OpenPosition& p : positions)
            if (p.tickerId != -1) client->cancelMktData(p.tickerId);
        positions.clear();
    }
    netLiquidation = 0;
    client->reqAccountUpdates(true, selectedAccount);
}

int CInteractiveBrokersBase::CancelAllPendingOrders() {
    std::lock_guard lock(ordersLock);
    for (const OpenOrder& o : orders)
        client->cancelOrder(o.orderId);
    return static_cast<int>(orders.size());
}

int CInteractiveBrokersBase::PlaceClosingOrders() {
    const tws::Order orderTemplate =
        MakeClosingOrderTemplate(faMode, selectedAccount, faMasterAccount);
    return closingOrders.CloseAll(
        positions, positionsLock, orderTemplate, nextOrderId,
        [this](int id, const tws::Contract& contract, const tws::Order& order) {
            client->placeOrder(id, contract, order);
        });
}

bool CInteractiveBrokersBase::IsSameContract(const tws::Contract& a, const tws::Contract& b) {
    return a.symbol == b.symbol && a.secType == b.secType && a.expiry == b.expiry &&
           a.right == b.right && a.currency == b.currency && a.ratings == b.ratings &&
           a.descAppend == b.descAppend && a.bondType == b.bondType &&
           a.couponType == b.couponType && a.maturity == b.maturity && a.issueDate == b.issueDate &&
           a.strike == b.strike && a.coupon == b.coupon && a.callable == b.callable &&
           a.putable == b.putable && a.convertible == b.convertible;
}

void CInteractiveBrokersBase::tickPrice(int tickerId, int field, double price, int) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::tickPrice()", [&] {
        // -1 is TWS's "no value now" (a closed market's bid and ask), not a price.
        if (price == -1) return;
        std::lock_guard lock(positionsLock);
        for (OpenPosition& p : positions) {
            if (p.tickerId != tickerId) continue;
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
            RevaluePosition(p, priceMethod);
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
        const std::string systemText = SystemErrorText(lastError);
        std::string message = journal::TimeStampNow(clock_) + " " + text;
        if (!systemText.empty()) message += " - " + systemText;
        message += " (" + std::to_string(lastError) + ")";
        error(-1, 600, message);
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
                // Live prices keep the values; the update brings quantity and realized P/L.
                it->position = candidate.position;
                it->realizedPNL = realizedPNL;
            } else {
                if (it->tickerId != -1) client->cancelMktData(it->tickerId);
                positions.erase(it);
            }
            return;
        }
        if (candidate.position != 0 && !accountName.empty()) {
            positions.push_back(candidate);
            client->reqContractDetails(candidate.contract);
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

void CInteractiveBrokersBase::RequestMarketDataAgain() {
    std::lock_guard lock(positionsLock);
    for (OpenPosition& p : positions) {
        if (p.tickerId == -1) continue; // its contract details are still to come
        p.tickerId = nextTickerId++;
        client->reqMktData(p.tickerId, p.contract);
    }
}

void CInteractiveBrokersBase::error(int id, int errorCode, const std::string& errorMsg) {
    journal::LogUnhandled(*logFile,
                          "CInteractiveBrokersBase::error(const int id, const int errorCode, "
                          "const CString errorMsg)",
                          [&] {
                              closingOrders.OnOrderError(id, errorCode);
                              switch (errorCode) {
                              case 321:
                                  faMode = false;
                                  return;
                              case 501:
                                  twsConnected = true;
                                  return;
                              case 505:
                              case 2100:
                                  return;
                              case 1100:
                                  twsConnected = false;
                                  break;
                              case 1101:
                                  // Restored, but TWS dropped the market-data subscriptions.
                                  twsConnected = true;
                                  RequestMarketDataAgain();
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
                              error("Id: " + std::to_string(id) + " | Error Code: " +
                                    std::to_string(errorCode) + " | Error Msg: " + errorMsg);
                          });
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

    // TWS names the account on every connection; only a list of several is an FA login.
    if (reported.size() < 2) {
        faMode = false;
        return;
    }
    faMode = true;
    std::string name;
    if (!AskFAMasterAccount(name)) return;
    faMasterAccount = name;
    selectedAccount = faMasterAccount;
    if (!faMasterAccount.empty()) client->reqAccountUpdates(true, faMasterAccount);
}

bool CInteractiveBrokersBase::AskFAMasterAccount(std::string&) {
    return false;
}

// Callbacks the supervisor has no use for.
void CInteractiveBrokersBase::tickSize(int, int, tws::Decimal) {}
void CInteractiveBrokersBase::tickOptionComputation(int, int, int, double, double, double, double,
                                                    double, double, double, double) {}
void CInteractiveBrokersBase::updateAccountTime(const std::string&) {}
void CInteractiveBrokersBase::bondContractDetails(int, const tws::ContractDetails&) {}
void CInteractiveBrokersBase::execDetails(int, const tws::Contract&, const tws::Execution&) {}
void CInteractiveBrokersBase::updateMktDepth(int, int, int, int, double, tws::Decimal) {}
void CInteractiveBrokersBase::updateMktDepthL2(int, int, const std::string&, int, int, double,
                                               tws::Decimal) {}
void CInteractiveBrokersBase::updateNewsBulletin(int, int, const std::string&, const std::string&) {
}
void CInteractiveBrokersBase::receiveFA(int, const std::string&) {}
void CInteractiveBrokersBase::historicalData(int, const std::string&, double, double, double,
                                             double, tws::Decimal, int, double, int) {}
void CInteractiveBrokersBase::scannerParameters(const std::string&) {}
void CInteractiveBrokersBase::scannerData(int, int, const tws::ContractDetails&, const std::string&,
                                          const std::string&, const std::string&,
                                          const std::string&) {}
