// The locks with a reset through the nights the clocks change, restarted again and again in
// the hours around the change: each day starts and ends exactly once.

#include "rules/LossLimitGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "tests/rules/GuardFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace rules;
using namespace rules_test;

namespace {

// Runs a loss lock and a profit lock minute by minute from the day before a clock change to an
// hour past the reset after it, and checks that the lock ends exactly at the middle reset. The
// expected instants are fixed in UTC, so they do not lean on the local time code under test.
// Around the middle reset the guard is saved and restored into a new object before it is checked,
// while the recorder outlives those restarts and so shows an unlock said twice.
std::time_t Utc(int year, unsigned month, unsigned day, int hour, int minute) {
    using namespace std::chrono;
    const sys_seconds t =
        sys_days{std::chrono::year(year) / month / day} + hours(hour) + minutes(minute);
    return static_cast<std::time_t>(t.time_since_epoch().count());
}

// A zone, a daily reset and three of its resets in a row, the middle one on the night of a
// change.
struct Night {
    const char* zone;
    // Minutes from local midnight: 90 is 01:30, 150 is 02:30.
    int minute;
    std::time_t resets[3];
};

// A reset in the repeated hour counts at its first pass: 01:30 in New York on 1 November is 05:30
// UTC, not 06:30, so the day it begins lasts 25 hours. One in the skipped hour moves to where the
// clocks land: 02:30 on 8 March becomes 03:00 EDT, 07:00 UTC.
const Night kNights[] = {
    {"America/New_York",
     90,
     {Utc(2026, 10, 31, 5, 30), Utc(2026, 11, 1, 5, 30), Utc(2026, 11, 2, 6, 30)}},
    {"America/New_York",
     150,
     {Utc(2026, 3, 7, 7, 30), Utc(2026, 3, 8, 7, 0), Utc(2026, 3, 9, 6, 30)}},
    {"Europe/Berlin",
     150,
     {Utc(2026, 10, 24, 0, 30), Utc(2026, 10, 25, 0, 30), Utc(2026, 10, 26, 1, 30)}},
    {"Europe/Berlin",
     150,
     {Utc(2026, 3, 28, 1, 30), Utc(2026, 3, 29, 1, 0), Utc(2026, 3, 30, 0, 30)}},
    {"Australia/Sydney",
     150,
     {Utc(2026, 4, 3, 15, 30), Utc(2026, 4, 4, 15, 30), Utc(2026, 4, 5, 16, 30)}},
    {"Australia/Sydney",
     150,
     {Utc(2026, 10, 2, 16, 30), Utc(2026, 10, 3, 16, 0), Utc(2026, 10, 4, 15, 30)}},
};

// Whether `t` is restarted at: every minute within two hours of the middle reset.
bool Restarts(const Night& n, std::time_t t) {
    return t > n.resets[1] - 2 * 3600 && t < n.resets[1] + 2 * 3600;
}

template <class G>
void Restart(G& guard, std::time_t t, const std::string& at) {
    SavedValues values;
    guard.Save(values);
    // Built afresh, so that state which Save leaves out is lost here instead of being carried
    // over.
    G back;
    std::vector<std::string> problems;
    back.Restore(values, t, problems);
    EXPECT_TRUE(problems.empty()) << at;
    guard = back;
}

} // namespace

TEST(ResetNights, ALossLimitLockAndItsDayEndOnceAtTheResetThroughRestarts) {
    for (const Night& n : kNights) {
        InZone zone(n.zone);
        const std::string name = std::string(n.zone) + " " + ResetText(n.minute, -1);
        DailyLossGuard guard;
        guard.state.limit = 1000;
        guard.state.resetMinute = n.minute;
        guard.state.flatUntilReset = true;
        guard.state.block = true;
        guard.Engage(100000, n.resets[0] + 3600);
        Recorded r;
        r.open = 0;
        // 98900 is 1100 below the 100000 engaged at, past the limit of 1000, so this check locks.
        ASSERT_TRUE(guard.Check(Day(n.resets[0] + 7200, 98900, 0), r)) << name;
        ASSERT_TRUE(guard.state.locked) << name;
        std::vector<std::time_t> days;
        for (std::time_t t = n.resets[0] + 7260; t <= n.resets[2] + 3600; t += 60) {
            const std::string at = name + " at " + std::to_string(static_cast<long long>(t));
            // Restarting comes before the check: at the reset minute itself the guard is restored
            // from values saved while locked, and the check must still end that lock.
            if (Restarts(n, t)) Restart(guard, t, at);
            // Above the next day's level, so that it does not lock again.
            ASSERT_TRUE(guard.Check(Day(t, 98900, 0), r)) << at;
            const std::time_t day = t >= n.resets[2]   ? n.resets[2]
                                    : t >= n.resets[1] ? n.resets[1]
                                                       : n.resets[0];
            ASSERT_EQ(guard.state.day, day) << at;
            ASSERT_EQ(guard.state.locked, t < n.resets[1]) << at;
            ASSERT_EQ(guard.DisengageRefusal(t).has_value(), t < n.resets[1]) << at;
            // Grows only when the day changes, so slipping back to an earlier day would add a
            // fourth entry.
            if (days.empty() || days.back() != guard.state.day) days.push_back(guard.state.day);
        }
        EXPECT_EQ(days, std::vector<std::time_t>(std::begin(n.resets), std::end(n.resets))) << name;
    }
}

TEST(ResetNights, AProfitLockEndsOnceAtTheResetThroughRestarts) {
    for (const Night& n : kNights) {
        InZone zone(n.zone);
        const std::string name = std::string(n.zone) + " " + ResetText(n.minute, -1);
        ProfitTargetGuard guard;
        guard.distance = 2000;
        guard.flatUntilReset = true;
        guard.resetMinute = n.minute;
        guard.block = true;
        // Takes the level itself, so the first check, with equity at 102000, reaches it.
        guard.Engage(102000);
        Recorded r;
        r.open = 0;
        ASSERT_TRUE(guard.Check(Day(n.resets[0] + 7200, 102000, 0), r)) << name;
        ASSERT_TRUE(guard.locked) << name;
        for (std::time_t t = n.resets[0] + 7260; t <= n.resets[2] + 3600; t += 60) {
            const std::string at = name + " at " + std::to_string(static_cast<long long>(t));
            if (Restarts(n, t)) Restart(guard, t, at);
            ASSERT_TRUE(guard.Check(Day(t, 102000, 0), r)) << at;
            ASSERT_EQ(guard.locked, t < n.resets[1]) << at;
            // The new day puts the level at 102000 + 2000 = 104000, so the unchanged equity does
            // not lock the guard again.
            ASSERT_DOUBLE_EQ(guard.Level(), t < n.resets[1] ? 102000 : 104000) << at;
        }
        int unlocked = 0;
        for (const std::string& e : r.entries)
            unlocked += e.rfind("Equity Profit Target|Unlocked", 0) == 0;
        EXPECT_EQ(unlocked, 1) << name;
    }
}
