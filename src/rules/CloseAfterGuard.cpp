#include "rules/CloseAfterGuard.h"

#include "journal/Clock.h"

bool IsAtOrAfterTimeOfDay(std::time_t now, std::time_t closeTime) {
    std::tm a{}, b{};
    if (localtime_r(&now, &a) == nullptr || localtime_r(&closeTime, &b) == nullptr) return false;
    const int nowSeconds = (a.tm_hour * 60 + a.tm_min) * 60 + a.tm_sec;
    const int closeSeconds = (b.tm_hour * 60 + b.tm_min) * 60 + b.tm_sec;
    return nowSeconds >= closeSeconds;
}

bool CloseAfterGuard::Check(const GuardTick& tick, GuardActions& actions) {
    if (!tick.connected) return false;

    if (engaged && !lastSeenEngaged)
        actions.AddJournalEntry(journal::FormatLocalTime(closeTime, "Close All After %I:%M:%S %p"),
                                "Engaged", false);
    else if (!engaged && lastSeenEngaged)
        actions.AddJournalEntry("Close All After", "Disengaged", false);
    lastSeenEngaged = engaged;

    if (engaged && tick.positionsOpen && IsAtOrAfterTimeOfDay(tick.wallTime, closeTime))
        Fire(actions, tick, "Closing All Positions After", std::nullopt,
             journal::FormatLocalTime(closeTime, "%I:%M:%S %p"));
    else
        Rest();
    return true;
}
