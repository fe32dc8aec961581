#pragma once

#include "rules/GuardDistance.h"

#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace rules {

// The warnings a guard gives as the equity (or the clock) uses up its span: at 50, 75 and
// 90 %, each once per engagement and period.
struct SpanWarnings {
    int said = 0;           // steps given: 0 none, 1 for 50 %, 2 for 75 %, 3 for 90 %
    std::time_t period = 0; // the period they were given in
    bool operator==(const SpanWarnings&) const = default;
};

// The percent `distance` has newly reached in `period` (50, 75 or 90), recorded in
// `warnings`; none when it was said already or no step is reached. A new period counts afresh.
// A guard at its level (all used, or locked) fires and says so itself: its step is recorded
// and not warned of.
std::optional<int> NextWarning(SpanWarnings& warnings, const GuardDistance& distance,
                               std::time_t period);

// "75 % used: equity 100500.00 USD, stop 99000.00 USD, 1500.00 USD (1.5 %) away", the amounts
// as `money` writes them, or for the close time "75 % used: close all at 15:55:00, 12 min left".
std::string WarningText(int percent, const GuardDistance& distance, double equity,
                        const std::function<std::string(double)>& money);

// Kept in the settings file as "2 1766000000": the steps said and their period.
std::string SpanWarningsText(const SpanWarnings& warnings);
std::optional<SpanWarnings> ReadSpanWarnings(const std::string& text);

} // namespace rules
