/*
 * Looks a host name up through getaddrinfo and hands back the first usable IPv4 address as the
 * answer stores it, in network byte order. The caller's address is written only on success.
 */
#include "net/HostResolver.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {

int ResolveHostName(const std::string& hostName, std::uint32_t& address) {
    // getaddrinfo would read only up to an embedded NUL, another name than the one asked.
    if (hostName.find('\0') != std::string::npos) return EAI_NONAME;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    hints.ai_protocol = IPPROTO_ICMP;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        // For EAI_SYSTEM the cause is in errno, read here before freeaddrinfo can change it. If
        // errno is 0 the EAI_ code stands, so a failure never returns 0.
        const int error = result == EAI_SYSTEM && errno != 0 ? errno : result;
        if (found != nullptr) ::freeaddrinfo(found);
        return error;
    }
    // Stays in place when no entry holds an IPv4 address.
    int error = EAI_NONAME;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr ||
            entry->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in in{};
        std::memcpy(&in, entry->ai_addr, sizeof in);
        address = in.sin_addr.s_addr;
        error = 0;
        break;
    }
    ::freeaddrinfo(found);
    return error;
}

} // namespace net
