/*
 * Journals changes of the close-all-after switch and closes open positions from the set local time
 * of day on. Check compares the page with the state kept from the last connected tick. It does not
 * remember having fired, so a later tick that still finds positions open acts again.
 */
#include "rules/CCloseAfterGuard.h"

std::string FormatLocalTime(std::time_t t, const char* pattern) {
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return {};
    char buf[128];
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

bool IsAtOrAfterTimeOfDay(std::time_t now, std::time_t closeTime) {
    std::tm a{}, b{};
    if (localtime_r(&now, &a) == nullptr || localtime_r(&closeTime, &b) == nullptr) return false;
    // Seconds since local midnight, without the date: 17:30:00 gives 63000, while 00:10:00 the
    // next day gives 600 and is before it again.
    const int nowSeconds = (a.tm_hour * 60 + a.tm_min) * 60 + a.tm_sec;
    const int closeSeconds = (b.tm_hour * 60 + b.tm_min) * 60 + b.tm_sec;
    return nowSeconds >= closeSeconds;
}

bool CCloseAfterGuard::Check(bool twsConnected, std::time_t now, bool positionsOpen,
                             const CloseAfterPage& page, GuardActions& actions) {
    // Nothing is remembered either, so a switch still changed when the link returns is journalled
    // then.
    if (!twsConnected) return false;

    if (page.engaged && !lastSeenEngaged)
        actions.AddJournalEntry(FormatLocalTime(page.closeTime, "Close All After %I:%M:%S %p"),
                                "Engaged", false);
    else if (!page.engaged && lastSeenEngaged)
        actions.AddJournalEntry("Close All After", "Disengaged", false);
    lastSeenEngaged = page.engaged;
    closeTime = page.closeTime;

    if (!page.engaged || !positionsOpen) return true;
    if (!IsAtOrAfterTimeOfDay(now, closeTime)) return true;
    actions.AddJournalEntry("Closing All Positions After",
                            FormatLocalTime(closeTime, "%I:%M:%S %p"), true);
    actions.CloseAllOpenPositions();
    actions.PauseAfterFiring();
    return true;
}
