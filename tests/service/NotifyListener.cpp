#include "tests/service/NotifyListener.h"

#include <algorithm>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace service_test {

NotifyListener::NotifyListener(const std::string& path) : path_(path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

NotifyListener::~NotifyListener() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
}

std::optional<std::string> NotifyListener::Next(std::chrono::milliseconds bound) {
    if (fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    heard_.emplace_back(buffer, static_cast<std::size_t>(n));
    return heard_.back();
}

bool NotifyListener::WaitFor(const std::string& part, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const std::optional<std::string> message = Next(left);
        if (message && message->find(part) != std::string::npos) return true;
    }
}

void NotifyListener::Drain() {
    while (Next(std::chrono::milliseconds(0))) {}
}

bool NotifyListener::WatchdogExpires(std::chrono::milliseconds time,
                                     std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    auto lastPet = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
        const std::optional<std::string> message = Next(std::chrono::milliseconds(20));
        const auto now = std::chrono::steady_clock::now();
        if (message && *message == "WATCHDOG=1") lastPet = now;
        if (now - lastPet >= time) return true;
    }
    return false;
}

int NotifyListener::Count(const std::string& message) const {
    return static_cast<int>(std::count(heard_.begin(), heard_.end(), message));
}

} // namespace service_test
