/*
 * Talks the TWS wire format over a plain blocking socket, so a test can send bytes of its own
 * making and see what comes back. Sending goes straight to the socket, while reading gathers bytes
 * in buf_ through fill() and cuts whole messages out of it; what is left over waits there for the
 * next read. A failed connect leaves fd_ at -1, and later sends and reads then give up at once.
 * Once set, eof_ stays set, yet frames already buffered can still be read.
 */
#include "RawClient.h"

#include "tws/Messages.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim_test {

RawClient::RawClient(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

void RawClient::sendBytes(std::string_view bytes) {
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL keeps a closed peer from killing the test process with SIGPIPE; the error
        // return ends the sending silently instead.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void RawClient::sendHello(std::string_view versionText) {
    // The length 4 is spelled out because the string would otherwise stop before the NUL that
    // belongs to the prefix.
    sendBytes(std::string("API\0", 4) + tws::framePayload(versionText));
}

void RawClient::sendFrame(std::string_view payload) {
    sendBytes(tws::framePayload(payload));
}

bool RawClient::fill(std::size_t want, std::chrono::steady_clock::time_point deadline) {
    while (buf_.size() < want && !eof_ && fd_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) continue;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            eof_ = true;
            break;
        }
        buf_.append(chunk, static_cast<std::size_t>(n));
    }
    return buf_.size() >= want;
}

std::optional<std::string> RawClient::readFrame(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (!fill(4, deadline)) return std::nullopt;
    std::size_t pos = 0;
    std::string_view payload;
    for (;;) {
        const tws::FrameStatus st = tws::nextFrame(buf_, pos, payload);
        if (st == tws::FrameStatus::Bad) return std::nullopt;
        if (st == tws::FrameStatus::Ready) break;
        // How much is missing is not known here, so one more byte is asked for; recv may bring
        // many more.
        if (!fill(buf_.size() + 1, deadline)) return std::nullopt;
    }
    // payload is a view into buf_, so it has to be copied before the erase.
    std::string out(payload);
    buf_.erase(0, pos);
    return out;
}

bool RawClient::waitClosed(std::chrono::milliseconds bound, int* framesBefore) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int frames = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (readFrame(left)) {
            ++frames;
            continue;
        }
        break;
    }
    if (framesBefore) *framesBefore = frames;
    // readFrame also returns nothing on a timeout or a bad frame; eof_ tells a closed or failed
    // connection apart from those.
    return eof_;
}

bool RawClient::handshake(int clientId, std::string_view options) {
    std::string text = "v178..178";
    if (!options.empty()) text += " " + std::string(options);
    sendHello(text);
    if (!readFrame()) return false;
    tws::out::StartApi start;
    start.clientId = clientId;
    sendBytes(tws::encode(start));
    for (int k = 0; k < 5; ++k)
        if (!readFrame()) return false;
    return true;
}

} // namespace sim_test
