/*
 * Builds the ICMP echo request and recognises its reply, working on byte buffers alone without
 * touching a socket. The identifier is written and read byte by byte, low byte first, so both
 * sides agree whatever the host's byte order.
 */
#include "net/EchoPacket.h"

namespace net {

namespace {

constexpr std::size_t kIcmpHeaderBytes = 8;
constexpr std::size_t kMinIpHeaderBytes = 20;
constexpr std::uint8_t kFill = 0x45;

std::uint16_t ReadLittleEndian16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

} // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>((bytes[i] << 8) | bytes[i + 1]);
    if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
    // Folds the carries back into the low 16 bits. One fold can carry again: 0x1ffff becomes
    // 0x10000, then 1.
    while ((sum >> 16) != 0)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

EchoRequest BuildEchoRequest(std::uint16_t identifier, std::uint32_t sendTick) {
    EchoRequest packet{};
    packet[0] = kIcmpEchoRequest;
    packet[1] = 0;
    packet[4] = static_cast<std::uint8_t>(identifier);
    packet[5] = static_cast<std::uint8_t>(identifier >> 8);
    for (std::size_t i = 0; i < 4; ++i)
        packet[8 + i] = static_cast<std::uint8_t>(sendTick >> (8 * i));
    for (std::size_t i = 12; i < packet.size(); ++i)
        packet[i] = kFill;
    // The checksum bytes 2 and 3 are still zero here, as the sum requires, and every other byte
    // must already be in place.
    const std::uint16_t checksum = InternetChecksum(packet);
    packet[2] = static_cast<std::uint8_t>(checksum >> 8);
    packet[3] = static_cast<std::uint8_t>(checksum);
    return packet;
}

bool IsOurEchoReply(std::span<const std::uint8_t> datagram, bool withIpHeader,
                    std::uint16_t identifier) {
    std::size_t headerBytes = 0;
    if (withIpHeader) {
        if (datagram.empty()) return false;
        // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
        headerBytes = static_cast<std::size_t>(datagram[0] & 0x0f) * 4;
        // Shorter than the fixed part: not an IPv4 header at all.
        if (headerBytes < kMinIpHeaderBytes) return false;
    }
    // After this test the type and both identifier bytes are known to lie inside the datagram.
    if (datagram.size() < headerBytes + kIcmpHeaderBytes) return false;
    if (datagram[headerBytes] != kIcmpEchoReply) return false;
    return ReadLittleEndian16(datagram, headerBytes + 4) == identifier;
}

} // namespace net
