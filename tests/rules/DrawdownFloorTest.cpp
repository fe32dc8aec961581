// The drawdown floor through equity paths in its two modes, with and without a lock level,
// and its lock that no reset ends.

#include "rules/DrawdownFloorGuard.h"
#include "tests/rules/GuardFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace rules;
using namespace rules_test;

namespace {

// Settings only: the guard still has to be engaged or restored before it has a floor. A lock level
// of 0 means none, and the reset is in minutes after midnight, so the default 17 * 60 is 17:00.
FloorState Floor(double distance, FloorMode mode, int unit = UNIT_BASE_CURRENCY,
                 double lockLevel = 0, int resetMinute = 17 * 60) {
    FloorState s;
    s.distance = distance;
    s.unit = unit;
    s.mode = mode;
    s.lockLevel = lockLevel;
    s.resetMinute = resetMinute;
    return s;
}

constexpr FloorMode kIntraday = FloorMode::Intraday;
constexpr FloorMode kEndOfDay = FloorMode::EndOfDay;

using Begin = std::function<void(DrawdownFloorGuard&)>;

// The guard's settings must be in place before the returned function runs, because Engage works
// the floor out from them: a distance of 2000 at 100000 gives 98000.
Begin EngagedAt(double equity, std::time_t wall) {
    return [=](DrawdownFloorGuard& g) { g.Engage(equity, wall); };
}

// Engaged, kept in the settings file, and read back by a new guard at `restart`.
Begin RestartedAt(double equity, std::time_t wall, std::vector<std::pair<std::time_t, double>> seen,
                  std::time_t restart) {
    // Captures by value, because the function runs long after the arguments of RestartedAt, the
    // `seen` list among them, are gone.
    return [=](DrawdownFloorGuard& g) {
        DrawdownFloorGuard before;
        // The case's settings are on `g` already, so they are copied to the guard that lives
        // before the restart. `g` itself is never engaged here and gets its engagement from the
        // saved values alone.
        before.state = g.state;
        before.Engage(equity, wall);
        // The journal of the time before the restart is dropped with this recorder; only the saved
        // values cross over.
        Recorded r;
        for (const auto& [when, e] : seen)
            before.Check(Day(when, e, 0), r);
        SavedValues values;
        before.Save(values);
        std::vector<std::string> problems;
        g.Restore(values, restart, problems);
        EXPECT_TRUE(problems.empty());
    };
}

} // namespace

// Each step: the account at a check, whether it closes, and the floor and lock after it.
TEST_F(InUtc, TheFloorRisesAsItsModeSaysAndNeverFalls) {
    // `begin` runs on a guard that already holds `settings` and leaves it engaged, fresh or
    // restored; `steps` then carry on from there. A step reads: wall time, equity, open positions,
    // whether the check closes, floor, locked.
    struct Case {
        const char* name;
        FloorState settings;
        Begin begin;
        std::vector<PathStep> steps;
    };
    // Intraday, the floor trails the highest equity: 101500 - 2000 = 99500, and 4 percent under
    // 110000 is 105600. At end of day it trails the last equity seen before the reset: the check
    // at 17:00:05 brings 101500, but the day closes at 101000, so the floor is 99000. A close of
    // 99500 would give 97500, below 98000, so the floor stays. A lock level caps the rise: 105000
    // - 2000 = 103000 becomes 100000. Equity equal to the floor is a hit. With nothing open, a hit
    // locks without closing.
    const Case cases[] = {
        {"intraday: with every new high, tick by tick",
         Floor(2000, kIntraday),
         EngagedAt(100000, Wall(9, 0, 0)),
         {{Wall(9, 1, 0), 101500, 2, false, 99500, false},
          {Wall(9, 2, 0), 100000, 2, false, 99500, false},
          {Wall(9, 3, 0), 102000, 2, false, 100000, false},
          {Wall(9, 4, 0), 100000.01, 2, false, 100000, false},
          {Wall(9, 5, 0), 100000, 2, true, 100000, true}}},
        {"intraday in percent",
         Floor(4, kIntraday, UNIT_PERCENT),
         EngagedAt(100000, Wall(9, 0, 0)),
         {{Wall(9, 1, 0), 110000, 2, false, 105600, false},
          {Wall(9, 2, 0), 105600.5, 2, false, 105600, false},
          {Wall(9, 3, 0), 105599, 2, true, 105600, true}}},
        {"end of day: highs within the day are ignored",
         Floor(2000, kEndOfDay),
         EngagedAt(100000, Wall(9, 0, 0)),
         {{Wall(10, 0, 0), 104000, 2, false, 98000, false},
          {Wall(16, 59, 0), 101000, 2, false, 98000, false},
          {Wall(17, 0, 5), 101500, 2, false, 99000, false},
          {Wall(9, 0, 0, 1), 99000, 2, true, 99000, true}}},
        {"end of day: a lower close leaves the floor",
         Floor(2000, kEndOfDay),
         EngagedAt(100000, Wall(9, 0, 0)),
         {{Wall(16, 0, 0), 99500, 2, false, 98000, false},
          {Wall(17, 0, 0), 99400, 2, false, 98000, false},
          {Wall(16, 0, 0, 1), 103000, 2, false, 98000, false},
          {Wall(17, 30, 0, 1), 102000, 2, false, 101000, false}}},
        {"lock level: intraday, the floor stops at the starting balance",
         Floor(2000, kIntraday, UNIT_BASE_CURRENCY, 100000),
         EngagedAt(100000, Wall(9, 0, 0)),
         {{Wall(9, 1, 0), 101000, 2, false, 99000, false},
          {Wall(9, 2, 0), 105000, 2, false, 100000, false},
          {Wall(9, 3, 0), 120000, 2, false, 100000, false},
          {Wall(9, 4, 0), 100000, 2, true, 100000, true}}},
        {"lock level: end of day",
         Floor(2000, kEndOfDay, UNIT_BASE_CURRENCY, 100000),
         EngagedAt(100000, Wall(9, 0, 0)),
         {{Wall(16, 0, 0), 110000, 2, false, 98000, false},
          {Wall(17, 0, 0), 110000, 2, false, 100000, false},
          {Wall(17, 0, 0, 1), 115000, 2, false, 100000, false}}},
        {"the lock holds past every reset, whatever the equity",
         Floor(2000, kEndOfDay),
         EngagedAt(100000, Wall(9, 0, 0)),
         {{Wall(9, 1, 0), 97000, 0, false, 98000, true},
          {Wall(9, 2, 0), 97000, 1, true, 98000, true},
          {Wall(17, 0, 0, 3), 130000, 1, true, 98000, true}}},
        {"a clock set back keeps the day's floor",
         Floor(2000, kEndOfDay),
         EngagedAt(100000, Wall(18, 0, 0)),
         {{Wall(16, 0, 0), 99000, 2, false, 98000, false}}},
        {"restarted within the day: the high and the floor carry on",
         Floor(2000, kIntraday),
         RestartedAt(100000, Wall(9, 0, 0), {{Wall(9, 1, 0), 104000}}, Wall(11, 0, 0)),
         {{Wall(11, 0, 0), 102100, 2, false, 102000, false},
          {Wall(11, 0, 1), 102000, 2, true, 102000, true}}},
        {"armed in the settings file: the first check takes the floor, end of day too",
         Floor(2000, kEndOfDay),
         [](DrawdownFloorGuard& g) {
             // Engaged is saved but no floor is, which is accepted: the first check, at 100000,
             // sets it to 98000. The day then closes at the 100500 seen before 17:00, not at the
             // 100600 of the check that notices the reset, hence 98500.
             std::vector<std::string> problems;
             g.Restore({{"distance", "2000"}, {"mode", "EndOfDay"}, {"engaged", "true"}},
                       Wall(8, 0, 0), problems);
             EXPECT_TRUE(problems.empty());
         },
         {{Wall(9, 0, 0), 100000, 2, false, 98000, false},
          {Wall(16, 0, 0), 100500, 2, false, 98000, false},
          {Wall(17, 0, 0), 100600, 2, false, 98500, false},
          {Wall(17, 0, 1), 98500, 2, true, 98500, true}}},
        {"restarted days later: the close seen last raises the floor at the first check",
         Floor(2000, kEndOfDay),
         RestartedAt(100000, Wall(9, 0, 0), {{Wall(16, 0, 0), 103000}}, Wall(10, 0, 0, 2)),
         {{Wall(10, 0, 0, 2), 101500, 2, false, 101000, false},
          {Wall(10, 0, 1, 2), 101000, 2, true, 101000, true}}},
    };
    for (const Case& c : cases) {
        // A new guard for each case, so no floor or lock leaks from one path into the next.
        DrawdownFloorGuard guard;
        // Must come before `begin`, which engages with these settings or copies them to the guard
        // before the restart.
        guard.state = c.settings;
        c.begin(guard);
        WalkPath(
            c.name, guard, c.steps, [](const DrawdownFloorGuard& g) { return g.state.floor; },
            [](const DrawdownFloorGuard& g) { return g.state.locked; });
    }
}

// Compares the whole journal, so an entry that is missing, extra or out of order fails. The checks
// at 09:00:01 and 16:00 change nothing and must leave no entry.
TEST_F(InUtc, TheFloorJournalsItsDaysAndItsLock) {
    DrawdownFloorGuard guard;
    guard.state = Floor(2000, kEndOfDay);
    Recorded r;
    guard.Engage(100000, Wall(9, 0, 0));
    guard.Check(Day(Wall(9, 0, 1), 100000, 2), r);
    guard.Check(Day(Wall(16, 0, 0), 101000, 2), r);
    // The first check at the reset closes the day at 101000 and lifts the floor from 98000 to
    // 99000, which the next check then meets exactly.
    guard.Check(Day(Wall(17, 0, 0), 101000, 2), r);
    guard.Check(Day(Wall(18, 0, 0), 99000, 2), r);
    // The closing orders are done and one position has been opened since. Equity of 99500 is above
    // the floor again, so it is the lock, not the level, that closes this position.
    r.pending = 0;
    r.open = 1;
    r.names = {"100 AAPL"};
    guard.Check(Day(Wall(18, 1, 0), 99500, 1), r);
    EXPECT_EQ(
        r.entries,
        (std::vector<std::string>{
            "Drawdown Floor|Engaged: floor 98000.00 (end-of-day trailing) on the account TWS names",
            "Drawdown Floor|Day closed at 101000.00: floor 99000.00",
            "Drawdown Floor Hit|Equity Value: 99000.00, Floor: 99000.00 on the account TWS names",
            "Drawdown Floor Hit|Closing All Positions on the account TWS names: 2 closing orders "
            "sent|balloon",
            "Drawdown Floor|Locked until disengaged on the account TWS names|balloon",
            "Drawdown Floor Locked|Opened while locked until disengaged: 100 "
            "AAPL",
            "Drawdown Floor Locked|Closing All Positions on the account TWS names: 1 closing order "
            "sent|balloon",
        }));
    EXPECT_TRUE(guard.HoldsLock());
    EXPECT_FALSE(guard.DisengageRefusal(Wall(18, 2, 0))); // the code lets it go
    // Disengaging is what ends this lock; no reset does.
    guard.Disengage();
    EXPECT_FALSE(guard.HoldsLock());
}

TEST(DrawdownFloor, EngagingIsRefusedInWords) {
    struct Case {
        double distance;
        int unit;
        double lockLevel;
        double equity;
        // Null where engaging must succeed.
        const char* refusal;
    } const cases[] = {
        {0, UNIT_BASE_CURRENCY, 0, 100000, "Enter a valid value > 0"},
        {100, UNIT_PERCENT, 0, 100000, "Enter a valid value ]0-100["},
        {2000000, UNIT_BASE_CURRENCY, 0, 100000, "Enter a valid value of at most 1000000"},
        {2000, UNIT_BASE_CURRENCY, -1, 100000, "Enter a lock level of 0 (none) or more"},
        {2000, UNIT_BASE_CURRENCY, 0, 0,
         "The account's equity is not known yet: engage the drawdown floor once the account "
         "value shows."},
        {2000, UNIT_BASE_CURRENCY, 99000, 100000, nullptr},
    };
    for (const Case& c : cases) {
        DrawdownFloorGuard guard;
        guard.state = Floor(c.distance, kIntraday, c.unit, c.lockLevel);
        EngageContext context;
        // Set alike for every case, so that only the settings and the equity decide the outcome.
        context.connected = context.whole = true;
        context.equity = c.equity;
        const auto refusal = guard.Engage(context, std::nullopt);
        // An empty text stands for no refusal on both sides, which lets one comparison cover
        // refused and accepted cases.
        EXPECT_EQ(refusal.value_or(""), c.refusal ? c.refusal : "") << c.distance;
        // A refused engagement must leave the guard disengaged, not half armed.
        EXPECT_EQ(guard.IsEngaged(), c.refusal == nullptr) << c.distance;
    }
    // The lock level caps the floor an engagement takes.
    DrawdownFloorGuard capped;
    // Without the cap the floor would be 100000 - 2000 = 98000; the lock level of 97000 is lower
    // and wins. The preview gives it without engaging.
    capped.state = Floor(2000, kIntraday, UNIT_BASE_CURRENCY, 97000);
    EngageContext context;
    context.connected = context.whole = true;
    context.equity = 100000;
    EXPECT_EQ(capped.PreviewLevel(context), 97000);
}

// A saved floor that cannot be used would act at a level nobody chose.
TEST_F(InUtc, ASavedFloorComesBackOnlyWhole) {
    DrawdownFloorGuard guard;
    // Values away from the helper's defaults, so that a setting lost on the way through the save
    // shows up. 2.5 percent under 100000.5 is 97500.4875, below the lock level and so not capped.
    guard.state = Floor(2.5, kEndOfDay, UNIT_PERCENT, 100000, 22 * 60);
    guard.Engage(100000.5, Wall(9, 0, 0));
    // Set by hand rather than through a hit, as only the saving and restoring of the lock matters
    // here.
    guard.state.locked = true;
    SavedValues values;
    guard.Save(values);
    DrawdownFloorGuard back;
    std::vector<std::string> problems;
    // Five days and several resets later, the lock must still be there.
    back.Restore(values, Wall(9, 0, 0, 5), problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(back.state, guard.state);
    // The text rounds the floor to two decimals, 97500.4875 to 97500.49.
    EXPECT_EQ(back.RestoredText(), "Restored: floor 97500.49 (end-of-day trailing), locked");

    // One value is spoiled at a time. A floor written out as 0 is refused, unlike a floor that is
    // absent, which the first check takes from the equity.
    for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{
             {"mode", "Weekly"}, {"floor", "-5"}, {"distance", "abc"}, {"floor", "0"}}) {
        SavedValues broken = values;
        broken[key] = text;
        DrawdownFloorGuard restored;
        // The list is shared by the whole test, so it is emptied to make sure the message checked
        // below comes from this restore.
        problems.clear();
        restored.Restore(broken, Wall(9, 0, 0, 5), problems);
        EXPECT_FALSE(restored.state.engaged) << key << "=" << text;
        // The values were saved locked, yet a floor that is refused must not leave its lock
        // behind.
        EXPECT_FALSE(restored.HoldsLock()) << key << "=" << text;
        ASSERT_FALSE(problems.empty()) << key << "=" << text;
        // Only the last message is compared, so others may come before it.
        EXPECT_EQ(problems.back(), "Saved engaged drawdown floor is not valid: left disengaged");
    }
}
