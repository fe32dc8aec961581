#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace net {

// Finds the IPv4 address of hostName and stores it, network byte order, in address. Returns 0,
// or an error code that the probe reports as its last error.
using HostResolver = std::function<int(const std::string& hostName, std::uint32_t& address)>;

// The program's resolver: getaddrinfo, IPv4 only, first address of the answer. On failure
// returns getaddrinfo's code (an EAI_ value, negative here), or errno for EAI_SYSTEM.
int ResolveHostName(const std::string& hostName, std::uint32_t& address);

} // namespace net
