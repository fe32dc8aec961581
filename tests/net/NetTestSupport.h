#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace net::testing {

// Empty when this process can open an ICMP socket of either kind, else why not.
std::string WhyNoIcmpSocket();

// Polls condition until it holds or limit passes; returns its last value.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

// Sends message (its checksum filled in here) from a raw socket of its own to 127.0.0.1.
// False with errno when that cannot be done.
bool SendIcmpToLoopback(std::vector<std::uint8_t> message);

// Makes fd drop everything it would receive, and empties it of what it already holds. False
// with errno when the system refuses.
bool DropEverything(int fd);

// Runs body in a child process inside a network namespace of its own, with its loopback up
// and ping sockets open to every group, and returns what body returned. Empty when such a
// namespace cannot be made here (it takes root), with why set.
std::optional<std::string> InFreshNetworkNamespace(const std::function<std::string()>& body,
                                                   std::string& why);

} // namespace net::testing
