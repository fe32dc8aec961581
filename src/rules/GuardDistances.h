#pragma once

#include "rules/CloseAfterGuard.h"
#include "rules/DailyLossGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/TrailingStopGuard.h"

#include <ctime>
#include <optional>
#include <vector>

// How close the equity (or the clock) has come to a guard's level, for the colour it is
// shown in: the share of the guard's own span that is left.
enum class Nearness {
    Far,   // more than half of the span left
    Near,  // a fifth to a half
    AtHand // less than a fifth, or reached
};

// One engaged guard as the window shows it under the equity.
struct GuardDistance {
    enum Kind { Stop, Target, DailyLoss, CloseAfter } kind = Stop;
    // The equity guards: their level, and how far the equity is from it in money (positive
    // while the level has not been reached) and in percent of the equity. No distance while
    // the equity is unknown.
    double level = 0;
    std::optional<double> distance;
    double percent = 0;
    // The daily loss limit has closed the account until the next reset.
    bool locked = false;
    // Close-all-after: the close time, and the seconds until it (0 once it has come: the
    // guard then acts until midnight).
    std::time_t closeTime = 0;
    long long secondsLeft = 0;
    Nearness nearness = Nearness::Far;
};

// The engaged guards, in the order the window shows them: stop, target, daily loss limit,
// close-all-after. A daily loss limit whose day has no starting equity yet is left out.
std::vector<GuardDistance> GuardDistances(double equity, const TrailingStopGuard& stop,
                                          const ProfitTargetGuard& target,
                                          const DailyLossGuard& loss,
                                          const CloseAfterGuard& closeAfter, std::time_t now);

// The share of `span` that `left` still is, as a colour.
Nearness NearnessOf(double left, double span);
