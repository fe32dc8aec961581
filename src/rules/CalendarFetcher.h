#pragma once

#include "rules/BlackoutCalendar.h"

#include <chrono>
#include <functional>
#include <memory>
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
        // Runs on the fetcher's thread before each transfer; tests hold a transfer with it.
        std::function<void()> beforeTransfer;
    };
    // What came since the last take: a new calendar, and the fetching's state ("" when the
    // last fetch worked, else why it failed).
    struct Taken {
        std::optional<CalendarRead> calendar;
        std::string failure;
        bool tried = false; // no fetch has ended yet
    };

    CalendarFetcher(std::string url, std::string cacheFile, Limits limits);
    // Tells the thread to stop, ending a transfer under way, and never waits for it: a guard
    // that lets go of a calendar whose server hangs goes on at once. The thread ends by itself
    // (it is joined at the latest when the program ends).
    ~CalendarFetcher();
    CalendarFetcher(const CalendarFetcher&) = delete;
    CalendarFetcher& operator=(const CalendarFetcher&) = delete;

    const std::string& Url() const;
    // Never waits on a transfer.
    Taken Take();
    // Fetches again now rather than at the end of the period.
    void FetchNow();
    // Fetches done, worked or not.
    int Attempts() const;

    // `url` as it is fetched: one without its scheme is https.
    static std::string Whole(const std::string& url);
    // Why `url` cannot be fetched: it must be https (the scheme it has when it names none), or http
    // to loopback only (127.0.0.0/8,
    // [::1], localhost); nothing when it can.
    static std::optional<std::string> UrlRefusal(const std::string& url);
    // "https://calendar.example.com": what the journal says of a URL, whose path and query may
    // hold a private key.
    static std::string Origin(const std::string& url);

    // What the thread and its owner share; the thread keeps it as long as it runs.
    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace rules
