// The demo's price ticker: its pace, whatever the rate, and how far prices wander.

#include "SimHarness.h"

#include "sim/DemoTicker.h"

#include <cmath>
#include <vector>

namespace sim_test {
namespace {

using TickClock = sim::DemoTicker::Clock;

// How many price changes an instrument has had: each one adds its last size to the volume.
long long changes(const sim::TwsSimulator& sim, int conId) {
    const sim::Quote q = sim.quote(conId);
    return std::llround(q.volume / q.lastSize);
}

TEST(DemoTicker, MakesTheStepsDueInTurnAtTheRateAsked) {
    sim::TwsSimulator sim;
    addInstruments(sim); // five instruments
    const auto ids = sim.instrumentIds();
    const auto start = TickClock::time_point() + std::chrono::hours(1);
    sim::DemoTicker ticker(sim, 1, 1000, start);

    EXPECT_EQ(ticker.advance(start - 1ms), 0);
    EXPECT_EQ(ticker.advance(start), 1);
    // Due at 0, 1, ..., 1000 ms.
    EXPECT_EQ(ticker.advance(start + 1s), 1000);
    EXPECT_EQ(ticker.advance(start + 1s), 0);
    EXPECT_EQ(ticker.advance(start + 1500ms), 500);
    EXPECT_EQ(ticker.steps(), 1501);
    EXPECT_EQ(ticker.nextDue(), start + 1501ms);
    // One instrument after the other: 1501 steps over five leave one ahead.
    std::vector<long long> perInstrument;
    for (const int id : ids)
        perInstrument.push_back(changes(sim, id));
    EXPECT_EQ(perInstrument, (std::vector<long long>{301, 300, 300, 300, 300}));
}

TEST(DemoTicker, StepsFarBehindAreDroppedNotBurst) {
    sim::TwsSimulator sim;
    addInstruments(sim);
    const auto start = TickClock::time_point() + std::chrono::hours(1);
    sim::DemoTicker ticker(sim, 1, 1000, start);
    ASSERT_EQ(ticker.advance(start + 999ms), 1000);
    // A process stopped for a minute goes on from the moment it runs again.
    EXPECT_EQ(ticker.advance(start + 61s), 1);
    EXPECT_EQ(ticker.advance(start + 61s + 10ms), 10);
}

// The spread of one second's change in the logarithm of the price, over two instruments
// priced so high that the tick grid does not matter.
double spreadPerSecond(double ticksPerSecond, int seconds) {
    sim::TwsSimulator sim;
    for (int k = 0; k < 2; ++k) {
        sim.addInstrument(
            sim::stock(
                {.conId = 900 + k, .symbol = "P" + std::to_string(k), .primaryExchange = "NYSE"}),
            quoteAt(100000, 100000, 0.01));
    }
    const auto start = TickClock::time_point() + std::chrono::hours(1);
    sim::DemoTicker ticker(sim, 42, ticksPerSecond, start);
    std::vector<double> moves;
    double before[2] = {sim.quote(900).last, sim.quote(901).last};
    for (int s = 1; s <= seconds; ++s) {
        ticker.advance(start + std::chrono::seconds(s) - 1ns);
        for (int k = 0; k < 2; ++k) {
            const double now = sim.quote(900 + k).last;
            moves.push_back(std::log(now / before[k]));
            before[k] = now;
        }
    }
    double sum = 0;
    for (const double m : moves)
        sum += m * m;
    return std::sqrt(sum / static_cast<double>(moves.size()));
}

TEST(DemoTicker, PricesWanderAsFastAtAnyRate) {
    // The demo's usual pace: one step a second for each instrument.
    const double slow = spreadPerSecond(2, 400);
    const double fast = spreadPerSecond(400, 400);
    EXPECT_NEAR(slow, 0.0015, 0.0015 * 0.15);
    EXPECT_NEAR(fast, 0.0015, 0.0015 * 0.15);
}

} // namespace
} // namespace sim_test
