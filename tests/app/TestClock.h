/*
 * Holds the time as whole seconds since the epoch, from 0 on, until Set() replaces it or Advance()
 * moves it; the count is atomic, so other threads may read now() meanwhile.
 */
#pragma once

// A clock that tests set.

#include "journal/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

class TestClock final : public journal::Clock {
public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::time_point(std::chrono::seconds(seconds_.load()));
    }
    void Set(std::time_t t) { seconds_ = static_cast<long long>(t); }
    void Advance(int s) { seconds_ += s; }

    // A local time of day on 16 December 2026.
    static std::time_t Local(int hour, int minute, int second) {
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 11;
        tm.tm_mday = 16;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        // A negative value lets mktime() find out whether summer time applies.
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }

private:
    std::atomic<long long> seconds_{0};
};
