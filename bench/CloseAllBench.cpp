// From the guard check that fires to the last of 500 closing orders handed to the socket:
// the trailing stop's tick, the broker link's closing orders (the book and the template),
// and placeOrder on a connected client whose peer takes everything in.

#include "BenchSupport.h"
#include "broker/CInteractiveBrokersBase.h"
#include "rules/TrailingStopGuard.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace bench_support;

namespace {

constexpr int kPositions = 500;

// What the window does when a guard fires, minus the journal and the pause.
class Firing : public GuardActions {
public:
    explicit Firing(QuietBroker& broker) : broker_(broker) {}

    void AddJournalEntry(const std::string&, const std::string&, bool) override {}
    int PositionsToClose() override { return broker_.PositionsWithoutClosingOrder(); }
    int ClosingOrdersPending() override {
        return static_cast<int>(broker_.closingOrders.WorkingCount());
    }
    CloseAllResult CloseAllOpenPositions() override { return broker_.PlaceClosingOrders(); }
    // The option is off by default: the close-all alone, as before.
    std::optional<int> CancelOrdersBeforeClosing() override { return std::nullopt; }
    std::vector<std::string> PositionsToCloseNames() override {
        return broker_.PositionsWithoutClosingOrderNames();
    }

private:
    QuietBroker& broker_;
};

void BM_GuardFiresAndCloses500Positions(benchmark::State& state) {
    Folder folder;
    Feeder feeder;
    QuietBroker broker(FeederSettings(feeder, folder));
    broker.Connect();
    feeder.ready();
    feeder.drain();
    if (!broker.twsConnected) {
        state.SkipWithError("no connection to the feeder");
        return;
    }
    AddAccount(broker.positions, kPositions, broker.orders, 0);
    broker.selectedAccount = "DU1234567";

    Firing firing(broker);
    for (auto _ : state) {
        state.PauseTiming();
        broker.closingOrders = ClosingOrderBook(); // every position open again
        TrailingStopGuard guard;
        guard.engaged = true;
        guard.distance = 10;
        guard.lastSeenEngaged = true;
        guard.stopLevel = 1000; // the equity below is at the level: this tick fires
        state.ResumeTiming();
        GuardTick tick;
        tick.connected = true;
        tick.equity = 1000;
        tick.positionsOpen = true;
        guard.Check(tick, firing);
    }
    state.counters["orders"] = kPositions;
    broker.Disconnect();
}
BENCHMARK(BM_GuardFiresAndCloses500Positions)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
