/*
 * Closes open positions once the local time of day reaches a set close time, and goes on doing so
 * until midnight. Check runs at each tick: it journals a change of engagement, then either fires
 * or rests. The close time is a full time_t on a fixed day, of which only the local time of day is
 * used. Save and Restore carry it between runs as seconds of the day, together with the engaged
 * flag.
 */
#include "rules/CloseAfterGuard.h"

#include "journal/Clock.h"

#include <cstdio>

namespace rules {

CloseAfterGuard::CloseAfterGuard() : closeTime(TimeOfDay(12, 55, 0)) {}

// The date is only a carrier: tm_mon stays 0, so the day is 1 January 2000. tm_isdst of -1 lets
// mktime work out whether daylight saving applies.
std::time_t CloseAfterGuard::TimeOfDay(int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = 2000 - 1900;
    tm.tm_mday = 1;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bool IsAtOrAfterTimeOfDay(std::time_t now, std::time_t closeTime) {
    std::tm a{}, b{};
    if (localtime_r(&now, &a) == nullptr || localtime_r(&closeTime, &b) == nullptr) return false;
    // Both times become seconds since midnight: 12:55:00 is 46500, so 13:00:00 (46800) passes and
    // 00:00:10 (10) does not. That drop at midnight is what ends the closing for the day.
    const int nowSeconds = (a.tm_hour * 60 + a.tm_min) * 60 + a.tm_sec;
    const int closeSeconds = (b.tm_hour * 60 + b.tm_min) * 60 + b.tm_sec;
    return nowSeconds >= closeSeconds;
}

bool CloseAfterGuard::Check(const GuardTick& tick, GuardActions& actions) {
    // Without a link nothing is updated, lastSeenEngaged included, so a change of engagement made
    // meanwhile is journalled at the first connected tick if it still stands.
    if (!tick.connected) return false;

    if (engaged && !lastSeenEngaged)
        actions.AddJournalEntry(journal::FormatLocalTime(closeTime, "Close All After %I:%M:%S %p"),
                                EngagementText(actions), false);
    else if (!engaged && lastSeenEngaged)
        actions.AddJournalEntry("Close All After", "Disengaged", false);
    lastSeenEngaged = engaged;

    // Tested at every connected tick, so a position opened after the close time also fires the
    // guard.
    if (engaged && tick.positionsOpen && IsAtOrAfterTimeOfDay(tick.wallTime, closeTime))
        Fire(actions, tick, "Closing All Positions After", std::nullopt,
             journal::FormatLocalTime(closeTime, "%I:%M:%S %p"));
    else
        Rest();
    return true;
}

std::optional<GuardDistance> CloseAfterGuard::Distance(double, std::time_t now) const {
    if (!engaged) return std::nullopt;
    GuardDistance d;
    d.kind = GuardDistance::CloseAfter;
    d.closeTime = closeTime;
    // The bounds belong to the nearer step: 1800 seconds left is already Near, and 300 is AtHand.
    d.secondsLeft = SecondsToTimeOfDay(now, closeTime);
    // Half an hour ahead the trader is warned, five minutes ahead alarmed.
    d.nearness = d.secondsLeft > 30 * 60  ? Nearness::Far
                 : d.secondsLeft > 5 * 60 ? Nearness::Near
                                          : Nearness::AtHand;
    d.used = SpanUsed(static_cast<double>(d.secondsLeft), 30 * 60);
    return d;
}

namespace {

// "03:55:00 PM", as the page shows a time.
std::string TwelveHourText(int seconds) {
    const int hour = seconds / 3600;
    // Hours 0 and 12 both show as 12: 46500 seconds gives hour 12 and "12:55:00 PM", while 0 gives
    // "12:00:00 AM".
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %s", hour12, seconds / 60 % 60, seconds % 60,
                  hour < 12 ? "AM" : "PM");
    return text;
}

int SecondsOfDay(std::time_t t) {
    std::tm local{};
    // A time that cannot be converted counts as midnight.
    if (localtime_r(&t, &local) == nullptr) return 0;
    return (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
}

} // namespace

void CloseAfterGuard::Save(SavedValues& values) const {
    values["engaged"] = BoolText(engaged);
    // A disengaged guard keeps the time it was last engaged with.
    if (engaged) values["time"] = TimeOfDayText(SecondsOfDay(closeTime), true);
}

void CloseAfterGuard::Restore(const SavedValues& values, std::time_t,
                              std::vector<std::string>& problems) {
    SavedReader r(values, problems);
    // Starts from the present close time, which is the fallback handed to the reader.
    int seconds = SecondsOfDay(closeTime);
    bool savedEngaged = false;
    const bool timeOk = r.Take(
        "time", "close-after time",
        [](const std::string& t) { return ReadSavedTimeOfDay(t, true); }, TwelveHourText, seconds);
    r.Take("engaged", "close-after state", ReadSavedBool, EngagedText, savedEngaged);
    // Splits the seconds again and puts them on the fixed day: 46500 becomes 12, 55 and 0.
    closeTime = TimeOfDay(seconds / 3600, seconds / 60 % 60, seconds % 60);
    // An engaged state is taken up only with a valid time; otherwise the guard could close
    // positions at an hour the user did not choose. lastSeenEngaged is not set here, so Check sees
    // the restored engagement as a change and journals it.
    engaged = savedEngaged && timeOk;
    if (savedEngaged && !timeOk)
        r.Report("Saved engaged close-after time is not valid: left disengaged");
}

std::string CloseAfterGuard::LevelText(const AmountText&) const {
    return "close at " + journal::FormatLocalTime(closeTime, "%I:%M:%S %p");
}

std::string CloseAfterGuard::RestoredText(const AmountText& money) const {
    return "Restored: " + LevelText(money);
}

} // namespace rules
