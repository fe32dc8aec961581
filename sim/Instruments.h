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

// A fixed-coupon US corporate bond on SMART, known by its CUSIP as its local symbol. It is
// priced in percent of face value and traded in face value, multiplier 1.
struct BondTerms {
    int conId = 0;
    std::string issuer{};
    std::string cusip{};
    double coupon = 0;       // percent a year
    std::string maturity{};  // yyyyMMdd
    std::string issueDate{}; // yyyyMMdd
};
tws::ContractDetails bond(const BondTerms& terms);

// A stock listed outside the US, traded on its home exchange in its currency; by default
// Toyota on the Tokyo Stock Exchange, in yen and lots of 100.
struct ListedStockTerms {
    int conId = 13905;
    std::string symbol = "7203";
    std::string exchange = "TSEJ";
    std::string currency = "JPY";
    std::string longName = "TOYOTA MOTOR CORP";
    double minTick = 1;
    tws::Decimal lotSize = 100;
};
tws::ContractDetails listedStock(const ListedStockTerms& terms);

// An option on the E-mini S&P 500 future on CME, 50 a point; by default the December 2026
// 5800 call.
struct FutureOptionTerms {
    int conId = 730298911;
    int underConId = 649180695;
    std::string expiry = "20261218"; // yyyyMMdd
    double strike = 5800;
    std::string right = "C";
    std::string underLocalSymbol = "ESZ6";
};
tws::ContractDetails futureOption(const FutureOptionTerms& terms);

// A contract for difference on a US share, settled in its gains; by default on AAPL.
struct CfdTerms {
    int conId = 134770228;
    std::string symbol = "AAPL";
    int underConId = 265598;
    std::string currency = "USD";
    std::string longName = "APPLE INC";
};
tws::ContractDetails cfd(const CfdTerms& terms);

// A covered warrant on a share, one warrant for a tenth of it; by default a Siemens call
// on the Frankfurt exchange, in euros.
struct WarrantTerms {
    int conId = 612354001;
    std::string symbol = "SIE";
    std::string localSymbol = "SR0ABC";
    std::string exchange = "FWB";
    std::string currency = "EUR";
    std::string expiry = "20261218"; // yyyyMMdd
    double strike = 200;
    std::string right = "C";
    std::string multiplier = "0.1";
};
tws::ContractDetails warrant(const WarrantTerms& terms);

// A US mutual fund bought through FUNDSERV at its net asset value; by default VFIAX.
struct FundTerms {
    int conId = 46180339;
    std::string symbol = "VFIAX";
    std::string longName = "VANGUARD 500 INDEX FUND ADMIRAL";
};
tws::ContractDetails fund(const FundTerms& terms);

// A crypto currency on PAXOS in US dollars, traded in fractions; by default bitcoin.
struct CryptoTerms {
    int conId = 479624278;
    std::string symbol = "BTC";
    std::string longName = "Bitcoin";
};
tws::ContractDetails crypto(const CryptoTerms& terms);

// Bid and ask one tick either side of `last`.
Quote quoteAt(double last, double close, double tick, tws::Decimal volume = 0);

} // namespace sim
