#pragma once

// What the benchmarks share: a broker link that reports nothing, and a loopback peer that
// answers the TWS handshake and then feeds or swallows bytes.

#include "broker/CInteractiveBrokersBase.h"
#include "tws/Messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench_support {

class QuietBroker : public CInteractiveBrokersBase {
public:
    using CInteractiveBrokersBase::CInteractiveBrokersBase;
    using CInteractiveBrokersBase::error;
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

} // namespace bench_support
