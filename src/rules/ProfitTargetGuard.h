#pragma once

#include "rules/EquityGuard.h"
#include "rules/GuardActions.h"

// The equity profit target: while engaged, the equity at or above the target level with
// positions open closes them. The level is the target of the page's last edit, taken when
// the check first sees the guard engaged.
class ProfitTargetGuard : public EquityGuard {
public:
    // The target a distance gives at this equity: equity + amount, or equity × (1 + percent).
    static float TargetFor(float equity, float distance, int unit);

    // One tick. Returns false when the guard was not evaluated at all (no link, no equity).
    bool Check(bool twsConnected, float equity, bool positionsOpen, GuardActions& actions);

    float Level() const override { return targetLevel; }

    // The target the page worked out at the last edit of the distance or the unit; while
    // engaged, the level in use.
    float target = 0;
    // Taken from `target` when engagement is seen; unchanged until the next engagement.
    float targetLevel = 0;
};
