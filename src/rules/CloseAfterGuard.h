#pragma once

#include "rules/Guard.h"

#include <ctime>

// Close-all-after: while engaged, from the close time of day until midnight, positions open
// are closed. A guard left engaged acts again every day. Its page shows and edits the close
// time and the engaged flag here.
class CloseAfterGuard : public Guard {
public:
    // One tick (its wall time counts). Returns false when the guard was not evaluated at all
    // (no link).
    bool Check(const GuardTick& tick, GuardActions& actions);

    // Set by the page: the close time (only its local time of day counts) and the Engage
    // button's flag.
    std::time_t closeTime = 0;
    bool engaged = false;
    // The engaged flag as the last evaluated tick saw it.
    bool lastSeenEngaged = false;
};

// Whether `now`'s local time of day is at or past `closeTime`'s.
bool IsAtOrAfterTimeOfDay(std::time_t now, std::time_t closeTime);
