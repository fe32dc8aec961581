#pragma once

// What systemd's side of the notify protocol hears: a Unix datagram socket bound in a folder
// of the test's, whose path goes to the service as NOTIFY_SOCKET.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace service_test {

class NotifyListener {
public:
    explicit NotifyListener(const std::string& path);
    ~NotifyListener();
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    bool Bound() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    // The next message, waiting at most `bound`; none when nothing came.
    std::optional<std::string> Next(std::chrono::milliseconds bound);
    // Reads messages until one is `message` or contains `part`; false when none came within
    // `bound`. Every message read is kept in Heard().
    bool WaitFor(const std::string& part, std::chrono::milliseconds bound);
    // What came so far without waiting.
    void Drain();
    // As systemd's watchdog: whether a whole `time` went by without WATCHDOG=1, looked at
    // for at most `bound`.
    bool WatchdogExpires(std::chrono::milliseconds time, std::chrono::milliseconds bound);

    const std::vector<std::string>& Heard() const { return heard_; }
    int Count(const std::string& message) const;

private:
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> heard_;
};

} // namespace service_test
