#include "sim/DemoAccount.h"

#include <ctime>

namespace sim {

namespace {

constexpr int kAapl = 265598;
constexpr int kMsft = 272093;
constexpr int kKo = 8894;
constexpr int kTsla = 76792991;
constexpr int kEs = 649180695;
constexpr int kAaplCall = 713577430;

const char* const kStockOrderTypes =
    "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AVGCOST,BASKET,COND,CONDORDER,DAY,DEACT,GAT,GTC,GTD,"
    "GTT,HID,IOC,LIT,LMT,MIT,MKT,MOC,MTL,OCA,REL,STP,STPLMT,TRAIL,TRAILLIT,TRAILLMT,TRAILMIT,"
    "WHATIF";

// Today's session in the format of tradingHours: "yyyyMMdd:HHmm-yyyyMMdd:HHmm".
std::string session(const char* open, const char* close) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &tm);
    return std::string(day) + ":" + open + "-" + day + ":" + close;
}

tws::ContractDetails stock(int conId, const std::string& symbol, const std::string& primary,
                           const std::string& longName, const std::string& industry,
                           const std::string& isin) {
    tws::ContractDetails d;
    auto& c = d.summary;
    c.conId = conId;
    c.symbol = symbol;
    c.secType = "STK";
    c.exchange = "SMART";
    c.primaryExchange = primary;
    c.currency = "USD";
    c.localSymbol = symbol;
    c.tradingClass = primary == "NASDAQ" ? "NMS" : symbol;
    d.marketName = c.tradingClass;
    d.minTick = 0.01;
    d.multiplier = "";
    d.orderTypes = kStockOrderTypes;
    d.validExchanges = "SMART,AMEX,NYSE,ARCA,BATS,IEX," + primary;
    d.priceMagnifier = 1;
    d.longName = longName;
    d.industry = industry;
    d.category = industry;
    d.subcategory = industry;
    d.timeZoneId = "US/Eastern";
    d.tradingHours = session("0400", "2000");
    d.liquidHours = session("0930", "1600");
    d.secIdList = {{"ISIN", isin}};
    d.aggGroup = 1;
    d.underSymbol = symbol;
    d.underSecType = "STK";
    d.marketRuleIds = "26,26,26,26,26,26,26";
    d.stockType = "COMMON";
    d.minSize = 1;
    d.sizeIncrement = 1;
    d.suggestedSizeIncrement = 100;
    return d;
}

tws::ContractDetails future() {
    tws::ContractDetails d;
    auto& c = d.summary;
    c.conId = kEs;
    c.symbol = "ES";
    c.secType = "FUT";
    c.expiry = "20261218";
    c.exchange = "CME";
    c.currency = "USD";
    c.localSymbol = "ESZ6";
    c.tradingClass = "ES";
    d.lastTradeTime = "08:30";
    d.marketName = "ES";
    d.minTick = 0.25;
    d.multiplier = "50";
    d.orderTypes = "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,DAY,GAT,GTC,GTD,LMT,MKT,STP,STPLMT,TRAIL";
    d.validExchanges = "CME,QBALGO";
    d.priceMagnifier = 1;
    d.underConId = 11004968;
    d.longName = "E-mini S&P 500";
    d.contractMonth = "202612";
    d.timeZoneId = "US/Central";
    d.tradingHours = session("1700", "1600");
    d.liquidHours = session("0830", "1500");
    d.underSymbol = "ES";
    d.underSecType = "IND";
    d.marketRuleIds = "67,67";
    d.realExpirationDate = "20261218";
    d.minSize = 1;
    d.sizeIncrement = 1;
    d.suggestedSizeIncrement = 1;
    return d;
}

tws::ContractDetails option() {
    tws::ContractDetails d;
    auto& c = d.summary;
    c.conId = kAaplCall;
    c.symbol = "AAPL";
    c.secType = "OPT";
    c.expiry = "20261218";
    c.strike = 250;
    c.right = "C";
    c.exchange = "SMART";
    c.currency = "USD";
    c.localSymbol = "AAPL  261218C00250000";
    c.tradingClass = "AAPL";
    d.marketName = "AAPL";
    d.minTick = 0.01;
    d.multiplier = "100";
    d.orderTypes = "ACTIVETIM,AD,ADJUST,ALERT,ALLOC,DAY,GAT,GTC,GTD,LMT,MKT,STP,STPLMT,TRAIL";
    d.validExchanges = "SMART,AMEX,CBOE,ISE,PHLX";
    d.priceMagnifier = 1;
    d.underConId = kAapl;
    d.longName = "APPLE INC";
    d.contractMonth = "202612";
    d.timeZoneId = "US/Eastern";
    d.tradingHours = session("0930", "1600");
    d.liquidHours = session("0930", "1600");
    d.underSymbol = "AAPL";
    d.underSecType = "STK";
    d.marketRuleIds = "32,32,32,32,32";
    d.realExpirationDate = "20261218";
    d.minSize = 1;
    d.sizeIncrement = 1;
    d.suggestedSizeIncrement = 1;
    return d;
}

Quote quoteAt(double last, double close, double tick, double volume) {
    Quote q;
    q.last = last;
    q.bid = last - tick;
    q.ask = last + tick;
    q.close = close;
    q.volume = volume;
    return q;
}

} // namespace

DemoAccount installDemoAccount(TwsSimulator& sim, bool fa) {
    sim.addInstrument(stock(kAapl, "AAPL", "NASDAQ", "APPLE INC", "Technology", "US0378331005"),
                      quoteAt(231.40, 229.85, 0.01, 412300));
    sim.addInstrument(
        stock(kMsft, "MSFT", "NASDAQ", "MICROSOFT CORP", "Technology", "US5949181045"),
        quoteAt(418.25, 421.10, 0.01, 198400));
    sim.addInstrument(
        stock(kKo, "KO", "NYSE", "COCA-COLA CO/THE", "Consumer, Non-cyclical", "US1912161007"),
        quoteAt(62.35, 62.10, 0.01, 96500));
    sim.addInstrument(
        stock(kTsla, "TSLA", "NASDAQ", "TESLA INC", "Consumer, Cyclical", "US88160R1014"),
        quoteAt(248.90, 252.30, 0.01, 884200));
    sim.addInstrument(future(), quoteAt(5852.25, 5840.50, 0.25, 1203400));
    sim.addInstrument(option(), quoteAt(9.85, 9.40, 0.01, 3120));

    DemoAccount demo;
    std::string first, second;
    if (fa) {
        sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
        first = "DU1234568";
        second = "DU1234569";
        sim.setCash("DF1234567", 0);
    } else {
        sim.setSingleAccount("DU1234567");
        first = second = "DU1234567";
    }
    demo.accounts = sim.managedAccounts();
    sim.setCash(first, 72500);
    if (second != first) sim.setCash(second, 48000);
    sim.setCash(second, 2500, "EUR");

    // Average costs are per unit including the multiplier, as TWS reports them.
    if (fa) {
        sim.setPosition(first, kAapl, 60, 212.40);
        sim.setPosition(second, kAapl, 40, 208.15);
    } else {
        sim.setPosition(first, kAapl, 100, 210.70);
    }
    sim.setPosition(first, kMsft, 50, 392.10);
    sim.setPosition(second, kKo, 200, 59.85);
    sim.setPosition(first, kTsla, -40, 261.20);
    sim.setPosition(first, kEs, 1, 5801.00 * 50);
    sim.setPosition(second, kAaplCall, 2, 8.50 * 100);

    tws::Contract ko;
    ko.conId = kKo;
    ko.exchange = "SMART";
    tws::Order order;
    order.action = "BUY";
    order.totalQuantity = 20;
    order.orderType = "LMT";
    order.lmtPrice = 58.00;
    order.tif = "GTC";
    order.account = second;
    demo.restingOrderId = sim.addWorkingOrder(0, ko, order);
    return demo;
}

} // namespace sim
