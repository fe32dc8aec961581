/*
 * Builds the contract details of the simulated instruments, one function for each security type,
 * and a starting quote to go with them. Each builder first calls listing, which creates the
 * details with their identity and defaults, then fills in or overwrites what its type needs,
 * partly through derived and sessions. No state is kept between calls, but trading hours take
 * their date from the system clock, so equal terms can give different details on another day.
 */
#include "sim/Instruments.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

namespace sim {

namespace {

// The adjacent literals join into one list, so a comma has to end each piece but the last; without
// it two order types would merge into one name.
const char* const kStockOrderTypes =
    "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AVGCOST,BASKET,COND,CONDORDER,DAY,DEACT,GAT,GTC,GTD,"
    "GTT,HID,IOC,LIT,LMT,MIT,MKT,MOC,MTL,OCA,REL,STP,STPLMT,TRAIL,TRAILLIT,TRAILLMT,TRAILMIT,"
    "WHATIF";

// Today's session in the format of tradingHours: "yyyyMMdd:HHmm-yyyyMMdd:HHmm".
std::string session(const char* open, const char* close) {
    // gmtime_r fills a local struct instead of the static one that gmtime shares between callers.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &tm);
    return std::string(day) + ":" + open + "-" + day + ":" + close;
}

// "AAPL  261218C00250000": the root padded to six, yyMMdd, the right, the strike in
// thousandths.
std::string occSymbol(const OptionTerms& t) {
    // A strike of 250 becomes 250000, padded to 00250000. Rounding matters because a product that
    // lands just below a whole number would lose a thousandth if truncated. The expiry is yyyyMMdd
    // and substr drops the century; one shorter than two characters throws std::out_of_range.
    char text[64];
    std::snprintf(text, sizeof text, "%-6s%s%s%08lld", t.symbol.c_str(), t.expiry.substr(2).c_str(),
                  t.right.c_str(), std::llround(t.strike * 1000));
    return text;
}

// What names the instrument, and what every instrument of TWS carries alike: one price
// magnifier and whole units.
tws::ContractDetails listing(int conId, const std::string& symbol, const char* secType,
                             const char* exchange, const std::string& currency,
                             const std::string& localSymbol, tws::Decimal suggestedSize) {
    tws::ContractDetails d;
    auto& c = d.summary;
    c.conId = conId;
    c.symbol = symbol;
    c.secType = secType;
    c.exchange = exchange;
    c.currency = currency;
    c.localSymbol = localSymbol;
    // The multiplier is left unset: the books count a missing one as 1, so only the types that
    // need another value set it.
    d.priceMagnifier = 1;
    d.minSize = 1;
    d.sizeIncrement = 1;
    d.suggestedSizeIncrement = suggestedSize;
    return d;
}

// Where the day's trading and its liquid hours fall, and the price-increment rules.
void sessions(tws::ContractDetails& d, const char* zone, std::string trading, std::string liquid,
              const char* marketRules) {
    d.timeZoneId = zone;
    d.tradingHours = std::move(trading);
    d.liquidHours = std::move(liquid);
    d.marketRuleIds = marketRules;
}

// A future's or an option's expiry and what it derives from.
void derived(tws::ContractDetails& d, const std::string& expiry, int underConId,
             const std::string& underSymbol, const char* underSecType) {
    d.summary.expiry = expiry;
    // The month is the first six digits of the expiry: 20261218 gives 202612.
    d.contractMonth = expiry.substr(0, 6);
    d.realExpirationDate = expiry;
    d.underConId = underConId;
    d.underSymbol = underSymbol;
    d.underSecType = underSecType;
}

} // namespace

tws::ContractDetails stock(const StockTerms& t) {
    tws::ContractDetails d = listing(t.conId, t.symbol, "STK", "SMART", "USD", t.symbol, 100);
    auto& c = d.summary;
    // Orders go to SMART by default, so the listing exchange is kept apart here; a request that
    // names a primary exchange is matched against this one.
    c.primaryExchange = t.primaryExchange;
    c.tradingClass = t.primaryExchange == "NASDAQ" ? "NMS" : t.symbol;
    d.marketName = c.tradingClass;
    d.minTick = 0.01;
    d.orderTypes = kStockOrderTypes;
    // The books accept an order only for an exchange in this list, so the primary exchange has to
    // be appended to the fixed ones.
    d.validExchanges = "SMART,AMEX,NYSE,ARCA,BATS,IEX," + t.primaryExchange;
    d.longName = t.longName.empty() ? t.symbol + " INC" : t.longName;
    d.industry = t.industry;
    d.category = t.industry;
    d.subcategory = t.industry;
    // TWS pairs market rule ids with the valid exchanges by position: seven exchanges above, seven
    // ids here. A change to one list needs the same change to the other, in the other builders
    // too.
    sessions(d, "US/Eastern", session("0400", "2000"), session("0930", "1600"),
             "26,26,26,26,26,26,26");
    // Without an ISIN the list stays empty rather than carrying an entry with no value.
    if (!t.isin.empty()) d.secIdList = {{"ISIN", t.isin}};
    d.aggGroup = 1;
    d.underSymbol = t.symbol;
    d.underSecType = "STK";
    d.stockType = "COMMON";
    return d;
}

tws::ContractDetails future(const FutureTerms& t) {
    tws::ContractDetails d = listing(t.conId, "ES", "FUT", "CME", "USD", t.localSymbol, 1);
    d.summary.tradingClass = "ES";
    d.lastTradeTime = "08:30";
    d.marketName = "ES";
    d.minTick = 0.25;
    // At 5000 one contract stands for 5000 * 50 = 250000, and one tick of 0.25 is worth 12.50. The
    // books read this text as a number when they value a position.
    d.multiplier = "50";
    d.orderTypes = "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,DAY,GAT,GTC,GTD,LMT,MKT,STP,STPLMT,TRAIL";
    d.validExchanges = "CME,QBALGO";
    d.longName = "E-mini S&P 500";
    derived(d, t.expiry, 11004968, "ES", "IND");
    sessions(d, "US/Central", session("1700", "1600"), session("0830", "1500"), "67,67");
    return d;
}

tws::ContractDetails option(const OptionTerms& t) {
    tws::ContractDetails d = listing(t.conId, t.symbol, "OPT", "SMART", "USD", occSymbol(t), 1);
    auto& c = d.summary;
    c.strike = t.strike;
    c.right = t.right;
    c.tradingClass = t.symbol;
    d.marketName = t.symbol;
    d.minTick = 0.01;
    // A premium of 1.20 costs 120 a contract, and one tick of 0.01 is worth 1.
    d.multiplier = "100";
    d.orderTypes = "ACTIVETIM,AD,ADJUST,ALERT,ALLOC,DAY,GAT,GTC,GTD,LMT,MKT,STP,STPLMT,TRAIL";
    d.validExchanges = "SMART,AMEX,CBOE,ISE,PHLX";
    d.longName = t.longName;
    derived(d, t.expiry, t.underConId, t.symbol, "STK");
    sessions(d, "US/Eastern", session("0930", "1600"), session("0930", "1600"), "32,32,32,32,32");
    return d;
}

tws::ContractDetails forexPair(const ForexTerms& t) {
    const std::string pair = t.base + "." + t.quoted;
    // The base goes in as the symbol and the quoted currency as the currency. The books move one
    // cash balance by each, so swapping them would book a EUR.USD trade the wrong way round.
    tws::ContractDetails d = listing(t.conId, t.base, "CASH", "IDEALPRO", t.quoted, pair, 1);
    d.summary.tradingClass = pair;
    d.marketName = pair;
    d.minTick = 0.00005;
    d.orderTypes = "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AVGCOST,DAY,GAT,GTC,GTD,IOC,LMT,MKT,STP,"
                   "STPLMT,TRAIL";
    d.validExchanges = "IDEALPRO";
    d.longName = pair;
    // Only the zone is set, not through sessions: trading hours, liquid hours and market rules
    // stay empty for a pair.
    d.timeZoneId = "US/Eastern";
    return d;
}

tws::ContractDetails bond(const BondTerms& t) {
    tws::ContractDetails d = listing(t.conId, t.issuer, "BOND", "SMART", "USD", t.cusip, 1);
    auto& c = d.summary;
    c.bondType = "CORP";
    c.couponType = "FIXED";
    c.coupon = t.coupon;
    c.maturity = t.maturity;
    c.issueDate = t.issueDate;
    d.marketName = "CORP";
    // Bond prices are percent of face, so 1000 of face at 98.5 costs 985 and one tick on it is
    // worth 0.01. No multiplier is set, which leaves that division by 100 as the only scaling.
    d.minTick = 0.001;
    d.orderTypes = "ACTIVETIM,AD,ADJUST,ALERT,ALLOC,DAY,GAT,GTC,GTD,LMT,MKT";
    d.validExchanges = "SMART";
    d.longName = t.issuer;
    d.timeZoneId = "US/Eastern";
    d.secIdList = {{"CUSIP", t.cusip}};
    return d;
}

tws::ContractDetails listedStock(const ListedStockTerms& t) {
    tws::ContractDetails d =
        listing(t.conId, t.symbol, "STK", t.exchange.c_str(), t.currency, t.symbol, t.lotSize);
    auto& c = d.summary;
    // The one exchange serves as default, listing and sole valid exchange, so unlike the US stocks
    // these can't be routed to SMART.
    c.primaryExchange = t.exchange;
    c.tradingClass = t.symbol;
    d.marketName = t.symbol;
    d.minTick = t.minTick;
    // The lot is minimum, step and suggested step alike: with a lot of 100, 200 is a regular size
    // and 150 is not.
    d.minSize = t.lotSize;
    d.sizeIncrement = t.lotSize;
    d.orderTypes = "ACTIVETIM,AD,ADJUST,ALERT,ALLOC,DAY,GAT,GTC,GTD,LMT,MKT,MOC,STP,STPLMT";
    d.validExchanges = t.exchange;
    d.longName = t.longName;
    d.aggGroup = 1;
    d.underSymbol = t.symbol;
    d.underSecType = "STK";
    d.stockType = "COMMON";
    d.timeZoneId = t.currency == "JPY" ? "Japan" : "";
    return d;
}

tws::ContractDetails futureOption(const FutureOptionTerms& t) {
    char local[64];
    // The strike is rounded to a whole number in the local symbol only: 5002.5 reads as 5003
    // there, while the strike field keeps the exact value.
    std::snprintf(local, sizeof local, "%s %s%lld", t.underLocalSymbol.c_str(), t.right.c_str(),
                  std::llround(t.strike));
    tws::ContractDetails d = listing(t.conId, "ES", "FOP", "CME", "USD", local, 1);
    auto& c = d.summary;
    c.strike = t.strike;
    c.right = t.right;
    c.tradingClass = "ES";
    d.marketName = "ES";
    d.minTick = 0.05;
    d.multiplier = "50";
    d.orderTypes = "ACTIVETIM,AD,ADJUST,ALERT,ALLOC,DAY,GAT,GTC,GTD,LMT,MKT,STP,STPLMT";
    d.validExchanges = "CME";
    d.longName = "E-mini S&P 500";
    // The underlying is the future itself, whose id comes from the terms, not the index that the
    // future derives from.
    derived(d, t.expiry, t.underConId, "ES", "FUT");
    sessions(d, "US/Central", session("1700", "1600"), session("0830", "1500"), "67");
    return d;
}

tws::ContractDetails cfd(const CfdTerms& t) {
    tws::ContractDetails d = listing(t.conId, t.symbol, "CFD", "SMART", t.currency, t.symbol, 1);
    d.summary.tradingClass = t.symbol;
    d.marketName = t.symbol;
    d.minTick = 0.01;
    d.orderTypes = "ACTIVETIM,AD,ADJUST,ALERT,ALLOC,DAY,GAT,GTC,GTD,LMT,MKT,STP,STPLMT,TRAIL";
    d.validExchanges = "SMART";
    d.longName = t.longName;
    // The underlying is set by hand because derived would also write an expiry and a contract
    // month, which a CFD doesn't have.
    d.underConId = t.underConId;
    d.underSymbol = t.symbol;
    d.underSecType = "STK";
    sessions(d, "US/Eastern", session("0930", "1600"), session("0930", "1600"), "26");
    return d;
}

tws::ContractDetails warrant(const WarrantTerms& t) {
    tws::ContractDetails d =
        listing(t.conId, t.symbol, "WAR", t.exchange.c_str(), t.currency, t.localSymbol, 1);
    auto& c = d.summary;
    c.strike = t.strike;
    c.right = t.right;
    c.tradingClass = t.symbol;
    d.marketName = t.symbol;
    d.minTick = 0.001;
    // The ratio differs between warrants, so it comes from the terms, as text like the fixed
    // multipliers elsewhere.
    d.multiplier = t.multiplier;
    d.orderTypes = "ACTIVETIM,AD,ALERT,ALLOC,DAY,GAT,GTC,GTD,LMT,MKT,STP";
    d.validExchanges = t.exchange;
    d.longName = t.symbol + " CALL";
    // The 0 leaves the underlying without an id; it is named by its symbol alone.
    derived(d, t.expiry, 0, t.symbol, "STK");
    d.timeZoneId = "MET";
    return d;
}

tws::ContractDetails fund(const FundTerms& t) {
    tws::ContractDetails d = listing(t.conId, t.symbol, "FUND", "FUNDSERV", "USD", t.symbol, 1);
    d.summary.tradingClass = t.symbol;
    d.marketName = t.symbol;
    d.minTick = 0.01;
    // Replaces the whole units from listing so that fractional holdings such as 12.345 fit; the
    // suggested step stays at 1.
    d.minSize = 0.001;
    d.sizeIncrement = 0.001;
    d.orderTypes = "ALLOC,DAY,MKT";
    d.validExchanges = "FUNDSERV";
    d.longName = t.longName;
    d.timeZoneId = "US/Eastern";
    return d;
}

tws::ContractDetails crypto(const CryptoTerms& t) {
    const std::string pair = t.symbol + ".USD";
    tws::ContractDetails d = listing(t.conId, t.symbol, "CRYPTO", "PAXOS", "USD", pair, 0.0001);
    d.summary.tradingClass = t.symbol;
    d.marketName = t.symbol;
    d.minTick = 0.25;
    // Minimum and step differ here: 0.00015 is a regular size, being above the minimum and a
    // multiple of the step, but 0.00005 is too small.
    d.minSize = 0.0001;
    d.sizeIncrement = 0.00000001;
    d.orderTypes = "ALLOC,DAY,IOC,LMT,MKT";
    d.validExchanges = "PAXOS";
    d.longName = t.longName;
    d.timeZoneId = "US/Eastern";
    return d;
}

// Puts bid and ask one tick either side of last: 180 with a tick of 0.01 gives 179.99 and 180.01,
// so their middle equals last. Keep the tick below last, as a bid of -1 would read as "no value".
// The sizes keep Quote's defaults.
Quote quoteAt(double last, double close, double tick, tws::Decimal volume) {
    Quote q;
    q.last = last;
    q.bid = last - tick;
    q.ask = last + tick;
    q.close = close;
    q.volume = volume;
    return q;
}

} // namespace sim
