#pragma once

#include <cstdint>

namespace net {

// One ICMP socket for one echo, closed when it goes. Knows whether what it receives starts
// with the IPv4 header, and which identifier our echoes on it carry.
class IcmpSocket {
public:
    IcmpSocket() = default;
    // Takes over fd (closed with this object).
    IcmpSocket(int fd, bool withIpHeader, std::uint16_t identifier) noexcept;
    ~IcmpSocket();
    IcmpSocket(IcmpSocket&& other) noexcept;
    IcmpSocket& operator=(IcmpSocket&& other) noexcept;
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool withIpHeader() const { return withIpHeader_; }
    std::uint16_t identifier() const { return identifier_; }

    // The raw socket, or the ping socket where the raw one is refused. When neither opens,
    // the result is not open and error holds the raw socket's errno.
    static IcmpSocket Open(int& error);

    // Raw ICMP socket (root or CAP_NET_RAW). It hands over the IPv4 header with each
    // datagram, and every ICMP message this host receives; our identifier is the low 16
    // bits of the process id.
    static IcmpSocket OpenRaw(int& error);

    // Unprivileged ping socket, where net.ipv4.ping_group_range admits our group. The
    // system puts the socket's port into each echo's identifier field and hands over only
    // the replies to it, without the IPv4 header. We ask for the port that spells the low
    // 16 bits of the process id, and take whichever port we get.
    static IcmpSocket OpenPing(int& error);

private:
    void Close() noexcept;

    int fd_ = -1;
    bool withIpHeader_ = true;
    std::uint16_t identifier_ = 0;
};

} // namespace net
