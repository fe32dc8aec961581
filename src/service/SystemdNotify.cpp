/*
 * Sends the service's state to systemd as single datagrams. FromValues checks the environment's
 * values and opens the socket; after that Ready, Status, Pet and Stopping each build a message and
 * hand it to Send. An object without a usable socket has length_ 0, and Send then returns false,
 * so callers need not check first. The object owns its descriptor, which moves with it and is
 * closed once.
 */
#include "service/SystemdNotify.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace service {

namespace {

// A whole decimal number, or -1.
long long Number(const char* text) {
    // from_chars takes no leading blank or '+', and reports overflow as an error. The check of
    // `at` refuses trailing text, so "30s" gives -1 and not 30.
    if (text == nullptr || *text == '\0') return -1;
    long long value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    if (error != std::errc{} || at != end || value < 0) return -1;
    return value;
}

} // namespace

// A line end inside a status would start another "KEY=value" line: "a\nREADY=1" becomes "a
// READY=1". The cast keeps UTF-8 bytes, negative where char is signed, from counting as control
// characters.
std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return line;
}

SystemdNotify SystemdNotify::FromValues(const char* notifySocket, const char* watchdogUsec,
                                        const char* watchdogPid, pid_t self) {
    SystemdNotify notify;
    // Not being run by systemd is a normal case: disabled, with no problem set.
    if (notifySocket == nullptr || *notifySocket == '\0') return notify;
    const std::string name = notifySocket;
    if (name[0] != '/' && name[0] != '@') {
        notify.problem_ = "NOTIFY_SOCKET \"" + OneLine(name) +
                          "\" is neither a path nor an abstract name: not notifying systemd";
        return notify;
    }
    // The >= keeps one byte for a path's terminating zero, which address_ already holds because it
    // starts zeroed.
    if (name.size() >= sizeof notify.address_.sun_path) {
        notify.problem_ = "NOTIFY_SOCKET is too long for a socket name: not notifying systemd";
        return notify;
    }
    notify.address_.sun_family = AF_UNIX;
    std::memcpy(notify.address_.sun_path, name.data(), name.size());
    // An abstract name has no terminating zero: its length is the name's.
    if (name[0] == '@') notify.address_.sun_path[0] = '\0';
    // A path's length includes its terminating zero; for "@abc" the four bytes are the leading
    // zero and "abc". A longer length would make the extra zeros part of an abstract name.
    notify.length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                            (name[0] == '/' ? 1 : 0));
    notify.name_ = name;
    notify.fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (notify.fd_ < 0) {
        notify.problem_ =
            std::string("cannot open a socket to notify systemd: ") + std::strerror(errno);
        // Enabled() goes by length_, so it must be cleared when there is no socket.
        notify.length_ = 0;
        notify.name_.clear();
        return notify;
    }
    if (watchdogUsec != nullptr) {
        const long long usec = Number(watchdogUsec);
        // An unreadable pid becomes -1, which matches no process. For another process's pid the
        // watchdog stays 0 without a problem being set; notifying works either way.
        const long long pid = watchdogPid == nullptr ? self : Number(watchdogPid);
        if (usec <= 0)
            notify.problem_ =
                "WATCHDOG_USEC \"" + OneLine(watchdogUsec) + "\" is not a time: no watchdog pets";
        else if (pid == self)
            notify.watchdog_ = std::chrono::microseconds(usec);
    }
    return notify;
}

SystemdNotify SystemdNotify::FromEnvironment() {
    return FromValues(std::getenv("NOTIFY_SOCKET"), std::getenv("WATCHDOG_USEC"),
                      std::getenv("WATCHDOG_PID"), ::getpid());
}

SystemdNotify::~SystemdNotify() {
    if (fd_ >= 0) ::close(fd_);
}

// The default member values are in place first, so the assignment finds fd_ at -1 and closes
// nothing.
SystemdNotify::SystemdNotify(SystemdNotify&& other) noexcept {
    *this = std::move(other);
}

SystemdNotify& SystemdNotify::operator=(SystemdNotify&& other) noexcept {
    if (this == &other) return *this;
    if (fd_ >= 0) ::close(fd_);
    name_ = std::move(other.name_);
    address_ = other.address_;
    // The source is left disabled and without a descriptor, so its destructor cannot close the one
    // taken here.
    length_ = std::exchange(other.length_, 0);
    fd_ = std::exchange(other.fd_, -1);
    watchdog_ = other.watchdog_;
    problem_ = std::move(other.problem_);
    return *this;
}

std::chrono::milliseconds SystemdNotify::PetInterval() const {
    const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(watchdog_ / 2);
    // 30000000 microseconds give 15000 ms. A time under 2 ms halves to 0 ms, which would read as
    // no watchdog, so it becomes 1 ms.
    return half.count() > 0 ? half : std::chrono::milliseconds(watchdog_.count() > 0 ? 1 : 0);
}

bool SystemdNotify::Send(const std::string& message) {
    if (!Enabled()) return false;
    // Never waits: a systemd too busy to read loses a status line, not the guard's time.
    const ssize_t sent = ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&address_), length_);
    // True means that the whole datagram was handed over, not that systemd has acted on it.
    return sent == static_cast<ssize_t>(message.size());
}

bool SystemdNotify::Ready(const std::string& status) {
    // State and status travel in one datagram, so they arrive together or not at all.
    return Send("READY=1\nSTATUS=" + OneLine(status));
}

bool SystemdNotify::Status(const std::string& status) {
    return Send("STATUS=" + OneLine(status));
}

bool SystemdNotify::Pet() {
    return Send("WATCHDOG=1");
}

bool SystemdNotify::Stopping(const std::string& status) {
    return Send("STOPPING=1\nSTATUS=" + OneLine(status));
}

} // namespace service
