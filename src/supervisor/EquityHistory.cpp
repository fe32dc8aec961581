/*
 * Shifts equities and times in step, so one index names the same sample in both arrays.
 */
#include "supervisor/EquityHistory.h"

#include <algorithm>
#include <cmath>

namespace supervisor {

void EquityHistory::Add(double equity, std::time_t when) {
    std::rotate(equityHistory.begin(), equityHistory.begin() + 1, equityHistory.end());
    std::rotate(sampleTimes.begin(), sampleTimes.begin() + 1, sampleTimes.end());
    constexpr double kMax = 2147483647.0;
    // The clamp alone would pass NaN through, and casting NaN or an out-of-range double to int is
    // undefined.
    const double bounded = std::isnan(equity) ? 0.0 : std::clamp(equity, -kMax, kMax);
    equityHistory.back() = static_cast<int>(bounded);
    sampleTimes.back() = when;
    equitySamples = std::min(equitySamples + 1, kSamples);
}

} // namespace supervisor
