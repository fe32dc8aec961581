#include "rules/ProfitTargetGuard.h"

#include "rules/GuardNumbers.h"

float ProfitTargetGuard::TargetFor(float equity, float distance, int unit) {
    return unit == UNIT_PERCENT ? equity * (distance / 100 + 1) : equity + distance;
}

bool ProfitTargetGuard::Check(bool twsConnected, float equity, bool positionsOpen,
                              GuardActions& actions) {
    if (!twsConnected || !(equity > 0)) return false;

    if (engaged && !lastSeenEngaged) {
        actions.AddJournalEntry("Equity Profit Target", "Engaged", false);
        targetLevel = target;
        actions.AddJournalEntry("Equity Profit Target", FormatLevel(targetLevel), false);
    } else if (!engaged && lastSeenEngaged) {
        actions.AddJournalEntry("Equity Profit Target", "Disengaged", false);
    }
    lastSeenEngaged = engaged;

    if (engaged && equity >= targetLevel && positionsOpen) {
        actions.AddJournalEntry("Profit Target Hit", "Equity Value: " + FormatLevel(equity), false);
        actions.AddJournalEntry("Profit Target Hit", "Closing All Positions", true);
        actions.CloseAllOpenPositions();
        actions.PauseAfterFiring();
    }
    // What the page shows while engaged is what a new engagement would take.
    if (engaged) target = targetLevel;
    return true;
}
