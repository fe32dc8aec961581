// The profit target's lock for the rest of the day.

#include "rules/ProfitTargetGuard.h"
#include "tests/rules/GuardFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rules;
using namespace rules_test;

namespace {

// A target 2000 above 100000, locking until 17:00 after a hit.
ProfitTargetGuard Locking(bool block = false) {
    ProfitTargetGuard guard;
    // The distance plays no part in the first target, which Engage() is given as a level. It comes
    // into use at the reset, when the new day's target is the equity then plus 2000.
    guard.distance = 2000;
    guard.flatUntilReset = true;
    guard.resetMinute = 17 * 60;
    guard.block = block;
    guard.Engage(102000);
    return guard;
}

} // namespace

// Each step: the account at a check, whether it closes, and the target and lock after it.
TEST_F(InUtc, AProfitLockKeepsTheAccountFlatUntilTheResetThenTargetsTheNewDay) {
    // 102000 meets the target exactly and hits. At 101500 the equity is below it, so the close at
    // 09:02 comes from the lock. At 17:00 the first check sets the target to 101500 + 2000 =
    // 103500 and leaves the position open; reaching 103500 then hits and locks again.
    struct Case {
        const char* name;
        bool flatUntilReset;
        std::vector<PathStep> steps;
    } const cases[] = {
        {"locked after the hit, a position opened later closed, free at 17:00",
         true,
         {{Wall(9, 0, 0), 101000, 2, false, 102000, false},
          {Wall(9, 1, 0), 102000, 2, true, 102000, true},
          {Wall(9, 2, 0), 101500, 1, true, 102000, true},
          {Wall(16, 59, 59), 101500, 0, false, 102000, true},
          {Wall(17, 0, 0), 101500, 1, false, 103500, false},
          {Wall(17, 1, 0), 103500, 1, true, 103500, true}}},
        {"without the lock a position opened below the target stays",
         false,
         {{Wall(9, 1, 0), 102000, 2, true, 102000, false},
          {Wall(9, 2, 0), 101500, 1, false, 102000, false}}},
    };
    for (const Case& c : cases) {
        ProfitTargetGuard guard = Locking();
        // Locking() has already engaged the guard with the lock on. Changing the flag here still
        // counts, because it matters at the hit.
        guard.flatUntilReset = c.flatUntilReset;
        // The figure compared after each step is the target level, where the loss limits compare
        // the starting equity.
        WalkPath(
            c.name, guard, c.steps, [](const ProfitTargetGuard& g) { return g.Level(); },
            [](const ProfitTargetGuard& g) { return g.locked; });
    }
}

TEST_F(InUtc, AProfitLockIsJournalledShownAndBlockedAsAsked) {
    ProfitTargetGuard guard = Locking(true);
    Recorded r;
    // Below the target: this check is there to journal the engagement.
    guard.Check(Day(Wall(9, 0, 0), 101000, 2), r);
    // 500 above the target. The entry gives the equity seen next to the target, so the two differ.
    guard.Check(Day(Wall(9, 1, 0), 102500, 2), r);
    EXPECT_TRUE(guard.HoldsLock());
    const auto strip = guard.Distance(102500, Wall(9, 1, 0));
    ASSERT_TRUE(strip);
    EXPECT_TRUE(strip->locked);
    EXPECT_EQ(guard.DisengageRefusal(Wall(9, 1, 0)),
              "The profit target is locked until 17:00 and set to liquidate and block: it cannot "
              "be disengaged before then.");
    guard.Check(Day(Wall(17, 0, 0), 102500, 0), r);
    // Asked after the 17:00 check, which ends the lock. The new target is 104500, 2000 above the
    // 102500 of that check.
    EXPECT_FALSE(guard.DisengageRefusal(Wall(17, 0, 0)));
    EXPECT_EQ(
        r.entries,
        (std::vector<std::string>{
            "Equity Profit Target|Engaged: target 102000.00 on the account TWS names",
            "Profit Target Hit|Equity Value: 102500.00, target "
            "102000.00 on the account TWS names",
            "Profit Target Hit|Closing All Positions on the account TWS names: 2 closing orders "
            "sent|balloon",
            "Equity Profit Target|Locked until 17:00 on the account TWS names|balloon",
            "Equity Profit Target|Unlocked: a new day, target 104500.00",
        }));
}

// Restarted within the day the lock holds; after the reset the first check ends it.
TEST_F(InUtc, AProfitLockIsKeptAcrossARestartWithinItsDay) {
    ProfitTargetGuard guard = Locking();
    Recorded r;
    // The hit that sets the lock has to come before Save(), or there would be no lock to carry
    // over.
    guard.Check(Day(Wall(9, 1, 0), 102000, 2), r);
    SavedValues values;
    guard.Save(values);
    for (const auto& [restart, locked] : std::vector<std::pair<std::time_t, bool>>{
             {Wall(12, 0, 0), true}, {Wall(18, 0, 0), false}}) {
        // A default guard, so the target, the reset and the lock all have to come from the saved
        // values, which both restarts share.
        ProfitTargetGuard back;
        std::vector<std::string> problems;
        back.Restore(values, restart, problems);
        EXPECT_TRUE(problems.empty());
        // Expected for both restarts, even the one at 18:00: Restore() keeps the lock as saved and
        // leaves it to the first check to end it. The loss limits differ, dropping an outdated
        // lock while restoring.
        EXPECT_TRUE(back.locked);
        EXPECT_EQ(back.RestoredText(), "Restored: target 102000.00, locked");
        Recorded after;
        // Puts the guard where an earlier check has already seen it engaged.
        back.lastSeenEngaged = true;
        // 101000 is below the target, so a close can come from the lock alone: one at 12:00, none
        // at 18:00, when the same check ends the lock.
        back.Check(Day(restart, 101000, 1), after);
        EXPECT_EQ(back.HoldsLock(), locked) << restart;
        EXPECT_EQ(after.closes, locked ? 1 : 0) << restart;
    }
}
