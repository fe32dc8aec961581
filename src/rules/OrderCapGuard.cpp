#include "rules/OrderCapGuard.h"

namespace rules {

bool OrderCapGuard::Check(const GuardTick& tick, GuardActions& actions) {
    if (!tick.connected) return false;
    if (engaged && !lastSeenEngaged)
        actions.AddJournalEntry(Name(), EngagementText(actions), false);
    else if (!engaged && lastSeenEngaged)
        actions.AddJournalEntry(Name(), "Disengaged", false);
    lastSeenEngaged = engaged;
    return true;
}

} // namespace rules
