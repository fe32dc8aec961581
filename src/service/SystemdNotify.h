#pragma once

#include <chrono>
#include <string>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace service {

// systemd's notify protocol, spoken directly: one datagram of "KEY=value" lines to the socket
// systemd names in NOTIFY_SOCKET (a path, or an abstract name written with a leading '@').
// Without NOTIFY_SOCKET it sends nothing and every call returns false.
class SystemdNotify {
public:
    // Sends nothing.
    SystemdNotify() = default;
    // From the values systemd puts in the environment: NOTIFY_SOCKET, WATCHDOG_USEC and
    // WATCHDOG_PID (the watchdog is ours only when that names `self`, or is not set). A value
    // that cannot be used leaves its part off and is said in `problem`.
    static SystemdNotify FromValues(const char* notifySocket, const char* watchdogUsec,
                                    const char* watchdogPid, pid_t self);
    static SystemdNotify FromEnvironment();
    ~SystemdNotify();
    SystemdNotify(SystemdNotify&& other) noexcept;
    SystemdNotify& operator=(SystemdNotify&& other) noexcept;
    SystemdNotify(const SystemdNotify&) = delete;
    SystemdNotify& operator=(const SystemdNotify&) = delete;

    bool Enabled() const { return length_ > 0; }
    // The socket's name as NOTIFY_SOCKET gave it; "" when disabled.
    const std::string& SocketName() const { return name_; }
    // systemd's watchdog time (0: no watchdog), and the pace of the pets: half of it.
    std::chrono::microseconds WatchdogTime() const { return watchdog_; }
    std::chrono::milliseconds PetInterval() const;
    // Why the environment was not taken whole ("" when it was).
    const std::string& Problem() const { return problem_; }

    // The service guards: READY=1 with its status.
    bool Ready(const std::string& status);
    // One line of what the service does; control characters become blanks.
    bool Status(const std::string& status);
    // WATCHDOG=1.
    bool Pet();
    // STOPPING=1 with its status.
    bool Stopping(const std::string& status);
    // Any message of "KEY=value" lines; false when it could not be sent.
    bool Send(const std::string& message);

private:
    std::string name_;
    sockaddr_un address_{};
    socklen_t length_ = 0;
    int fd_ = -1;
    std::chrono::microseconds watchdog_{0};
    std::string problem_;
};

// A status text as one line: every control character (a line end among them) a blank.
std::string OneLine(const std::string& text);

} // namespace service
