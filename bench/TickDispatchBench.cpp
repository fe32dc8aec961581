// checkMessages dispatching price ticks to a broker link that holds 500 positions, from
// bytes already received: the socket's buffer holds a whole batch before the clock runs.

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

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr int kPositions = 500;
constexpr int kBatch = 4000; // ticks per measured call; fits the socket's receive buffer

class QuietBroker : public CInteractiveBrokersBase {
public:
    using CInteractiveBrokersBase::CInteractiveBrokersBase;
    using CInteractiveBrokersBase::error;
    void error(const std::string&) override {}
    void StartTimers() override {}
    void StopTimers() override {}
};

void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(n);
    }
}

// A peer that answers the handshake and then only feeds bytes.
class Feeder {
public:
    Feeder() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 1) != 0)
            throw std::runtime_error("listen failed");
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            peer_ = ::accept(listen_, nullptr, nullptr);
            char buf[256];
            ::recv(peer_, buf, sizeof buf, 0); // the hello
            tws::in::ServerHello hello;
            hello.connectionTime = "20261216 15:00:00 UTC";
            SendAll(peer_, tws::encodeServerHello(hello));
            ::recv(peer_, buf, sizeof buf, 0); // START_API
            tws::in::NextValidId id;
            id.orderId = 1;
            SendAll(peer_, tws::encode(id));
        });
    }
    ~Feeder() {
        if (thread_.joinable()) thread_.join();
        if (peer_ >= 0) ::close(peer_);
        ::close(listen_);
    }
    unsigned short port() const { return port_; }
    void ready() { thread_.join(); }
    int peer() const { return peer_; }

private:
    int listen_ = -1;
    int peer_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
};

void BM_CheckMessagesTicks500Positions(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "tervalo-tick-bench";
    std::filesystem::create_directories(dir);
    Feeder feeder;
    BrokerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = feeder.port();
    settings.logFileName = (dir / "Tervalo.log").string();
    QuietBroker broker(settings);
    broker.Connect();
    feeder.ready();
    broker.client->checkMessages();
    if (!broker.twsConnected) {
        state.SkipWithError("no connection to the feeder");
        return;
    }
    for (int k = 0; k < kPositions; ++k) {
        OpenPosition p;
        p.contract.symbol = "S" + std::to_string(k);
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
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CheckMessagesTicks500Positions)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
