// From the guard check that fires to the last of 500 closing orders handed to the socket:
// the trailing stop's tick, the broker link's closing orders (the book and the template),
// and placeOrder on a connected client whose peer takes everything in.

#include "BenchSupport.h"
#include "broker/CInteractiveBrokersBase.h"
#include "rules/TrailingStopGuard.h"

#include "broker/AccountSummary.h"
#include "tws/Messages.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

using namespace broker;
using namespace rules;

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
    std::optional<CancelResult> CancelOrdersBeforeClosing() override { return std::nullopt; }
    std::vector<std::string> PositionsToCloseNames() override {
        return broker_.PositionsWithoutClosingOrderNames();
    }
    std::vector<std::string> PositionsClosingNames() override {
        return broker_.PositionsClosingNames();
    }

protected:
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

// What the window does when the socket has data: read the messages, work out the equity,
// check the guard, which fires and closes. The clock runs from the tick lying in the socket
// to the first closing order handed to it.
class StampedFiring : public Firing {
public:
    using Firing::Firing;

    // The broker link's PlaceClosingOrders, with a clock at its first order.
    CloseAllResult CloseAllOpenPositions() override {
        const tws::Order orderTemplate = MakeClosingOrderTemplate(false, "DU1234567", "");
        return broker_.closingOrders.CloseAll(
            broker_.positions, broker_.positionsLock, orderTemplate, broker_.nextOrderId,
            [this](int id, const tws::Contract& contract, const tws::Order& order) {
                broker_.client->placeOrder(id, contract, order);
                if (!firstOrder) firstOrder = std::chrono::steady_clock::now();
            });
    }

    std::optional<std::chrono::steady_clock::time_point> firstOrder;
};

void BM_CrossingTickToFirstClosingOrder500Positions(benchmark::State& state) {
    Folder folder;
    Feeder feeder;
    QuietBroker broker(FeederSettings(feeder, folder));
    broker.Connect();
    feeder.ready();
    broker.client->checkMessages();
    feeder.drain();
    if (!broker.twsConnected) {
        state.SkipWithError("no connection to the feeder");
        return;
    }
    AddAccount(broker.positions, kPositions, broker.orders, 0);
    broker.PositionsChanged();
    broker.selectedAccount = "DU1234567";

    tws::in::TickPrice tick;
    tick.tickerId = 7;
    tick.tickType = tws::BID;
    tick.size = 100;
    const int fd = broker.client->socketFd();
    StampedFiring firing(broker);
    int k = 0;
    for (auto _ : state) {
        broker.closingOrders = ClosingOrderBook(); // every position open again
        TrailingStopGuard guard;
        guard.engaged = true;
        guard.distance = 10;
        guard.lastSeenEngaged = true;
        guard.stopLevel = 1e9; // whatever the tick makes of the equity, it is at the stop
        firing.firstOrder.reset();
        tick.price = 40 + (++k % 50) * 0.01;
        SendAll(feeder.peer(), tws::encode(tick));
        int queued = 0;
        while (queued < 1) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
            ::ioctl(fd, FIONREAD, &queued);
        }

        const auto start = std::chrono::steady_clock::now();
        const double before = ComputeEquity(broker.model);
        broker.client->checkMessages();
        GuardTick check;
        check.connected = true;
        check.equity = ComputeEquity(broker.model);
        check.positionsOpen = true;
        check.now = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(before);
        guard.Check(check, firing);
        if (!firing.firstOrder) {
            state.SkipWithError("the guard did not fire");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*firing.firstOrder - start).count());
    }
    broker.Disconnect();
}
BENCHMARK(BM_CrossingTickToFirstClosingOrder500Positions)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

} // namespace

BENCHMARK_MAIN();
