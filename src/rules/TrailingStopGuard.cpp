/*
 * Trails the equity with a stop that only moves up while engaged, and closes the open positions
 * when the equity falls to it. Engage sets the first level, each usable tick raises it through
 * StopFor, and the same tick is then tested against it.
 */
#include "rules/TrailingStopGuard.h"

#include "rules/GuardNumbers.h"

#include <algorithm>

namespace rules {

// At an equity of 100000 a distance of 3 percent gives 97000 and an amount of 2500 gives 97500. A
// distance larger than the equity gives 0.
double TrailingStopGuard::StopFor(double equity, double distance, int unit) {
    const double e = equity;
    const double d = distance;
    const double level = unit == UNIT_PERCENT ? e * (1 - d / 100) : e - d;
    return level < 0 ? 0.0 : RoundToCent(level);
}

void TrailingStopGuard::Engage(double level) {
    engaged = true;
    stopLevel = level;
}

bool TrailingStopGuard::Check(const GuardTick& tick, GuardActions& actions) {
    // Written as a negation so that an equity that is not a number is turned away along with zero
    // and less.
    if (!tick.connected || !(tick.equity > 0)) return false;

    // Raised first, so that the engagement names the stop it acts at.
    if (engaged) stopLevel = std::max(stopLevel, StopFor(tick.equity, distance, unit));
    if (engaged && !lastSeenEngaged)
        actions.AddJournalEntry("Equity Trailing Stop", EngagementText(actions), false);
    else if (!engaged && lastSeenEngaged)
        actions.AddJournalEntry("Equity Trailing Stop", "Disengaged", false);
    lastSeenEngaged = engaged;

    if (!engaged) {
        Rest();
        return true;
    }

    if (stopLevel >= tick.equity && tick.positionsOpen)
        Fire(actions, tick, "Trailing Stop Hit", HitText(tick.equity, actions),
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
    // Built once and kept, so the returned reference stays valid. The texts are matched to the
    // fields by position.
    static const SavedNames names{
        "distance", "stop", "trailing stop", "trailing stop distance", "trailing stop level",
        "stop"};
    return names;
}

} // namespace rules
