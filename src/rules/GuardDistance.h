#pragma once

#include <ctime>
#include <optional>

namespace rules {

// How close the equity (or the clock) has come to a guard's level, for the colour it is
// shown in: the share of the guard's own span that is left.
enum class Nearness {
    Far,   // more than half of the span left
    Near,  // a fifth to a half
    AtHand // less than a fifth, or reached
};

// One engaged guard as the window shows it under the equity.
struct GuardDistance {
    enum Kind { Stop, Target, DailyLoss, CloseAfter, WeeklyLoss, Floor } kind = Stop;
    // The equity guards: their level, and how far the equity is from it in money (positive
    // while the level has not been reached) and in percent of the equity. No distance while
    // the equity is unknown.
    double level = 0;
    std::optional<double> distance;
    double percent = 0;
    // A lock holds: the loss limit or the profit target has closed the account until the
    // next reset, or the floor until it is disengaged.
    bool locked = false;
    // Close-all-after: the close time, and the seconds until it (0 once it has come: the
    // guard then acts until midnight).
    std::time_t closeTime = 0;
    long long secondsLeft = 0;
    Nearness nearness = Nearness::Far;
    // The share of the span used, from 0 to 1 (1 once the level is reached): the notices'
    // measure of nearness.
    double used = 0;
};

// The share of `span` used with `left` of it still to go, from 0 to 1.
double SpanUsed(double left, double span);

// The share of `span` that `left` still is, as a colour.
Nearness NearnessOf(double left, double span);

// An equity guard's line: its level, the money `left` before it is reached, in percent of the
// equity too, and its nearness within `span`; no distance while the equity is not known. A
// guard whose lock holds is at hand, its span all used.
GuardDistance EquityDistance(GuardDistance::Kind kind, double level, double left, double span,
                             double equity, bool locked = false);
// The money between a level and the equity it was set from: the configured amount, or the
// percent taken back out of the level (a stop of high × (1 - d) lies high × d below the high).
double SpanBelow(double level, double distance, int unit);
double SpanAbove(double level, double distance, int unit);
// Seconds from `now` to the next moment whose local time of day is `closeTime`'s, or 0 when
// today's has passed.
long long SecondsToTimeOfDay(std::time_t now, std::time_t closeTime);

} // namespace rules
