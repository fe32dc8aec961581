// When the guards' periods begin: a local time of day, daily or on one weekday, across
// daylight saving.

#include "rules/ResetTimes.h"
#include "tests/rules/GuardFixture.h"

#include <gtest/gtest.h>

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
