#include "net/IcmpSocket.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

// Enough for any backlog a socket gathers in the moment before its filter is set.
constexpr int kMaxDiscarded = 256;

std::uint16_t ProcessIdentifier() {
    return static_cast<std::uint16_t>(static_cast<unsigned>(::getpid()) & 0xffff);
}

// The port field's two bytes are the identifier's bytes on the wire, low byte first.
in_port_t PortSpelling(std::uint16_t identifier) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(identifier),
                                   static_cast<std::uint8_t>(identifier >> 8)};
    in_port_t port = 0;
    std::memcpy(&port, bytes, sizeof port);
    return port;
}

std::uint16_t IdentifierOf(in_port_t port) {
    std::uint8_t bytes[2] = {};
    std::memcpy(bytes, &port, sizeof bytes);
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

bool BindPort(int fd, in_port_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = port;
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

void DiscardPending(int fd) {
    std::uint8_t scrap[1];
    for (int i = 0; i < kMaxDiscarded; ++i) {
        if (::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) < 0 && errno != EINTR) break;
    }
}

} // namespace

IcmpSocket::IcmpSocket(int fd, bool withIpHeader, std::uint16_t identifier) noexcept
    : fd_(fd), withIpHeader_(withIpHeader), identifier_(identifier) {}

IcmpSocket::~IcmpSocket() {
    Close();
}

IcmpSocket::IcmpSocket(IcmpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), withIpHeader_(other.withIpHeader_),
      identifier_(other.identifier_) {}

IcmpSocket& IcmpSocket::operator=(IcmpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        withIpHeader_ = other.withIpHeader_;
        identifier_ = other.identifier_;
    }
    return *this;
}

void IcmpSocket::Close() noexcept {
    if (fd_ < 0) return;
    const int saved = errno;
    ::close(fd_);
    fd_ = -1;
    errno = saved;
}

IcmpSocket IcmpSocket::Open(int& error) {
    IcmpSocket raw = OpenRaw(error);
    if (raw.isOpen()) return raw;
    const int rawError = error;
    IcmpSocket ping = OpenPing(error);
    if (ping.isOpen()) return ping;
    error = rawError;
    return {};
}

IcmpSocket IcmpSocket::OpenRaw(int& error) {
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        error = errno;
        return {};
    }
    // A raw socket also receives every echo request this host takes in, our own among them
    // when we ping a local address; none of them can be the answer we wait for.
    icmp_filter filter{};
    filter.data = 1u << ICMP_ECHO;
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    // What came in before the filter was set predates our request: it answers nothing of ours.
    DiscardPending(fd);
    error = 0;
    return IcmpSocket(fd, true, ProcessIdentifier());
}

IcmpSocket IcmpSocket::OpenPing(int& error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        error = errno;
        return {};
    }
    IcmpSocket socket(fd, false, 0);
    // Without this the system drops an ICMP error about our echo instead of telling us.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    if (!BindPort(fd, PortSpelling(ProcessIdentifier())) && !BindPort(fd, 0)) {
        error = errno;
        return {};
    }
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        error = errno;
        return {};
    }
    socket.identifier_ = IdentifierOf(local.sin_port);
    error = 0;
    return socket;
}

} // namespace net
