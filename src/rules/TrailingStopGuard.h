#pragma once

#include "rules/EquityGuard.h"
#include "rules/GuardActions.h"

// The equity trailing stop: while engaged, a stop level that follows the equity upward at a
// distance and never moves down; the equity at or below it with positions open closes them.
class TrailingStopGuard : public EquityGuard {
public:
    // The stop a distance gives at this equity, never below 0. Worked out in double
    // precision; the page previews it and the check raises the stop to it.
    static float StopFor(float equity, float distance, int unit);

    // One tick. Returns false when the guard was not evaluated at all (no link, no equity).
    bool Check(bool twsConnected, float equity, bool positionsOpen, GuardActions& actions);

    float Level() const override { return stopLevel; }

    // The ratchet: 0 at start, raised by Check, never lowered. A new engagement starts from
    // the level kept from the earlier one.
    float stopLevel = 0;
};
