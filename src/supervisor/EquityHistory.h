#pragma once

#include <array>
#include <ctime>

namespace supervisor {

// The equity of the last 100 samples in whole currency units, oldest first, and when each was
// taken; only the newest `equitySamples` of them are real (the rest are the zeros of a fresh
// start).
struct EquityHistory {
    static constexpr int kSamples = 100;
    std::array<int, kSamples> equityHistory{};
    std::array<std::time_t, kSamples> sampleTimes{};
    int equitySamples = 0;

    // One sample: truncated toward zero, out of range saturated, not a number as 0.
    void Add(double equity, std::time_t when);
};

} // namespace supervisor
