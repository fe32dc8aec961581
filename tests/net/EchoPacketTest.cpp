/*
 * Checks the checksum, the layout of an echo request and the test that picks our own echo reply
 * out of received bytes. Icmp and Ip build messages by hand, Ip wrapping what Icmp returns, and
 * Cut shortens them. The reply cases feed these to IsOurEchoReply, both with an IPv4 header in
 * front and without one. Two sweeps then try each truncated length and each possible first byte,
 * as the header length is read from the datagram itself.
 */
#include "net/EchoPacket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace net;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The two bytes differ, so a check that mixes up their order fails.
constexpr std::uint16_t kOurs = 0x1234;

// An ICMP message: type, code, zero checksum, identifier (low byte first), sequence 1, then
// body.
Bytes Icmp(std::uint8_t type, std::uint8_t code, std::uint16_t identifier, const Bytes& body = {}) {
    // The checksum stays zero even in the replies that must be accepted, so a check that insisted
    // on a correct checksum would fail these tests.
    Bytes message = {type,
                     code,
                     0,
                     0,
                     static_cast<std::uint8_t>(identifier),
                     static_cast<std::uint8_t>(identifier >> 8),
                     0,
                     1};
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

// An IPv4 header of headerBytes (20 to 60) from 127.0.0.1 to itself, protocol ICMP, its
// option area filled with optionByte, followed by payload.
Bytes Ip(const Bytes& payload, std::size_t headerBytes = 20, std::uint8_t optionByte = 1) {
    Bytes header(headerBytes, optionByte);
    const Bytes fixed = {static_cast<std::uint8_t>(0x40 | (headerBytes / 4)),
                         0,
                         0,
                         static_cast<std::uint8_t>(headerBytes + payload.size()),
                         0,
                         0,
                         0,
                         0,
                         64,
                         1,
                         0,
                         0,
                         127,
                         0,
                         0,
                         1,
                         127,
                         0,
                         0,
                         1};
    // Overwrites the first 20 bytes only; from byte 20 on optionByte stays.
    std::copy(fixed.begin(), fixed.end(), header.begin());
    header.insert(header.end(), payload.begin(), payload.end());
    return header;
}

// A size beyond the end would pad with zeros instead of cutting, so callers pass at most the
// length they have.
Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

} // namespace

TEST(InternetChecksumTest, KnownSums) {
    // The sum is of 16-bit words, high byte first, with carries added back in and the result
    // inverted. Folding once is not enough for ffff + ffff + 0001 = 1ffff: ffff + 1 is 10000,
    // which folds to 0001 and inverts to fffe. The long run is 22 words of ffff, 15ffea, which
    // folds to ffff and inverts to 0.
    const struct Case {
        const char* name;
        Bytes bytes;
        std::uint16_t checksum;
    } cases[] = {
        // The worked example of RFC 1071: the sum is 0xddf2.
        {"rfc1071", {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},
        {"odd length pads a zero low byte", {0x01}, 0xfeff},
        {"carry folds back in", {0xff, 0xff, 0x00, 0x01}, 0xfffe},
        {"folding carries again", {0xff, 0xff, 0xff, 0xff, 0x00, 0x01}, 0xfffe},
        {"carry of a long run", Bytes(44, 0xff), 0x0000},
        {"empty", {}, 0xffff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InternetChecksum(c.bytes), c.checksum);
    }
}

TEST(EchoRequestTest, Layout) {
    const EchoRequest request = BuildEchoRequest(0x1234, 0x0a0b0c0d);
    // The checksum is stored high byte first, the identifier and the tick low byte first. The
    // other words add up to 0x4a878, which folds to 0xa87c and inverts to 0x5783.
    Bytes expected = {8, 0, 0x57, 0x83, 0x34, 0x12, 0, 0, 0x0d, 0x0c, 0x0b, 0x0a};
    expected.insert(expected.end(), 32, 0x45);
    EXPECT_EQ(Bytes(request.begin(), request.end()), expected);
}

TEST(EchoRequestTest, ChecksumVerifiesForAnyIdentifierAndTick) {
    for (const std::uint16_t identifier : {0x0000, 0x0001, 0x8000, 0xffff, 0xbeef}) {
        for (const std::uint32_t tick : {0u, 1u, 0xffffffffu, 0x80000000u, 123456789u}) {
            SCOPED_TRACE(std::to_string(identifier) + " " + std::to_string(tick));
            // Summing a message with its checksum in place gives 0xffff, which inverts to 0: for
            // the request above, 0xa87c + 0x5783.
            EXPECT_EQ(InternetChecksum(BuildEchoRequest(identifier, tick)), 0);
        }
    }
}

TEST(EchoReplyCheckTest, Datagrams) {
    // What a destination-unreachable message carries: the IPv4 header and first 8 bytes of
    // our own request, identifier included.
    const EchoRequest request = BuildEchoRequest(kOurs, 7);
    const Bytes quoted = Ip(Bytes(request.begin(), request.begin() + 8));
    // Options whose first bytes read like an echo reply of ours, in front of an unreachable.
    const Bytes decoyOptions = {0, 0, 0, 0, 0x34, 0x12, 0, 0};

    // withIpHeader says whether the bytes start with an IPv4 header or, as from a ping socket,
    // with the ICMP message itself. Either way at least 8 bytes of ICMP are needed: 28 in all
    // behind a plain header, 32 behind one with 4 bytes of options.
    const struct Case {
        const char* name;
        Bytes datagram;
        bool withIpHeader;
        bool ours;
    } cases[] = {
        {"echo reply", Ip(Icmp(0, 0, kOurs, Bytes(36, 0x45))), true, true},
        {"echo reply, header and 8 bytes exactly", Ip(Icmp(0, 0, kOurs)), true, true},
        {"reply code, sequence and data do not matter", Ip(Icmp(0, 9, kOurs, {1, 2, 3})), true,
         true},
        {"destination unreachable", Ip(Icmp(3, 1, 0, quoted)), true, false},
        {"time exceeded", Ip(Icmp(11, 0, 0, quoted)), true, false},
        {"our own echo request", Ip(Icmp(8, 0, kOurs, Bytes(36, 0x45))), true, false},
        {"another process's identifier", Ip(Icmp(0, 0, 0x4321, Bytes(36, 0x45))), true, false},
        {"our identifier with its bytes swapped", Ip(Icmp(0, 0, 0x3412)), true, false},
        {"one byte short of header plus 8", Cut(Ip(Icmp(0, 0, kOurs)), 27), true, false},
        {"only the IPv4 header", Cut(Ip(Icmp(0, 0, kOurs)), 20), true, false},
        {"empty", {}, true, false},
        {"IPv4 options: 4 bytes", Ip(Icmp(0, 0, kOurs, Bytes(36, 0x45)), 24), true, true},
        {"IPv4 options: the longest header", Ip(Icmp(0, 0, kOurs), 60, 0), true, true},
        {"IPv4 options: one byte short of header plus 8", Cut(Ip(Icmp(0, 0, kOurs), 24), 31), true,
         false},
        {"IPv4 options hide an unreachable behind a decoy",
         [&] {
             // The header is 28 bytes long, so the ICMP message starts at byte 28. A check that
             // looked at byte 20 regardless would read the decoy as type 0 with identifier 0x1234
             // and accept it.
             Bytes datagram = Ip(Icmp(3, 1, 0, quoted), 28);
             std::copy(decoyOptions.begin(), decoyOptions.end(), datagram.begin() + 20);
             return datagram;
         }(),
         true, false},
        {"header length longer than the datagram", Cut(Ip(Icmp(0, 0, kOurs), 60), 40), true, false},
        {"header length under 20 bytes",
         [] {
             Bytes datagram = Ip(Icmp(0, 0, kOurs));
             // Still version 4 but with a header length of 0, which would place the ICMP message
             // at byte 0.
             datagram[0] = 0x40;
             return datagram;
         }(),
         true, false},
        {"ping socket: echo reply", Icmp(0, 0, kOurs, Bytes(36, 0x45)), false, true},
        {"ping socket: 8 bytes exactly", Icmp(0, 0, kOurs), false, true},
        {"ping socket: 7 bytes", Cut(Icmp(0, 0, kOurs), 7), false, false},
        {"ping socket: empty", {}, false, false},
        {"ping socket: another identifier", Icmp(0, 0, 0x4321), false, false},
        {"ping socket: unreachable", Icmp(3, 1, 0, quoted), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A heap block of the datagram's exact size, so the sanitizer sees any read past it.
        const Bytes exact(c.datagram.begin(), c.datagram.end());
        EXPECT_EQ(IsOurEchoReply(exact, c.withIpHeader, kOurs), c.ours);
    }
}

TEST(EchoReplyCheckTest, EveryTruncationOfAReplyWithOptions) {
    for (const std::size_t headerBytes : {20u, 24u, 60u}) {
        const Bytes whole = Ip(Icmp(0, 0, kOurs, Bytes(36, 0x45)), headerBytes);
        for (std::size_t size = 0; size <= whole.size(); ++size) {
            SCOPED_TRACE(std::to_string(headerBytes) + " " + std::to_string(size));
            const Bytes cut = Cut(whole, size);
            // The answer flips once per header length: with 24 bytes of header the whole datagram
            // is 68 bytes, and sizes from 32 up are accepted.
            EXPECT_EQ(IsOurEchoReply(cut, true, kOurs), size >= headerBytes + 8);
        }
    }
}

TEST(EchoReplyCheckTest, AnyFirstByteOfARawDatagramIsSafe) {
    // The header length comes from the datagram; whatever it claims, nothing outside is read.
    Bytes datagram = Ip(Icmp(0, 0, kOurs));
    // An int counter, since a std::uint8_t would wrap from 255 to 0 and never end the loop.
    for (int first = 0; first < 256; ++first) {
        datagram[0] = static_cast<std::uint8_t>(first);
        const std::size_t headerBytes = static_cast<std::size_t>(first & 0x0f) * 4;
        SCOPED_TRACE(first);
        // Only the low four bits decide. 5 means 20 bytes and fits the 28-byte datagram exactly, 0
        // to 4 are too short for a header, and 6 or more leave fewer than 8 bytes for the message.
        // The version bits are not looked at, so 0x05 is accepted as well as 0x45.
        EXPECT_EQ(IsOurEchoReply(datagram, true, kOurs), headerBytes == 20);
    }
}
