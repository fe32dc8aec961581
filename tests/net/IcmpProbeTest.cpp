/*
 * Exercises IcmpProbe from its set-up to real echoes, replacing its steps through hooks for
 * start-up, name lookup and opening the socket. The first tests use hooks that fail on purpose, so
 * no packet is sent, and check which steps ran and which error was left. The loopback tests need
 * an ICMP socket and skip where the system gives none. The last two run in a network namespace of
 * their own, where ping sockets can be opened and kernel settings changed. Results come back in
 * two ways: PingHost returns success and fills the reply, PingLastError tells the reason for a
 * failure.
 */
#include "net/IcmpProbe.h"

#include "NetTestSupport.h"
#include "net/EchoPacket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace net;
using namespace net::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// In network byte order, the form in which the resolver hook gives an address and the reply names
// its source.
const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);

std::uint16_t OurIdentifier() {
    // Keeps the low 16 bits, all that an ICMP identifier holds: process 70000 becomes 4464.
    return static_cast<std::uint16_t>(static_cast<unsigned>(::getpid()) & 0xffff);
}

// Other programs' ICMP messages reach a raw socket too, and only the first datagram counts:
// give a stray one a few more chances.
bool PingLoopback(IcmpProbe& probe, const std::string& hostName, PingReply& reply) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (probe.PingHost(hostName, reply)) return true;
        if (PingLastError() != kPingUnexpectedReply) return false;
    }
    return false;
}

// Hooks that count their calls and fail the way a test asks.
struct CountingHooks {
    std::atomic<int> startUps{0};
    std::atomic<int> lookups{0};
    std::atomic<int> opens{0};
    std::vector<std::string> names;
    int startUpResult = 0;
    int resolveResult = 0;
    int openError = EPERM;

    IcmpProbe::Hooks hooks() {
        IcmpProbe::Hooks hooks;
        hooks.startUp = [this] {
            ++startUps;
            return startUpResult;
        };
        hooks.resolve = [this](const std::string& hostName, std::uint32_t& address) {
            ++lookups;
            names.push_back(hostName);
            // The address is filled in even when the lookup is set to fail, so the probe has to go
            // by the result, not by the address.
            address = kLoopback;
            return resolveResult;
        };
        hooks.openSocket = [this](int& error) {
            ++opens;
            error = openError;
            // A default-constructed socket is not open; with error set, it stands for a failed
            // open.
            return IcmpSocket();
        };
        return hooks;
    }
};

} // namespace

TEST(IcmpProbeTest, FailedSetUpFailsEveryLaterCallAtOnce) {
    CountingHooks counting;
    counting.startUpResult = EIO;
    IcmpProbe probe(counting.hooks());
    for (const char* host : {"127.0.0.1", "localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        // Marker values: a failed ping must leave the caller's reply untouched, and a stray write
        // would show.
        PingReply reply{1234, 5678};
        EXPECT_FALSE(probe.PingHost(host, reply));
        EXPECT_EQ(PingLastError(), EIO);
        EXPECT_EQ(reply.sourceHost, 1234u);
        EXPECT_EQ(reply.roundTripMs, 5678);
    }
    // Asking for the set-up directly gives the remembered failure too, and does not run the hook a
    // second time.
    EXPECT_FALSE(probe.InitPingSupport());
    EXPECT_EQ(counting.startUps, 1);
    EXPECT_EQ(counting.lookups, 0);
    EXPECT_EQ(counting.opens, 0);
}

TEST(IcmpProbeTest, ThrowingSetUpIsAFailedSetUp) {
    IcmpProbe::Hooks hooks;
    int startUps = 0;
    // The return type is spelled out because a body that only throws would otherwise make the
    // lambda return void, which does not fit a hook that returns an int.
    hooks.startUp = [&]() -> int {
        ++startUps;
        throw std::runtime_error("no clock");
    };
    IcmpProbe probe(hooks);
    PingReply reply;
    EXPECT_FALSE(probe.PingHost("127.0.0.1", reply));
    // The exception must neither escape PingHost nor leave the set-up open to another try, so the
    // second call fails without raising startUps.
    EXPECT_FALSE(probe.PingHost("127.0.0.1", reply));
    EXPECT_EQ(startUps, 1);
}

TEST(IcmpProbeTest, FailuresBeforeAnyPacket) {
    // lookups and opens tell how far a call got: a failed lookup stops before the socket (1, 0), a
    // dotted address skips the lookup (0, 1). The NUL case gives its length, 9 + 1 + 1 = 11,
    // because a plain literal would end at the NUL and become the valid address 127.0.0.1.
    const struct Case {
        const char* name;
        std::string host;
        int resolveResult;
        int openError;
        int lookups;
        int opens;
        int lastError;
    } cases[] = {
        {"a name that does not resolve sends nothing", "nowhere.test", EAI_NONAME, 0, 1, 0,
         EAI_NONAME},
        {"dotted text is used as it is", "127.0.0.1", 0, EPERM, 0, 1, EPERM},
        {"a resolved name, no socket", "probe.test", 0, EACCES, 1, 1, EACCES},
        {"almost dotted text is a name", "127.0.0.1.", EAI_NONAME, 0, 1, 0, EAI_NONAME},
        {"text after a NUL is not ignored", std::string("127.0.0.1\0x", 11), EAI_NONAME, 0, 1, 0,
         EAI_NONAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingHooks counting;
        counting.resolveResult = c.resolveResult;
        counting.openError = c.openError;
        IcmpProbe probe(counting.hooks());
        PingReply reply;
        EXPECT_FALSE(probe.PingHost(c.host, reply));
        EXPECT_EQ(PingLastError(), c.lastError);
        EXPECT_EQ(counting.lookups, c.lookups);
        EXPECT_EQ(counting.opens, c.opens);
        // names is empty when nothing was looked up, and front() on an empty vector is undefined.
        if (c.lookups > 0) {
            EXPECT_EQ(counting.names.front(), c.host);
        }
        // Comes after the counts are checked, since another call may look up and open again; only
        // the set-up must stay at one.
        EXPECT_FALSE(probe.PingHost(c.host, reply));
        EXPECT_EQ(counting.startUps, 1) << "the set-up runs once";
    }
}

TEST(IcmpProbeLoopbackTest, EchoFromLoopback) {
    const std::string why = WhyNoIcmpSocket();
    if (!why.empty()) GTEST_SKIP() << why;

    const struct Case {
        const char* host;
        bool ownResolver; // else the program's, which may look up "localhost" only here
    } cases[] = {
        {"127.0.0.1", false},
        {"localhost", false},
        {"probe.test", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        IcmpProbe::Hooks hooks;
        std::vector<std::string> names;
        if (c.ownResolver) {
            hooks.resolve = [&names](const std::string& hostName, std::uint32_t& address) {
                names.push_back(hostName);
                address = kLoopback;
                return 0;
            };
        }
        IcmpProbe probe(hooks);
        // Starts from values that would fail the checks below, so a success that forgot to fill in
        // the reply is noticed.
        PingReply reply{0, -1};
        ASSERT_TRUE(PingLoopback(probe, c.host, reply)) << "last error " << PingLastError();
        EXPECT_EQ(PingLastError(), 0);
        EXPECT_EQ(reply.sourceHost, kLoopback);
        EXPECT_GE(reply.roundTripMs, 0);
        if (c.ownResolver) {
            EXPECT_EQ(names, std::vector<std::string>{c.host});
        }
    }
}

TEST(IcmpProbeLoopbackTest, NothingArrivesWithinTheWait) {
    const std::string why = WhyNoIcmpSocket();
    if (!why.empty()) GTEST_SKIP() << why;

    // A real socket that drops whatever it would receive: the echo goes out to loopback and
    // its reply is thrown away before we could read it.
    bool filtered = true;
    IcmpProbe::Hooks hooks;
    hooks.openSocket = [&filtered](int& error) {
        IcmpSocket socket = IcmpSocket::Open(error);
        // The filter goes on before the probe gets the socket, and so before the echo is sent; put
        // on later, it could miss a fast reply.
        if (socket.isOpen() && !DropEverything(socket.fd())) filtered = false;
        return socket;
    };
    IcmpProbe probe(hooks);
    PingReply reply{1234, 5678};
    const auto start = std::chrono::steady_clock::now();
    const bool answered = probe.PingHost("127.0.0.1", reply);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Has to come before the expectations: without the filter the loopback reply arrives and the
    // ping rightly succeeds.
    if (!filtered) GTEST_SKIP() << "this system refuses socket filters";
    EXPECT_FALSE(answered);
    EXPECT_EQ(PingLastError(), kPingTimedOut);
    // Only a lower bound, so a slow machine cannot fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(1900)) << "gave up before the wait was over";
    EXPECT_EQ(reply.sourceHost, 1234u);
    EXPECT_EQ(reply.roundTripMs, 5678);
}

// Takes a raw socket, because that is handed other programs' ICMP messages as well; a ping socket
// gets replies for its own identifier only.
TEST(IcmpProbeLoopbackTest, OnlyTheFirstDatagramCounts) {
    int openError = 0;
    if (!IcmpSocket::OpenRaw(openError).isOpen())
        GTEST_SKIP() << "no raw ICMP socket here (" << std::strerror(openError)
                     << "); it takes root or CAP_NET_RAW";

    const EchoRequest request = BuildEchoRequest(OurIdentifier(), 0);
    // The header of our own request as an unreachable message would quote it: 0x45 is version 4
    // with 20 bytes of header, and 64 is the full length, 20 + 44.
    Bytes quoted = {0x45, 0, 0, 64, 0, 0, 0, 0, 64, 1, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
    quoted.insert(quoted.end(), request.begin(), request.begin() + 8);
    Bytes unreachable = {3, 1, 0, 0, 0, 0, 0, 0};
    unreachable.insert(unreachable.end(), quoted.begin(), quoted.end());
    // One more than ours, wrapping from 65535 to 0, so it differs from our identifier in each
    // case.
    const std::uint16_t foreign = static_cast<std::uint16_t>(OurIdentifier() + 1);
    Bytes strayReply = {
        0, 0, 0, 0, static_cast<std::uint8_t>(foreign), static_cast<std::uint8_t>(foreign >> 8),
        0, 0};
    strayReply.insert(strayReply.end(), 36, 0x45);

    const struct Case {
        const char* name;
        Bytes first;
    } cases[] = {
        {"destination unreachable", unreachable},
        {"another process's echo reply", strayReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stray message is already waiting in the probe's socket when the echo goes out;
        // our own reply comes in behind it.
        std::string trouble;
        IcmpProbe::Hooks hooks;
        // Plants the stray message between opening the socket and handing it over. The probe can
        // send only after this returns, which fixes the order in which the two messages are
        // queued.
        hooks.openSocket = [&](int& error) {
            IcmpSocket socket = IcmpSocket::OpenRaw(error);
            if (!socket.isOpen()) {
                trouble = "raw socket: " + std::string(std::strerror(error));
            } else if (!SendIcmpToLoopback(c.first)) {
                trouble = "sending the stray message: " + std::string(std::strerror(errno));
            } else {
                // poll waits until the message is there without taking it out of the queue, so the
                // probe still reads it first.
                pollfd entry{socket.fd(), POLLIN, 0};
                if (::poll(&entry, 1, 10000) != 1) trouble = "the stray message never arrived";
            }
            return socket;
        };
        IcmpProbe probe(hooks);
        PingReply reply;
        const bool answered = probe.PingHost("127.0.0.1", reply);
        // Checked ahead of the probe's result, which proves nothing if the stray message was never
        // in place.
        ASSERT_EQ(trouble, "");
        EXPECT_FALSE(answered);
        EXPECT_EQ(PingLastError(), kPingUnexpectedReply);
    }
}

// A ping socket needs a group admitted by net.ipv4.ping_group_range; a namespace of our own
// admits every group without touching the host's setting.
TEST(IcmpProbePingSocketTest, EchoFromLoopback) {
    std::string why;
    // The function given here reports through its text: empty for success, else what went wrong.
    // No value at all means that the namespace could not be set up, with the reason in why.
    const auto failure = InFreshNetworkNamespace(
        []() -> std::string {
            int error = 0;
            const IcmpSocket socket = IcmpSocket::OpenPing(error);
            if (!socket.isOpen()) return std::string("OpenPing: ") + std::strerror(error);
            if (socket.withIpHeader()) return "a ping socket claims an IPv4 header";
            // The first ping socket in a fresh namespace finds the identifier free and gets the
            // one made from the process id.
            if (socket.identifier() != OurIdentifier())
                return "identifier " + std::to_string(socket.identifier()) + ", expected " +
                       std::to_string(OurIdentifier());

            IcmpProbe::Hooks hooks;
            hooks.openSocket = IcmpSocket::OpenPing;
            IcmpProbe probe(hooks);
            PingReply reply{0, -1};
            if (!probe.PingHost("127.0.0.1", reply))
                return "no echo, last error " + std::to_string(PingLastError());
            if (reply.sourceHost != kLoopback) return "reply from elsewhere";
            if (reply.roundTripMs < 0) return "negative round trip";

            // The socket above still holds our identifier: Linux gives the next ping socket
            // another port, and its echo is answered all the same.
            IcmpProbe again(hooks);
            // This works only if replies are matched against the identifier that the socket really
            // got, not against the process id.
            if (!again.PingHost("127.0.0.1", reply))
                return "no echo on a second port, last error " + std::to_string(PingLastError());
            return "";
        },
        why);
    if (!failure) GTEST_SKIP() << "no network namespace of our own here: " << why;
    EXPECT_EQ(*failure, "");
}

TEST(IcmpProbePingSocketTest, UnreachableAfterTheSendIsNotOurReply) {
    std::string why;
    const auto failure = InFreshNetworkNamespace(
        []() -> std::string {
            // Nothing answers echoes here. A watcher sees our request go out and answers it
            // with "host unreachable", quoting it as a router would.
            const int ignore = ::open("/proc/sys/net/ipv4/icmp_echo_ignore_all", O_WRONLY);
            // From here on the kernel of this namespace drops echo requests unanswered, so the
            // only message that can come back is the watcher's.
            if (ignore < 0 || ::write(ignore, "1\n", 2) != 2) return "icmp_echo_ignore_all";
            ::close(ignore);
            // Opened before the ping, so that the request cannot go by unseen. It is raw because
            // it must receive requests, which ping sockets do not.
            const int watcher = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            if (watcher < 0) return std::string("watcher: ") + std::strerror(errno);
            std::string watcherTrouble;
            // On a thread of its own, since PingHost blocks while it waits and the answer has to
            // come during that wait.
            std::thread watch([&] {
                pollfd entry{watcher, POLLIN, 0};
                std::uint8_t seen[1024];
                for (;;) {
                    if (::poll(&entry, 1, 10000) != 1) {
                        watcherTrouble = "the request never showed";
                        return;
                    }
                    const ssize_t got = ::recv(watcher, seen, sizeof seen, 0);
                    // Other ICMP messages are skipped. 28 bytes are a plain IPv4 header and the 8
                    // bytes of an ICMP header, so byte 20 is the type.
                    if (got >= 28 && seen[20] == kIcmpEchoRequest) break;
                }
                Bytes unreachable = {3, 1, 0, 0, 0, 0, 0, 0};
                // Quotes the request as it was received, with the identifier it really carried on
                // the wire.
                unreachable.insert(unreachable.end(), seen, seen + 28);
                if (!SendIcmpToLoopback(unreachable)) watcherTrouble = "sending unreachable";
            });

            IcmpProbe::Hooks hooks;
            hooks.openSocket = IcmpSocket::OpenPing;
            IcmpProbe probe(hooks);
            PingReply reply;
            const bool answered = probe.PingHost("127.0.0.1", reply);
            const int lastError = PingLastError();
            // The thread writes watcherTrouble and reads from watcher, so it has to end before the
            // text is looked at and the socket closed.
            watch.join();
            ::close(watcher);
            // The watcher's own trouble comes first, because without its message the ping would
            // fail for a different reason.
            if (!watcherTrouble.empty()) return watcherTrouble;
            if (answered) return "an echo was answered where nothing answers";
            if (lastError != kPingUnexpectedReply)
                return "last error " + std::to_string(lastError) + ", expected 59";
            return "";
        },
        why);
    if (!failure) GTEST_SKIP() << "no network namespace of our own here: " << why;
    EXPECT_EQ(*failure, "");
}
