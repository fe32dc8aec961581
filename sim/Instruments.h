#pragma once

// Instruments for the simulator to serve: contract details as TWS sends them, built from the
// few terms that tell one instrument from another. Every term has a default; a caller that
// needs any other field different sets it on the result.

#include "sim/Book.h"
#include "tws/ContractDetails.h"

#include <string>

namespace sim {

// A US stock routed through SMART, in cents and whole shares.
struct StockTerms {
    int conId = 0;
    std::string symbol{};
    std::string primaryExchange = "NASDAQ";
    std::string longName{}; // "" is "<symbol> INC"
    std::string industry = "Technology";
    std::string isin{}; // "" lists no security id
};
tws::ContractDetails stock(const StockTerms& terms);

// An E-mini S&P 500 future on CME; by default the one of December 2026.
struct FutureTerms {
    int conId = 649180695;
    std::string expiry = "20261218"; // yyyyMMdd
    std::string localSymbol = "ESZ6";
};
tws::ContractDetails future(const FutureTerms& terms);

// A US equity option on SMART, 100 shares a contract; by default the AAPL 250 call of
// December 2026. Its local symbol is the OCC one.
struct OptionTerms {
    int conId = 713577430;
    std::string symbol = "AAPL";
    int underConId = 265598;
    std::string expiry = "20261218"; // yyyyMMdd
    double strike = 250;
    std::string right = "C";
    std::string longName = "APPLE INC";
};
tws::ContractDetails option(const OptionTerms& terms);

// A currency pair on IDEALPRO, priced in `quoted` units for one `base` unit; by default
// EUR.USD.
struct ForexTerms {
    int conId = 12087792;
    std::string base = "EUR";
    std::string quoted = "USD";
};
tws::ContractDetails forexPair(const ForexTerms& terms);

// A fixed-coupon US corporate bond on SMART, known by its CUSIP as its local symbol.
struct BondTerms {
    int conId = 0;
    std::string issuer{};
    std::string cusip{};
    double coupon = 0;       // percent a year
    std::string maturity{};  // yyyyMMdd
    std::string issueDate{}; // yyyyMMdd
};
tws::ContractDetails bond(const BondTerms& terms);

// Bid and ask one tick either side of `last`.
Quote quoteAt(double last, double close, double tick, tws::Decimal volume = 0);

} // namespace sim
