#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace net {

// The echo request we send: an 8-byte ICMP header and 36 bytes of data.
inline constexpr std::size_t kEchoRequestBytes = 44;
inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;

using EchoRequest = std::array<std::uint8_t, kEchoRequestBytes>;

// Internet checksum (RFC 1071) of bytes, an odd last byte padded with zero. Stored high byte
// first in a packet's checksum field; over a packet whose checksum is right it gives 0.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);

// Type 8, code 0, checksum, identifier (low byte first), sequence 0, sendTick (low byte
// first), then 32 bytes of 0x45.
EchoRequest BuildEchoRequest(std::uint16_t identifier, std::uint32_t sendTick);

// True when datagram is an echo reply carrying identifier (read low byte first, as
// BuildEchoRequest writes it). A raw socket hands over the IPv4 header, options included,
// in front of the ICMP message; a ping socket hands over the ICMP message alone. The reply's
// code, sequence, checksum and data do not matter. Reads nothing outside datagram.
bool IsOurEchoReply(std::span<const std::uint8_t> datagram, bool withIpHeader,
                    std::uint16_t identifier);

} // namespace net
