/*
 * Moves a stop level up behind the equity and closes the open positions once the equity falls to
 * it. Check does the work at each tick: it journals a change of engagement, raises the stop, then
 * compares it with the equity.
 */
#include "rules/TrailingStopGuard.h"

#include "rules/GuardNumbers.h"

namespace rules {

double TrailingStopGuard::StopFor(double equity, double distance, int unit) {
    const double e = equity;
    const double d = distance;
    const double level = unit == UNIT_PERCENT ? e * (1 - d / 100) : e - d;
    // A distance larger than the equity gives 0: 500 less 1000 would be -500.
    return level < 0 ? 0.0 : RoundToCent(level);
}

void TrailingStopGuard::Engage(double level) {
    engaged = true;
    stopLevel = level;
}

bool TrailingStopGuard::Check(const GuardTick& tick, GuardActions& actions) {
    // Written as a negation so that a NaN equity is turned away too.
    if (!tick.connected || !(tick.equity > 0)) return false;

    if (engaged && !lastSeenEngaged)
        actions.AddJournalEntry("Equity Trailing Stop", "Engaged", false);
    else if (!engaged && lastSeenEngaged)
        actions.AddJournalEntry("Equity Trailing Stop", "Disengaged", false);
    lastSeenEngaged = engaged;

    if (!engaged) {
        Rest();
        return true;
    }
    const double candidate = StopFor(tick.equity, distance, unit);
    // With a distance of 1000, equity 101000 sets the stop to 100000. At 100500 the candidate is
    // only 99500, so the stop holds, and equity of 100000 hits it.
    if (stopLevel < candidate) stopLevel = candidate;

    if (stopLevel >= tick.equity && tick.positionsOpen)
        Fire(actions, tick, "Trailing Stop Hit", "Equity Value: " + FormatLevel(tick.equity),
             "Closing All Positions");
    else
        Rest();
    return true;
}

std::optional<GuardDistance> TrailingStopGuard::Distance(double equity, std::time_t) const {
    if (!engaged) return std::nullopt;
    const double level = Level();
    return EquityDistance(GuardDistance::Stop, level, equity - level,
                          SpanBelow(level, distance, unit), equity);
}

const EquityGuard::SavedNames& TrailingStopGuard::Names() const {
    static const SavedNames names{
        "distance", "stop", "trailing stop", "trailing stop distance", "trailing stop level",
        "stop"};
    return names;
}

} // namespace rules
