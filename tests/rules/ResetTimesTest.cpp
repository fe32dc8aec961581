// When the guards' periods begin: a local time of day, daily or on one weekday, across
// daylight saving.

#include "rules/ResetTimes.h"
#include "tests/rules/GuardFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace rules;
using namespace rules_test;

namespace {

constexpr int kSunday = 0, kMonday = 1, kFriday = 5;
// Monday 14 December 2026 00:00 UTC, and 16 December (a Wednesday) from the fixture.
constexpr std::time_t kMonday14 = 1797206400;

} // namespace

TEST(ResetTimes, TheLastAndNextResetOfADailyOrWeeklyPeriod) {
    InZone utc("UTC");
    struct Case {
        const char* name;
        std::time_t now;
        int minute;
        int weekday;
        std::time_t last;
        std::time_t next;
    } const cases[] = {
        {"daily, before today's", Wall(16, 59, 59), 17 * 60, -1, Wall(17, 0, 0, -1),
         Wall(17, 0, 0)},
        {"daily, at today's", Wall(17, 0, 0), 17 * 60, -1, Wall(17, 0, 0), Wall(17, 0, 0, 1)},
        {"weekly Monday midnight, midweek", Wall(12, 0, 0), 0, kMonday, kMonday14,
         kMonday14 + 7 * 86400},
        {"weekly Monday midnight, at it", kMonday14, 0, kMonday, kMonday14, kMonday14 + 7 * 86400},
        {"weekly Monday midnight, a second before", kMonday14 - 1, 0, kMonday,
         kMonday14 - 7 * 86400, kMonday14},
        {"weekly Friday 22:00, on Friday before it", Wall(21, 0, 0, 2), 22 * 60, kFriday,
         Wall(22, 0, 0, -5), Wall(22, 0, 0, 2)},
        {"weekly Friday 22:00, on Friday after it", Wall(22, 30, 0, 2), 22 * 60, kFriday,
         Wall(22, 0, 0, 2), Wall(22, 0, 0, 9)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LastResetAt(c.now, c.minute, c.weekday), c.last) << c.name;
        EXPECT_EQ(NextResetAfter(c.now, c.minute, c.weekday), c.next) << c.name;
    }
}

// A week from Sunday 17:00 to Sunday 17:00 Chicago time is an hour short when the clocks go
// forward and an hour long when they go back; it still begins at 17:00 local time. The clock
// that remembers the last reset gives the same answers as working it out afresh.
TEST(ResetTimes, AWeekBeginsAtTheLocalResetAcrossDaylightSaving) {
    InZone chicago("America/Chicago");
    struct Case {
        std::time_t now;
        std::time_t reset;
    } const cases[] = {
        {1773007199, 1772406000}, // 8 March 16:59:59 CDT: the week of 1 March 17:00 CST
        {1773007200, 1773007200}, // 8 March 17:00 CDT
        {1793573999, 1792965600}, // 1 November 16:59:59 CST: the week of 25 October 17:00 CDT
        {1793574000, 1793574000}, // 1 November 17:00 CST
    };
    ResetClock clock;
    for (const Case& c : cases) {
        EXPECT_EQ(LastResetAt(c.now, 17 * 60, kSunday), c.reset) << c.now;
        EXPECT_EQ(clock.Last(c.now, 17 * 60, kSunday), c.reset) << c.now;
    }
    // Hour by hour through both changes, and back (a clock set back).
    for (std::time_t t = 1772400000; t < 1773100000; t += 3599)
        ASSERT_EQ(clock.Last(t, 17 * 60, kSunday), LastResetAt(t, 17 * 60, kSunday)) << t;
    for (std::time_t t = 1793600000; t > 1792900000; t -= 3599)
        ASSERT_EQ(clock.Last(t, 17 * 60, kSunday), LastResetAt(t, 17 * 60, kSunday)) << t;
    // A new reset time is not answered from the old one's period.
    EXPECT_EQ(clock.Last(1773007200, 16 * 60, -1), LastResetAt(1773007200, 16 * 60, -1));
}

TEST(ResetTimes, WeekdaysAreReadByNameAndWrittenInFull) {
    struct Case {
        const char* text;
        std::optional<int> day;
    } const cases[] = {
        {"Monday", kMonday},  {"sunday", kSunday},    {" Fri ", kFriday}, {"FRIDAY", kFriday},
        {"Mo", std::nullopt}, {"Mond", std::nullopt}, {"", std::nullopt}, {"7", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadWeekday(c.text), c.day) << c.text;
    EXPECT_EQ(ResetText(17 * 60, -1), "17:00");
    EXPECT_EQ(ResetText(9 * 60 + 5, kMonday), "Monday 09:05");
}

namespace {

std::time_t Utc(int year, unsigned month, unsigned day, int hour, int minute) {
    using namespace std::chrono;
    const sys_seconds t =
        sys_days{std::chrono::year(year) / month / day} + hours(hour) + minutes(minute);
    return static_cast<std::time_t>(t.time_since_epoch().count());
}

} // namespace

// Resets on both nights the clocks change, in zones on both sides of the equator: a reset in
// the repeated hour is its first occurrence, one in the skipped hour is the instant the clocks
// land on. Walked minute by minute, each period starts and ends exactly once, asked afresh at
// every minute (a restart) or through the clock that remembers, forward and back.
TEST(ResetTimes, EachPeriodStartsAndEndsOnceAcrossBothChangesOfTheClock) {
    struct Case {
        const char* zone;
        int minute;
        int weekday;
        std::vector<std::time_t> resets; // the only ones in [first, last]
    } const cases[] = {
        {"America/New_York",
         90,
         -1, // back on 1 November at 02:00 EDT
         {Utc(2026, 10, 31, 5, 30), Utc(2026, 11, 1, 5, 30), Utc(2026, 11, 2, 6, 30)}},
        {"America/New_York",
         150,
         -1, // forward on 8 March at 02:00 EST: 03:00 EDT
         {Utc(2026, 3, 7, 7, 30), Utc(2026, 3, 8, 7, 0), Utc(2026, 3, 9, 6, 30)}},
        {"America/New_York",
         90,
         kSunday,
         {Utc(2026, 10, 25, 5, 30), Utc(2026, 11, 1, 5, 30), Utc(2026, 11, 8, 6, 30)}},
        {"Europe/Berlin",
         150,
         -1, // back on 25 October at 03:00 CEST
         {Utc(2026, 10, 24, 0, 30), Utc(2026, 10, 25, 0, 30), Utc(2026, 10, 26, 1, 30)}},
        {"Europe/Berlin",
         150,
         -1, // forward on 29 March at 02:00 CET: 03:00 CEST
         {Utc(2026, 3, 28, 1, 30), Utc(2026, 3, 29, 1, 0), Utc(2026, 3, 30, 0, 30)}},
        {"Australia/Sydney",
         150,
         -1, // back on 5 April at 03:00 AEDT
         {Utc(2026, 4, 3, 15, 30), Utc(2026, 4, 4, 15, 30), Utc(2026, 4, 5, 16, 30)}},
        {"Australia/Sydney",
         150,
         -1, // forward on 4 October at 02:00 AEST: 03:00 AEDT
         {Utc(2026, 10, 2, 16, 30), Utc(2026, 10, 3, 16, 0), Utc(2026, 10, 4, 15, 30)}},
    };
    for (const Case& c : cases) {
        InZone zone(c.zone);
        const std::string name = std::string(c.zone) + " " + ResetText(c.minute, c.weekday);
        const std::time_t first = c.resets.front(), last = c.resets.back();
        const auto periodOf = [&](std::time_t t) {
            std::size_t k = 0;
            while (k + 1 < c.resets.size() && c.resets[k + 1] <= t)
                ++k;
            return k;
        };
        ResetClock forward, back;
        std::vector<int> starts(c.resets.size(), 0);
        std::time_t seen = 0;
        for (std::time_t t = first; t <= last + 3600; t += 60) {
            const std::size_t k = periodOf(t);
            const std::time_t start = LastResetAt(t, c.minute, c.weekday);
            ASSERT_EQ(start, c.resets[k]) << name << " at " << t;
            if (k + 1 < c.resets.size()) {
                ASSERT_EQ(NextResetAfter(t, c.minute, c.weekday), c.resets[k + 1])
                    << name << " at " << t;
            }
            ASSERT_EQ(forward.Last(t, c.minute, c.weekday), start) << name << " at " << t;
            if (start != seen) ++starts[k];
            seen = start;
        }
        for (std::time_t t = last + 3600; t >= first; t -= 60)
            ASSERT_EQ(back.Last(t, c.minute, c.weekday), c.resets[periodOf(t)])
                << name << " at " << t;
        for (std::size_t k = 0; k < starts.size(); ++k)
            EXPECT_EQ(starts[k], 1) << name << " period " << k;
        // A second before a reset is still the period before.
        for (std::size_t k = 1; k < c.resets.size(); ++k)
            EXPECT_EQ(LastResetAt(c.resets[k] - 1, c.minute, c.weekday), c.resets[k - 1])
                << name << " period " << k;
    }
}
