// Fuzz target: bytes from TWS, as the client receives them. Each input is one connection:
// a handshake, then the input as the server's byte stream, then the server closes. The client
// must dispatch, drop or refuse every message without crashing, hanging or reading out of
// bounds, and report connectionClosed once.

#include "tws/EClientSocket.h"
#include "tws/Messages.h"
#include "tws/NullWrapper.h"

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

class Quiet : public tws::NullWrapper {
public:
    int closed = 0;
    void connectionClosed() override { ++closed; }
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
