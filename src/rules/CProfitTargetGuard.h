#pragma once

#include "rules/GuardActions.h"

// What the profit-target page holds at a tick.
struct ProfitTargetPage {
    bool engaged = false;
    float target = 0; // the level computed at the page's last edit
};

// The equity profit target: while engaged, the equity at or above the target level with
// positions open closes them. The level is taken from the page when engagement is seen.
class CProfitTargetGuard {
public:
    // One tick. Returns false when the guard was not evaluated at all (no link, no equity).
    bool Check(bool twsConnected, float equity, bool positionsOpen, const ProfitTargetPage& page,
               GuardActions& actions);

    bool lastSeenEngaged = false;
    float targetLevel = 0;
};
