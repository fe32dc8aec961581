#include "broker/CInteractiveBrokersBase.h"

#include "broker/NumberText.h"
#include "broker/PositionValuation.h"
#include "journal/CLogFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

const char* const kUnhandled = "Unhandle Exception";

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
    try {
        client->eDisconnect();
    } catch (...) {
        logFile->WriteEntry(kUnhandled, "destructor ~CInteractiveBrokersBase()");
    }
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
    try {
        client->eDisconnect();
        StopTimers();
    } catch (...) {
        logFile->WriteEntry(kUnhandled, "CInteractiveBrokersBase::Disconnect()");
    }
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
    try {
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
    } catch (...) {
        logFile->WriteEntry(kUnhandled, "CInteractiveBrokersBase::tickPrice()");
    }
}

void CInteractiveBrokersBase::orderStatus(int orderId, const std::string& status, tws::Decimal,
                                          tws::Decimal, double, long long, int, double, int,
                                          const std::string&, double) {
    try {
        std::lock_guard lock(ordersLock);
        for (auto it = orders.begin(); it != orders.end(); ++it) {
            if (it->orderId != orderId) continue;
            if (status == "Filled" || status == "Cancelled") {
                orders.erase(it);
                break;
            }
        }
    } catch (...) {
        logFile->WriteEntry(kUnhandled, "CInteractiveBrokersBase::orderStatus()");
    }
}

void CInteractiveBrokersBase::openOrder(int orderId, const tws::Contract& contract,
                                        const tws::Order& order, const tws::OrderState&) {
    try {
        std::lock_guard lock(ordersLock);
        for (auto it = orders.begin(); it != orders.end(); ++it) {
            if (it->orderId == orderId) {
                orders.erase(it);
                break;
            }
        }
        orders.push_back(OpenOrder{orderId, contract, order});
    } catch (...) {
        logFile->WriteEntry(kUnhandled, "CInteractiveBrokersBase::openOrder()");
    }
}

void CInteractiveBrokersBase::winError(const std::string& text, int lastError) {
    try {
        const std::string systemText = SystemErrorText(lastError);
        std::string message = journal::TimeStampNow(clock_) + " " + text;
        if (!systemText.empty()) message += " - " + systemText;
        message += " (" + std::to_string(lastError) + ")";
        error(-1, 600, message);
    } catch (...) {
        logFile->WriteEntry(kUnhandled, "CInteractiveBrokersBase::winError()");
    }
}

void CInteractiveBrokersBase::connectionClosed() {
    try {
        StopTimers();
        twsConnected = false;
    } catch (...) {
        logFile->WriteEntry(kUnhandled, "CInteractiveBrokersBase::connectionClosed()");
    }
}

void CInteractiveBrokersBase::updateAccountValue(const std::string& key, const std::string& val,
                                                 const std::string& currency,
                                                 const std::string& accountName) {
    try {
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
    } catch (...) {
        logFile->WriteEntry(kUnhandled, "CInteractiveBrokersBase::updateAccountValue()");
    }
}

void CInteractiveBrokersBase::updatePortfolio(const tws::Contract& contract, tws::Decimal position,
                                              double marketPrice, double marketValue,
                                              double averageCost, double unrealizedPNL,
                                              double realizedPNL, const std::string& accountName) {
    try {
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
    } catch (...) {
        logFile->WriteEntry(kUnhandled, "CInteractiveBrokersBase::updatePortfolio()");
    }
}

void CInteractiveBrokersBase::nextValidId(int orderId) {
    // The answer to a renewal's reqIds can arrive after orders went out with the ids it
    // names; going back would hand those ids out again, and TWS refuses a used id.
    nextOrderId = std::max(nextOrderId, orderId);
}

void CInteractiveBrokersBase::contractDetails(int, const tws::ContractDetails& details) {
    try {
        std::lock_guard lock(positionsLock);
        for (OpenPosition& p : positions) {
            if (!IsSameContract(p.contract, details.summary)) continue;
            p.contract.exchange = "SMART";
            p.contract.primaryExchange = details.summary.exchange;
            p.contract.multiplier = details.multiplier;
            p.tickerId = nextTickerId++;
            client->reqMktData(p.tickerId, p.contract);
        }
    } catch (...) {
        logFile->WriteEntry(kUnhandled, "CInteractiveBrokersBase::contractDetails()");
    }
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
    try {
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
        error("Id: " + std::to_string(id) + " | Error Code: " + std::to_string(errorCode) +
              " | Error Msg: " + errorMsg);
    } catch (...) {
        logFile->WriteEntry(kUnhandled, "CInteractiveBrokersBase::error(const int id, const int "
                                        "errorCode, const CString errorMsg)");
    }
}

void CInteractiveBrokersBase::error(const std::string& text) {
    try {
        logFile->WriteEntry(" ", text);
    } catch (...) {
        logFile->WriteEntry(kUnhandled, "CInteractiveBrokersBase::error()");
    }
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
