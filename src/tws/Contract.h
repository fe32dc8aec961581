#pragma once

#include <string>
#include <vector>

namespace tws {

struct ComboLeg {
    int conId = 0;
    int ratio = 0;
    std::string action;
    std::string exchange;
    int openClose = 0;
    int shortSaleSlot = 0;
    std::string designatedLocation;
    int exemptCode = -1;
};

struct DeltaNeutralContract {
    int conId = 0;
    double delta = 0;
    double price = 0;
};

// A tradable instrument. `conId` identifies it uniquely at IB; when it is known, TWS
// resolves the contract from it alone.
struct Contract {
    int conId = 0;
    std::string symbol;
    std::string secType;
    std::string expiry; // lastTradeDateOrContractMonth
    double strike = 0;
    std::string right;
    std::string multiplier;
    std::string exchange;
    std::string primaryExchange;
    std::string currency;
    std::string localSymbol;
    std::string tradingClass;
    bool includeExpired = false;
    std::string secIdType;
    std::string secId;
    std::string issuerId;
    std::string comboLegsDescrip;
    std::vector<ComboLeg> comboLegs;
    bool deltaNeutralContractPresent = false;
    DeltaNeutralContract deltaNeutralContract;

    // Bond attributes; they take part in contract comparison only.
    std::string ratings;
    std::string descAppend;
    std::string bondType;
    std::string couponType;
    bool callable = false;
    bool putable = false;
    double coupon = 0;
    bool convertible = false;
    std::string maturity;
    std::string issueDate;
};

} // namespace tws
