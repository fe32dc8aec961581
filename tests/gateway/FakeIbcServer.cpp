/*
 * Plays a line-based command server on a loopback socket, with one worker thread that takes
 * callers one after another. The test's thread scripts answers and reads what arrived, while the
 * worker looks up and records under the same mutex. The stop flag and the count of ended
 * conversations are atomics, read without it.
 */
#include "tests/gateway/FakeIbcServer.h"

#include <cctype>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gateway_test {

namespace {

std::string Upper(std::string text) {
    // The cast matters: toupper is undefined for a negative char.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void Write(int fd, const std::string& text) {
    // MSG_NOSIGNAL turns a write to a departed caller into an error, dropped here, instead of a
    // SIGPIPE that would end the test program.
    [[maybe_unused]] const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

} // namespace

FakeIbcServer::FakeIbcServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port was left at 0, so the system picks a free one. On failure no thread starts and
    // Port() stays 0.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0)
        return;
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, so the worker finds the listener ready.
    thread_ = std::thread([this] { Serve(); });
}

FakeIbcServer::~FakeIbcServer() {
    stop_ = true;
    // Joined before the listener is closed, so the worker never polls a closed descriptor.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

void FakeIbcServer::Answer(const std::string& command, std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    answers_[Upper(command)] = std::move(lines);
}

std::vector<std::string> FakeIbcServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void FakeIbcServer::Serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The short wait lets the loop notice stop_ within about 20 ms.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Converse(fd);
        ::close(fd);
    }
}

void FakeIbcServer::Converse(int fd) {
    std::string partial;
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ++ended_;
            return;
        }
        partial.append(buffer, static_cast<std::size_t>(n));
        // TCP keeps no line borders: "STOP\r\nEX" yields STOP now and leaves "EX" in partial for
        // the next read.
        for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
            std::string line = partial.substr(0, end);
            partial.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> answer{"OK"};
            bool known = false;
            {
                std::lock_guard lock(mutex_);
                // Recorded before ended_ rises, so a test that has seen Ended() go up finds EXIT
                // in Received().
                received_.push_back(line);
                const std::string command = Upper(line);
                known = command == "STOP" || command == "RESTART" || command == "RECONNECTDATA" ||
                        command == "RECONNECTACCOUNT" || command == "EXIT";
                if (const auto it = answers_.find(command); it != answers_.end())
                    answer = it->second;
            }
            if (Upper(line) == "EXIT") {
                ++ended_;
                return;
            }
            // An unknown command gets this error even if the test set an answer for it.
            if (!known) answer = {"ERROR Unrecognised command: " + line};
            for (const std::string& l : answer)
                Write(fd, l + "\r\n");
        }
    }
}

} // namespace gateway_test
