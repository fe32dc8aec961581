// The equity a real supervisor works out from TWS's messages, held against the simulator's
// books: fills of the trader's own in TWS's window in every order, pause and cash lag TWS
// sends them, ticks, a second currency, and random sequences of all of these. A guard that
// fires on an equity the account does not have liquidates it for nothing.

#include "journal/JournalSinks.h"
#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"
#include "supervisor/Supervisor.h"
#include "tws/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace supervisor;
using namespace std::chrono_literals;

namespace {

using Placed = tws::out::PlaceOrder;

constexpr const char* kAccount = "DU1234567";
constexpr int kMsft = 272093;
constexpr int kAapl = 265598;
constexpr int kEs = 649180695;
constexpr int kToyota = 13905;
constexpr int kAaplCall = 713577430;
constexpr int kEurUsd = 12087792;
constexpr double kJpy = 0.0067;
constexpr double kEur = 1.09;
// Generous: the suite runs under the sanitizers on a small machine.
constexpr auto kBound = 30s;

class TestHost : public Host {
public:
    bool linkTimers = false;
    void StartLinkTimers(int) override { linkTimers = true; }
    void StopLinkTimers() override { linkTimers = false; }
    void StartReconnectTimer(std::chrono::milliseconds) override {}
    void StopReconnectTimer() override {}
    bool ReconnectTimerActive() const override { return false; }
    void StartSampling(bool) override {}
    bool SaveGuards(const std::map<std::string, rules::SavedValues>&) override { return true; }
    bool SaveOptions() override { return true; }
    bool SaveFaMaster(const std::string&) override { return true; }
    std::string SettingsFileName() const override { return "test.conf"; }
};

// How a fill's messages come: their order, the pause between their groups, the cash lag.
struct Delivery {
    sim::FillOrder order = sim::FillOrder::ExecutionFirst;
    std::chrono::milliseconds pause{0};
    std::chrono::milliseconds lag{0};
};

std::string NameOf(const Delivery& d) {
    const char* order = d.order == sim::FillOrder::ExecutionFirst   ? "ExecutionFirst"
                        : d.order == sim::FillOrder::PortfolioFirst ? "PortfolioFirst"
                                                                    : "AccountValuesFirst";
    return std::string(order) + "_Pause" + std::to_string(d.pause.count()) + "_Lag" +
           std::to_string(d.lag.count());
}

void PrintTo(const Delivery& d, std::ostream* os) {
    *os << NameOf(d);
}

std::vector<Delivery> Deliveries(std::initializer_list<std::chrono::milliseconds> pauses,
                                 std::initializer_list<std::chrono::milliseconds> lags) {
    std::vector<Delivery> out;
    for (const auto order : {sim::FillOrder::ExecutionFirst, sim::FillOrder::PortfolioFirst,
                             sim::FillOrder::AccountValuesFirst})
        for (const auto pause : pauses)
            for (const auto lag : lags)
                out.push_back({order, pause, lag});
    return out;
}

class EquityFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sim.setSingleAccount(kAccount);
        sim.addInstrument(sim::stock({.conId = kMsft, .symbol = "MSFT"}),
                          sim::quoteAt(100, 100, 0.01));
        sim.addInstrument(sim::stock({.conId = kAapl, .symbol = "AAPL"}),
                          sim::quoteAt(250, 250, 0.01));
        sim.addInstrument(sim::future({.conId = kEs}), sim::quoteAt(6000, 6000, 0.25));
        sim.addInstrument(sim::listedStock({}), sim::quoteAt(3000, 3000, 1));
        sim.addInstrument(sim::option({.conId = kAaplCall, .underConId = kAapl}),
                          sim::quoteAt(10, 10, 0.01));
        sim.addInstrument(sim::forexPair({.conId = kEurUsd}), sim::quoteAt(1.09, 1.09, 0.00005));
        sim.setExchangeRate("JPY", kJpy);
        sim.setExchangeRate("EUR", kEur);
        char log[] = "/tmp/tervalo-equity-XXXXXX";
        const int fd = ::mkstemp(log);
        ASSERT_GE(fd, 0);
        ::close(fd);
        logFile = log;
    }
    void TearDown() override {
        if (core) core->Journal().RemoveSink(&said);
        core.reset();
        std::remove(logFile.c_str());
        std::remove((logFile + ".tmp").c_str());
    }

    // Connects a supervisor to the simulator as it stands and waits for the whole account.
    void Start(const Delivery& d = {}) {
        Deliver(d);
        sim.start();
        settings.broker.port = sim.port();
        settings.broker.logFileName = logFile;
        settings.guardPauseMs = 50;
        core = std::make_unique<Supervisor>(settings, host);
        core->Journal().AddSink(&said);
        core->Connect();
        ASSERT_TRUE(core->Link().twsConnected);
        core->OnRenewTimer();
        ASSERT_TRUE(Settle()) << Behind();
        lowest = highest = core->Link().equity;
    }
    void Deliver(const Delivery& d) {
        sim.setFillOrder(d.order);
        sim.setFillPause(d.pause);
        sim.setCashLag(d.lag);
    }

    // Runs the host's work until `done`: the socket read as a host reads it, the second's
    // work every quarter of a second. Keeps the lowest and highest equity the guards saw.
    template <class Done>
    bool Pump(Done done) {
        const auto until = std::chrono::steady_clock::now() + kBound;
        auto second = std::chrono::steady_clock::now();
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now > until) return false;
            if (host.linkTimers) core->OnSocketReadable();
            if (now >= second) {
                core->OnSecond();
                second = now + 250ms;
            }
            Watch();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    void Watch() {
        const auto& link = core->Link();
        if (!link.twsConnected || !link.AccountWhole()) return;
        lowest = std::min(lowest, link.equity);
        highest = std::max(highest, link.equity);
    }

    // TWS's cash as the books have it now, in USD.
    double TrueCash() const {
        return sim.cash(kAccount, "USD") + sim.cash(kAccount, "JPY") * kJpy +
               sim.cash(kAccount, "EUR") * kEur;
    }
    // What is not in yet, "" when the supervisor has every message the books imply.
    std::string Behind() const {
        const auto& link = core->Link();
        std::ostringstream out;
        if (!link.AccountWhole() || link.nextOrderId <= 0) out << "account not whole; ";
        const auto held = sim.positions(kAccount);
        std::size_t open = 0;
        for (const auto& p : link.positions)
            open += p.position != 0;
        if (open != held.size()) out << open << " positions, the books " << held.size() << "; ";
        for (const auto& h : held) {
            const auto it = std::find_if(
                link.positions.begin(), link.positions.end(), [&](const broker::OpenPosition& p) {
                    return p.contract.conId == h.contract.conId && p.position != 0;
                });
            if (it == link.positions.end()) {
                out << h.contract.symbol << " missing; ";
                continue;
            }
            if (it->position != h.quantity)
                out << h.contract.symbol << " " << it->position << " of " << h.quantity << "; ";
            const sim::Quote q = sim.quote(h.contract.conId);
            if (it->tickerId < 0 || it->bid != q.bid || it->ask != q.ask || it->last != q.last)
                out << h.contract.symbol << " ticks behind; ";
        }
        if (std::fabs(link.model.totalCashValue - TrueCash()) > 0.011)
            out << "cash " << link.model.totalCashValue << " of " << TrueCash() << "; ";
        if (!link.model.Settled()) {
            const auto v = link.model.Value();
            out << "unsettled: in flight " << v.cashInFlight << ", held " << v.cashHeld << "; ";
        }
        return out.str();
    }
    // Waits until every message the books imply is in and the model has settled.
    bool Settle() {
        if (!Pump([&] { return Behind().empty(); })) return false;
        core->OnSecond();
        Watch();
        return true;
    }
    double Equity() const { return core->Link().equity; }
    double TrueEquity() const { return sim.netLiquidation(kAccount); }

    sim::TwsSimulator sim;
    std::string logFile;
    SupervisorSettings settings;
    TestHost host;
    std::unique_ptr<Supervisor> core;
    double lowest = 0;
    double highest = 0;
    std::vector<journal::JournalEntry> entries;
    journal::CallbackSink said{[this](const journal::JournalEntry& e) { entries.push_back(e); }};
};

class DeliveredFills : public EquityFixture, public ::testing::WithParamInterface<Delivery> {};

std::string DeliveryName(const ::testing::TestParamInfo<Delivery>& info) {
    return NameOf(info.param);
}

// ---- scaling into a stock --------------------------------------------------------------------

class ScaledInStock : public DeliveredFills {};

} // namespace

// Four buys of 10 MSFT at its price cost the account four dollars of commission: neither a
// 2,000 trailing stop nor a 500 daily loss limit that liquidates and blocks may see more.
TEST_P(ScaledInStock, BuyingAtTheMarkFiresNoGuard) {
    sim.setCash(kAccount, 77500);
    ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
    ASSERT_DOUBLE_EQ(Equity(), 77500);
    core->trailingGuard.distance = 2000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    auto& loss = core->dailyLossGuard.state;
    loss.limit = 500;
    loss.flatUntilReset = true;
    loss.block = true;
    ASSERT_FALSE(core->dailyLossGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->OnSecond();

    double fees = 0;
    for (int k = 0; k < 4; ++k)
        fees += sim.tradeInTws(kAccount, kMsft, 10);
    ASSERT_TRUE(Settle()) << Behind();
    EXPECT_NEAR(Equity(), TrueEquity(), 0.01);
    EXPECT_NEAR(Equity(), 77500 - fees, 0.01);
    EXPECT_GE(lowest, 77500 - fees - 0.01) << "the guards saw an equity of " << lowest;
    EXPECT_LE(highest, 77500 + 0.01) << "the guards saw an equity of " << highest;
    EXPECT_TRUE(sim.receivedOf<Placed>().empty());
    EXPECT_FALSE(core->dailyLossGuard.HoldsLock());
    EXPECT_TRUE(core->trailingGuard.engaged);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, ScaledInStock,
                         ::testing::ValuesIn(Deliveries({0ms, 150ms}, {0ms, 700ms})), DeliveryName);

// ---- scaling into a future -------------------------------------------------------------------

namespace {
class ScaledInFuture : public DeliveredFills {};
} // namespace

// 1 ES at 6,000 and 1 at 6,100 on 100,000 of cash: 5,000 up at 6,100 less the commissions,
// however the ticks flow afterwards.
TEST_P(ScaledInFuture, TheEquityIsTheBooksAfterEveryTick) {
    sim.setCash(kAccount, 100000);
    ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
    sim.tradeInTws(kAccount, kEs, 1);
    ASSERT_TRUE(Settle()) << Behind();
    EXPECT_NEAR(Equity(), TrueEquity(), 0.01);
    sim.setPrice(kEs, 6100);
    ASSERT_TRUE(Settle()) << Behind();
    sim.tradeInTws(kAccount, kEs, 1);
    ASSERT_TRUE(Settle()) << Behind();
    sim.setPrice(kEs, 6100);
    ASSERT_TRUE(Settle()) << Behind();
    EXPECT_NEAR(TrueEquity(), 105000 - 4.5, 0.01);
    EXPECT_NEAR(Equity(), TrueEquity(), 0.01);
    double peak = TrueEquity();
    for (const double price : {6100.25, 6099.75, 6120.0, 6080.5, 6100.0}) {
        SCOPED_TRACE(price);
        sim.setPrice(kEs, price);
        ASSERT_TRUE(Settle()) << Behind();
        EXPECT_NEAR(Equity(), TrueEquity(), 0.01);
        peak = std::max(peak, TrueEquity());
    }
    EXPECT_LE(highest, peak + 0.01) << "the guards saw an equity of " << highest;
}

INSTANTIATE_TEST_SUITE_P(Deliveries, ScaledInFuture,
                         ::testing::ValuesIn(Deliveries({0ms, 150ms}, {0ms, 700ms})), DeliveryName);

// ---- a stock in yen --------------------------------------------------------------------------

namespace {
class YenStock : public DeliveredFills {};
} // namespace

// 1,000 Toyota at 3,000 yen beside 50,000 USD, at 0.0067 USD a yen: 70,100. Thirty yen on
// the share are 201 USD, not 30,000: a 2,000 trailing stop stays.
TEST_F(EquityFixture, AYenStockCountsAtItsRateAndThirtyYenFireNoStop) {
    sim.setCash(kAccount, 50000);
    sim.setPosition(kAccount, kToyota, 1000, 3000);
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_NEAR(TrueEquity(), 70100, 0.01);
    EXPECT_NEAR(Equity(), 70100, 0.01);
    core->trailingGuard.distance = 2000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    for (const double price : {3030.0, 3000.0, 2970.0}) {
        SCOPED_TRACE(price);
        sim.setPrice(kToyota, price);
        ASSERT_TRUE(Settle()) << Behind();
        EXPECT_NEAR(Equity(), TrueEquity(), 0.01);
    }
    EXPECT_NEAR(Equity(), 70100 - 201, 0.01);
    EXPECT_GE(lowest, 70100 - 201 - 0.01) << "the guards saw an equity of " << lowest;
    EXPECT_TRUE(sim.receivedOf<Placed>().empty());
}

// Bought in TWS's window with dollars: the yen cash goes short by the price and the
// commission, the shares count at the rate, and the equity is the books' all the way.
TEST_P(YenStock, BoughtWithDollarsTheEquityIsTheBooksAndNoStopFires) {
    sim.setCash(kAccount, 70100);
    ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
    core->trailingGuard.distance = 2000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    const double fee = sim.tradeInTws(kAccount, kToyota, 1000);
    ASSERT_TRUE(Settle()) << Behind();
    EXPECT_NEAR(Equity(), TrueEquity(), 0.01);
    EXPECT_NEAR(TrueEquity(), 70100 - fee * kJpy, 0.01);
    sim.setPrice(kToyota, 2970);
    ASSERT_TRUE(Settle()) << Behind();
    EXPECT_NEAR(Equity(), TrueEquity(), 0.01);
    EXPECT_GE(lowest, 70100 - fee * kJpy - 201 - 0.01) << "the guards saw an equity of " << lowest;
    EXPECT_TRUE(sim.receivedOf<Placed>().empty());
}

INSTANTIATE_TEST_SUITE_P(Deliveries, YenStock, ::testing::ValuesIn(Deliveries({0ms, 150ms}, {0ms})),
                         DeliveryName);

// ---- a currency pair into a new currency ------------------------------------------------------

namespace {
class NewCurrencyPair : public DeliveredFills {};
} // namespace

// 20,000 EUR bought at 1.09 with dollars, none held before: the dollars leave and the euros
// come, worth as much less 2 of commission. TWS rates the euro only once the account holds
// some, so the row may come before the rate: the euros must not count as nothing meanwhile.
TEST_P(NewCurrencyPair, BuyingIntoANewCurrencyFiresNoStop) {
    // A position the stop would close.
    sim.setCash(kAccount, 90000);
    sim.setPosition(kAccount, kMsft, 100, 100);
    ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
    core->trailingGuard.distance = 2000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    const double fee = sim.tradeInTws(kAccount, kEurUsd, 20000);
    ASSERT_TRUE(Pump([&] {
        const auto& model = core->Link().model;
        return model.Rate("EUR").has_value() && model.Settled() &&
               std::fabs(model.totalCashValue - TrueCash()) < 0.011;
    }));
    core->OnSecond();
    EXPECT_NEAR(Equity(), TrueEquity(), 0.01);
    EXPECT_NEAR(TrueEquity(), 100000 - fee, 0.01);
    EXPECT_GE(lowest, 100000 - fee - 0.01) << "the guards saw an equity of " << lowest;
    EXPECT_TRUE(sim.receivedOf<Placed>().empty());
    for (const auto& e : entries)
        EXPECT_NE(e.operation, "Trailing Stop Hit") << e.status;
}

INSTANTIATE_TEST_SUITE_P(Deliveries, NewCurrencyPair,
                         ::testing::ValuesIn(Deliveries({0ms, 150ms}, {0ms})), DeliveryName);

// ---- random sequences ------------------------------------------------------------------------

namespace {

struct Traded {
    int conId;
    double base;     // prices stay within 1 % of it
    double tick;     // prices are whole ticks
    double unit;     // what a point is worth a unit, in USD
    double lot;      // fills are whole lots
    double maxHeld;  // in lots, either side
    double worstFee; // the most one fill can cost, in USD
};

// MSFT, one ES, Toyota in yen and the AAPL call.
const Traded kTraded[] = {
    {kMsft, 100, 0.01, 1, 10, 5, 1},
    {kEs, 6000, 0.25, 50, 1, 1, 2.25 * 2},
    {kToyota, 3000, 1, kJpy, 100, 10, 0.0008 * 2000 * 3030 * kJpy},
    {kAaplCall, 10, 0.01, 100, 1, 5, 0.65 * 10},
};

class RandomSequence : public EquityFixture, public ::testing::WithParamInterface<unsigned> {};

} // namespace

// Fills of every kind, price moves and changes of how TWS sends a fill's messages, at random:
// once each step's messages are in, the equity is the books' to the cent, and a trailing
// stop wider than any fall the books make never sends an order.
TEST_P(RandomSequence, TheEquityIsTheBooksAfterEveryStep) {
    const unsigned seed = GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    sim.setCash(kAccount, 200000);
    ASSERT_NO_FATAL_FAILURE(Start());
    // No step lets the books fall further than this below their highest; the stop is wider.
    constexpr double kFallBudget = 3000;
    core->trailingGuard.distance = kFallBudget + 50;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    double peak = TrueEquity();
    const Delivery kinds[] = {{sim::FillOrder::ExecutionFirst, 0ms, 0ms},
                              {sim::FillOrder::PortfolioFirst, 0ms, 0ms},
                              {sim::FillOrder::AccountValuesFirst, 0ms, 0ms},
                              {sim::FillOrder::ExecutionFirst, 60ms, 0ms},
                              {sim::FillOrder::PortfolioFirst, 60ms, 300ms},
                              {sim::FillOrder::AccountValuesFirst, 60ms, 300ms},
                              {sim::FillOrder::PortfolioFirst, 0ms, 300ms}};
    std::ostringstream steps;
    int fills = 0;
    int moves = 0;
    for (int step = 0; step < 60; ++step) {
        const Traded& t = kTraded[pick(4)];
        const auto held = sim.position(kAccount, t.conId);
        const double lots = held ? held->quantity / t.lot : 0;
        const double now = TrueEquity();
        switch (pick(3)) {
        case 0: { // a fill: buy, add, reduce, flip or close; now and then two at once
            const Traded* second = pick(3) == 0 ? &kTraded[pick(4)] : nullptr;
            if (second == &t) second = nullptr;
            const double fees = t.worstFee + (second ? second->worstFee : 0);
            if (peak - (now - fees) > kFallBudget) break;
            for (const Traded* x : {&t, second}) {
                if (x == nullptr) continue;
                const auto h = sim.position(kAccount, x->conId);
                const double had = h ? h->quantity / x->lot : 0;
                const int max = static_cast<int>(x->maxHeld);
                int target = pick(2 * max + 1) - max;
                if (pick(4) == 0) target = 0;
                if (target == had) target = had == 0 ? 1 : 0;
                sim.tradeInTws(kAccount, x->conId, (target - had) * x->lot);
                steps << step << ": " << x->conId << " " << had * x->lot << " -> "
                      << target * x->lot << "\n";
                ++fills;
            }
            break;
        }
        case 1: { // a price move within 1 %
            const double last = sim.quote(t.conId).last;
            const int ticks = static_cast<int>(std::round(t.base * 0.01 / t.tick));
            double price = t.base + (pick(2 * ticks + 1) - ticks) * t.tick;
            const double units = lots * t.lot;
            if (peak - (now + units * (price - last) * t.unit) > kFallBudget)
                price = last; // the other way would fall too far: it stays
            if (price == last) break;
            sim.setPrice(t.conId, price);
            ++moves;
            steps << step << ": " << t.conId << " at " << price << "\n";
            break;
        }
        default: {
            const Delivery& d = kinds[pick(7)];
            Deliver(d);
            steps << step << ": " << NameOf(d) << "\n";
            break;
        }
        }
        ASSERT_TRUE(Settle()) << "step " << step << ": " << Behind() << "\n" << steps.str();
        peak = std::max(peak, TrueEquity());
        ASSERT_NEAR(Equity(), TrueEquity(), 0.01) << "step " << step << "\n" << steps.str();
    }
    // A sequence that trades and moves prices at all.
    EXPECT_GT(fills, 10);
    EXPECT_GT(moves, 10);
    EXPECT_TRUE(sim.receivedOf<Placed>().empty())
        << "the guards saw " << lowest << " to " << highest << "\n"
        << steps.str();
    EXPECT_LE(highest, peak + 0.01) << steps.str();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSequence, ::testing::Values(1u, 2u, 3u, 4u, 5u));

// ---- every instrument an account may hold ----------------------------------------------------

namespace {

struct Held {
    const char* name;
    tws::ContractDetails (*details)();
    double price;
    double tick;
    double quantity;
    broker::ValuedBy valuedBy;
};

const Held kHeld[] = {
    {"Stock", [] { return sim::stock({.conId = 9001, .symbol = "IBM"}); }, 250, 0.01, 40,
     broker::ValuedBy::Ticks},
    {"ShortStock", [] { return sim::stock({.conId = 9001, .symbol = "IBM"}); }, 250, 0.01, -40,
     broker::ValuedBy::Ticks},
    {"Future", [] { return sim::future({}); }, 6000, 0.25, 2, broker::ValuedBy::Ticks},
    {"Option", [] { return sim::option({}); }, 12.5, 0.05, 3, broker::ValuedBy::Ticks},
    {"FutureOption", [] { return sim::futureOption({}); }, 80, 0.25, 2, broker::ValuedBy::Ticks},
    {"YenStock", [] { return sim::listedStock({}); }, 3000, 1, 1000, broker::ValuedBy::Ticks},
    {"EuroWarrant", [] { return sim::warrant({}); }, 1.5, 0.01, 2000, broker::ValuedBy::Ticks},
    {"Bond",
     [] {
         return sim::bond({.conId = 9002,
                           .issuer = "IBM",
                           .cusip = "459200HU8",
                           .coupon = 3.5,
                           .maturity = "20290515",
                           .issueDate = "20190515"});
     },
     98.5, 0.01, 20000, broker::ValuedBy::Ticks},
    {"Cfd", [] { return sim::cfd({}); }, 250, 0.01, 100, broker::ValuedBy::Ticks},
    {"Fund", [] { return sim::fund({}); }, 550, 0.01, 10, broker::ValuedBy::Ticks},
    {"Crypto", [] { return sim::crypto({}); }, 95000, 0.25, 0.25, broker::ValuedBy::Ticks},
    {"CurrencyPair", [] { return sim::forexPair({.conId = 9003}); }, 1.09, 0.00005, 20000,
     broker::ValuedBy::CashBalance},
};

class EveryInstrument : public EquityFixture, public ::testing::WithParamInterface<Held> {};

} // namespace

// Held from the start, bought more in TWS's window, and moved by its ticks: the equity is the
// books' all along, TWS's own net liquidation agrees with it, and the position moves with its
// ticks (a currency pair with the cash balances that hold it).
TEST_P(EveryInstrument, IsValuedAsTheBooksValueIt) {
    const Held& h = GetParam();
    const tws::ContractDetails details = h.details();
    const int conId = details.summary.conId;
    sim.addInstrument(details, sim::quoteAt(h.price, h.price, h.tick));
    sim.setCash(kAccount, 100000);
    sim.tradeInTws(kAccount, conId, h.quantity);
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_NEAR(Equity(), TrueEquity(), 0.01);
    const auto& link = core->Link();
    const auto it =
        std::find_if(link.positions.begin(), link.positions.end(),
                     [&](const broker::OpenPosition& p) { return p.contract.conId == conId; });
    ASSERT_NE(it, link.positions.end());
    EXPECT_EQ(it->valuedBy, h.valuedBy);

    sim.tradeInTws(kAccount, conId, h.quantity / 2);
    ASSERT_TRUE(Settle()) << Behind();
    EXPECT_NEAR(Equity(), TrueEquity(), 0.01);
    const double before = Equity();
    sim.setPrice(conId, h.price * 1.01);
    ASSERT_TRUE(Settle()) << Behind();
    EXPECT_NEAR(Equity(), TrueEquity(), 0.01);
    if (h.valuedBy == broker::ValuedBy::Ticks) {
        EXPECT_NE(Equity(), before);
    }
    // TWS's own figure, reported now, agrees with both.
    sim.publishAccountUpdates();
    EXPECT_TRUE(Pump([&] { return std::fabs(link.netLiquidation - TrueEquity()) < 0.01; }))
        << link.netLiquidation << " against " << TrueEquity();
    EXPECT_FALSE(core->EquityDiscrepancy().has_value()) << *core->EquityDiscrepancy();
}

INSTANTIATE_TEST_SUITE_P(Held, EveryInstrument, ::testing::ValuesIn(kHeld),
                         [](const auto& info) { return std::string(info.param.name); });
