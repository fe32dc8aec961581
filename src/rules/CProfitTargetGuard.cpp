/*
 * Compares the equity with a profit target once per tick, journals engage and disengage changes,
 * and asks for all positions to be closed when the target is reached.
 */
#include "rules/CProfitTargetGuard.h"

#include "rules/GuardLevels.h"

bool CProfitTargetGuard::Check(bool twsConnected, float equity, bool positionsOpen,
                               const ProfitTargetPage& page, GuardActions& actions) {
    // Returning before lastSeenEngaged is updated defers a flag change made offline to the next
    // valued tick.
    if (!twsConnected || !(equity > 0)) return false;

    if (page.engaged && !lastSeenEngaged) {
        actions.AddJournalEntry("Equity Profit Target", "Engaged", false);
        // Taken only on this edge, so a later page.target has no effect while engaged.
        targetLevel = page.target;
        actions.AddJournalEntry("Equity Profit Target", FormatLevel(targetLevel), false);
    } else if (!page.engaged && lastSeenEngaged) {
        actions.AddJournalEntry("Equity Profit Target", "Disengaged", false);
    }
    lastSeenEngaged = page.engaged;

    if (page.engaged && equity >= targetLevel && positionsOpen) {
        actions.AddJournalEntry("Profit Target Hit", "Equity Value: " + FormatLevel(equity), false);
        actions.AddJournalEntry("Profit Target Hit", "Closing All Positions", true);
        actions.CloseAllOpenPositions();
        actions.PauseAfterFiring();
    }
    return true;
}
