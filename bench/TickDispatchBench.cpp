// checkMessages dispatching price ticks to a broker link that holds 500 positions, from
// bytes already received: the socket's buffer holds a whole batch before the clock runs.

#include "BenchSupport.h"
#include "broker/CInteractiveBrokersBase.h"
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

using namespace bench_support;

namespace {

constexpr int kPositions = 500;
constexpr int kBatch = 4000; // ticks per measured call; fits the socket's receive buffer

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
        p.tickerId = k;
        broker.positions.push_back(p);
    }

    std::string batch;
    for (int k = 0; k < kBatch; ++k) {
        tws::in::TickPrice tick;
        tick.tickerId = k % kPositions;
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

} // namespace

BENCHMARK_MAIN();
