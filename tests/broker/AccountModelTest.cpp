// The account model driven directly: the simulator's books make the rows and account values
// TWS would send for each fill, and the model must keep the equity steady across every order
// those messages may come in.

#include "broker/AccountModel.h"
#include "broker/PositionValuation.h"
#include "sim/Book.h"
#include "sim/Instruments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

using namespace broker;
using namespace std::chrono_literals;

namespace {

constexpr const char* kAccount = "DU1234567";
constexpr int kAapl = 265598;
constexpr int kEs = 649180695;
constexpr int kEurUsd = 12087792;
constexpr int kBond = 577470212;
constexpr int kToyota = 13905;
constexpr double kJpy = 0.0067;

using Row = tws::in::PortfolioValue;
using Values = std::vector<tws::in::AcctValue>;
using Exec = std::pair<tws::Contract, tws::Execution>;
using Message = std::variant<Row, Values, Exec>;

// The books and the model side by side, the model fed as TWS's messages would feed it.
class Feed {
public:
    sim::Book book;
    AccountModel model;
    AccountModel::TimePoint now{};

    Feed() {
        book.setSingleAccount(kAccount);
        book.addInstrument(sim::stock({.conId = kAapl, .symbol = "AAPL"}),
                           sim::quoteAt(210, 210, 0.01));
        book.addInstrument(sim::future({.conId = kEs}), sim::quoteAt(5810, 5810, 0.25));
        book.addInstrument(sim::forexPair({.conId = kEurUsd}), sim::quoteAt(1.09, 1.09, 0.00005));
        book.addInstrument(sim::bond({.conId = kBond,
                                      .issuer = "IBM",
                                      .cusip = "459200AM3",
                                      .coupon = 4.25,
                                      .maturity = "20341115",
                                      .issueDate = "20241115"}),
                           sim::quoteAt(98.5, 98.5, 0.01));
        book.addInstrument(sim::listedStock({}), sim::quoteAt(3000, 3000, 1));
        // The pair's price and the rate of its currency agree, as they do at TWS.
        book.setExchangeRate("EUR", 1.09);
        book.setExchangeRate("JPY", kJpy);
        book.setCash(kAccount, "USD", 100000);
        // Yen on hand: the rate is known before a first Toyota fill.
        book.setCash(kAccount, "JPY", 10000);
    }

    // The download of a new subscription: everything as it stands.
    void Download() {
        model.BeginDownload();
        Apply(book.accountValues(kAccount));
        for (const Row& r : book.portfolio(kAccount))
            Apply(r);
        model.DownloadEnded();
    }
    void Apply(const Row& r) {
        model.ApplyPortfolioRow(r.contract, r.position, r.marketPrice, r.marketValue, r.averageCost,
                                r.unrealizedPNL, r.realizedPNL, r.accountName, now, PRICE_LAST);
    }
    void Apply(const Values& values) {
        for (const auto& v : values)
            model.ApplyAccountValue(v.key, v.value, v.currency, now);
    }
    void Apply(const Exec& e) { model.ApplyExecution(e.first, e.second, now); }
    void Apply(const Message& m) {
        std::visit([&](const auto& x) { Apply(x); }, m);
    }
    double Rate(int conId) const { return book.exchangeRate(book.currencyOf(conId)); }
    double Mark(int conId) const { return book.tradePrice(conId); }
};

tws::Execution ExecutionOf(double quantity, double price) {
    tws::Execution e;
    e.execId = "0001";
    e.acctNumber = kAccount;
    e.side = quantity > 0 ? "BOT" : "SLD";
    e.shares = std::fabs(quantity);
    e.price = price;
    return e;
}

enum class Order { RowThenCash, CashThenRow, RowStaleCashThenCash, ExecutionFirst };

const char* NameOf(Order o) {
    switch (o) {
    case Order::RowThenCash:
        return "RowThenCash";
    case Order::CashThenRow:
        return "CashThenRow";
    case Order::RowStaleCashThenCash:
        return "RowStaleCashThenCash";
    case Order::ExecutionFirst:
        return "ExecutionFirst";
    }
    return "";
}

struct FillCase {
    const char* name;
    int conId;
    double heldBefore; // 0: none
    double costBefore; // a unit, multiplier included
    double traded;
    double offMark; // the fill's price less the mark
};

// AAPL 210, ES 5810 (x50), EUR.USD 1.09, the bond 98.5 percent of face, Toyota 3000 yen.
const FillCase kFills[] = {
    {"StockBuy", kAapl, 0, 0, 100, 0},
    {"StockAdd", kAapl, 100, 200, 50, 0.05},
    {"StockReduce", kAapl, 100, 200, -40, -0.03},
    {"StockFlip", kAapl, 100, 200, -300, 0},
    {"StockClose", kAapl, -100, 220, 100, 0.02},
    {"FutureBuy", kEs, 0, 0, 1, 0},
    {"FutureAdd", kEs, 1, 5800 * 50, 1, 0.25},
    {"FutureReduce", kEs, 3, 5700 * 50, -1, 0},
    {"FutureFlip", kEs, 2, 5800 * 50, -3, -0.25},
    {"FutureClose", kEs, -2, 5900 * 50, 2, 0},
    {"PairBuy", kEurUsd, 0, 0, 20000, 0},
    {"PairAdd", kEurUsd, 10000, 1.08, 5000, 0.0001},
    {"PairReduce", kEurUsd, 10000, 1.08, -4000, 0},
    {"PairFlip", kEurUsd, 10000, 1.08, -15000, 0},
    {"PairClose", kEurUsd, 10000, 1.08, -10000, 0},
    {"BondBuy", kBond, 0, 0, 10000, 0},
    {"BondAdd", kBond, 20000, 0.97, 10000, 0.1},
    {"BondReduce", kBond, 20000, 0.97, -5000, 0},
    {"BondClose", kBond, 20000, 0.97, -20000, -0.05},
    {"YenStockBuy", kToyota, 0, 0, 1000, 0},
    {"YenStockAdd", kToyota, 500, 2900, 500, 2},
    {"YenStockReduce", kToyota, 1000, 2900, -300, 0},
    {"YenStockFlip", kToyota, 500, 2900, -1500, -1},
    {"YenStockClose", kToyota, 1000, 3100, -1000, 0},
};

void PrintTo(Order o, std::ostream* os) {
    *os << NameOf(o);
}

void PrintTo(const FillCase& c, std::ostream* os) {
    *os << c.name;
}

class FillOrderTest : public ::testing::TestWithParam<std::tuple<FillCase, Order>> {};

} // namespace

// Whatever order a fill's messages take, the equity never strays from the one before the
// fill by more than the fill itself moves the true net liquidation (its commission, and what
// its price is off the mark), and ends exactly on the books' figure, settled.
TEST_P(FillOrderTest, TheEquityStaysWithinTheFillsOwnCostAtEveryStep) {
    const auto& [c, order] = GetParam();
    Feed f;
    if (c.heldBefore != 0) {
        f.book.setHolding(kAccount, c.conId, c.heldBefore, c.costBefore);
        // A pair is held as its two cash balances.
        if (c.conId == kEurUsd) {
            f.book.setCash(kAccount, "EUR", c.heldBefore);
            f.book.setCash(kAccount, "USD", 100000 - c.heldBefore * c.costBefore);
        }
    }
    f.Download();
    const double before = f.book.netLiquidation(kAccount);
    ASSERT_NEAR(f.model.Equity(), before, 0.01);
    ASSERT_TRUE(f.model.Settled());

    const auto staleValues = f.book.accountValues(kAccount);
    const double price = f.Mark(c.conId) + c.offMark;
    const double fee = f.book.commission(c.conId, c.traded, price);
    f.book.trade(kAccount, c.conId, c.traded, price);
    const double rate = f.Rate(c.conId);
    const double unit = f.book.unitCost(c.conId, 1) - f.book.unitCost(c.conId, 0);
    const double bound = (fee + std::fabs(c.traded * unit * c.offMark)) * rate + 0.01;
    ASSERT_NEAR(f.book.netLiquidation(kAccount), before, bound);

    const Row row = f.book.portfolioRow(kAccount, c.conId);
    const Values values = f.book.accountValues(kAccount);
    const Exec exec{f.book.contract(c.conId), ExecutionOf(c.traded, price)};
    std::vector<Message> messages;
    switch (order) {
    case Order::RowThenCash:
        messages = {row, values};
        break;
    case Order::CashThenRow:
        messages = {values, row};
        break;
    case Order::RowStaleCashThenCash:
        messages = {row, staleValues, values};
        break;
    case Order::ExecutionFirst:
        messages = {exec, row, values};
        break;
    }
    for (std::size_t k = 0; k < messages.size(); ++k) {
        f.now += 300ms;
        f.Apply(messages[k]);
        f.model.Advance(f.now);
        const Valuation v = f.model.Value();
        EXPECT_NEAR(v.equity, before, bound)
            << "after message " << k << ": cash " << v.cash << ", in flight " << v.cashInFlight
            << ", held " << v.cashHeld;
    }
    EXPECT_NEAR(f.model.Equity(), f.book.netLiquidation(kAccount), 0.01);
    EXPECT_TRUE(f.model.Settled());
}

INSTANTIATE_TEST_SUITE_P(
    Fills, FillOrderTest,
    ::testing::Combine(::testing::ValuesIn(kFills),
                       ::testing::Values(Order::RowThenCash, Order::CashThenRow,
                                         Order::RowStaleCashThenCash, Order::ExecutionFirst)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + NameOf(std::get<1>(info.param));
    });

// Several fills before TWS's cash shows any: the cash then jumps by all of them at once, or
// by the later one first; either way the equity stays and ends on the books' figure.
TEST(AccountModel, FillsWhoseCashShowsTogetherOrOutOfOrderKeepTheEquity) {
    for (const bool together : {true, false}) {
        SCOPED_TRACE(together ? "together" : "out of order");
        Feed f;
        f.Download();
        const double before = f.book.netLiquidation(kAccount);
        const auto shown = f.book.cashBalances(kAccount);
        double fees = 0;
        std::vector<Row> rows;
        std::vector<std::map<std::string, double>> cashAfter;
        for (const auto& [conId, qty] : {std::pair{kAapl, 100.0}, std::pair{kToyota, 1000.0}}) {
            fees += f.book.trade(kAccount, conId, qty, f.Mark(conId)) * f.Rate(conId);
            rows.push_back(f.book.portfolioRow(kAccount, conId));
            cashAfter.push_back(f.book.cashBalances(kAccount));
        }
        for (const Row& r : rows) {
            f.Apply(r);
            EXPECT_NEAR(f.model.Equity(), before, fees + 0.01);
        }
        if (!together) {
            // Only Toyota's cash shown: AAPL's taken off again.
            sim::Book::CashOffsets unshown;
            for (const auto& [currency, amount] : cashAfter[0])
                unshown[kAccount][currency] = amount - shown.at(currency);
            f.Apply(f.book.accountValues(kAccount, unshown));
            EXPECT_NEAR(f.model.Equity(), before, fees + 0.01);
        }
        f.Apply(f.book.accountValues(kAccount));
        EXPECT_NEAR(f.model.Equity(), f.book.netLiquidation(kAccount), 0.01);
        EXPECT_TRUE(f.model.Settled());
    }
}

// A row whose value is not its quantity × price × multiplier cannot be valued by ticks: TWS's
// updates value it alone. One that agrees follows its ticks.
TEST(AccountModel, ARowWhoseValueDisagreesWithItsPriceIsValuedByTwsUpdatesOnly) {
    Feed f;
    f.Download();
    tws::Contract c = f.book.contract(kAapl);
    struct Case {
        const char* name;
        double marketValue; // of 100 at 210
        ValuedBy valuedBy;
        double afterTick; // the value counted once the last price is 220
    } const cases[] = {
        {"agrees", 21000, ValuedBy::Ticks, 22000},
        {"ten times", 210000, ValuedBy::TwsUpdates, 210000},
        {"a tenth", 2100, ValuedBy::TwsUpdates, 2100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AccountModel model;
        model.BeginDownload();
        model.ApplyAccountValue("TotalCashValue", "1000.00", "BASE", f.now);
        model.ApplyPortfolioRow(c, 100, 210, k.marketValue, 200, k.marketValue - 20000, 0, kAccount,
                                f.now, PRICE_LAST);
        model.DownloadEnded();
        ASSERT_EQ(model.positions.size(), 1u);
        OpenPosition& p = model.positions.front();
        EXPECT_EQ(p.valuedBy, k.valuedBy);
        EXPECT_DOUBLE_EQ(model.Equity(), 1000 + k.marketValue);
        p.last = 220;
        RevaluePosition(p, PRICE_LAST);
        EXPECT_DOUBLE_EQ(model.Equity(), 1000 + k.afterTick);
        // TWS's next update is taken whatever the ticks said.
        model.ApplyPortfolioRow(c, 100, 221, k.marketValue * 221 / 210, 200, 0, 0, kAccount, f.now,
                                PRICE_MID);
        EXPECT_NEAR(model.Equity(), 1000 + k.marketValue * 221 / 210, 1e-6);
    }
}

// A position in a currency TWS has not rated yet is named, counts nothing meanwhile, and
// counts at its rate once the rate comes.
TEST(AccountModel, AMissingRateIsNamedUntilTheExchangeRateComes) {
    AccountModel model;
    const AccountModel::TimePoint now{};
    model.BeginDownload();
    model.ApplyAccountValue("ExchangeRate", "1", "USD", now);
    model.ApplyAccountValue("TotalCashValue", "50000.00", "BASE", now);
    sim::Book book;
    book.addInstrument(sim::listedStock({}), sim::quoteAt(3000, 3000, 1));
    const tws::Contract toyota = book.contract(kToyota);
    model.ApplyPortfolioRow(toyota, 1000, 3000, 3000000, 2900, 100000, 0, kAccount, now,
                            PRICE_LAST);
    model.DownloadEnded();
    Valuation v = model.Value();
    EXPECT_EQ(v.missingRates, std::vector<std::string>{"JPY"});
    EXPECT_DOUBLE_EQ(v.equity, 50000);
    model.ApplyAccountValue("ExchangeRate", "0.0067", "JPY", now);
    v = model.Value();
    EXPECT_TRUE(v.missingRates.empty());
    EXPECT_NEAR(v.equity, 70100, 1e-6);
}

// Money no fill explains (a deposit, interest) is held for the grace, in case its row is on
// the way, then counts; with an execution of ours waiting for its row it is held longer.
TEST(AccountModel, ACashMoveNoRowExplainsCountsOnlyAfterItsGrace) {
    for (const bool executionWaiting : {false, true}) {
        SCOPED_TRACE(executionWaiting ? "execution waiting" : "no execution");
        Feed f;
        f.Download();
        if (executionWaiting)
            f.model.ApplyExecution(f.book.contract(kAapl), ExecutionOf(10, 210), f.now);
        const double before = f.model.Equity();
        const auto t0 = f.now;
        f.book.setCash(kAccount, "USD", 100500);
        f.Apply(f.book.accountValues(kAccount));
        EXPECT_DOUBLE_EQ(f.model.Value().cashHeld, 500);
        EXPECT_DOUBLE_EQ(f.model.Equity(), before);
        const auto grace =
            executionWaiting
                ? AccountModel::kExecutionWait
                : std::chrono::duration_cast<std::chrono::seconds>(AccountModel::kCashMoveGrace);
        f.model.Advance(t0 + grace - 1ms);
        EXPECT_DOUBLE_EQ(f.model.Equity(), before);
        EXPECT_FALSE(f.model.Settled());
        f.model.Advance(t0 + grace);
        EXPECT_DOUBLE_EQ(f.model.Equity(), before + 500);
        EXPECT_TRUE(f.model.Settled());
    }
}

// A fill whose cash TWS never shows counts for its wait (longer when our execution told of
// it), then stops, and the journal is told why the equity moved.
TEST(AccountModel, AFillWhoseCashNeverShowsStopsCountingAfterItsWait) {
    for (const bool executed : {false, true}) {
        SCOPED_TRACE(executed ? "executed" : "from TWS's window");
        Feed f;
        f.Download();
        std::vector<std::string> notes;
        f.model.note = [&](const std::string& text) { notes.push_back(text); };
        const double before = f.model.Equity();
        const auto t0 = f.now;
        if (executed) f.model.ApplyExecution(f.book.contract(kAapl), ExecutionOf(10, 210), t0);
        f.book.trade(kAccount, kAapl, 10, 210);
        f.Apply(f.book.portfolioRow(kAccount, kAapl));
        EXPECT_NEAR(f.model.Equity(), before - 1, 1e-6);
        const auto wait =
            executed ? AccountModel::kExecutedFillCashWait : AccountModel::kFillCashWait;
        f.model.Advance(t0 + wait - 1ms);
        EXPECT_NEAR(f.model.Equity(), before - 1, 1e-6);
        EXPECT_TRUE(notes.empty());
        f.model.Advance(t0 + wait);
        // TWS's cash alone: the shares count, their cost does not.
        EXPECT_NEAR(f.model.Equity(), before + 2100, 1e-6);
        EXPECT_TRUE(f.model.Settled());
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0], "TWS's cash has not shown the fill of 10 AAPL after " +
                                std::to_string(wait.count()) + " s: TWS's own figure counts alone");
    }
}

// A TWS that books a commission in the cash apart from the average cost: the fill's cash
// differs from the row's by the commission, which its report tells. With the report the
// cash is recognised as the fill's; without it a small fill's cash is not.
TEST(AccountModel, ACommissionBookedApartIsToldByItsReport) {
    for (const bool reported : {true, false}) {
        SCOPED_TRACE(reported ? "reported" : "not reported");
        AccountModel model;
        const AccountModel::TimePoint t0{};
        model.BeginDownload();
        model.ApplyAccountValue("TotalCashValue", "100000.00", "BASE", t0);
        model.DownloadEnded();
        tws::Contract aapl;
        aapl.conId = kAapl;
        aapl.symbol = "AAPL";
        aapl.secType = "STK";
        aapl.currency = "USD";
        tws::Execution e;
        e.execId = "0001f4e8.1";
        e.acctNumber = kAccount;
        e.side = "BOT";
        e.shares = 1;
        e.price = 50;
        model.ApplyExecution(aapl, e, t0);
        if (reported) model.ApplyCommission({e.execId, 1.0, "USD"});
        // The average cost without the commission, the cash with it.
        model.ApplyPortfolioRow(aapl, 1, 50, 50, 50, 0, 0, kAccount, t0, PRICE_LAST);
        EXPECT_DOUBLE_EQ(model.Equity(), 100000);
        model.ApplyAccountValue("TotalCashValue", "99949.00", "BASE", t0 + 100ms);
        model.Advance(t0 + 1min);
        EXPECT_EQ(model.Settled(), reported);
        if (reported) {
            EXPECT_DOUBLE_EQ(model.Equity(), 99999);
        }
    }
}

// A position's row repeated after it went flat is not a new position; a real purchase of the
// same size is, since its cost and the close's realized P/L differ.
TEST(AccountModel, TheRowOfAPositionBeforeItsCloseSentAgainIsLeftOut) {
    AccountModel model;
    const AccountModel::TimePoint t0{};
    tws::Contract aapl;
    aapl.conId = kAapl;
    aapl.symbol = "AAPL";
    aapl.secType = "STK";
    aapl.currency = "USD";
    model.BeginDownload();
    model.ApplyAccountValue("TotalCashValue", "100000.00", "BASE", t0);
    model.ApplyPortfolioRow(aapl, 100, 210, 21000, 200, 1000, 0, kAccount, t0, PRICE_LAST);
    model.DownloadEnded();
    // Sold at 209 with a commission of 1: flat, 899 realized.
    model.ApplyPortfolioRow(aapl, 0, 209, 0, 0, 0, 899, kAccount, t0, PRICE_LAST);
    EXPECT_EQ(
        model.ApplyPortfolioRow(aapl, 100, 210, 21000, 200, 1000, 0, kAccount, t0 + 1s, PRICE_LAST)
            .effect,
        AccountModel::RowEffect::Stale);
    EXPECT_TRUE(model.positions.empty());
    EXPECT_EQ(model
                  .ApplyPortfolioRow(aapl, 100, 210, 21000, 210.01, -1, 899, kAccount, t0 + 2s,
                                     PRICE_LAST)
                  .effect,
              AccountModel::RowEffect::Added);
    EXPECT_EQ(model.positions.size(), 1u);
}

// The valuation keeps how each position counts between ticks: through prices moving, rates
// coming and changing, rows added and removed, and positions edited in place, the equity is
// still the sum of every position's counted value in the list's order, to the last bit, and
// the missing rates are those Value() names.
TEST(AccountModel, TheEquityKeptBetweenTicksIsEveryPositionsCountedValueToTheBit) {
    Feed f;
    f.book.setHolding(kAccount, kAapl, 100, 200);
    f.book.setHolding(kAccount, kEs, -2, 5800 * 50);
    f.book.setHolding(kAccount, kEurUsd, 10000, 1.08);
    f.book.setHolding(kAccount, kBond, 10, 970);
    f.book.setHolding(kAccount, kToyota, 100, 2900);
    f.Download();
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        const Valuation v = f.model.Value();
        double sum = 0;
        std::vector<std::string> missing;
        const auto add = [&](const std::string& currency) {
            if (!f.model.Rate(currency) &&
                std::find(missing.begin(), missing.end(), currency) == missing.end())
                missing.push_back(currency);
        };
        for (const OpenPosition& p : f.model.positions) {
            if (p.position == 0) continue;
            add(p.contract.currency);
            if (StyleOf(p.contract) == ValuationStyle::CashPair) add(p.contract.symbol);
            sum += f.model.CountedValue(p);
        }
        EXPECT_EQ(v.equity, v.cash + v.cashInFlight - v.cashHeld + sum);
        EXPECT_EQ(v.missingRates, missing);
        EXPECT_EQ(f.model.MissingRates(), missing);
    };
    check("downloaded");
    f.model.positions.front().marketValue += 0.1; // a tick, as the link revalues it
    check("a price moved");
    f.model.ApplyAccountValue("ExchangeRate", "0.0071", "JPY", f.now);
    check("the yen's rate changed");
    f.model.positions.back().contract.currency = "CHF";
    f.model.ContractsChanged();
    check("a contract's currency changed in place, said");
    f.model.ApplyAccountValue("ExchangeRate", "1.12", "CHF", f.now);
    check("its rate came");
    f.Apply(f.book.portfolio(kAccount).front()); // a row again, unchanged
    f.model.ApplyPortfolioRow(f.book.contract(kAapl), 0, 210, 0, 0, 0, 0, kAccount, f.now,
                              PRICE_LAST);
    check("a row closed");
    OpenPosition added = f.model.positions.front();
    added.contract.conId = 1;
    added.contract.currency = "GBP";
    f.model.positions.push_back(added);
    check("a position pushed onto the list by hand, with no rate");
    f.model.positions.pop_front();
    f.model.positions.front().position = 0;
    check("one taken off by hand, one flat");
    f.model.Clear();
    check("cleared");
}
