/*
 * Journals engaging and disengaging once the link is up, needing no equity.
 */
#include "rules/OrderCapGuard.h"

namespace rules {

bool OrderCapGuard::Check(const GuardTick& tick, GuardActions& actions) {
    if (!tick.connected) return false;
    JournalEngagementChange(actions);
    return true;
}

} // namespace rules
