#pragma once

#include "rules/BlackoutCalendar.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace rules {

// Fetches a calendar from a URL on a thread of its own, at once and then every `period`, so
// that no guard's check waits on the network. Each body that comes is kept in `cacheFile`
// (when given) and read as a calendar there; the guard takes what came at its next check.
class CalendarFetcher {
public:
    struct Limits {
        std::chrono::milliseconds period = std::chrono::hours(1);
        long connectSeconds = 10;
        long totalSeconds = 30;
        std::size_t largestBody = 1 << 20;
    };
    // What came since the last take: a new calendar, and the fetching's state ("" when the
    // last fetch worked, else why it failed).
    struct Taken {
        std::optional<CalendarRead> calendar;
        std::string failure;
        bool tried = false; // no fetch has ended yet
    };

    CalendarFetcher(std::string url, std::string cacheFile, Limits limits);
    // Stops the thread, ending a transfer under way.
    ~CalendarFetcher();
    CalendarFetcher(const CalendarFetcher&) = delete;
    CalendarFetcher& operator=(const CalendarFetcher&) = delete;

    const std::string& Url() const { return url_; }
    // Never waits on a transfer.
    Taken Take();
    // Fetches again now rather than at the end of the period.
    void FetchNow();
    // Fetches done, worked or not.
    int Attempts() const { return attempts_; }

    // `url` as it is fetched: one without its scheme is https.
    static std::string Whole(const std::string& url);
    // Why `url` cannot be fetched: it must be https (the scheme it has when it names none), or http
    // to loopback only (127.0.0.0/8,
    // [::1], localhost); nothing when it can.
    static std::optional<std::string> UrlRefusal(const std::string& url);
    // "https://calendar.example.com": what the journal says of a URL, whose path and query may
    // hold a private key.
    static std::string Origin(const std::string& url);

private:
    void Run();
    // The body, or why there is none.
    bool Fetch(std::string& body, std::string& failure);

    const std::string url_;
    const std::string cacheFile_;
    const Limits limits_;
    std::atomic<bool> stop_{false};
    std::atomic<int> attempts_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool fetchNow_ = false;
    std::optional<CalendarRead> calendar_;
    std::string failure_;
    std::thread thread_;
};

} // namespace rules
