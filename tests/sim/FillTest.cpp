// What a fill does to the books, as the wire and the oracle show it: average cost with the
// commission, realized P/L, cash per currency and the net liquidation; the orders a fill's
// messages come in, the pause between them and the cash lag; exchange rates and the base
// currency.

#include "SimHarness.h"

#include <array>
#include <cmath>
#include <optional>
#include <sstream>

namespace sim_test {
namespace {

const std::string kAcct = "DU1234567";
constexpr int kToyota = 13905;

// Keeps the rows themselves, and which read of the socket each event came in.
class RowRecorder : public Recorder {
public:
    std::vector<tws::in::PortfolioValue> rows;
    void updatePortfolio(const tws::Contract& c, tws::Decimal position, double marketPrice,
                         double marketValue, double averageCost, double unrealizedPNL,
                         double realizedPNL, const std::string& account) override {
        tws::in::PortfolioValue p;
        p.contract = c;
        p.position = position;
        p.marketPrice = marketPrice;
        p.marketValue = marketValue;
        p.averageCost = averageCost;
        p.unrealizedPNL = unrealizedPNL;
        p.realizedPNL = realizedPNL;
        p.accountName = account;
        rows.push_back(p);
        Recorder::updatePortfolio(c, position, marketPrice, marketValue, averageCost, unrealizedPNL,
                                  realizedPNL, account);
    }
};

void expectClose(double actual, double expected, const char* what) {
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

void addAll(sim::TwsSimulator& sim) {
    addInstruments(sim);
    sim.addInstrument(forexDetails(), quoteAt(1.09, 1.085, 0.00005));
    sim.addInstrument(bondDetails(), quoteAt(98.5, 98.4, 0.01));
    sim.addInstrument(sim::listedStock({}), quoteAt(3000, 2990, 1));
}

// The simulator with a client subscribed to the account, rows kept.
class Subscribed {
public:
    sim::TwsSimulator sim;
    RowRecorder rec;
    tws::EClientSocket api{&rec};

    bool connect() {
        sim.start();
        api.setConnectTimeout(kBound);
        if (!api.eConnect("127.0.0.1", sim.port(), 0)) return false;
        if (!waitFor([&] { return rec.count("error -1 2158 ") > 0; })) return false;
        api.reqAccountUpdates(true, kAcct);
        if (!waitFor([&] { return rec.count("accountDownloadEnd " + kAcct) > 0; })) return false;
        rec.events.clear();
        rec.rows.clear();
        return true;
    }
    // Pumps until `done`.
    bool waitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        for (;;) {
            api.checkMessages();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pollfd p{api.socketFd(), POLLIN, 0};
            ::poll(&p, 1, 20);
        }
    }
    long indexOf(const std::string& prefix) const {
        for (std::size_t k = 0; k < rec.events.size(); ++k)
            if (rec.events[k].rfind(prefix, 0) == 0) return static_cast<long>(k);
        return -1;
    }
    // Every value of one account key in the order it came.
    std::vector<std::string> valuesOf(const std::string& key, const std::string& currency) const {
        std::vector<std::string> out;
        const std::string prefix = "updateAccountValue " + key + " ";
        const std::string suffix = " " + currency + " " + kAcct;
        for (const auto& e : rec.events)
            if (e.rfind(prefix, 0) == 0 && e.ends_with(suffix))
                out.push_back(e.substr(prefix.size(), e.size() - prefix.size() - suffix.size()));
        return out;
    }
    std::optional<std::string> lastValue(const std::string& key,
                                         const std::string& currency) const {
        const auto all = valuesOf(key, currency);
        if (all.empty()) return std::nullopt;
        return all.back();
    }
    bool valueBecomes(const std::string& key, const std::string& currency,
                      const std::string& value) {
        return waitFor([&] { return lastValue(key, currency) == value; });
    }
};

// ---- the books' conventions, fill by fill --------------------------------------------------

struct FillCase {
    const char* name;
    int conId;
    const char* exchange;
    tws::Decimal heldBefore; // with `costBefore` a unit, 0: none
    double costBefore;
    tws::Decimal traded; // at the instrument's price
    double fee;
    tws::Decimal heldAfter;
    double costAfter;
    double realized;
    std::map<std::string, double> cashMoves; // by currency
    double netLiqMove;                       // in USD
};

// Prices: AAPL 210, ES 5810 (x50), EUR.USD 1.09 (EUR is worth 1.08), the bond 98.5 percent,
// Toyota 3000 JPY (0.0067 USD).
const FillCase kFills[] = {
    {"StockBuy", kAapl, "SMART", 0, 0, 100, 1, 100, 210.01, 0, {{"USD", -21001}}, -1},
    {"StockAdd", kAapl, "SMART", 100, 200, 50, 1, 150, 203.34, 0, {{"USD", -10501}}, -1},
    {"StockReduce", kAapl, "SMART", 100, 200, -40, 1, 60, 200, 399, {{"USD", 8399}}, -1},
    // 1.50 split 0.50 to the closing hundred and 1.00 to the two hundred opened short.
    {"StockFlip",
     kAapl,
     "SMART",
     100,
     200,
     -300,
     1.5,
     -200,
     209.995,
     999.5,
     {{"USD", 62998.5}},
     -1.5},
    {"StockClose", kAapl, "SMART", 100, 200, -100, 1, 0, 0, 999, {{"USD", 20999}}, -1},
    {"StockCoverShort", kAapl, "SMART", -100, 220, 100, 1, 0, 0, 999, {{"USD", -21001}}, -1},
    // A future's cash moves only by what it realizes; its opening fee waits in the cost.
    {"FutureBuy", kEsDec, "CME", 0, 0, 2, 4.5, 2, 290502.25, 0, {{"USD", 0}}, -4.5},
    {"FutureClose", kEsDec, "CME", 2, 290000, -2, 4.5, 0, 0, 995.5, {{"USD", 995.5}}, -4.5},
    {"FutureFlip",
     kEsDec,
     "CME",
     1,
     290000,
     -3,
     6.75,
     -2,
     290497.75,
     497.75,
     {{"USD", 497.75}},
     -6.75},
    // The pair moves both balances; its row counts nothing, so buying euros at 1.09 that
    // are worth 1.08 costs 100 besides the fee.
    {"PairBuy",
     kEurUsd,
     "IDEALPRO",
     0,
     0,
     10000,
     2,
     10000,
     1.0902,
     0,
     {{"USD", -10902}, {"EUR", 10000}},
     -102},
    {"PairReduce",
     kEurUsd,
     "IDEALPRO",
     10000,
     1.07,
     -4000,
     2,
     6000,
     1.07,
     78,
     {{"USD", 4358}, {"EUR", -4000}},
     38},
    // A bond's price is percent of face; its quantity is face value.
    {"BondBuy", kBond, "SMART", 0, 0, 10000, 10, 10000, 0.986, 0, {{"USD", -9860}}, -10},
    {"BondClose", kBond, "SMART", 10000, 0.97, -10000, 10, 0, 0, 140, {{"USD", 9840}}, -10},
    // In yen: 0.08% of the value, at least 80 yen.
    {"YenStockBuy",
     kToyota,
     "TSEJ",
     0,
     0,
     1000,
     2400,
     1000,
     3002.4,
     0,
     {{"JPY", -3002400}},
     -2400 * 0.0067},
    {"YenStockReduce",
     kToyota,
     "TSEJ",
     1000,
     2900,
     -500,
     1200,
     500,
     2900,
     48800,
     {{"JPY", 1498800}},
     -1200 * 0.0067},
};

void PrintTo(const FillCase& f, std::ostream* os) {
    *os << f.name;
}

class SimFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(SimFill, RowCashAndNetLiquidationFollowTheBooks) {
    const FillCase& f = GetParam();
    Subscribed s;
    addAll(s.sim);
    s.sim.setCash(kAcct, 100000);
    if (f.heldBefore != 0) s.sim.setPosition(kAcct, f.conId, f.heldBefore, f.costBefore);
    // Euros held are the pair's position already paid for.
    if (f.conId == kEurUsd && f.heldBefore != 0) s.sim.setCash(kAcct, f.heldBefore, "EUR");
    ASSERT_TRUE(s.connect());

    std::map<std::string, double> cashBefore;
    for (const auto& [currency, move] : f.cashMoves)
        cashBefore[currency] = s.sim.cash(kAcct, currency);
    const double netLiqBefore = s.sim.netLiquidation(kAcct);

    s.api.placeOrder(1, contractById(f.conId, f.exchange),
                     orderOf(f.traded > 0 ? "BUY" : "SELL", std::fabs(f.traded)));
    ASSERT_TRUE(s.waitFor([&] {
        return s.rec.count("commissionReport ") > 0 && s.rec.count("updateAccountTime ") > 0;
    }));

    ASSERT_EQ(s.rec.rows.size(), 1u);
    const auto& row = s.rec.rows[0];
    EXPECT_EQ(row.contract.conId, f.conId);
    EXPECT_EQ(row.position, f.heldAfter);
    expectClose(row.averageCost, f.costAfter, "average cost");
    expectClose(row.realizedPNL, f.realized, "realized");
    const std::string currency = f.conId == kToyota ? "JPY" : "USD";
    // "commissionReport <execId> <commission> <currency> ..."
    const long report = s.indexOf("commissionReport ");
    ASSERT_GE(report, 0);
    std::istringstream words(s.rec.events[static_cast<std::size_t>(report)]);
    std::string word, execId, feeText, feeCurrency;
    words >> word >> execId >> feeText >> feeCurrency;
    EXPECT_EQ(feeCurrency, currency);
    double fee = 0;
    ASSERT_TRUE(tws::parseDouble(feeText, fee));
    expectClose(fee, f.fee, "commission");

    for (const auto& [cur, move] : f.cashMoves)
        expectClose(s.sim.cash(kAcct, cur) - cashBefore[cur], move, cur.c_str());
    EXPECT_NEAR(s.sim.netLiquidation(kAcct) - netLiqBefore, f.netLiqMove, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimFill, ::testing::ValuesIn(kFills),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimBooks, AClosedHoldingKeepsItsRealizedThroughAReopeningAndLeavesTheDownload) {
    Subscribed s;
    addAll(s.sim);
    s.sim.setCash(kAcct, 100000);
    s.sim.setPosition(kAcct, kAapl, 100, 200);
    ASSERT_TRUE(s.connect());

    s.sim.tradeInTws(kAcct, kAapl, -100); // realizes 100 x 10 - 1
    ASSERT_TRUE(s.waitFor([&] { return s.rec.rows.size() == 1; }));
    EXPECT_EQ(s.rec.rows[0].position, 0);
    expectClose(s.rec.rows[0].realizedPNL, 999, "realized when flat");
    EXPECT_FALSE(s.sim.position(kAcct, kAapl).has_value());

    // Flat, it is left out of a download.
    s.api.reqAccountUpdates(true, kAcct);
    ASSERT_TRUE(s.waitFor([&] { return s.rec.count("accountDownloadEnd " + kAcct) > 0; }));
    EXPECT_EQ(s.rec.rows.size(), 1u);

    s.sim.setPrice(kAapl, 220);
    s.sim.tradeInTws(kAcct, kAapl, 50); // a fresh cost: (50 x 220 + 1) / 50
    ASSERT_TRUE(s.waitFor([&] { return s.rec.rows.size() == 2; }));
    EXPECT_EQ(s.rec.rows[1].position, 50);
    expectClose(s.rec.rows[1].averageCost, 220.02, "cost of the re-opening");
    expectClose(s.rec.rows[1].realizedPNL, 999, "realized kept");
    expectClose(s.rec.rows[1].unrealizedPNL, -1, "unrealized is the fee");
}

TEST(SimBooks, TradeInTwsRefusesAnUnknownInstrumentAndOneWithoutAPrice) {
    sim::TwsSimulator sim;
    addAll(sim);
    sim::Quote none;
    sim.setQuote(kMsft, none);
    EXPECT_THROW(sim.tradeInTws(kAcct, 42, 1), std::out_of_range);
    EXPECT_THROW(sim.tradeInTws(kAcct, kMsft, 1), std::invalid_argument);
    EXPECT_FALSE(sim.position(kAcct, kMsft).has_value());
}

// ---- a fill's messages on the wire ---------------------------------------------------------

struct OrderCase {
    const char* name;
    sim::FillOrder order;
    // Which comes first, second and third of: the execution, the row, the account values.
    std::array<const char*, 3> sequence;
};

const OrderCase kOrders[] = {
    {"ExecutionFirst",
     sim::FillOrder::ExecutionFirst,
     {"execDetails ", "updatePortfolio ", "updateAccountValue "}},
    {"PortfolioFirst",
     sim::FillOrder::PortfolioFirst,
     {"updatePortfolio ", "updateAccountValue ", "execDetails "}},
    {"AccountValuesFirst",
     sim::FillOrder::AccountValuesFirst,
     {"updateAccountValue ", "updatePortfolio ", "execDetails "}},
};

void PrintTo(const OrderCase& o, std::ostream* os) {
    *os << o.name;
}

class SimFillOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SimFillOrder, GroupsComeInTheirOrderTogetherOrInSeparateReadsWithAPause) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "together");
        Subscribed s;
        addAll(s.sim);
        s.sim.setCash(kAcct, 100000);
        s.sim.setFillOrder(GetParam().order);
        if (paused) s.sim.setFillPause(700ms);
        ASSERT_TRUE(s.connect());

        s.api.placeOrder(1, contractOf("AAPL"), orderOf("BUY", 10));
        ASSERT_TRUE(s.waitFor([&] {
            return s.rec.count("commissionReport ") > 0 && s.rec.count("updatePortfolio ") > 0 &&
                   s.valuesOf("TotalCashValue", "USD").size() == 1 &&
                   s.rec.count("updateAccountTime ") > 0;
        }));
        // The order's own messages stay together: execution, Filled, commission.
        const long exec = s.indexOf("execDetails ");
        const long filled = s.indexOf("orderStatus 1 Filled ");
        const long commission = s.indexOf("commissionReport ");
        EXPECT_LT(exec, filled);
        EXPECT_LT(filled, commission);
        EXPECT_EQ(s.sim.netLiquidation(kAcct), 100000 - 1.0);
        EXPECT_EQ(s.lastValue("TotalCashValue", "USD"), "97899.00");

        const auto& seq = GetParam().sequence;
        const long first = s.indexOf(seq[0]);
        const long second = s.indexOf(seq[1]);
        const long third = s.indexOf(seq[2]);
        ASSERT_GE(first, 0);
        EXPECT_LT(first, second);
        EXPECT_LT(second, third);
        // The time closes the account's part of the fill, whichever goes last.
        const long time = s.indexOf("updateAccountTime ");
        EXPECT_GT(time, std::max(s.indexOf("updatePortfolio "),
                                 s.indexOf("updateAccountValue NetLiquidation ")));
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, SimFillOrder, ::testing::ValuesIn(kOrders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimCashLag, TheValuesShowTheOldCashUntilEachFillsLagEndsWhileTheRowsMoveAtOnce) {
    Subscribed s;
    addAll(s.sim);
    s.sim.setCash(kAcct, 100000);
    s.sim.setPosition(kAcct, kAapl, 100, 200);
    s.sim.setCashLag(800ms);
    ASSERT_TRUE(s.connect());

    s.api.placeOrder(1, contractOf("AAPL"), orderOf("BUY", 10));
    ASSERT_TRUE(s.waitFor([&] {
        return s.rec.count("commissionReport ") > 0 && s.rec.count("updateAccountTime ") > 0;
    }));
    // The row has the position; the values pushed with the fill the cash before it, and a
    // NetLiquidation made of that stale cash and the new position: 100000 + 110 x 210.
    ASSERT_EQ(s.rec.rows.size(), 1u);
    EXPECT_EQ(s.rec.rows[0].position, 110);
    EXPECT_EQ(s.valuesOf("TotalCashValue", "USD"), std::vector<std::string>{"100000.00"});
    EXPECT_EQ(s.valuesOf("CashBalance", "USD"), std::vector<std::string>{"100000.00"});
    EXPECT_EQ(s.valuesOf("NetLiquidation", "USD"), std::vector<std::string>{"123100.00"});
    // The oracle is never stale: 97899 + 110 x 210.
    EXPECT_DOUBLE_EQ(s.sim.netLiquidation(kAcct), 120999);

    s.sim.tradeInTws(kAcct, kAapl, 10);
    ASSERT_TRUE(s.valueBecomes("TotalCashValue", "USD", "95798.00"));
    EXPECT_EQ(s.lastValue("NetLiquidation", "USD"), "120998.00");
    EXPECT_EQ(s.lastValue("TotalCashValue", "BASE"), "95798.00");
    // Each fill's cash shows when its own lag ends, in order, never the later one first.
    std::vector<std::string> shown;
    for (const auto& v : s.valuesOf("TotalCashValue", "USD"))
        if (shown.empty() || shown.back() != v) shown.push_back(v);
    EXPECT_EQ(shown, (std::vector<std::string>{"100000.00", "97899.00", "95798.00"}));
    // A trade in TWS's window executes nothing of the API's.
    EXPECT_EQ(s.rec.count("execDetails "), 1u);
}

// ---- currencies ----------------------------------------------------------------------------

TEST(SimCurrencies, EveryCurrencyHeldHasItsRateAndNetLiquidationIsInTheBase) {
    Subscribed s;
    addAll(s.sim);
    s.sim.setCash(kAcct, 50000);
    s.sim.setPosition(kAcct, kToyota, 1000, 2900);
    ASSERT_TRUE(s.connect());
    s.api.reqAccountUpdates(true, kAcct);
    ASSERT_TRUE(s.waitFor([&] { return s.rec.count("accountDownloadEnd " + kAcct) > 0; }));

    // 50000 USD + 1000 x 3000 JPY at 0.0067.
    EXPECT_EQ(s.lastValue("NetLiquidation", "USD"), "70100.00");
    EXPECT_EQ(s.lastValue("NetLiquidation", "BASE"), "70100.00");
    EXPECT_EQ(s.lastValue("StockMarketValue", "USD"), "20100.00");
    EXPECT_EQ(s.lastValue("TotalCashValue", "USD"), "50000.00");
    EXPECT_EQ(s.lastValue("NetLiquidationByCurrency", "JPY"), "3000000.00");
    EXPECT_EQ(s.lastValue("ExchangeRate", "JPY"), "0.0067");
    EXPECT_EQ(s.lastValue("ExchangeRate", "USD"), "1");
    EXPECT_EQ(s.lastValue("ExchangeRate", "BASE"), "1");
    EXPECT_EQ(s.lastValue("Currency", "JPY"), "JPY");
    EXPECT_EQ(s.lastValue("Currency", "BASE"), "BASE");
    EXPECT_DOUBLE_EQ(s.sim.netLiquidation(kAcct), 70100);

    s.rec.events.clear();
    s.sim.setExchangeRate("JPY", 0.0068);
    ASSERT_TRUE(s.valueBecomes("NetLiquidation", "USD", "70400.00"));

    // In euros every rate is against the euro, to the last digit.
    s.sim.setBaseCurrency("EUR");
    ASSERT_TRUE(s.waitFor([&] { return s.lastValue("NetLiquidation", "EUR").has_value(); }));
    const double eurUsd = 1.08;
    double usd = 0, jpy = 0, eur = 0;
    ASSERT_TRUE(tws::parseDouble(*s.lastValue("ExchangeRate", "USD"), usd));
    ASSERT_TRUE(tws::parseDouble(*s.lastValue("ExchangeRate", "JPY"), jpy));
    ASSERT_TRUE(tws::parseDouble(*s.lastValue("ExchangeRate", "EUR"), eur));
    EXPECT_DOUBLE_EQ(usd, 1 / eurUsd);
    EXPECT_DOUBLE_EQ(jpy, 0.0068 / eurUsd);
    EXPECT_EQ(eur, 1);
    EXPECT_EQ(s.lastValue("NetLiquidation", "EUR"), "65185.19"); // 70400 / 1.08
    EXPECT_NEAR(s.sim.netLiquidation(kAcct), 70400 / eurUsd, 1e-6);
}

TEST(SimCurrencies, APairsPositionCountsOnlyThroughItsTwoBalances) {
    Subscribed s;
    addAll(s.sim);
    s.sim.setCash(kAcct, 100000);
    ASSERT_TRUE(s.connect());
    s.sim.tradeInTws(kAcct, kEurUsd, 10000); // 10900 + 2 USD for 10000 EUR worth 10800
    ASSERT_TRUE(s.valueBecomes("NetLiquidation", "USD", "99898.00"));
    EXPECT_EQ(s.lastValue("CashBalance", "EUR"), "10000.00");
    EXPECT_EQ(s.lastValue("CashBalance", "USD"), "89098.00");
    EXPECT_EQ(s.lastValue("ExchangeRate", "EUR"), "1.08");
    EXPECT_DOUBLE_EQ(s.sim.netLiquidation(kAcct), 99898);
}

} // namespace
} // namespace sim_test

namespace sim_test {
namespace {

// An exchange fills a resting limit order in two parts: each part books its shares and says
// what has filled and what remains; the last one ends the order. What no part can be is
// refused and changes nothing.
TEST(SimPartialFill, ALimitOrderFillsInPartsAndEachSaysWhatRemains) {
    Subscribed s;
    addAll(s.sim);
    s.sim.setCash(kAcct, 100000);
    ASSERT_TRUE(s.connect());
    s.api.placeOrder(1, contractOf("AAPL"), orderOf("BUY", 100, "LMT", 1, kAcct));
    ASSERT_TRUE(s.waitFor([&] { return s.rec.count("orderStatus 1 Submitted ") > 0; }));
    const std::vector<sim::WorkingOrder> working = s.sim.workingOrders();
    ASSERT_EQ(working.size(), 1u);
    const long long perm = working.front().order.permId;

    EXPECT_FALSE(s.sim.fillPartly(perm, 101));
    EXPECT_FALSE(s.sim.fillPartly(perm, 0));
    EXPECT_FALSE(s.sim.fillPartly(perm + 1, 10));
    ASSERT_TRUE(s.sim.fillPartly(perm, 60));
    ASSERT_TRUE(s.waitFor([&] { return s.rec.count("orderStatus 1 Submitted 60 40 ") > 0; }));
    EXPECT_EQ(s.sim.position(kAcct, kAapl)->quantity, 60);
    ASSERT_EQ(s.sim.workingOrders().size(), 1u);
    ASSERT_TRUE(s.sim.fillPartly(perm, 40));
    ASSERT_TRUE(s.waitFor([&] { return s.rec.count("orderStatus 1 Filled 100 0 ") > 0; }));
    EXPECT_EQ(s.sim.position(kAcct, kAapl)->quantity, 100);
    EXPECT_TRUE(s.sim.workingOrders().empty());
    EXPECT_EQ(s.rec.count("execDetails "), 2);
    EXPECT_FALSE(s.sim.fillPartly(perm, 1));
}

} // namespace
} // namespace sim_test
