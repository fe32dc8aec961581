#pragma once

// A TCP connection to this machine from a chosen loopback address, as the dashboard's attack
// tests and benchmarks open many from addresses of their own.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

// A non-blocking socket connected to 127.0.0.1:`port` from `from` (any address of
// 127.0.0.0/8); -1 when it could not connect within `patience` (a listener whose queue is full
// leaves a connect waiting for minutes).
inline int ConnectFrom(unsigned port, const std::string& from, std::chrono::milliseconds patience) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                     ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::poll(&p, 1, static_cast<int>(patience.count())) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (!connected) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace testing_support
