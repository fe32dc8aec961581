// checkMessages dispatching price ticks to a broker link that holds 500 positions, from
// bytes already received: the socket's buffer holds a whole batch before the clock runs.

#include "BenchSupport.h"
#include "broker/CInteractiveBrokersBase.h"
#include "broker/PositionValuation.h"
#include "journal/Clock.h"
#include "tws/Messages.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

using namespace broker;

using namespace bench_support;

namespace {

constexpr int kPositions = 500;
constexpr int kBatch = 4000; // ticks per measured call; fits the socket's receive buffer

// The broker link is connected and its list filled before the loop, so an iteration times nothing
// but checkMessages() working through one batch.
void BM_CheckMessagesTicks500Positions(benchmark::State& state) {
    Folder folder;
    Feeder feeder;
    QuietBroker broker(FeederSettings(feeder, folder));
    broker.Connect();
    feeder.ready();
    broker.client->checkMessages();
    if (!broker.twsConnected) {
        state.SkipWithError("no connection to the feeder");
        return;
    }
    for (int k = 0; k < kPositions; ++k) {
        OpenPosition p;
        p.contract.symbol = std::string("S").append(std::to_string(k));
        p.contract.secType = "STK";
        p.position = 100;
        p.averageCost = 50;
        p.accountName = "DU1";
        // The ids run from 0 to 499, the same range the batch draws from, so each tick finds a
        // position.
        p.tickerId = k;
        broker.positions.push_back(p);
    }

    std::string batch;
    for (int k = 0; k < kBatch; ++k) {
        tws::in::TickPrice tick;
        tick.tickerId = k % kPositions;
        // The kinds repeat every 3 ticks and the positions every 500, and 3 does not divide 500,
        // so a position gets all three in turn: position 0 has its bid at k = 0, its last at 500
        // and its ask at 1000.
        tick.tickType = (k % 3 == 0) ? tws::BID : (k % 3 == 1) ? tws::ASK : tws::LAST;
        tick.price = 50 + (k % 97) * 0.01;
        tick.size = 100;
        batch += tws::encode(tick);
    }

    const int fd = broker.client->socketFd();
    for (auto _ : state) {
        state.PauseTiming();
        SendAll(feeder.peer(), batch);
        int queued = 0;
        // FIONREAD counts the bytes already received. The loop ends only when the whole batch is
        // queued, so a larger kBatch must still fit the receive buffer.
        while (queued < static_cast<int>(batch.size())) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
            ::ioctl(fd, FIONREAD, &queued);
        }
        state.ResumeTiming();
        broker.client->checkMessages();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    broker.Disconnect();
}
BENCHMARK(BM_CheckMessagesTicks500Positions)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tick path alone, as the broker link takes a tick, against a walk over the list as
// it once was: 4000 ticks spread over 500 positions.
class WalkingBroker : public QuietBroker {
public:
    using QuietBroker::QuietBroker;
    void tickPrice(int tickerId, int field, double price, int) override {
        if (price == -1) return;
        std::lock_guard lock(positionsLock);
        // There is no exit at the first match: each tick visits all positions, and several with
        // the same tickerId are all updated.
        for (OpenPosition& p : positions) {
            if (p.tickerId != tickerId) continue;
            if (field == tws::BID) p.bid = price;
            if (field == tws::ASK) p.ask = price;
            if (field == tws::LAST) p.last = price;
            if (RevaluePosition(p, priceMethod)) p.revaluedSinceUpdate = true;
        }
    }
};

// Both brokers get the same account and the same ticks, so a difference between their figures
// comes from tickPrice() alone.
template <class Broker>
void TickPrice500Positions(benchmark::State& state) {
    Folder folder;
    BrokerSettings settings;
    settings.logFileName = folder.log().string();
    Broker broker(settings);
    AddAccount(broker.positions, kPositions, broker.orders, 0);
    broker.PositionsChanged();
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) {
            const int field = (k % 3 == 0) ? tws::BID : (k % 3 == 1) ? tws::ASK : tws::LAST;
            // 7 and 500 share no factor, so 500 ticks in a row reach each id once, in jumps (0, 7,
            // 14, and at k = 72 it wraps to 4) rather than in list order.
            broker.tickPrice((k * 7) % kPositions, field, 50 + (k % 97) * 0.01, 0);
        }
        // Makes the compiler treat the written prices as read, so it cannot drop the loop.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_TickPrice500Positions(benchmark::State& state) {
    TickPrice500Positions<QuietBroker>(state);
}
void BM_TickPrice500PositionsWalk(benchmark::State& state) {
    TickPrice500Positions<WalkingBroker>(state);
}
BENCHMARK(BM_TickPrice500Positions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickPrice500PositionsWalk)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
