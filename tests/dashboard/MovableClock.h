#pragma once

#include "journal/Clock.h"

#include <chrono>

namespace test {

// A clock the test sets and moves; it starts at 2026-12-17 14:00:00 UTC.
class MovableClock final : public journal::Clock {
public:
    const std::chrono::system_clock::time_point start =
        std::chrono::system_clock::from_time_t(1797516000);

    std::chrono::system_clock::time_point now() const override { return now_; }
    void Set(std::chrono::system_clock::time_point t) { now_ = t; }
    template <class D>
    void Advance(D d) {
        now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }

private:
    std::chrono::system_clock::time_point now_ = start;
};

} // namespace test
