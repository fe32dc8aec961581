#pragma once

#include "net/HostResolver.h"
#include "net/IcmpSocket.h"
#include "net/PingReply.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace net {

// Last-error codes of the probe besides the errno of a failing socket call.
inline constexpr int kPingTimedOut = 10060;     // no datagram within the wait (WSAETIMEDOUT)
inline constexpr int kPingUnexpectedReply = 59; // the datagram was not our echo reply
inline constexpr std::chrono::seconds kReplyWait{2};

// Why the calling thread's latest failed PingHost failed: kPingTimedOut,
// kPingUnexpectedReply, the errno of the socket call that failed, the resolver's code for a
// name that did not resolve, or the set-up's code after a failed set-up. 0 after a success.
int PingLastError();

// The ICMP echo probe: one echo request per call, at most kReplyWait for the answer, only
// the first datagram that arrives is looked at.
class IcmpProbe {
public:
    // Prepares what every probe needs; returns 0, or an error code. Runs once per probe.
    using StartUp = std::function<int()>;
    // How a probe gets its socket; on failure returns a socket that is not open, with error set.
    using SocketOpener = std::function<IcmpSocket(int& error)>;

    // Empty members take the program's own: ResolveHostName, IcmpSocket::Open and a check
    // that the steady clock works.
    struct Hooks {
        HostResolver resolve;
        SocketOpener openSocket;
        StartUp startUp;
    };

    IcmpProbe();
    explicit IcmpProbe(Hooks hooks);
    IcmpProbe(const IcmpProbe&) = delete;
    IcmpProbe& operator=(const IcmpProbe&) = delete;

    // Runs the set-up on first use only, and returns whether it succeeded. A failed set-up is
    // never retried.
    bool InitPingSupport();

    // Sends one echo request to hostName (dotted IPv4 text, else a name for the resolver,
    // looked up on every call) and waits up to kReplyWait. True when the first datagram
    // received is our echo reply; reply then tells its sender and the round trip. False
    // otherwise, with PingLastError() telling why; reply is left alone.
    bool PingHost(const std::string& hostName, PingReply& reply);

private:
    Hooks hooks_;
    std::once_flag once_;
    std::atomic<bool> usable_{false};
    std::atomic<int> startUpError_{0};
};

// The program's probe, shared by the whole process.
bool InitPingSupport();
bool PingHost(const std::string& hostName, PingReply& reply);

} // namespace net
