#include "rules/ProfitTargetGuard.h"

#include "rules/GuardNumbers.h"

double ProfitTargetGuard::TargetFor(double equity, double distance, int unit) {
    return RoundToCent(unit == UNIT_PERCENT ? equity * (distance / 100 + 1) : equity + distance);
}

void ProfitTargetGuard::Engage(double level) {
    engaged = true;
    target = targetLevel = level;
}

bool ProfitTargetGuard::Check(const GuardTick& tick, GuardActions& actions) {
    if (!tick.connected || !(tick.equity > 0)) return false;

    if (engaged && !lastSeenEngaged) {
        actions.AddJournalEntry("Equity Profit Target", "Engaged", false);
        targetLevel = target;
        actions.AddJournalEntry("Equity Profit Target", FormatLevel(targetLevel), false);
    } else if (!engaged && lastSeenEngaged) {
        actions.AddJournalEntry("Equity Profit Target", "Disengaged", false);
    }
    lastSeenEngaged = engaged;

    if (engaged && tick.equity >= targetLevel && tick.positionsOpen)
        Fire(actions, tick, "Profit Target Hit", "Equity Value: " + FormatLevel(tick.equity),
             "Closing All Positions");
    else
        Rest();
    // What the page shows while engaged is what a new engagement would take.
    if (engaged) target = targetLevel;
    return true;
}
