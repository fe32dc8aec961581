#pragma once

#include "rules/GuardActions.h"

// What the trailing-stop page holds at a tick.
struct TrailingStopPage {
    bool engaged = false;
    float distance = 0;
    int unit = 0; // GuardUnit
};

// The equity trailing stop: while engaged, a stop level that follows the equity upward at a
// distance and never moves down; the equity at or below it with positions open closes them.
class CTrailingStopGuard {
public:
    // One tick. Returns false when the guard was not evaluated at all (no link, no equity).
    bool Check(bool twsConnected, float equity, bool positionsOpen, const TrailingStopPage& page,
               GuardActions& actions);

    bool lastSeenEngaged = false;
    bool percentUnit = false;
    float trailingDistance = 0;
    float stopLevel = 0; // the ratchet: raised by Check, never lowered
};
