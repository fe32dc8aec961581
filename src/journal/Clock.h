#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace journal {

// Where the program reads the time of day. Code that stamps or schedules by the clock takes
// one, so tests can run at a time they choose instead of the wall clock's.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

// The wall clock.
class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::now();
    }

    // The one the program shares; it holds no state, so any thread may use it.
    static const SystemClock& instance() {
        static const SystemClock clock;
        return clock;
    }
};

// `when` in local time, formatted with a strftime pattern (at most 127 characters), or ""
// when it cannot be converted.
std::string FormatLocalTime(std::time_t when, const char* pattern);
std::string FormatLocalTime(std::chrono::system_clock::time_point when, const char* pattern);

} // namespace journal
