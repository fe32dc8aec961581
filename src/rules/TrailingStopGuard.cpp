#include "rules/TrailingStopGuard.h"

#include "rules/GuardNumbers.h"

float TrailingStopGuard::StopFor(float equity, float distance, int unit) {
    const double e = equity;
    const double d = distance;
    const double level = unit == UNIT_PERCENT ? e * (1 - d / 100) : e - d;
    return level < 0 ? 0.0f : static_cast<float>(level);
}

bool TrailingStopGuard::Check(bool twsConnected, float equity, bool positionsOpen,
                              GuardActions& actions) {
    if (!twsConnected || !(equity > 0)) return false;

    if (engaged && !lastSeenEngaged)
        actions.AddJournalEntry("Equity Trailing Stop", "Engaged", false);
    else if (!engaged && lastSeenEngaged)
        actions.AddJournalEntry("Equity Trailing Stop", "Disengaged", false);
    lastSeenEngaged = engaged;

    if (!engaged) return true;
    const float candidate = StopFor(equity, distance, unit);
    if (stopLevel < candidate) stopLevel = candidate;

    if (stopLevel >= equity && positionsOpen) {
        actions.AddJournalEntry("Trailing Stop Hit", "Equity Value: " + FormatLevel(equity), false);
        actions.AddJournalEntry("Trailing Stop Hit", "Closing All Positions", true);
        actions.CloseAllOpenPositions();
        actions.PauseAfterFiring();
    }
    return true;
}
