#pragma once

// What the benchmarks share, none of it Qt: a folder on a real disk, a full log history, an
// account of many positions and orders, the process's resident memory, a broker link that
// reports nothing, and a loopback peer that answers the TWS handshake and then feeds or
// swallows bytes.

#include "broker/CInteractiveBrokersBase.h"
#include "broker/OpenOrder.h"
#include "broker/OpenPosition.h"
#include "tws/Messages.h"
#include "tws/TwsTypes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench_support {

// The log file's limit, as the program sets it.
constexpr std::size_t kMaxLogLines = 100000;

// A new folder under $TERVALO_BENCH_DIR, or under the current one, removed again with the
// object: /tmp may live in memory, which would hide the disk.
class Folder {
public:
    Folder() {
        const char* chosen = std::getenv("TERVALO_BENCH_DIR");
        std::string pattern =
            (std::filesystem::path(chosen != nullptr ? chosen : ".") / "bench-XXXXXX");
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = std::filesystem::absolute(name.data());
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::filesystem::path log() const { return path_ / "Tervalo.log"; }

private:
    std::filesystem::path path_;
};

// A full history of kMaxLogLines lines like the program's own, 56 to 61 characters each.
inline std::string FullHistory() {
    std::string content;
    for (std::size_t i = 0; i < kMaxLogLines; ++i)
        content +=
            "12/30/08 10:00:00\t \tOrder " + std::to_string(i) + " filled: BOT 2 ESH9 @ 903.25\n";
    return content;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Position k of a large account: every third one short, every tenth a future, valued a little
// off its cost so that every number on its line is worth formatting.
inline broker::OpenPosition MakePosition(int k) {
    broker::OpenPosition p;
    p.contract.conId = 100000 + k;
    p.contract.symbol = std::string("S").append(std::to_string(k));
    p.contract.secType = k % 10 == 0 ? "FUT" : "STK";
    p.contract.currency = "USD";
    // Routed as its contract details would have it: a future is not smart-routed.
    p.contract.exchange = k % 10 == 0 ? "CME" : "SMART";
    p.contract.primaryExchange = k % 10 == 0 ? "" : "NASDAQ";
    p.position = k % 3 == 0 ? -100 : 100;
    p.averageCost = 50;
    p.marketPrice = 50 + (k % 97) * 0.01;
    p.marketValue = p.position * p.marketPrice;
    p.unrealizedPNL = p.marketValue - p.position * p.averageCost;
    p.accountName = "DU1234567";
    p.tickerId = k;
    return p;
}

// Pending order k: limit orders, every fifth a market order (no limit price).
inline broker::OpenOrder MakeOrder(int k) {
    broker::OpenOrder o;
    o.orderId = 1000 + k;
    o.contract.symbol = std::string("S").append(std::to_string(k));
    o.contract.secType = "STK";
    o.contract.currency = "USD";
    o.order.action = k % 2 == 0 ? "BUY" : "SELL";
    o.order.totalQuantity = 10 + k % 90;
    o.order.orderType = k % 5 == 0 ? "MKT" : "LMT";
    o.order.lmtPrice = k % 5 == 0 ? tws::UNSET_DOUBLE : 40 + (k % 200) * 0.05;
    o.order.account = "DU1234567";
    return o;
}

inline void AddAccount(std::list<broker::OpenPosition>& positions, int positionCount,
                       std::list<broker::OpenOrder>& orders, int orderCount) {
    for (int k = 0; k < positionCount; ++k)
        positions.push_back(MakePosition(k));
    for (int k = 0; k < orderCount; ++k)
        orders.push_back(MakeOrder(k));
}

// This process's resident memory in KiB (VmRSS), or -1 when /proc does not say.
inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

class QuietBroker : public broker::CInteractiveBrokersBase {
public:
    using broker::CInteractiveBrokersBase::CInteractiveBrokersBase;
    using broker::CInteractiveBrokersBase::error;
    void error(const std::string&) override {}
    void StartTimers() override {}
    void StopTimers() override {}
};

inline void SendAll(int fd, const std::string& bytes) {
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
        if (drainer_.joinable()) {
            ::shutdown(peer_, SHUT_RDWR);
            drainer_.join();
        }
        if (peer_ >= 0) ::close(peer_);
        ::close(listen_);
    }
    unsigned short port() const { return port_; }
    void ready() { thread_.join(); }
    int peer() const { return peer_; }
    // Reads and throws away whatever the client sends, as TWS would take it in.
    void drain() {
        drainer_ = std::thread([this] {
            char buf[65536];
            while (::recv(peer_, buf, sizeof buf, 0) > 0) {}
        });
    }

private:
    int listen_ = -1;
    int peer_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
    std::thread drainer_;
};

// A broker link's settings for talking to `feeder` and logging into `folder`.
inline broker::BrokerSettings FeederSettings(const Feeder& feeder, const Folder& folder) {
    broker::BrokerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = feeder.port();
    settings.logFileName = folder.log().string();
    return settings;
}

} // namespace bench_support
