/*
 * Finds the local reset times that bound a guard's period, and turns weekdays and reset times into
 * text and back. The two searches step one calendar day at a time through ResetOnDay and take the
 * first day that fits. ResetClock keeps the bounds they return and asks again once the moment
 * leaves them or the settings change.
 */
#include "rules/ResetTimes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace rules {

namespace {

constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// Keeps a bad setting inside the day: -5 becomes 0 (00:00) and 1500 becomes 1439 (23:59).
int ClampedMinute(int minute) {
    return std::clamp(minute, 0, 24 * 60 - 1);
}

// The reset on the local calendar day `days` after `now`'s (before, when negative); whether
// it falls on `weekday` (any, when -1) is in `onWeekday`.
std::time_t ResetOnDay(const std::tm& local, int days, int minute, int weekday, bool& onWeekday) {
    std::tm t{};
    t.tm_year = local.tm_year;
    t.tm_mon = local.tm_mon;
    // May leave the month, which mktime puts right: day 1 with `days` -1 is day 0, the last day of
    // the month before.
    t.tm_mday = local.tm_mday + days;
    t.tm_hour = minute / 60;
    t.tm_min = minute % 60;
    // Lets the library decide whether daylight saving holds on that day; copying the flag of `now`
    // could shift the reset by an hour across a change.
    t.tm_isdst = -1;
    const std::time_t reset = std::mktime(&t);
    // The weekday can be read only after mktime, which fills in tm_wday for the normalized date.
    onWeekday = reset != -1 && (weekday < 0 || t.tm_wday == weekday);
    return reset;
}

} // namespace

std::time_t LastResetAt(std::time_t now, int resetMinute, int weekday) {
    const int minute = ClampedMinute(resetMinute);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // Today's reset or an earlier one; mktime counts the calendar days back.
    for (int daysBack = 0; daysBack < 9; ++daysBack) {
        bool onWeekday = false;
        const std::time_t reset = ResetOnDay(local, -daysBack, minute, weekday, onWeekday);
        if (onWeekday && reset <= now) return reset;
    }
    return 0;
}

// Strictly after `now`, where LastResetAt includes it: at exactly 17:00 the new period has begun
// and its end is tomorrow's 17:00. A weekly reset already past today is found at seven days ahead.
std::time_t NextResetAfter(std::time_t now, int resetMinute, int weekday) {
    const int minute = ClampedMinute(resetMinute);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    for (int daysAhead = 0; daysAhead < 9; ++daysAhead) {
        bool onWeekday = false;
        const std::time_t reset = ResetOnDay(local, daysAhead, minute, weekday, onWeekday);
        if (onWeekday && reset > now) return reset;
    }
    return 0;
}

std::time_t ResetClock::Last(std::time_t now, int resetMinute, int weekday) const {
    if (resetMinute == minute_ && weekday == weekday_ && last_ <= now && now < until_) return last_;
    minute_ = resetMinute;
    weekday_ = weekday;
    last_ = LastResetAt(now, resetMinute, weekday);
    // A clock set back, or a calendar that could not say, asks again next time.
    until_ = last_ == 0 ? 0 : NextResetAfter(now, resetMinute, weekday);
    return last_;
}

std::string WeekdayName(int weekday) {
    return weekday >= 0 && weekday < 7 ? kWeekdays[weekday] : "";
}

std::optional<int> ReadWeekday(const std::string& text) {
    std::string word;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word.size() < 3) return std::nullopt;
    for (int day = 0; day < 7; ++day) {
        std::string name = kWeekdays[day];
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only the full name or exactly three letters match: "Tue" gives 2, "Tues" none.
        if (name == word || (word.size() == 3 && name.compare(0, 3, word) == 0)) return day;
    }
    return std::nullopt;
}

std::string ResetText(int resetMinute, int weekday) {
    const int minute = ClampedMinute(resetMinute);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", minute / 60, minute % 60);
    return weekday < 0 ? std::string(text) : WeekdayName(weekday) + " " + text;
}

} // namespace rules
