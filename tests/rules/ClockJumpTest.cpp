// Locks against clocks that move: a wall clock that jumps, where only a reset both clocks
// agree on ends a lock, and a restart in another zone.

#include "rules/DrawdownFloorGuard.h"
#include "rules/LossLimitGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "tests/rules/GuardFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rules;
using namespace rules_test;

namespace {

// A check with no positions open at wall time `wall`, `steady` seconds on the steady clock
// after the lock.
GuardTick Both(std::time_t wall, int steady, double equity) {
    GuardTick t = Day(wall, equity, 0);
    t.now = std::chrono::steady_clock::time_point(std::chrono::seconds(500000 + steady));
    return t;
}

struct Step {
    std::time_t wall;
    int steady;
    bool locked;
};

struct Case {
    const char* name;
    std::vector<Step> steps; // after a lock at 15:00, steady 0; the reset is at 17:00
    int jumpsSaid;
};

// Each clock's story, told to both locks with a reset.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"both clocks at the reset",
         {{Wall(16, 59, 59), 7199, true}, {Wall(17, 0, 0), 7200, false}},
         0},
        {"apart by less than a minute", {{Wall(17, 0, 0), 7150, false}}, 0},
        {"the wall stepped forward across the reset, then the steady clock runs there",
         {{Wall(15, 30, 0), 1800, true},
          {Wall(18, 30, 1), 1801, true},
          {Wall(20, 0, 0), 5400, true},
          {Wall(20, 29, 59), 7199, true},
          {Wall(20, 30, 0), 7200, false}},
         1},
        {"the wall stepped forward a day",
         {{Wall(15, 1, 0, 1), 60, true}, {Wall(17, 0, 0, 1), 7200, false}},
         1},
        {"the wall stepped back, then at the reset late",
         {{Wall(14, 0, 0), 7000, true},
          {Wall(16, 59, 59), 17799, true},
          {Wall(17, 0, 0), 17800, false}},
         0},
        {"the wall stepped forward, then back to the truth before the reset",
         {{Wall(18, 0, 0), 600, true}, {Wall(15, 11, 0), 660, true}, {Wall(17, 0, 0), 7200, false}},
         1},
    };
    return cases;
}

int Count(const Recorded& r, const std::string& prefix) {
    int n = 0;
    for (const std::string& e : r.entries)
        n += e.rfind(prefix, 0) == 0;
    return n;
}

} // namespace

TEST_F(InUtc, ALossLimitLockEndsOnlyWhenBothClocksAreAtItsReset) {
    for (const Case& c : Cases()) {
        DailyLossGuard guard;
        guard.state.limit = 1000;
        guard.state.resetMinute = 17 * 60;
        guard.state.flatUntilReset = true;
        guard.Engage(100000, Wall(9, 0, 0));
        Recorded r;
        r.open = 0;
        ASSERT_TRUE(guard.Check(Both(Wall(15, 0, 0), 0, 98900), r)) << c.name;
        ASSERT_TRUE(guard.state.locked) << c.name;
        for (const Step& s : c.steps) {
            const std::string at = std::string(c.name) + " at " + std::to_string(s.wall);
            ASSERT_TRUE(guard.Check(Both(s.wall, s.steady, 98900), r)) << at;
            EXPECT_EQ(guard.state.locked, s.locked) << at;
            // The locked day keeps its starting equity; the next one starts from the equity.
            EXPECT_DOUBLE_EQ(guard.state.startingEquity, s.locked ? 100000 : 98900) << at;
        }
        EXPECT_EQ(Count(r, "Daily Loss Limit|Unlocked"), 1) << c.name;
        EXPECT_EQ(Count(r, "Daily Loss Limit|Clock jumped: "), c.jumpsSaid) << c.name;
        for (const std::string& e : r.entries) {
            if (e.rfind("Daily Loss Limit|Clock jumped: ", 0) == 0) {
                EXPECT_TRUE(e.ends_with("; locked until the steady clock is at 17:00 too|balloon"))
                    << e;
            }
        }
    }
}

TEST_F(InUtc, AProfitLockEndsOnlyWhenBothClocksAreAtItsReset) {
    for (const Case& c : Cases()) {
        ProfitTargetGuard guard;
        guard.distance = 2000;
        guard.flatUntilReset = true;
        guard.resetMinute = 17 * 60;
        guard.Engage(102000);
        Recorded r;
        r.open = 0;
        ASSERT_TRUE(guard.Check(Both(Wall(15, 0, 0), 0, 102000), r)) << c.name;
        ASSERT_TRUE(guard.locked) << c.name;
        for (const Step& s : c.steps) {
            const std::string at = std::string(c.name) + " at " + std::to_string(s.wall);
            ASSERT_TRUE(guard.Check(Both(s.wall, s.steady, 102000), r)) << at;
            EXPECT_EQ(guard.locked, s.locked) << at;
            EXPECT_DOUBLE_EQ(guard.Level(), s.locked ? 102000 : 104000) << at;
        }
        EXPECT_EQ(Count(r, "Equity Profit Target|Unlocked"), 1) << c.name;
        EXPECT_EQ(Count(r, "Equity Profit Target|Clock jumped: "), c.jumpsSaid) << c.name;
    }
}

TEST_F(InUtc, TheJumpIsSaidWithBothClocksRuns) {
    DailyLossGuard guard;
    guard.state.limit = 1000;
    guard.state.resetMinute = 17 * 60;
    guard.state.flatUntilReset = true;
    guard.Engage(100000, Wall(9, 0, 0));
    Recorded r;
    r.open = 0;
    guard.Check(Both(Wall(15, 0, 0), 0, 98900), r);
    guard.Check(Both(Wall(23, 0, 30), 90, 98900), r);
    EXPECT_EQ(r.entries.back(),
              "Daily Loss Limit|Clock jumped: the wall clock ran 8:00:30 since the lock, the "
              "steady clock 0:01:30; locked until the steady clock is at 17:00 too|balloon");
}

// A restart takes the clocks' agreement afresh from its first check: a jump after it holds
// the lock as before one.
TEST_F(InUtc, ARestoredLockHoldsAgainstAJumpAfterTheRestart) {
    DailyLossGuard guard;
    guard.state.limit = 1000;
    guard.state.resetMinute = 17 * 60;
    guard.state.flatUntilReset = true;
    guard.Engage(100000, Wall(9, 0, 0));
    Recorded r;
    r.open = 0;
    guard.Check(Both(Wall(15, 0, 0), 0, 98900), r);
    SavedValues values;
    guard.Save(values);
    DailyLossGuard back;
    std::vector<std::string> problems;
    back.Restore(values, Wall(16, 0, 0), problems);
    ASSERT_TRUE(problems.empty());
    ASSERT_TRUE(back.Check(Both(Wall(16, 0, 0), 40000, 98900), r));
    ASSERT_TRUE(back.Check(Both(Wall(19, 0, 0), 40060, 98900), r));
    EXPECT_TRUE(back.state.locked);
    ASSERT_TRUE(back.Check(Both(Wall(19, 0, 0), 43600, 98900), r));
    EXPECT_FALSE(back.state.locked);
}

// The end of a locked day is saved as the instant it was worked out to be: a restart in
// another zone keeps the lock until that instant, not until the reset time there.
TEST(ResetInstants, ALockEndsAtItsSavedInstantWhateverTheZoneOfTheRestart) {
    SavedValues loss, profit;
    {
        InZone newYork("America/New_York");
        DailyLossGuard daily;
        daily.state.limit = 1000;
        daily.state.resetMinute = 17 * 60;
        daily.state.flatUntilReset = true;
        daily.Engage(100000, Wall(14, 0, 0)); // 09:00 in New York
        ProfitTargetGuard target;
        target.distance = 2000;
        target.flatUntilReset = true;
        target.resetMinute = 17 * 60;
        target.Engage(102000);
        Recorded r;
        r.open = 0;
        daily.Check(Both(Wall(15, 0, 0), 0, 98900), r);
        target.Check(Both(Wall(15, 0, 0), 0, 102000), r);
        ASSERT_TRUE(daily.state.locked && target.locked);
        daily.Save(loss);
        target.Save(profit);
    }
    // 17:00 in New York.
    const std::time_t end = Wall(22, 0, 0);
    EXPECT_EQ(loss["dayEnd"], std::to_string(end));
    EXPECT_EQ(profit["lockUntil"], std::to_string(end));
    InZone berlin("Europe/Berlin");
    for (const std::time_t now : {end - 3600, end - 1, end}) {
        std::vector<std::string> problems;
        DailyLossGuard daily;
        daily.Restore(loss, now, problems);
        ProfitTargetGuard target;
        target.Restore(profit, now, problems);
        ASSERT_TRUE(problems.empty());
        Recorded r;
        r.open = 0;
        daily.Check(Both(now, 0, 98900), r);
        target.Check(Both(now, 0, 102000), r);
        EXPECT_EQ(daily.state.locked, now < end) << now;
        EXPECT_EQ(target.locked, now < end) << now;
    }
}

// An end-of-day floor's day closes at the instant saved, not at the reset time of the zone of
// a restart.
TEST(ResetInstants, AFloorsDayClosesAtItsSavedInstantWhateverTheZoneOfTheRestart) {
    SavedValues values;
    {
        InZone newYork("America/New_York");
        DrawdownFloorGuard floor;
        floor.state.distance = 1000;
        floor.state.mode = FloorMode::EndOfDay;
        floor.state.resetMinute = 17 * 60;
        floor.Engage(100000, Wall(14, 0, 0)); // 09:00 in New York
        Recorded r;
        floor.Check(Both(Wall(15, 0, 0), 0, 101000), r);
        floor.Save(values);
    }
    EXPECT_EQ(values["day"], std::to_string(Wall(22, 0, 0, -1)));
    EXPECT_EQ(values["dayEnd"], std::to_string(Wall(22, 0, 0)));
    InZone berlin("Europe/Berlin");
    DrawdownFloorGuard floor;
    std::vector<std::string> problems;
    floor.Restore(values, Wall(21, 0, 0), problems);
    ASSERT_TRUE(problems.empty());
    Recorded r;
    // 22:00 in Berlin: past its 17:00, still the New York day.
    floor.Check(Both(Wall(21, 0, 0), 0, 101500), r);
    EXPECT_DOUBLE_EQ(floor.state.floor, 99000);
    floor.Check(Both(Wall(22, 0, 0), 3600, 101200), r);
    EXPECT_DOUBLE_EQ(floor.state.floor, 100500);
    EXPECT_EQ(r.entries.back(), "Drawdown Floor|Day closed at 101500.00: floor 100500.00");
}
