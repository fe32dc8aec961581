#pragma once

#include "rules/GuardActions.h"

#include <ctime>
#include <string>

// What the close-all-after page holds at a tick.
struct CloseAfterPage {
    bool engaged = false;
    std::time_t closeTime = 0; // only its local time of day counts
};

// Close-all-after: while engaged, from the close time of day until midnight, positions open
// are closed. A guard left engaged acts again every day.
class CCloseAfterGuard {
public:
    // One tick at `now`. Returns false when the guard was not evaluated at all (no link).
    bool Check(bool twsConnected, std::time_t now, bool positionsOpen, const CloseAfterPage& page,
               GuardActions& actions);

    bool lastSeenEngaged = false;
    std::time_t closeTime = 0;
};

// A local time with a strftime pattern ("%I:%M:%S %p"), "" when it cannot be converted.
std::string FormatLocalTime(std::time_t t, const char* pattern);
// Whether `now`'s local time of day is at or past `closeTime`'s.
bool IsAtOrAfterTimeOfDay(std::time_t now, std::time_t closeTime);
