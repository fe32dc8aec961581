/*
 * Pulls a stop level up behind the equity on each evaluated tick while engaged, and asks for all
 * positions to be closed once the equity is at or below it.
 */
#include "rules/CTrailingStopGuard.h"

#include "rules/GuardLevels.h"

bool CTrailingStopGuard::Check(bool twsConnected, float equity, bool positionsOpen,
                               const TrailingStopPage& page, GuardActions& actions) {
    if (!twsConnected || !(equity > 0)) return false;

    if (page.engaged && !lastSeenEngaged)
        actions.AddJournalEntry("Equity Trailing Stop", "Engaged", false);
    else if (!page.engaged && lastSeenEngaged)
        actions.AddJournalEntry("Equity Trailing Stop", "Disengaged", false);
    lastSeenEngaged = page.engaged;
    percentUnit = page.unit == UNIT_PERCENT;
    trailingDistance = page.distance;

    if (!page.engaged) return true;
    const double e = equity;
    // An equity of 50000 gives 47500 at 5 percent and 49500 at a distance of 500.
    const double candidate =
        percentUnit ? e * (1 - static_cast<double>(trailingDistance) / 100) : e - trailingDistance;
    // With the stop at 47500, an equity of 49000 gives a candidate of 46550 and the stop stays.
    if (stopLevel < candidate) stopLevel = static_cast<float>(candidate);

    if (stopLevel >= equity && positionsOpen) {
        actions.AddJournalEntry("Trailing Stop Hit", "Equity Value: " + FormatLevel(equity), false);
        actions.AddJournalEntry("Trailing Stop Hit", "Closing All Positions", true);
        actions.CloseAllOpenPositions();
        actions.PauseAfterFiring();
    }
    return true;
}
