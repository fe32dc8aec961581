// Fuzz target: bytes from TWS, as the client receives them. Each input is one connection:
// a handshake, then the input as the server's byte stream, then the server closes. The client
// must dispatch, drop or refuse every message without crashing, hanging or reading out of
// bounds, and report connectionClosed once.

#include "tws/EClientSocket.h"
#include "tws/Messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

class Quiet : public tws::EWrapper {
public:
    int closed = 0;
    void tickPrice(int, int, double, int) override {}
    void tickSize(int, int, tws::Decimal) override {}
    void tickOptionComputation(int, int, int, double, double, double, double, double, double,
                               double, double) override {}
    void orderStatus(int, const std::string&, tws::Decimal, tws::Decimal, double, long long, int,
                     double, int, const std::string&, double) override {}
    void openOrder(int, const tws::Contract&, const tws::Order&, const tws::OrderState&) override {}
    void winError(const std::string&, int) override {}
    void connectionClosed() override { ++closed; }
    void updateAccountValue(const std::string&, const std::string&, const std::string&,
                            const std::string&) override {}
    void updatePortfolio(const tws::Contract&, tws::Decimal, double, double, double, double, double,
                         const std::string&) override {}
    void updateAccountTime(const std::string&) override {}
    void nextValidId(int) override {}
    void contractDetails(int, const tws::ContractDetails&) override {}
    void bondContractDetails(int, const tws::ContractDetails&) override {}
    void execDetails(int, const tws::Contract&, const tws::Execution&) override {}
    void error(int, int, const std::string&) override {}
    void updateMktDepth(int, int, int, int, double, tws::Decimal) override {}
    void updateMktDepthL2(int, int, const std::string&, int, int, double, tws::Decimal) override {}
    void updateNewsBulletin(int, int, const std::string&, const std::string&) override {}
    void managedAccounts(const std::string&) override {}
    void receiveFA(int, const std::string&) override {}
    void historicalData(int, const std::string&, double, double, double, double, tws::Decimal, int,
                        double, int) override {}
    void scannerParameters(const std::string&) override {}
    void scannerData(int, int, const tws::ContractDetails&, const std::string&, const std::string&,
                     const std::string&, const std::string&) override {}
};

void sendAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
}

int listener(unsigned short& port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0)
        std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static unsigned short port = 0;
    static const int listenFd = listener(port);
    const std::string input(reinterpret_cast<const char*>(data), size);

    // The server's side: the handshake, the input as its byte stream, then the close.
    int serverFd = -1;
    std::thread server([&] {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        serverFd = ::accept(listenFd, nullptr, nullptr);
        char buf[256];
        if (::recv(serverFd, buf, sizeof buf, 0) <= 0) return; // the hello
        tws::in::ServerHello hello;
        hello.connectionTime = "20261216 15:00:00 UTC";
        const std::string reply = tws::encodeServerHello(hello);
        sendAll(serverFd, reply.data(), reply.size());
        if (::recv(serverFd, buf, sizeof buf, 0) <= 0) return; // START_API
        tws::in::NextValidId id;
        id.orderId = 1;
        const std::string next = tws::encode(id);
        sendAll(serverFd, next.data(), next.size());
        sendAll(serverFd, input.data(), input.size());
        ::shutdown(serverFd, SHUT_WR);
    });

    Quiet wrapper;
    tws::EClientSocket client(&wrapper);
    client.setConnectTimeout(std::chrono::milliseconds(5000));
    client.eConnect("127.0.0.1", port, 0);
    server.join();
    for (int k = 0; k < 100000 && wrapper.closed == 0; ++k) {
        if (client.socketFd() >= 0) {
            pollfd p{client.socketFd(), POLLIN, 0};
            ::poll(&p, 1, 100);
        }
        client.checkMessages();
    }
    client.checkMessages();
    if (wrapper.closed != 1) std::abort(); // the link must end once, and only once
    if (serverFd >= 0) ::close(serverFd);
    return 0;
}
