// The daily and weekly loss limits through their days and weeks, their locks, and the lock
// that cannot be lifted early.

#include "journal/Clock.h"
#include "rules/LossLimitGuard.h"
#include "tests/rules/GuardFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace rules;
using namespace rules_test;
using namespace std::chrono_literals;

namespace {

// Weekdays are numbered so that 1 is Monday; the save test further down uses 5 for Friday. A limit
// without a weekday carries -1.
constexpr int kMonday = 1;
// Monday 14 December 2026 00:00 UTC; the fixture's Wall() days count from Wednesday 16th.
constexpr std::time_t kWeek = 1797206400;
// Monday 21 December 00:00 UTC. Adding 7 * 86400 seconds is exact because UTC has no clock
// changes; in a zone with daylight saving the reset could lie an hour off.
constexpr std::time_t kNextWeek = kWeek + 7 * 86400;

// Fills in the settings alone. Whether the limit is engaged, its period, starting equity and lock
// stay at the struct's defaults until a guard is engaged or Saved() sets them. The defaults give a
// daily limit that resets at midnight and does not lock.
LossLimitState Limit(double limit, int unit = UNIT_BASE_CURRENCY, int resetMinute = 0,
                     bool flat = false, int weekday = -1) {
    LossLimitState s;
    s.limit = limit;
    s.unit = unit;
    s.resetMinute = resetMinute;
    s.resetWeekday = weekday;
    s.flatUntilReset = flat;
    return s;
}

// The reset minute is fixed at 0, so these weeks turn at Monday 00:00 and line up with kWeek and
// kNextWeek. A test that wants another reset overwrites the fields afterwards.
LossLimitState Weekly(double limit, int unit = UNIT_BASE_CURRENCY, bool flat = false) {
    return Limit(limit, unit, 0, flat, kMonday);
}

// A state as it would have been saved: engaged, its period begun at `day` from `start`.
LossLimitState Saved(LossLimitState s, double start, std::time_t day, bool locked = false) {
    // The state comes in by value, so a settings constant such as `flat` can serve both as a
    // case's settings and as the base of its saved state without being changed.
    s.engaged = true;
    s.startingEquity = start;
    s.day = day;
    s.locked = locked;
    return s;
}

// How a case brings its guard to life once the settings are in place: by engaging it or by
// restoring a saved state. As a std::function it lets one table mix both kinds.
template <class G>
using Begin = std::function<void(G&)>;

template <class G>
Begin<G> EngagedAt(double equity, std::time_t wall) {
    // Captured by copy: the lambda is stored in the case table and runs long after this function's
    // parameters are gone, so references would dangle.
    return [=](G& g) { g.Engage(equity, wall); };
}

// The saved state brings its own settings along, so a case has to build it from the same limit as
// its settings field. `wall` is the moment of the restart, which decides whether the saved period
// goes on.
template <class G>
Begin<G> RestoredFrom(LossLimitState saved, std::time_t wall) {
    return [=](G& g) { g.RestoreState(saved, wall); };
}

// Reads the figure that WalkPath compares after each step. It takes the base class, so the weekly
// and the daily table share it.
double StartingEquity(const LossLimitGuard& guard) {
    return guard.state.startingEquity;
}

bool Locked(const LossLimitGuard& guard) {
    return guard.state.locked;
}

} // namespace

// Equity paths through weeks that reset on Monday at midnight; each step's figure is the
// week's starting equity.
TEST_F(InUtc, WeeklyLossFollowsTheEquityThroughTheWeek) {
    using G = WeeklyLossGuard;
    // The steps run in order on one guard, so each builds on the state the one before it left. A
    // step gives the time, the equity, the open positions, whether the check closes, and then the
    // starting equity and lock expected after it.
    struct Case {
        const char* name;
        LossLimitState settings;
        Begin<G> begin;
        std::vector<PathStep> steps;
    };
    // Shared by the locking cases, so that the settings and the saved states made from them cannot
    // drift apart.
    const LossLimitState flat = Weekly(3000, UNIT_BASE_CURRENCY, true);
    // With 3000 off 120000 the level is 117000: 117000.01 passes and 117000 hits. In the new week
    // the first check, at 117500, moves the level to 114500, which the last step of that case
    // meets exactly. In the locked cases the equity is far above the level, up to 126000, so a
    // close there can come from the lock alone. At kNextWeek itself the lock is gone and the open
    // position stays.
    const Case cases[] = {
        {"amount: a day's loss does not end the week",
         Weekly(3000),
         EngagedAt<G>(120000, Wall(9, 0, 0)),
         {{Wall(9, 0, 0, 1), 118500, 2, false, 120000, false},
          {Wall(9, 0, 0, 2), 117000.01, 2, false, 120000, false},
          {Wall(9, 0, 0, 3), 117000, 2, true, 120000, false}}},
        {"percent of the week's starting equity",
         Weekly(5, UNIT_PERCENT),
         EngagedAt<G>(100000, Wall(9, 0, 0)),
         {{Wall(9, 0, 0, 1), 95000.01, 2, false, 100000, false},
          {Wall(9, 0, 0, 1) + 60, 95000, 2, true, 100000, false}}},
        {"the new week starts at the first check after Monday's reset",
         Weekly(3000),
         EngagedAt<G>(120000, Wall(9, 0, 0)),
         {{kNextWeek - 1, 117500, 2, false, 120000, false},
          {kNextWeek + 5, 117500, 2, false, 117500, false},
          {kNextWeek + 60, 114500, 2, true, 117500, false}}},
        {"locked: every position closed until Monday, whatever the equity",
         flat,
         EngagedAt<G>(120000, Wall(9, 0, 0)),
         {{Wall(9, 1, 0), 116900, 2, true, 120000, true},
          {Wall(9, 0, 0, 2), 125000, 1, true, 120000, true},
          {kNextWeek - 1, 125000, 0, false, 120000, true},
          {kNextWeek, 125000, 1, false, 125000, false}}},
        {"restored within the week: carries on, lock and all",
         flat,
         RestoredFrom<G>(Saved(flat, 120000, kWeek, true), Wall(12, 0, 0, 2)),
         {{Wall(12, 0, 0, 2), 126000, 1, true, 120000, true}}},
        {"restored after the reset: a new week at the first check",
         flat,
         RestoredFrom<G>(Saved(flat, 120000, kWeek, true), kNextWeek + 3600),
         {{kNextWeek + 3600, 126000, 1, false, 126000, false},
          {kNextWeek + 3700, 123000, 1, true, 126000, true}}},
    };
    for (const Case& c : cases) {
        WeeklyLossGuard guard;
        // The settings go in before begin(): assigning the whole state afterwards would wipe out
        // what engaging or restoring had just written to it.
        guard.state = c.settings;
        c.begin(guard);
        // The case name goes along to tell the rows apart, and the guard is new for each row, so
        // no lock or starting equity leaks into the next one.
        WalkPath(c.name, guard, c.steps, StartingEquity, Locked);
    }
}

TEST_F(InUtc, TheWeeklyLimitSaysItsWeekInItsOwnWords) {
    WeeklyLossGuard guard;
    guard.state = Weekly(3000, UNIT_BASE_CURRENCY, true);
    Recorded r;
    // Engage() is given no recorder, so the "Engaged" entry has to come from the next Check().
    // That is why a check at unchanged equity follows one second later.
    guard.Engage(120000, Wall(9, 0, 0));
    guard.Check(Day(Wall(9, 0, 1), 120000, 2), r);
    // 116000 is under the level of 117000 (120000 less 3000), so this one check journals the hit,
    // the closing orders and the start of the lock.
    guard.Check(Day(Wall(9, 1, 0), 116000, 2), r);
    // The first closing orders have filled and a new position is open the next morning. At 118000
    // the equity is back above 117000, so the limit itself would not close it; the lock does, and
    // names the position.
    r.pending = 0;
    r.open = 1;
    r.names = {"1 ES"};
    guard.Check(Day(Wall(9, 0, 0, 1), 118000, 1), r);
    // The whole list is compared, so an extra entry, a missing one or a change of order fails as
    // well as a change of wording. The entries after the lock carry "Locked" in their title
    // instead of "Hit".
    EXPECT_EQ(r.entries,
              (std::vector<std::string>{
                  "Weekly Loss Limit|Engaged: limit 3000.00 on the account TWS names",
                  "Weekly Loss Limit|Starting Equity: 120000.00, Level: 117000.00",
                  "Weekly Loss Limit Hit|Equity Value: 116000.00, Limit: 3000.00 "
                  "(Level: 117000.00) on the account TWS names",
                  "Weekly Loss Limit Hit|Closing All Positions on the account TWS names: 2 closing "
                  "orders "
                  "sent|balloon",
                  "Weekly Loss Limit|Locked until Monday 00:00 on the account TWS names|balloon",
                  "Weekly Loss Limit Locked|Opened while locked until Monday 00:00: "
                  "1 ES",
                  "Weekly Loss Limit Locked|Closing All Positions on the account TWS names: 1 "
                  "closing order "
                  "sent|balloon",
              }));
    const auto strip = guard.Distance(118000, Wall(9, 0, 0, 1));
    // A fatal assertion, because the next lines dereference the result and must not run when it is
    // empty.
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->kind, GuardDistance::WeeklyLoss);
    EXPECT_TRUE(strip->locked);
}

// "Liquidate and block": while the lock holds nothing lets the limit go, not even the code;
// before a hit, and once the reset has ended the lock, it goes as any other.
TEST_F(InUtc, ABlockingLockRefusesDisengagingUntilItsReset) {
    // Brings either kind of guard to a hit: 1000 off 120000 puts the level at 119000, and 118000
    // is below it. On the way it checks that an engaged limit which has not been hit can be let
    // go, even with `block` set. The weekday is left alone, so a weekly guard must have its own
    // set first.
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
    // One minute after the hit the lock holds and `block` is set, so the refusal is a text for the
    // user. An empty result means that disengaging is allowed.
    EXPECT_EQ(daily.DisengageRefusal(Wall(9, 2, 0)),
              "The daily loss limit is locked until 17:00 and set to liquidate and block: it "
              "cannot be disengaged before then.");
    Recorded r;
    // The lock is ended by a check at or after the reset, so this one has to come before the two
    // expectations below. 17:00:00 itself already belongs to the new day, and the equity still
    // being 118000 does not prolong the lock.
    daily.Check(Day(Wall(17, 0, 0), 118000, 0), r);
    EXPECT_FALSE(daily.HoldsLock());
    EXPECT_FALSE(daily.DisengageRefusal(Wall(17, 0, 0)));

    WeeklyLossGuard weekly;
    // Set before hit() engages the guard, so that the week's start is worked out from Monday
    // 17:00. The refusal then names the weekday as well as the time.
    weekly.state.resetWeekday = kMonday;
    hit(weekly, true);
    EXPECT_EQ(weekly.DisengageRefusal(Wall(9, 2, 0)),
              "The weekly loss limit is locked until Monday 17:00 and set to liquidate and "
              "block: it cannot be disengaged before then.");

    // The same hit and the same lock, which hit() has checked; `block` is the one difference. It
    // shows that a lock by itself does not refuse.
    DailyLossGuard lockOnly;
    hit(lockOnly, false);
    EXPECT_FALSE(lockOnly.DisengageRefusal(Wall(9, 2, 0))); // the code is enough
}

// What the settings file keeps of a weekly limit comes back; what cannot be used is said and
// leaves it disengaged.
TEST_F(InUtc, AWeeklyLimitIsSavedAndRestored) {
    WeeklyLossGuard guard;
    // The values differ from the plain ones on purpose: a percentage with a fraction, an equity
    // with cents and a lock, so that a field lost or rounded on the way shows up in the
    // comparison.
    guard.state = Saved(Weekly(2.5, UNIT_PERCENT, true), 120000.5, kWeek, true);
    // The reset moves to Friday 22:00, so the Monday start given above no longer fits. The day is
    // therefore set again below to a Friday at 22:00, five days before the fixture's Wednesday.
    guard.state.resetWeekday = 5;
    guard.state.resetMinute = 22 * 60;
    guard.state.block = true;
    guard.state.day = Wall(22, 0, 0, -5); // Friday 11 December 22:00
    SavedValues values;
    guard.Save(values);
    // The weekday and the minute are saved as text, 5 as "Friday" and 1320 as "22:00", and
    // Restore() has to read the same forms back.
    EXPECT_EQ(values["resetDay"], "Friday");
    EXPECT_EQ(values["reset"], "22:00");
    EXPECT_EQ(values["block"], "true");

    WeeklyLossGuard back;
    std::vector<std::string> problems;
    // Wednesday noon lies between Friday the 11th and Friday the 18th at 22:00, so the saved week
    // is still running.
    back.Restore(values, Wall(12, 0, 0), problems);
    EXPECT_TRUE(problems.empty());
    // Compares the state as a whole, so the block setting, the lock, the starting equity and the
    // start of the week all have to survive the round trip.
    EXPECT_EQ(back.state, guard.state);
    EXPECT_EQ(back.RestoredText(), "Restored: limit 2.5%, starting equity 120000.50, locked");

    // After Friday's reset: a new week.
    WeeklyLossGuard later;
    // Friday the 18th at 22:00 sharp, the first second of the next week. The limit is kept, but
    // the lock and the starting equity of the old week are dropped.
    later.Restore(values, Wall(22, 0, 0, 2), problems);
    EXPECT_FALSE(later.state.locked);
    EXPECT_EQ(later.RestoredText(), "Restored: limit 2.5%, a new week");

    // One bad value among good ones. The weekday falls back to Monday, yet the limit is not
    // engaged on that substitute: it stays disengaged, and both facts are reported, in this order.
    values["resetDay"] = "Someday";
    WeeklyLossGuard bad;
    bad.Restore(values, Wall(12, 0, 0), problems);
    EXPECT_FALSE(bad.state.engaged);
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "Saved weekly loss reset day \"Someday\" is not valid: using Monday",
                            "Saved engaged weekly loss limit is not valid: left disengaged"}));
}

// Equity paths through trading days; each step's figure is the day's starting equity.
TEST_F(InUtc, DailyLossFollowsTheEquityThroughTheDay) {
    using G = DailyLossGuard;
    // Built like the weekly table, with the day in place of the week. Times without a day argument
    // fall on the fixture's Wednesday; 1 as the last argument of Wall() is the day after and -1
    // the day before.
    struct Case {
        const char* name;
        LossLimitState settings;
        Begin<G> begin;
        std::vector<PathStep> steps;
    };
    // Locks until midnight, so a saved day that began at Wall(0, 0, 0) is still running in the
    // afternoon, while one begun the day before is over.
    const LossLimitState flat = Limit(1000, UNIT_BASE_CURRENCY, 0, true);
    // The 17:00 case shows how the level moves: 119000 before the reset, then 118500 once the
    // first check after it takes 119500 as the new start, so 118600 passes and 118500 hits.
    // Falling below the level with nothing open closes nothing, but with the lock set it still
    // locks, and a position opened later is closed even at 121000. A clock set back from 18:00 to
    // 16:00 does not reopen the previous day: the start stays 120000.
    const Case cases[] = {
        {"amount: the level itself is a hit",
         Limit(1000),
         EngagedAt<G>(120000, Wall(9, 0, 0)),
         {{Wall(9, 1, 0), 119500, 2, false, 120000, false},
          {Wall(9, 2, 0), 119000.02, 2, false, 120000, false},
          {Wall(9, 3, 0), 119000, 2, true, 120000, false}}},
        {"percent of the day's starting equity",
         Limit(2, UNIT_PERCENT),
         EngagedAt<G>(100000, Wall(9, 0, 0)),
         {{Wall(9, 1, 0), 98000.01, 2, false, 100000, false},
          {Wall(9, 2, 0), 97999, 2, true, 100000, false}}},
        {"below the level with nothing open: closes once a position opens",
         Limit(1000),
         EngagedAt<G>(120000, Wall(9, 0, 0)),
         {{Wall(9, 1, 0), 118000, 0, false, 120000, false},
          {Wall(9, 2, 0), 118000, 1, true, 120000, false}}},
        {"engaged before the reset: the day starts at the first check after it",
         Limit(1000, UNIT_BASE_CURRENCY, 17 * 60),
         EngagedAt<G>(120000, Wall(16, 0, 0)),
         {{Wall(16, 30, 0), 119500, 2, false, 120000, false},
          {Wall(17, 0, 5), 119500, 2, false, 119500, false},
          {Wall(17, 10, 0), 118600, 2, false, 119500, false},
          {Wall(17, 20, 0), 118500, 2, true, 119500, false}}},
        {"engaged after the reset: the day starts at engaging",
         Limit(1000, UNIT_BASE_CURRENCY, 9 * 60 + 30),
         EngagedAt<G>(100000, Wall(11, 0, 0)),
         {{Wall(11, 0, 1), 99200, 2, false, 100000, false},
          {Wall(11, 0, 2), 99000, 2, true, 100000, false},
          {Wall(9, 29, 59, 1), 99500, 0, false, 100000, false},
          {Wall(9, 30, 0, 1), 99500, 2, false, 99500, false}}},
        {"the default reset is midnight",
         Limit(1000),
         EngagedAt<G>(120000, Wall(23, 0, 0)),
         {{Wall(23, 59, 59), 119100, 2, false, 120000, false},
          {Wall(0, 0, 0, 1), 119100, 2, false, 119100, false},
          {Wall(0, 0, 1, 1), 118100, 2, true, 119100, false}}},
        {"a clock set back keeps the day",
         Limit(1000, UNIT_BASE_CURRENCY, 17 * 60),
         EngagedAt<G>(120000, Wall(18, 0, 0)),
         {{Wall(16, 0, 0), 119000, 2, true, 120000, false}}},
        {"restored within the day: it carries on",
         Limit(1000),
         RestoredFrom<G>(Saved(Limit(1000), 120000, Wall(0, 0, 0)), Wall(15, 0, 0)),
         {{Wall(15, 0, 0), 119000, 2, true, 120000, false}}},
        {"restored after the reset: a new day starts at the first check",
         Limit(1000),
         RestoredFrom<G>(Saved(Limit(1000), 120000, Wall(0, 0, 0, -1)), Wall(10, 0, 0)),
         {{Wall(10, 0, 0), 119000, 2, false, 119000, false},
          {Wall(10, 0, 1), 118000, 2, true, 119000, false}}},
        {"restored locked within the day: still locked",
         flat,
         RestoredFrom<G>(Saved(flat, 120000, Wall(0, 0, 0), true), Wall(15, 0, 0)),
         {{Wall(15, 0, 0), 125000, 1, true, 120000, true}}},
        {"restored locked after the reset: free again",
         flat,
         RestoredFrom<G>(Saved(flat, 120000, Wall(0, 0, 0, -1), true), Wall(10, 0, 0)),
         {{Wall(10, 0, 0), 125000, 1, false, 125000, false}}},
        {"the lock closes a position opened later, whatever the equity, until the reset",
         flat,
         EngagedAt<G>(120000, Wall(9, 0, 0)),
         {{Wall(9, 1, 0), 119000, 2, true, 120000, true},
          {Wall(9, 2, 0), 119000, 0, false, 120000, true},
          {Wall(9, 3, 0), 119500, 1, true, 120000, true},
          {Wall(9, 4, 0), 125000, 1, true, 120000, true},
          {Wall(0, 0, 1, 1), 125000, 1, false, 125000, false}}},
        {"without the lock a position opened above the level stays",
         Limit(1000),
         EngagedAt<G>(120000, Wall(9, 0, 0)),
         {{Wall(9, 1, 0), 119000, 2, true, 120000, false},
          {Wall(9, 3, 0), 119500, 1, false, 120000, false},
          {Wall(9, 4, 0), 118900, 1, true, 120000, false}}},
        {"the lock begins at the level with nothing open",
         flat,
         EngagedAt<G>(120000, Wall(9, 0, 0)),
         {{Wall(9, 1, 0), 118000, 0, false, 120000, true},
          {Wall(9, 2, 0), 121000, 1, true, 120000, true}}},
    };
    // Settings first, then the beginning, then the steps, as in the weekly test. Each row gets a
    // guard of its own.
    for (const Case& c : cases) {
        DailyLossGuard guard;
        guard.state = c.settings;
        c.begin(guard);
        WalkPath(c.name, guard, c.steps, StartingEquity, Locked);
    }
}

TEST_F(InUtc, DailyLossJournalsTheDayAndTheHit) {
    // Both rows start from 120000. The amount puts the level at 119000; 2.5 percent is 3000 and
    // puts it at 117000, which 116999.5 misses by half a unit, enough for a hit.
    struct Case {
        LossLimitState settings;
        double equity;
        std::vector<std::string> entries;
    } cases[] = {
        {Limit(1000),
         118900,
         {"Daily Loss Limit|Engaged: limit 1000.00 on the account TWS names",
          "Daily Loss Limit|Starting Equity: 120000.00, Level: 119000.00",
          "Daily Loss Limit Hit|Equity Value: 118900.00, Limit: 1000.00 (Level: 119000.00)"
          " on the account TWS names",
          "Daily Loss Limit Hit|Closing All Positions on the account TWS names: 2 closing orders "
          "sent|balloon",
          "Daily Loss Limit|Disengaged"}},
        {Limit(2.5, UNIT_PERCENT),
         116999.5,
         {"Daily Loss Limit|Engaged: limit 2.5% on the account TWS names",
          "Daily Loss Limit|Starting Equity: 120000.00, Level: 117000.00",
          "Daily Loss Limit Hit|Equity Value: 116999.50, Limit: 2.5% (Level: 117000.00)"
          " on the account TWS names",
          "Daily Loss Limit Hit|Closing All Positions on the account TWS names: 2 closing orders "
          "sent|balloon",
          "Daily Loss Limit|Disengaged"}},
    };
    for (const auto& c : cases) {
        DailyLossGuard guard;
        guard.state = c.settings;
        Recorded r;
        guard.Check(Day(Wall(8, 0, 0), 120000, 2), r); // not engaged: nothing to say
        guard.Engage(120000, Wall(9, 0, 0));
        guard.Check(Day(Wall(9, 0, 1), 120000, 2), r);
        guard.Check(Day(Wall(9, 1, 0), c.equity, 2), r);
        // Like Engage(), this is called without a recorder, so "Disengaged" is journalled by the
        // check that follows. The equity is still below the level at that check, and the count of
        // one close-all shows that a disengaged limit no longer acts.
        guard.Disengage();
        guard.Check(Day(Wall(9, 2, 0), c.equity, 2), r);
        EXPECT_EQ(r.entries, c.entries);
        EXPECT_EQ(r.closes, 1);
    }
}

// A hit with "flat until the reset": locked until 17:00; a position opened later is named
// and closed; the reset unlocks and starts the new day.
TEST_F(InUtc, DailyLossLockNamesWhatItClosesAndEndsAtTheReset) {
    DailyLossGuard guard;
    guard.state = Limit(1000, UNIT_BASE_CURRENCY, 17 * 60, true);
    // Short enough that the checks 20 and 21 seconds after the second close-all fall outside it,
    // so what holds back another one there is the closing order still at work, not the pause.
    guard.pause = 10s;
    Recorded r;
    guard.Engage(120000, Wall(9, 0, 0));
    guard.Check(Day(Wall(9, 0, 1), 120000, 2), r);
    guard.Check(Day(Wall(9, 1, 0), 118900, 2), r);
    EXPECT_TRUE(guard.state.locked);
    EXPECT_EQ(guard.LockedText(), "Locked until 17:00");
    r.pending = 0; // filled
    // A check with the account flat and the lock on adds nothing to the journal.
    guard.Check(Day(Wall(9, 2, 0), 118900, 0), r);
    r.open = 1;
    r.names = {"100 MSFT"};
    // 119500 is above the level of 119000, so the lock is the reason for this close, and the
    // position is named before its closing order is journalled.
    guard.Check(Day(Wall(9, 3, 0), 119500, 1), r);
    guard.Check(Day(Wall(9, 3, 20), 119500, 1), r); // its closing order still works
    // The second check in a row that finds the same order working. The list below holds a single
    // "Waiting" entry for the two, and no further closing order.
    guard.Check(Day(Wall(9, 3, 21), 119500, 1), r);
    r.pending = 0;
    // The reset does two things in one check, journalled in this order: the lock ends, then the
    // day starts at 119500 with its level at 118500.
    guard.Check(Day(Wall(17, 0, 0), 119500, 0), r);
    EXPECT_FALSE(guard.state.locked);
    EXPECT_EQ(r.entries,
              (std::vector<std::string>{
                  "Daily Loss Limit|Engaged: limit 1000.00 on the account TWS names",
                  "Daily Loss Limit|Starting Equity: 120000.00, Level: 119000.00",
                  "Daily Loss Limit Hit|Equity Value: 118900.00, Limit: 1000.00 (Level: 119000.00)"
                  " on the account TWS names",
                  "Daily Loss Limit Hit|Closing All Positions on the account TWS names: 2 closing "
                  "orders sent|balloon",
                  "Daily Loss Limit|Locked until 17:00 on the account TWS names|balloon",
                  "Daily Loss Limit Locked|Opened while locked until 17:00: 100 MSFT",
                  "Daily Loss Limit Locked|Closing All Positions on the account TWS names: 1 "
                  "closing order sent|balloon",
                  "Daily Loss Limit Locked|Waiting for 1 closing order",
                  "Daily Loss Limit|Unlocked",
                  "Daily Loss Limit|Starting Equity: 119500.00, Level: 118500.00",
              }));
}

TEST(DailyLoss, NothingHappensWithoutLinkOrEquity) {
    DailyLossGuard guard;
    guard.state = Limit(1000);
    guard.Engage(0, 1797379200); // the equity not known: the first valued check starts the day
    Recorded r;
    // The tick has an equity, 100, but the link is down, so that figure must not become the
    // starting equity.
    GuardTick noLink = Day(1797379200 + 60, 100, 2);
    noLink.connected = false;
    EXPECT_FALSE(guard.Check(noLink, r));
    // Now the link is up but the equity is 0, which counts as not known.
    EXPECT_FALSE(guard.Check(Day(1797379200 + 61, 0, 2), r));
    EXPECT_TRUE(r.entries.empty());
    // Neither check may mark the engagement as seen; otherwise the check that can act on it would
    // take it for old news.
    EXPECT_FALSE(guard.lastSeenEngaged);
    // True although nothing is closed: this check starts the day at 5000. The return value
    // therefore does not mean that orders were sent.
    EXPECT_TRUE(guard.Check(Day(1797379200 + 62, 5000, 2), r));
    EXPECT_DOUBLE_EQ(guard.state.startingEquity, 5000);
    EXPECT_EQ(r.closes, 0);
}

TEST(DailyLoss, LevelsBelowTheStartingEquity) {
    // LevelFor() works from its arguments, without a guard: 2.5 percent of 120000 is 3000, hence
    // 117000. An amount larger than the equity, 1000 off 500, would give -500 and is held at 0.
    EXPECT_DOUBLE_EQ(DailyLossGuard::LevelFor(120000, 1000, UNIT_BASE_CURRENCY), 119000);
    EXPECT_DOUBLE_EQ(DailyLossGuard::LevelFor(120000, 2.5, UNIT_PERCENT), 117000);
    EXPECT_DOUBLE_EQ(DailyLossGuard::LevelFor(500, 1000, UNIT_BASE_CURRENCY), 0); // never below 0
    EXPECT_DOUBLE_EQ(DailyLossGuard::LevelFor(0, 1000, UNIT_BASE_CURRENCY), 0);
}

// Whether a saved state's day carries on at `now`, and what restoring it keeps.
TEST_F(InUtc, DailyLossRestoresWithinTheDayOrStartsANewOne) {
    // `day` is the reset at which the saved day began, and the day runs up to, not including, the
    // next reset. A day of 0 means that none has begun, so it never carries on; one that begins
    // after `now` does.
    struct Case {
        const char* name;
        int resetMinute;
        std::time_t day;
        std::time_t now;
        bool carriesOn;
    } cases[] = {
        {"midnight reset, last second of the day", 0, Wall(0, 0, 0), Wall(23, 59, 59), true},
        {"midnight reset, the next midnight", 0, Wall(0, 0, 0), Wall(0, 0, 0, 1), false},
        {"17:00 reset, a second before", 17 * 60, Wall(17, 0, 0, -1), Wall(16, 59, 59), true},
        {"17:00 reset, at 17:00", 17 * 60, Wall(17, 0, 0, -1), Wall(17, 0, 0), false},
        {"days later", 17 * 60, Wall(17, 0, 0, -1), Wall(12, 0, 0, 3), false},
        {"no day yet", 0, 0, Wall(12, 0, 0), false},
        {"saved after now (a clock set back)", 0, Wall(0, 0, 0, 1), Wall(12, 0, 0), true},
    };
    for (const auto& c : cases) {
        // Saved with the lock on and with settings unlike the defaults, so that anything restoring
        // drops or keeps can be told apart.
        const LossLimitState saved =
            Saved(Limit(2, UNIT_PERCENT, c.resetMinute, true), 120000, c.day, true);
        EXPECT_EQ(DayCarriesOn(saved, c.now), c.carriesOn) << c.name;
        const LossLimitState restored = RestoredAt(saved, c.now);
        // The lock, the starting equity and the day stay or go together. When the day is over they
        // become false, 0 and 0, which leaves the next check to start a new day from the equity it
        // sees.
        EXPECT_EQ(restored.locked, c.carriesOn) << c.name;
        EXPECT_DOUBLE_EQ(restored.startingEquity, c.carriesOn ? 120000 : 0) << c.name;
        EXPECT_EQ(restored.day, c.carriesOn ? c.day : 0) << c.name;
        // The settings come back either way.
        EXPECT_TRUE(restored.engaged && restored.flatUntilReset) << c.name;
        EXPECT_EQ(restored.unit, UNIT_PERCENT) << c.name;
        EXPECT_DOUBLE_EQ(restored.limit, 2) << c.name;
        EXPECT_EQ(restored.resetMinute, c.resetMinute) << c.name;
    }
}

// A trading day from 17:00 to 17:00 Chicago time is 23 hours long when the clocks go forward
// and 25 when they go back; it still begins at 17:00 local time.
TEST(DailyLoss, TheDayBeginsAtTheLocalResetAcrossDaylightSaving) {
    // Held in a named object, so it exists until the end of the test, while the local times below
    // are worked out.
    InZone chicago("America/Chicago");
    struct Case {
        // Each pair gives the last second of one trading day and the first of the next. The resets
        // in March lie 82800 seconds apart and those around 1 November 90000, so stepping back by
        // a fixed 86400 would miss by an hour.
        std::time_t now;
        std::time_t reset;
    } cases[] = {
        {1773007199, 1772924400}, // 8 March 2026 16:59:59 CDT: the day of 7 March 17:00 CST
        {1773007200, 1773007200}, // 8 March 17:00 CDT
        {1793573999, 1793484000}, // 1 November 16:59:59 CST: the day of 31 October 17:00 CDT
        {1793574000, 1793574000}, // 1 November 17:00 CST
    };
    for (const auto& c : cases)
        EXPECT_EQ(LastResetAt(c.now, 17 * 60), c.reset) << c.now;
}
