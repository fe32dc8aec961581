#pragma once

#include "rules/Guard.h"
#include "rules/GuardDistance.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace rules {

// The engaged guards' lines, in the order given (the supervisor's). A guard with nothing to
// show (disengaged, or a loss limit whose period has no starting equity yet) is left out.
std::vector<GuardDistance> GuardDistances(double equity, const std::vector<const Guard*>& guards,
                                          std::time_t now);

// How a face writes the figures of a strip line: money ("77,500.00") and a percent
// ("1.3 %").
struct StripFormat {
    std::function<std::string(double)> money;
    std::function<std::string(double)> percent;
};

// One engaged guard's line under the equity: "Stop 77,500.00 — 1,000.00 (1.3 %) away",
// "Weekly loss limit hit: flat until the reset", "Close all at 15:55:00 — 1:05:00 left".
std::string StripLine(const GuardDistance& guard, const StripFormat& format);

// What the strip and the journal say while a new connection has not yet brought the whole
// account: no guard acts meanwhile.
inline constexpr const char* kWaitingForAccount = "Waiting for the account from TWS";

// "Equity partly delayed: AAPL and ES valued from delayed prices" for the symbols of the
// positions on delayed prices (the first three named, the rest counted); "" for none.
std::string PartlyDelayedText(const std::vector<std::string>& symbols);
// An engage question, with that said under it when the equity is partly delayed.
std::string WithDelayedNote(const std::string& question, const std::vector<std::string>& symbols);

} // namespace rules
