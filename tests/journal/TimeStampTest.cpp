/*
 * Checks time stamps at fixed instants in several zones, then against the wall clock. In the first
 * test each case sets TZ, hands one FixedClock to both TimeStampNow and a CLogFile in a fresh
 * folder, and compares both texts. The second test passes no clock and brackets both stamps
 * between two readings of its own. TZ is shared by the whole process, so each case has to put it
 * back.
 */
#include "journal/CLogFile.h"

#include "JournalTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include <time.h>

using namespace journal;
using namespace journal::testing;
using namespace std::chrono;

namespace {

class TimeZone {
public:
    explicit TimeZone(const char* zone) { Set(zone); }
    // Goes back to the UTC the whole program runs in, not to whatever zone was set before.
    ~TimeZone() { Set("UTC"); }

private:
    static void Set(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
};

// Both stamps, TimeStampNow's and the log line's, are local time to the second.
TEST(TimeStamp, LocalTimeToTheSecond) {
    // In TZ text hours west of UTC are positive: XYZ+5 turns 23:59:07 into 18:59:07. The 1970 case
    // is second -0.5 and must round down to -1; cutting towards zero would give 01/01/70 00:00:00.
    const struct Case {
        const char* zone;
        system_clock::time_point at;
        const char* stamp;
    } cases[] = {
        {"UTC", NewYearsEve(), "12/31/08 23:59:07 "},
        {"UTC", sys_days{year{2000} / January / 2} + hours(3) + minutes(4) + seconds(5),
         "01/02/00 03:04:05 "},
        // A fraction of a second is dropped, never rounded up.
        {"UTC", NewYearsEve() + milliseconds(999), "12/31/08 23:59:07 "},
        {"UTC", sys_days{year{1970} / January / 1} - milliseconds(500), "12/31/69 23:59:59 "},
        // One hour east of UTC, no summer time: already the new year there.
        {"XYZ-1", NewYearsEve(), "01/01/09 00:59:07 "},
        {"XYZ+5", NewYearsEve(), "12/31/08 18:59:07 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.stamp);
        TimeZone zone(c.zone);
        const FixedClock clock(c.at);
        EXPECT_EQ(TimeStampNow(clock), c.stamp);

        TempFolder folder;
        const auto log = folder.path() / "Tervalo.log";
        CLogFile file(log.string(), 5, &clock);
        ASSERT_EQ(file.WriteEntry("text", ""), 0);
        std::string line = c.stamp;
        // The log line has a tab where TimeStampNow ends in a space.
        line.back() = '\t';
        EXPECT_EQ(ReadFile(log), line + "text\n");
    }
}

// The wall clock is the default for both; its reading must fall between two of our own.
TEST(TimeStamp, WallClockByDefault) {
    auto stampOf = [](std::time_t time) {
        std::tm local{};
        ::localtime_r(&time, &local);
        char text[32];
        return std::string(text, std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &local));
    };
    TempFolder folder;
    const auto log = folder.path() / "Tervalo.log";
    CLogFile file(log.string(), 5);

    const std::time_t before = system_clock::to_time_t(system_clock::now());
    const std::string stamp = TimeStampNow();
    ASSERT_EQ(file.WriteEntry("text", ""), 0);
    const std::time_t after = system_clock::to_time_t(system_clock::now());

    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d )"))) << stamp;
    // 17 characters are the date (8), a space and the time (8), without the separator that differs
    // between the two.
    const std::string fromLog = ReadFile(log).substr(0, 17);
    for (const std::string& read : {stamp.substr(0, 17), fromLog}) {
        bool between = false;
        // The second may tick over between the two readings, so each one from before to after is
        // accepted.
        for (std::time_t t = before; t <= after; ++t)
            between = between || read == stampOf(t);
        EXPECT_TRUE(between) << read << " is not between " << stampOf(before) << " and "
                             << stampOf(after);
    }
}

} // namespace
