/*
 * Helpers for tests that need real ICMP sockets, a bounded wait or a network namespace they may
 * change freely. The namespace helper forks: the child prepares the namespace, runs the test body
 * there and sends its text back through a pipe, with one leading byte that tells a result from a
 * refusal. The parent reads the pipe to its end, reaps the child and turns that byte into a value
 * or an empty optional. The other helpers act on the calling process, and those that report
 * through errno save it across the cleanup.
 */
#include "NetTestSupport.h"

#include "net/EchoPacket.h"
#include "net/IcmpSocket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace net::testing {

namespace {

// A pipe may take only part of the text, so this goes on from the bytes already written. An
// interrupted call is repeated; on false, part of the text may already have gone out.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Stops at end of file, which a pipe reaches only when no process holds its write end any more. A
// read error also ends it, with the text got so far.
std::string ReadAll(int fd) {
    std::string text;
    char block[512];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(block, static_cast<std::size_t>(got));
    }
}

// In the child: errno text of what failed, or empty when the namespace is ready.
std::string PrepareNamespace() {
    if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that IFF_UP is added to those already set instead of replacing
    // them.
    if (::ioctl(control, SIOCGIFFLAGS, &request) != 0 ||
        (request.ifr_flags |= IFF_UP, ::ioctl(control, SIOCSIFFLAGS, &request) != 0)) {
        // Built before the close, which could change errno.
        const std::string why = std::string("loopback up: ") + std::strerror(errno);
        ::close(control);
        return why;
    }
    ::close(control);
    // This setting belongs to the namespace: the host's stays as it is.
    const int range = ::open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY | O_CLOEXEC);
    if (range < 0) return std::string("ping_group_range: ") + std::strerror(errno);
    const bool written = WriteAll(range, "0 2147483647\n");
    const int error = errno;
    ::close(range);
    if (!written) return std::string("ping_group_range: ") + std::strerror(error);
    return {};
}

} // namespace

std::string WhyNoIcmpSocket() {
    int error = 0;
    const IcmpSocket socket = IcmpSocket::Open(error);
    if (socket.isOpen()) return {};
    return std::string("no ICMP socket can be opened here (") + std::strerror(error) +
           "): a raw one takes root or CAP_NET_RAW, a ping one a group in "
           "net.ipv4.ping_group_range";
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // One last look: the condition may have come true during the final sleep, and a slow
        // machine should not turn that into a failure.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool SendIcmpToLoopback(std::vector<std::uint8_t> message) {
    // The checksum sits in bytes 2 and 3, so a shorter message has no room for it.
    if (message.size() < 4) return false;
    // The sum is taken with its own field at zero, then stored high byte first: 0x12AB becomes
    // 0x12, 0xAB.
    message[2] = message[3] = 0;
    const std::uint16_t checksum = InternetChecksum(message);
    message[2] = static_cast<std::uint8_t>(checksum >> 8);
    message[3] = static_cast<std::uint8_t>(checksum);
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t sent = ::sendto(fd, message.data(), message.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int error = errno;
    ::close(fd);
    errno = error;
    return sent == static_cast<ssize_t>(message.size());
}

bool DropEverything(int fd) {
    // A filter's return value is how many bytes of a packet to keep; this single instruction
    // returns 0, so each packet is dropped.
    sock_filter code[] = {{BPF_RET | BPF_K, 0, 0, 0}};
    const sock_fprog program{1, code};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) return false;
    // Whatever slipped in before the filter stays behind it too.
    std::uint8_t scrap[1];
    // One byte of room is enough, since a datagram read in part is discarded whole. On an open
    // datagram socket the loop ends when nothing is left and MSG_DONTWAIT makes the call fail.
    while (::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) >= 0 || errno == EINTR) {}
    return true;
}

std::optional<std::string> InFreshNetworkNamespace(const std::function<std::string()>& body,
                                                   std::string& why) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Text still in stdio buffers would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        ::close(channel[0]);
        ::close(channel[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(channel[0]);
        const std::string unavailable = PrepareNamespace();
        // First byte: 'n' when no namespace could be made, 'y' when body ran.
        const std::string answer = unavailable.empty() ? "y" + body() : "n" + unavailable;
        ::_exit(WriteAll(channel[1], answer) ? 0 : 1);
    }
    ::close(channel[1]);
    // Read before waiting: an answer larger than the pipe's buffer would block the child in write
    // while the parent waited for its exit.
    const std::string answer = ReadAll(channel[0]);
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // Even an empty result arrives as "y", so no bytes at all means the child died early. That
    // comes back as a value, not as an empty optional, so a crash in body is not mistaken for a
    // missing namespace.
    if (answer.empty()) {
        why = "the child process ended without an answer";
        return std::string("child ended without an answer, wait status " + std::to_string(status));
    }
    if (answer[0] == 'n') {
        why = answer.substr(1);
        return std::nullopt;
    }
    return answer.substr(1);
}

} // namespace net::testing
