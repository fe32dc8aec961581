/*
 * Sends one ICMP echo request and times the answer. PingHost makes sure the one-time set-up has
 * run, turns the host into an address, opens a fresh socket, sends, waits until the socket is
 * readable and judges the single datagram it reads. Its false returns go through Fail, which
 * stores the code in a per-thread variable for PingLastError. The free functions at the end
 * forward to one probe shared by the process.
 */
#include "net/IcmpProbe.h"

#include "net/EchoPacket.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace net {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kReceiveBufferBytes = 1024;

// One per thread, so probes running at the same time do not overwrite each other's code.
thread_local int lastError = 0;

bool Fail(int error) {
    lastError = error;
    return false;
}

int CheckSteadyClock() {
    timespec resolution{};
    return ::clock_getres(CLOCK_MONOTONIC, &resolution) == 0 ? 0 : errno;
}

// Milliseconds of the steady clock, cut to 32 bits like a system tick count.
std::uint32_t TickCount() {
    const auto since = SteadyClock::now().time_since_epoch();
    // The cut value wraps after about 49.7 days. That does not disturb the round trip, which is
    // timed separately; the tick only fills the request's data.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// 1 readable (revents set), 0 time-out, -1 failure with errno. A signal does not cut the wait
// short.
int WaitReadable(int fd, SteadyClock::time_point deadline, short& revents) {
    for (;;) {
        // Recomputed on each pass, so after a signal only the remaining time is waited. Rounding
        // up keeps poll from giving up early: 0.4 ms left waits 1 ms, not 0.
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        // poll takes a negative time-out as no limit at all, so a deadline already past must
        // become 0.
        if (left < 0) left = 0;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) revents = entry.revents;
        return ready;
    }
}

} // namespace

int PingLastError() {
    return lastError;
}

IcmpProbe::IcmpProbe() : IcmpProbe(Hooks{}) {}

IcmpProbe::IcmpProbe(Hooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.resolve) hooks_.resolve = ResolveHostName;
    if (!hooks_.openSocket) hooks_.openSocket = IcmpSocket::Open;
    if (!hooks_.startUp) hooks_.startUp = CheckSteadyClock;
}

bool IcmpProbe::InitPingSupport() {
    // Threads that arrive during the first run block here until it ends, so both results are set
    // before anyone reads them.
    std::call_once(once_, [this] {
        int error = 0;
        try {
            error = hooks_.startUp();
        } catch (...) {
            // An exception leaving call_once would keep the flag unset and the next call would run
            // the set-up again; as a code, the failure is final.
            error = EINVAL;
        }
        startUpError_ = error;
        usable_ = error == 0;
    });
    return usable_;
}

bool IcmpProbe::PingHost(const std::string& hostName, PingReply& reply) {
    if (!InitPingSupport()) return Fail(startUpError_);

    in_addr destination{};
    // inet_pton would stop at an embedded NUL and accept the part before it, so such a name goes
    // to the resolver instead.
    const bool dotted = hostName.find('\0') == std::string::npos &&
                        ::inet_pton(AF_INET, hostName.c_str(), &destination) == 1;
    if (!dotted) {
        std::uint32_t address = 0;
        const int error = hooks_.resolve(hostName, address);
        if (error != 0) return Fail(error);
        destination.s_addr = address;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = 0;
    to.sin_addr = destination;

    int openError = 0;
    const IcmpSocket socket = hooks_.openSocket(openError);
    if (!socket.isOpen()) return Fail(openError != 0 ? openError : EBADF);

    // The socket has to be open first: a ping socket learns its identifier only when it is bound.
    const EchoRequest request = BuildEchoRequest(socket.identifier(), TickCount());
    const auto start = SteadyClock::now();
    for (;;) {
        const ssize_t sent = ::sendto(socket.fd(), request.data(), request.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent >= 0) break;
        if (errno != EINTR) return Fail(errno);
    }

    short revents = 0;
    const int ready = WaitReadable(socket.fd(), SteadyClock::now() + kReplyWait, revents);
    if (ready < 0) return Fail(errno);
    if (ready == 0) return Fail(kPingTimedOut);
    // A ping socket reports an ICMP error about our echo (unreachable and the like) as a
    // socket error rather than as a datagram; it is still an answer that is not our reply.
    if (!socket.withIpHeader() && (revents & POLLERR) != 0) return Fail(kPingUnexpectedReply);

    std::array<std::uint8_t, kReceiveBufferBytes> buffer{};
    sockaddr_in from{};
    ssize_t received = -1;
    for (;;) {
        socklen_t fromSize = sizeof from;
        // poll's report is no promise, as the system may still discard the datagram. MSG_DONTWAIT
        // then gives an error instead of blocking past the deadline.
        received = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (received >= 0 || errno != EINTR) break;
    }
    const auto end = SteadyClock::now();
    if (received < 0) return Fail(errno);

    // A longer datagram is cut to 1024 bytes, which still covers the largest IPv4 header, 60
    // bytes, and the 8 ICMP bytes after it.
    const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(received));
    if (!IsOurEchoReply(datagram, socket.withIpHeader(), socket.identifier()))
        return Fail(kPingUnexpectedReply);

    reply.sourceHost = from.sin_addr.s_addr;
    // Whole milliseconds, cut rather than rounded: 0.9 ms is reported as 0.
    reply.roundTripMs = static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
    lastError = 0;
    return true;
}

namespace {

IcmpProbe& ProgramProbe() {
    // Built on first use, which the language makes safe between threads.
    static IcmpProbe probe;
    return probe;
}

} // namespace

bool InitPingSupport() {
    return ProgramProbe().InitPingSupport();
}

bool PingHost(const std::string& hostName, PingReply& reply) {
    return ProgramProbe().PingHost(hostName, reply);
}

} // namespace net
