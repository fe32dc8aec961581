/*
 * Accepts one client on a loopback socket, connects onward to the server port and copies bytes
 * both ways on a single thread, keeping a copy of the server's half. The constructor already binds
 * and listens, so port() is valid before start(). start() launches run(), which polls in short
 * slices and hands the recorded bytes to cutFrames() once the streams have ended. Results are left
 * in plain members without a lock, so finish() has to join the thread before they are read; only
 * the stop flag is atomic.
 */
#include "RecordingRelay.h"

#include "tws/ErrnoText.h"
#include "tws/Wire.h"

#include <cerrno>
#include <stdexcept>
#include <string_view>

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

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a write to a closed
// peer fail with an error instead of raising SIGPIPE, which would end the test process.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

RecordingRelay::RecordingRelay(unsigned short serverPort) : serverPort_(serverPort) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it was.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 1) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The text is built before close(), which may overwrite errno.
        const std::string why = "relay cannot listen on 127.0.0.1: " + tws::errnoText(errno);
        if (listen_ >= 0) ::close(listen_);
        throw std::runtime_error(why);
    }
    port_ = ntohs(addr.sin_port);
}

RecordingRelay::~RecordingRelay() {
    // Set before joining, so that run() leaves its loop at the next slice instead of using up its
    // whole bound.
    stop_ = true;
    finish();
    if (listen_ >= 0) ::close(listen_);
}

void RecordingRelay::start(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    thread_ = std::thread([this, deadline] { run(deadline); });
}

bool RecordingRelay::finish() {
    if (thread_.joinable()) thread_.join();
    // done_ is also set after a relay that ran out of time, so failure_ has to be empty as well.
    return done_ && failure_.empty();
}

void RecordingRelay::run(Clock::time_point deadline) {
    int client = -1;
    while (client < 0) {
        if (stop_ || Clock::now() >= deadline) {
            failure_ = "no client came to the relay";
            return;
        }
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) > 0)
            client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(serverPort_);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        failure_ = "relay cannot reach the server: " + tws::errnoText(errno);
        if (server >= 0) ::close(server);
        ::close(client);
        return;
    }

    // Each direction ends when its reader sees the end of the stream; the end is passed on
    // so that the other side sees it too.
    bool clientOpen = true;
    bool serverOpen = true;
    char buf[65536];
    while ((clientOpen || serverOpen) && failure_.empty()) {
        if (stop_ || Clock::now() >= deadline) {
            failure_ = "the relayed connection did not end in time";
            break;
        }
        // poll() ignores a negative descriptor. Without this, a stream that has ended would be
        // reported as readable again and again and the loop would spin.
        pollfd p[2] = {{clientOpen ? client : -1, POLLIN, 0},
                       {serverOpen ? server : -1, POLLIN, 0}};
        if (::poll(p, 2, kSliceMs) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const bool fromServer = k == 1;
            const int from = fromServer ? server : client;
            const int to = fromServer ? client : server;
            const ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                const std::string_view bytes(buf, static_cast<std::size_t>(n));
                // Recorded before it is passed on, so the record is complete even when the client
                // has already gone.
                if (fromServer) fromServer_.append(bytes);
                // A side that has gone away is not an error of the relay: the other side
                // sees the end of the stream when it is passed on below.
                (void)sendAll(to, bytes);
                continue;
            }
            (fromServer ? serverOpen : clientOpen) = false;
            ::shutdown(to, SHUT_WR);
        }
    }
    ::close(client);
    ::close(server);
    cutFrames();
    done_ = true;
}

void RecordingRelay::cutFrames() {
    std::size_t pos = 0;
    for (;;) {
        std::string_view payload;
        const tws::FrameStatus st = tws::nextFrame(fromServer_, pos, payload);
        if (st == tws::FrameStatus::Ready) {
            payloads_.emplace_back(payload);
            continue;
        }
        // A stream that ends exactly on a frame boundary matches neither case and leaves failure_
        // as it was.
        if (st == tws::FrameStatus::Bad)
            failure_ = "the server sent an impossible frame length at byte " + std::to_string(pos);
        else if (pos < fromServer_.size())
            failure_ = "the server's last " + std::to_string(fromServer_.size() - pos) +
                       " bytes are no whole frame";
        return;
    }
}

} // namespace interop
