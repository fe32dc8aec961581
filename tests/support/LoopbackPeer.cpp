/*
 * Plays the server side of the TWS handshake over a loopback socket. The constructor binds and
 * listens, serve() starts a thread that accepts, reads the hello and replies according to the
 * chosen mode, and waitHandshake() joins that thread. The accepted socket, helloText_ and
 * startApi_ are plain members written by the thread, so a test reads them, or calls the send and
 * read methods, once waitHandshake() has returned.
 */
#include "LoopbackPeer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Puts the payload size in front as four bytes, high byte first: a 300-byte payload gets 00 00 01
// 2C.
std::string frame(const std::string& payload) {
    std::string out(4, '\0');
    const auto n = static_cast<std::uint32_t>(payload.size());
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    return out + payload;
}

// Turns each '|' into a NUL terminator, so that literals with empty fields stay readable: "9|1|7|"
// becomes three terminated fields.
std::string nul(const char* display) {
    std::string s(display);
    for (char& ch : s)
        if (ch == '|') ch = '\0';
    return s;
}

} // namespace

LoopbackPeer::LoopbackPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname below reads back which, in network byte
    // order.
    addr.sin_port = 0;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 4) != 0)
        throw std::runtime_error("loopback listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

LoopbackPeer::~LoopbackPeer() {
    if (thread_.joinable()) {
        ::shutdown(listen_, SHUT_RDWR);
        // Shutting the listener down wakes a thread still polling for a client. The join must come
        // before the closes because the thread uses both descriptors.
        thread_.join();
    }
    if (peer_ >= 0) ::close(peer_);
    if (listen_ >= 0) ::close(listen_);
}

bool LoopbackPeer::readExact(char* buf, std::size_t n, std::chrono::milliseconds bound) {
    // One deadline covers the whole read, so a client that trickles its bytes can't extend it.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::size_t got = 0;
    while (got < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{peer_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t r = ::recv(peer_, buf + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void LoopbackPeer::serve(Hello mode, int serverVersion, int nextValidId) {
    thread_ = std::thread([this, mode, serverVersion, nextValidId] {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return;
        peer_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer_ < 0) return;
        char api[4];
        char len[4];
        if (!readExact(api, 4, std::chrono::seconds(5)) ||
            !readExact(len, 4, std::chrono::seconds(5)))
            return;
        // Going through uint8_t first stops sign extension: a byte 0xFF must add 255, not a
        // negative value that also sets the higher bits.
        const std::uint32_t n = (std::uint32_t(std::uint8_t(len[0])) << 24) |
                                (std::uint32_t(std::uint8_t(len[1])) << 16) |
                                (std::uint32_t(std::uint8_t(len[2])) << 8) |
                                std::uint32_t(std::uint8_t(len[3]));
        helloText_.resize(n);
        if (n > 0 && !readExact(helloText_.data(), n, std::chrono::seconds(5))) return;
        if (mode == Hello::CloseAtHello) {
            ::close(peer_);
            peer_ = -1;
            handshakeDone_ = true;
            return;
        }
        if (mode == Hello::Silent) {
            handshakeDone_ = true;
            return;
        }
        // The explicit length of 1 is needed: built from "\0" alone, the string would be empty and
        // the terminator lost.
        sendPayload(std::to_string(serverVersion) + std::string("\0", 1) +
                    "20261216 14:35:00 Greenwich Mean Time" + std::string("\0", 1));
        // The script goes on with version 178 only; for another version the answer ends here and
        // the socket stays open.
        if (serverVersion != 178) {
            handshakeDone_ = true;
            return;
        }
        startApi_ = readPayload(std::chrono::seconds(5));
        sendPayload(nul("15|1|DU1234567|"));
        if (mode == Hello::Answer)
            sendPayload(nul(("9|1|" + std::to_string(nextValidId) + "|").c_str()));
        sendPayload(nul("4|2|-1|2104|Market data farm connection is OK:usfarm||"));
        handshakeDone_ = true;
    });
}

bool LoopbackPeer::waitHandshake(std::chrono::milliseconds bound) {
    if (!thread_.joinable()) return false;
    thread_.join();
    (void)bound;
    return handshakeDone_;
}

void LoopbackPeer::sendBytes(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the
        // test process.
        const ssize_t n = ::send(peer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void LoopbackPeer::sendPayload(const std::string& payload) {
    sendBytes(frame(payload));
}

std::string LoopbackPeer::readPayload(std::chrono::milliseconds bound) {
    char len[4];
    if (!readExact(len, 4, bound)) return {};
    const std::uint32_t n =
        (std::uint32_t(std::uint8_t(len[0])) << 24) | (std::uint32_t(std::uint8_t(len[1])) << 16) |
        (std::uint32_t(std::uint8_t(len[2])) << 8) | std::uint32_t(std::uint8_t(len[3]));
    std::string payload(n, '\0');
    // The bound starts afresh for the body, so the call can take up to twice as long.
    if (n > 0 && !readExact(payload.data(), n, bound)) return {};
    return payload;
}

void LoopbackPeer::closePeer() {
    if (peer_ >= 0) {
        ::close(peer_);
        peer_ = -1;
    }
}

} // namespace testing_support
