#include "rules/ResetTimes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>

namespace rules {

namespace {

constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// Keeps a bad setting inside the day: -5 becomes 0 (00:00) and 1500 becomes 1439 (23:59).
int ClampedMinute(int minute) {
    return std::clamp(minute, 0, 24 * 60 - 1);
}

// The local clock's offset from UTC at `t`, in seconds.
std::optional<long> OffsetAt(std::time_t t) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    return local.tm_gmtoff;
}

} // namespace

std::time_t WallInstant(std::time_t wall,
                        const std::function<std::optional<long>(std::time_t)>& offsetAt) {
    // No zone moves its clock twice within a day either side.
    const auto before = offsetAt(wall - 86400);
    const auto after = offsetAt(wall + 86400);
    if (!before || !after) return 0;
    std::optional<std::time_t> first;
    for (const long offset : {*before, *after}) {
        const std::time_t t = wall - offset;
        if (offsetAt(t) == offset && (!first || t < *first)) first = t;
    }
    if (first) return *first;
    // In a gap: the clock went forward, and the change lies between the two readings.
    std::time_t lo = wall - *after, hi = wall - *before;
    if (!(lo < hi)) return 0;
    while (hi - lo > 1) {
        const std::time_t mid = lo + (hi - lo) / 2;
        (offsetAt(mid) == before ? lo : hi) = mid;
    }
    return hi;
}

namespace {

// The instant the local clock reads `wall`, from the zone's rules alone: mktime's guess for an
// ambiguous time depends on what it was asked before, and a restart would then find another
// reset than the one it saved.
std::time_t LocalInstant(std::time_t wall) {
    return WallInstant(wall, OffsetAt);
}

// The reset on the local calendar day `days` after `local`'s (before, when negative); 0 when
// that day is not `weekday` (any, when -1) or the zone cannot say.
std::time_t ResetOnDay(const std::tm& local, int days, int minute, int weekday) {
    using namespace std::chrono;
    const sys_days date = sys_days{year(local.tm_year + 1900) / month(local.tm_mon + 1) /
                                   day(static_cast<unsigned>(local.tm_mday))} +
                          std::chrono::days(days);
    if (weekday >= 0 && std::chrono::weekday(date).c_encoding() != static_cast<unsigned>(weekday))
        return 0;
    return LocalInstant(static_cast<std::time_t>(date.time_since_epoch().count()) * 86400 +
                        minute * 60);
}

} // namespace

std::time_t LastResetAt(std::time_t now, int resetMinute, int weekday) {
    const int minute = ClampedMinute(resetMinute);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // Today's reset or an earlier one.
    for (int daysBack = 0; daysBack < 9; ++daysBack) {
        const std::time_t reset = ResetOnDay(local, -daysBack, minute, weekday);
        if (reset != 0 && reset <= now) return reset;
    }
    return 0;
}

std::time_t NextResetAfter(std::time_t now, int resetMinute, int weekday) {
    const int minute = ClampedMinute(resetMinute);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    for (int daysAhead = 0; daysAhead < 9; ++daysAhead) {
        const std::time_t reset = ResetOnDay(local, daysAhead, minute, weekday);
        if (reset != 0 && reset > now) return reset;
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

void LockClock::Mark(std::time_t wall, Steady now) {
    marked_ = true;
    wall_ = wall;
    steady_ = now;
}

LockClock::Reset LockClock::At(std::time_t end, std::time_t wall, Steady now) {
    if (!marked_) Mark(wall, now);
    if (wall < end) return Reset::NotYet;
    const long long wallRun = static_cast<long long>(wall - wall_);
    const long long steadyRun =
        std::chrono::duration_cast<std::chrono::seconds>(now - steady_).count();
    // A wall clock behind the steady one is at the reset later, never early.
    if (wallRun - steadyRun <= kSlackSeconds) return Reset::Come;
    return steadyRun >= static_cast<long long>(end - wall_) ? Reset::Come : Reset::Jumped;
}

namespace {

std::string RunText(long long seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

} // namespace

std::string LockClock::JumpText(std::time_t wall, Steady now, const std::string& reset) const {
    return "Clock jumped: the wall clock ran " + RunText(std::max<long long>(0, wall - wall_)) +
           " since the lock, the steady clock " +
           RunText(std::max<long long>(
               0, std::chrono::duration_cast<std::chrono::seconds>(now - steady_).count())) +
           "; locked until the steady clock is at " + reset + " too";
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
