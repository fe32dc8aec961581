/*
 * Runs a one-client server session on a worker thread and records the frames it receives. The
 * constructor opens the listening socket, start() launches run(), and run() accepts, checks the
 * hello, then cuts the byte stream into frames and passes each one to answer(). Waits are polls in
 * short slices, so the shared stop flag and the single deadline are tested between them. The
 * worker fills the hello, frames and failure text without a lock, so they may be read only after
 * finish() has joined it.
 */
#include "CaptureServer.h"

#include "tws/ErrnoText.h"
#include "tws/Messages.h"
#include "tws/Wire.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace interop {

namespace {

using Clock = std::chrono::steady_clock;

// Short slices, so that a stop request or the deadline is seen soon.
constexpr int kSliceMs = 100;

// Lets replies be written readably: "9|1|40|" becomes the seven bytes 9, NUL, 1, NUL, 4, 0, NUL. A
// field that itself contains '|' cannot be expressed this way.
std::string payloadOf(std::string_view display) {
    std::string out(display);
    for (char& ch : out)
        if (ch == '|') ch = '\0';
    return out;
}

} // namespace

CaptureServer::CaptureServer(std::string accounts, int nextValidId)
    : accounts_(std::move(accounts)), nextValidId_(nextValidId) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one. Since
    // listening starts here, a client may connect before start() is called and waits in the
    // backlog.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 1) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // errno is saved first because close() may change it. The socket is closed by hand since
        // the destructor does not run when a constructor throws.
        const int err = errno;
        if (listen_ >= 0) ::close(listen_);
        throw std::runtime_error(std::string("capture server cannot listen on 127.0.0.1: ") +
                                 tws::errnoText(err));
    }
    port_ = ntohs(addr.sin_port);
}

CaptureServer::~CaptureServer() {
    // The order matters: the flag makes the worker leave its loop, finish() joins it, and only
    // then are the descriptors it uses closed.
    stop_ = true;
    finish();
    if (peer_ >= 0) ::close(peer_);
    if (listen_ >= 0) ::close(listen_);
}

void CaptureServer::start(std::chrono::milliseconds bound) {
    // Fixed once, so the bound covers the whole session and not each wait separately.
    const auto deadline = Clock::now() + bound;
    thread_ = std::thread([this, deadline] { run(deadline); });
}

bool CaptureServer::finish() {
    // The join also makes the worker's plain, non-atomic fields visible to this thread. Without a
    // start() there is nothing to join and the result is false; a second call returns the same
    // result.
    if (thread_.joinable()) thread_.join();
    return done_ && failure_.empty();
}

// Fills buf with exactly n bytes, however the stream is split up. A close by the client is a
// failure here, whereas in the frame loop of run() it is the normal end.
bool CaptureServer::readExact(char* buf, std::size_t n, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < n) {
        if (stop_ || Clock::now() >= deadline) {
            failure_ = "no data from the client in time";
            return false;
        }
        pollfd p{peer_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) continue;
        const ssize_t r = ::recv(peer_, buf + got, n - got, 0);
        if (r == 0) {
            failure_ = "the client closed during the hello";
            return false;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            failure_ = std::string("recv: ") + tws::errnoText(errno);
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void CaptureServer::sendBytes(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process. send() may take only part of the data, hence the
        // loop.
        const ssize_t n = ::send(peer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the client is gone; the read loop notices
        sent += static_cast<std::size_t>(n);
    }
}

void CaptureServer::sendPayload(std::string_view display) {
    sendBytes(tws::framePayload(payloadOf(display)));
}

void CaptureServer::answer(std::string_view payload) {
    // The message id is the first NUL-terminated field; without a NUL the whole payload is taken.
    // An id not matched below is recorded by run() but gets no reply.
    const std::string_view id = payload.substr(0, payload.find('\0'));
    const std::string next = "9|1|" + std::to_string(nextValidId_) + "|";
    if (id == "71") {
        // What TWS sends right after START_API.
        sendPayload("15|1|" + accounts_ + "|");
        sendPayload(next);
        sendPayload("4|2|-1|2104|Market data farm connection is OK:usfarm||");
        sendPayload("4|2|-1|2106|HMDS data farm connection is OK:ushmds||");
        sendPayload("4|2|-1|2158|Sec-def data farm connection is OK:secdefnj||");
    } else if (id == "8") {
        sendPayload(next);
    } else if (id == "5") {
        // No working orders: just the end marker. The client takes it as the sign that
        // everything it sent before has arrived.
        sendPayload("53|1|");
    }
}

void CaptureServer::run(Clock::time_point deadline) {
    while (peer_ < 0) {
        if (stop_ || Clock::now() >= deadline) {
            failure_ = "no client connected in time";
            return;
        }
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) continue;
        // A failed accept leaves peer_ negative, so the loop simply tries again until the
        // deadline.
        peer_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }

    char head[8];
    if (!readExact(head, sizeof head, deadline)) return;
    if (std::string_view(head, 4) != std::string_view("API\0", 4)) {
        failure_ = "the client did not start with \"API\\0\"";
        return;
    }
    // Read as unsigned, since a plain char of 0x80 or more could be sign-extended and spoil the
    // sum. The length is big-endian: 00 00 00 09 gives 9, the size of "v100..193".
    const auto* u = reinterpret_cast<const unsigned char*>(head + 4);
    const std::uint32_t n = (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) |
                            (std::uint32_t(u[2]) << 8) | std::uint32_t(u[3]);
    if (n == 0 || n > 1024) {
        failure_ = "impossible hello length " + std::to_string(n);
        return;
    }
    hello_.resize(n);
    if (!readExact(hello_.data(), n, deadline)) return;
    tws::ClientHello range;
    if (!tws::parseClientHelloText(hello_, range) || range.minVersion > tws::kServerVersion ||
        range.maxVersion < tws::kServerVersion) {
        // As TWS does with a range it cannot serve: close without a reply.
        failure_ = "the hello \"" + hello_ + "\" does not offer server version 178";
        ::close(peer_);
        // Marks the socket as closed so that the destructor does not close the same descriptor
        // again.
        peer_ = -1;
        return;
    }
    sendBytes(
        tws::encodeServerHello({tws::kServerVersion, "20261216 14:35:00 Greenwich Mean Time"}));

    std::string buf;
    // Marks how far buf has been consumed. One recv() may bring several frames or part of one, so
    // the remainder stays in buf until more bytes complete it.
    std::size_t pos = 0;
    for (;;) {
        if (stop_ || Clock::now() >= deadline) {
            failure_ = "the client did not close the connection in time";
            return;
        }
        pollfd p{peer_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) continue;
        char chunk[4096];
        const ssize_t r = ::recv(peer_, chunk, sizeof chunk, 0);
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            failure_ = std::string("recv: ") + tws::errnoText(errno);
            return;
        }
        buf.append(chunk, static_cast<std::size_t>(r));
        std::string_view payload;
        std::uint32_t bad = 0;
        for (;;) {
            const auto status = tws::nextFrame(buf, pos, payload, &bad);
            if (status == tws::FrameStatus::Incomplete) break;
            if (status == tws::FrameStatus::Bad) {
                failure_ = "impossible frame length " + std::to_string(bad);
                return;
            }
            // Copied because payload is a view into buf, which the next append may reallocate.
            frames_.emplace_back(payload);
            answer(frames_.back());
        }
    }
    if (pos != buf.size()) {
        failure_ = "the client closed in the middle of a frame";
        return;
    }
    // Reached only when the client closed on a frame boundary; every earlier return leaves it
    // false.
    done_ = true;
}

} // namespace interop
