#pragma once

#include <cstdint>

namespace net {

// What a successful echo tells.
struct PingReply {
    std::uint32_t sourceHost = 0; // IPv4 address of the reply's sender, network byte order
    std::int32_t roundTripMs = 0; // from just before the send to just after the receive
};

} // namespace net
