// The weekly loss limit through its weeks, and the lock that cannot be lifted early on both
// loss limits.

#include "rules/LossLimitGuard.h"
#include "tests/rules/GuardFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace rules;
using namespace rules_test;

namespace {

constexpr int kMonday = 1;
// Monday 14 December 2026 00:00 UTC; the fixture's Wall() days count from Wednesday 16th.
constexpr std::time_t kWeek = 1797206400;
constexpr std::time_t kNextWeek = kWeek + 7 * 86400;

LossLimitState Weekly(double limit, int unit = UNIT_BASE_CURRENCY, bool flat = false) {
    LossLimitState s;
    s.limit = limit;
    s.unit = unit;
    s.resetWeekday = kMonday;
    s.resetMinute = 0;
    s.flatUntilReset = flat;
    return s;
}

LossLimitState Saved(LossLimitState s, double start, std::time_t week, bool locked = false) {
    s.engaged = true;
    s.startingEquity = start;
    s.day = week;
    s.locked = locked;
    return s;
}

using Begin = std::function<void(WeeklyLossGuard&)>;

Begin EngagedAt(double equity, std::time_t wall) {
    return [=](WeeklyLossGuard& g) { g.Engage(equity, wall); };
}

Begin RestoredFrom(LossLimitState saved, std::time_t wall) {
    return [=](WeeklyLossGuard& g) { g.RestoreState(saved, wall); };
}

} // namespace

// Equity paths through weeks that reset on Monday at midnight. Each step states the account
// at a check, whether it closes, and the week's starting equity and lock afterwards.
TEST_F(InUtc, WeeklyLossFollowsTheEquityThroughTheWeek) {
    struct Step {
        std::time_t wall;
        double equity;
        int open;
        bool fires;
        double start;
        bool locked;
    };
    struct Case {
        const char* name;
        LossLimitState settings;
        Begin begin;
        std::vector<Step> steps;
    };
    const LossLimitState flat = Weekly(3000, UNIT_BASE_CURRENCY, true);
    const Case cases[] = {
        {"amount: a day's loss does not end the week",
         Weekly(3000),
         EngagedAt(120000, Wall(9, 0, 0)),
         {{Wall(9, 0, 0, 1), 118500, 2, false, 120000, false},
          {Wall(9, 0, 0, 2), 117000.01, 2, false, 120000, false},
          {Wall(9, 0, 0, 3), 117000, 2, true, 120000, false}}},
        {"percent of the week's starting equity",
         Weekly(5, UNIT_PERCENT),
         EngagedAt(100000, Wall(9, 0, 0)),
         {{Wall(9, 0, 0, 1), 95000.01, 2, false, 100000, false},
          {Wall(9, 0, 0, 1) + 60, 95000, 2, true, 100000, false}}},
        {"the new week starts at the first check after Monday's reset",
         Weekly(3000),
         EngagedAt(120000, Wall(9, 0, 0)),
         {{kNextWeek - 1, 117500, 2, false, 120000, false},
          {kNextWeek + 5, 117500, 2, false, 117500, false},
          {kNextWeek + 60, 114500, 2, true, 117500, false}}},
        {"locked: every position closed until Monday, whatever the equity",
         flat,
         EngagedAt(120000, Wall(9, 0, 0)),
         {{Wall(9, 1, 0), 116900, 2, true, 120000, true},
          {Wall(9, 0, 0, 2), 125000, 1, true, 120000, true},
          {kNextWeek - 1, 125000, 0, false, 120000, true},
          {kNextWeek, 125000, 1, false, 125000, false}}},
        {"restored within the week: carries on, lock and all",
         flat,
         RestoredFrom(Saved(flat, 120000, kWeek, true), Wall(12, 0, 0, 2)),
         {{Wall(12, 0, 0, 2), 126000, 1, true, 120000, true}}},
        {"restored after the reset: a new week at the first check",
         flat,
         RestoredFrom(Saved(flat, 120000, kWeek, true), kNextWeek + 3600),
         {{kNextWeek + 3600, 126000, 1, false, 126000, false},
          {kNextWeek + 3700, 123000, 1, true, 126000, true}}},
    };
    for (const Case& c : cases) {
        WeeklyLossGuard guard;
        guard.state = c.settings;
        c.begin(guard);
        Recorded r;
        int closes = 0;
        for (const Step& s : c.steps) {
            r.open = s.open;
            r.pending = 0;
            ASSERT_TRUE(guard.Check(Day(s.wall, s.equity, s.open), r))
                << c.name << " at " << s.wall;
            closes += s.fires;
            EXPECT_EQ(r.closes, closes) << c.name << " at " << s.wall;
            EXPECT_DOUBLE_EQ(guard.state.startingEquity, s.start) << c.name << " at " << s.wall;
            EXPECT_EQ(guard.state.locked, s.locked) << c.name << " at " << s.wall;
        }
    }
}

TEST_F(InUtc, TheWeeklyLimitSaysItsWeekInItsOwnWords) {
    WeeklyLossGuard guard;
    guard.state = Weekly(3000, UNIT_BASE_CURRENCY, true);
    Recorded r;
    guard.Engage(120000, Wall(9, 0, 0));
    guard.Check(Day(Wall(9, 0, 1), 120000, 2), r);
    guard.Check(Day(Wall(9, 1, 0), 116000, 2), r);
    r.pending = 0;
    r.open = 1;
    r.names = {"1 ES"};
    guard.Check(Day(Wall(9, 0, 0, 1), 118000, 1), r);
    EXPECT_EQ(r.entries, (std::vector<std::string>{
                             "Weekly Loss Limit|Engaged",
                             "Weekly Loss Limit|Starting Equity: 120000.00, Level: 117000.00",
                             "Weekly Loss Limit Hit|Equity Value: 116000.00, Limit: 3000.00 "
                             "(Level: 117000.00)",
                             "Weekly Loss Limit Hit|Closing All Positions: 2 closing orders "
                             "sent|balloon",
                             "Weekly Loss Limit|Locked until Monday 00:00|balloon",
                             "Weekly Loss Limit Locked|Opened while locked until Monday 00:00: "
                             "1 ES",
                             "Weekly Loss Limit Locked|Closing All Positions: 1 closing order "
                             "sent|balloon",
                         }));
    const auto strip = guard.Distance(118000, Wall(9, 0, 0, 1));
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->kind, GuardDistance::WeeklyLoss);
    EXPECT_TRUE(strip->locked);
}

// "Liquidate and block": while the lock holds nothing lets the limit go, not even the code;
// before a hit, and once the reset has ended the lock, it goes as any other.
TEST_F(InUtc, ABlockingLockRefusesDisengagingUntilItsReset) {
    const auto hit = [](LossLimitGuard& guard, bool block) {
        guard.state.limit = 1000;
        guard.state.flatUntilReset = true;
        guard.state.block = block;
        guard.state.resetMinute = 17 * 60;
        guard.Engage(120000, Wall(9, 0, 0));
        Recorded r;
        EXPECT_FALSE(guard.DisengageRefusal(Wall(9, 0, 0)));
        guard.Check(Day(Wall(9, 1, 0), 118000, 2), r);
        EXPECT_TRUE(guard.HoldsLock());
    };
    DailyLossGuard daily;
    hit(daily, true);
    EXPECT_EQ(daily.DisengageRefusal(Wall(9, 2, 0)),
              "The daily loss limit is locked until 17:00 and set to liquidate and block: it "
              "cannot be disengaged before then.");
    Recorded r;
    daily.Check(Day(Wall(17, 0, 0), 118000, 0), r);
    EXPECT_FALSE(daily.HoldsLock());
    EXPECT_FALSE(daily.DisengageRefusal(Wall(17, 0, 0)));

    WeeklyLossGuard weekly;
    weekly.state.resetWeekday = kMonday;
    hit(weekly, true);
    EXPECT_EQ(weekly.DisengageRefusal(Wall(9, 2, 0)),
              "The weekly loss limit is locked until Monday 17:00 and set to liquidate and "
              "block: it cannot be disengaged before then.");

    DailyLossGuard lockOnly;
    hit(lockOnly, false);
    EXPECT_FALSE(lockOnly.DisengageRefusal(Wall(9, 2, 0))); // the code is enough
}

// What the settings file keeps of a weekly limit comes back; what cannot be used is said and
// leaves it disengaged.
TEST_F(InUtc, AWeeklyLimitIsSavedAndRestored) {
    WeeklyLossGuard guard;
    guard.state = Saved(Weekly(2.5, UNIT_PERCENT, true), 120000.5, kWeek, true);
    guard.state.resetWeekday = 5;
    guard.state.resetMinute = 22 * 60;
    guard.state.block = true;
    guard.state.day = Wall(22, 0, 0, -5); // Friday 11 December 22:00
    SavedValues values;
    guard.Save(values);
    EXPECT_EQ(values["resetDay"], "Friday");
    EXPECT_EQ(values["reset"], "22:00");
    EXPECT_EQ(values["block"], "true");

    WeeklyLossGuard back;
    std::vector<std::string> problems;
    back.Restore(values, Wall(12, 0, 0), problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(back.state, guard.state);
    EXPECT_EQ(back.RestoredText(), "Restored: starting equity 120000.50, locked");

    // After Friday's reset: a new week.
    WeeklyLossGuard later;
    later.Restore(values, Wall(22, 0, 0, 2), problems);
    EXPECT_FALSE(later.state.locked);
    EXPECT_EQ(later.RestoredText(), "Restored: a new week");

    values["resetDay"] = "Someday";
    WeeklyLossGuard bad;
    bad.Restore(values, Wall(12, 0, 0), problems);
    EXPECT_FALSE(bad.state.engaged);
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "Saved weekly loss reset day \"Someday\" is not valid: using Monday",
                            "Saved engaged weekly loss limit is not valid: left disengaged"}));
}
