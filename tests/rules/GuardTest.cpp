// The guards' decisions, tick by tick, with the journal and the closing recorded.

#include "journal/Clock.h"
#include "rules/CloseAfterGuard.h"
#include "rules/LossLimitGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/TrailingStopGuard.h"
#include "tests/rules/GuardFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

using namespace broker;
using namespace rules;

using namespace std::chrono_literals;
using namespace rules_test;

// A case runs one guard through its ticks in order, so a row's expected level depends on the rows
// before it. In the first case 500 - 10 gives 490 and 520 - 10 raises it to 510; 515 would give
// 505, so the stop stays at 510, and an equity of exactly 510 fires.
TEST(TrailingStop, FollowsTheEquityUpAndFiresAtTheLevel) {
    struct Tick {
        double equity;
        bool positions;
        // The stop expected after the tick has been checked, so a rise in equity already shows in
        // the same row.
        double level;
        // Whether this tick itself adds a close-all run; the loop turns these into a running
        // total.
        bool fires;
    };
    struct Case {
        const char* name;
        int unit;
        double distance;
        // The firing tick, where a case has one, is its last, so the guard's pause, left at its
        // default here, plays no part in the results.
        std::vector<Tick> ticks;
    } cases[] = {
        {"base currency: equality counts as hit",
         UNIT_BASE_CURRENCY,
         10,
         {{500, true, 490, false},
          {520, true, 510, false},
          {515, true, 510, false},
          {510, true, 510, true}}},
        {"percent", UNIT_PERCENT, 5, {{800, true, 760, false}, {759.99, true, 760, true}}},
        {"a hit without positions waits for one",
         UNIT_BASE_CURRENCY,
         10,
         {{500, false, 490, false}, {480, false, 490, false}, {480, true, 490, true}}},
        {"a fall never lowers the stop",
         UNIT_BASE_CURRENCY,
         10,
         {{500, true, 490, false}, {495, true, 490, false}, {492, true, 490, false}}},
    };
    for (const auto& c : cases) {
        TrailingStopGuard guard;
        guard.distance = c.distance;
        guard.unit = c.unit;
        // A level of 0 leaves the stop to the first tick: at 500 with a distance of 10 it becomes
        // 490, and at 800 with 5 percent it becomes 760.
        guard.Engage(0);
        Recorded r;
        int closes = 0;
        int second = 0;
        for (const Tick& t : c.ticks) {
            // The increment comes before the call, so the ticks fall on seconds 1, 2, 3 and so on,
            // and steady time moves forward between checks. A false result would mean the guard
            // did not evaluate the tick, which makes the expectations below pointless, hence the
            // ASSERT.
            ASSERT_TRUE(guard.Check(At(t.equity, t.positions, ++second), r)) << c.name;
            EXPECT_DOUBLE_EQ(guard.stopLevel, t.level) << c.name << " at " << t.equity;
            // The bool adds 0 or 1. Comparing totals after each tick catches a close that comes a
            // tick too early as well as one that is missing.
            closes += t.fires;
            EXPECT_EQ(r.closes, closes) << c.name << " at " << t.equity;
        }
    }
}

// After firing, the guard leaves the account alone for its pause; crossed again with every
// position already closing, it says so once; with positions open again it fires again.
TEST(TrailingStop, AFiringWaitsOutItsPauseAndSaysOnceThatItWaits) {
    // The firing at second 1 starts a pause of 10 seconds, so second 10 is still inside it and
    // second 11 is the first check outside it. The seconds passed below depend on that sum and
    // have to change together with the pause.
    TrailingStopGuard guard;
    guard.pause = 10s;
    guard.distance = 10;
    guard.Engage(0);
    Recorded r;
    // Sets the stop to 490 and journals the engagement; the next tick, at 489, is the one that
    // crosses it.
    guard.Check(At(500, true, 0), r);
    guard.Check(At(489, true, 1), r);
    EXPECT_EQ(r.closes, 1);
    guard.Check(At(489, true, 2), r); // pausing
    // Nine seconds after the firing, one short of the pause.
    guard.Check(At(489, true, 10), r);
    // The engagement, the hit and the closing: the two checks inside the pause added nothing.
    EXPECT_EQ(r.entries.size(), 3u);
    guard.Check(At(489, true, 11), r); // every position is closing
    guard.Check(At(489, true, 12), r);
    // Moves the two pending orders back to open positions. The pause ended at second 11 and the
    // waiting started no new one, so the check at second 13 fires at once.
    r.RefuseAll();
    guard.Check(At(489, true, 13), r);
    EXPECT_EQ(r.closes, 2);
    // Comparing the whole list also proves that the waiting line came once, although the checks at
    // seconds 11 and 12 both found the positions closing.
    EXPECT_EQ(r.entries,
              (std::vector<std::string>{
                  "Equity Trailing Stop|Engaged: stop 490.00 on the account TWS names",
                  "Trailing Stop Hit|Equity Value: 489.00, stop 490.00 on the account TWS names",
                  "Trailing Stop Hit|Closing All Positions on the account TWS names: 2 closing "
                  "orders sent|balloon",
                  "Trailing Stop Hit|Waiting for 2 closing orders",
                  "Trailing Stop Hit|Equity Value: 489.00, stop 490.00 on the account TWS names",
                  "Trailing Stop Hit|Closing All Positions on the account TWS names: 2 closing "
                  "orders sent|balloon",
              }));
}

// Engage is not given the recorder, so a change of engagement can reach the journal only through
// the next Check. The test therefore follows each change with a tick.
TEST(TrailingStop, JournalsEngagementAtTheTickAndTheHit) {
    TrailingStopGuard guard;
    guard.distance = 10;
    Recorded r;
    // One position instead of the default two, which makes the closing entry use the singular "1
    // closing order sent".
    r.open = 1;
    // A guard that was not engaged before writes nothing, not even that it is disengaged.
    guard.Check(At(500, true, 0), r);
    EXPECT_TRUE(r.entries.empty());
    // LevelAt(500) with a distance of 10 gives 490, and the tick at 500 that follows leaves it
    // there.
    guard.Engage(guard.LevelAt(500));
    guard.Check(At(500, true, 1), r);
    guard.Check(At(489.5, true, 2), r);
    // Clearing the flag directly is enough: the next Check notices the change and journals it,
    // though it comes just one second after a firing.
    guard.engaged = false;
    // Were the guard still engaged, an equity of 600 would raise the stop to 590; the level check
    // at the end relies on this value being well above the old one.
    guard.Check(At(600, true, 3), r);
    EXPECT_EQ(r.entries,
              (std::vector<std::string>{
                  "Equity Trailing Stop|Engaged: stop 490.00 on the account TWS names",
                  "Trailing Stop Hit|Equity Value: 489.50, stop 490.00 on the account TWS names",
                  "Trailing Stop Hit|Closing All Positions on the account TWS names: 1 closing "
                  "order sent|balloon",
                  "Equity Trailing Stop|Disengaged",
              }));
    EXPECT_DOUBLE_EQ(guard.stopLevel, 490); // disengaged: no longer raised
}

// Engaged at 110000 with 1000 (stop 109000), disengaged, the equity falls to 105000, engaged
// again at 2000: the stop is the 103000 the page showed, not the 109000 of before.
TEST(TrailingStop, ANewEngagementStartsFromTheEquityOfTheMoment) {
    TrailingStopGuard guard;
    Recorded r;
    guard.distance = 1000;
    // 110000 - 1000 gives the first stop, 109000.
    guard.Engage(guard.LevelAt(110000));
    guard.Check(At(110000, true, 0), r);
    EXPECT_DOUBLE_EQ(guard.stopLevel, 109000);
    guard.engaged = false;
    // 105000 lies below the old stop of 109000, so a disengaged guard that still compared levels
    // would close here.
    guard.Check(At(105000, true, 1), r);
    guard.distance = 2000;
    // 105000 - 2000 gives 103000. As a stop does not fall while engaged, the new level has to
    // replace the old 109000 rather than be compared with it.
    guard.Engage(guard.LevelAt(105000));
    guard.Check(At(105000, true, 2), r);
    EXPECT_DOUBLE_EQ(guard.stopLevel, 103000);
    // Two ticks at 105000 have passed by now, and neither may fire on the former stop.
    EXPECT_EQ(r.closes, 0);
    // Equality counts as a hit, so the new stop fires at exactly 103000.
    guard.Check(At(103000, true, 3), r);
    EXPECT_EQ(r.closes, 1);
}

TEST(TrailingStop, NothingHappensWithoutLinkOrEquity) {
    TrailingStopGuard guard;
    guard.distance = 10;
    guard.Engage(0);
    Recorded r;
    GuardTick noLink = At(500);
    // At() builds a connected tick, so the link is taken away by hand while the equity stays
    // valid; this separates the missing link from the missing equity below.
    noLink.connected = false;
    EXPECT_FALSE(guard.Check(noLink, r));
    // An equity of 0 or less counts as not known. Taken as a real value, it would lie at or under
    // a stop and could close the positions.
    EXPECT_FALSE(guard.Check(At(0), r));
    EXPECT_FALSE(guard.Check(At(-5), r));
    EXPECT_TRUE(r.entries.empty());
    // The ignored ticks leave no trace: the engagement is not marked as seen and the level is
    // still the 0 given to Engage.
    EXPECT_FALSE(guard.lastSeenEngaged);
    EXPECT_EQ(guard.stopLevel, 0);
}

TEST(ProfitTarget, FiresAtOrAboveTheTargetTakenAtEngagement) {
    ProfitTargetGuard guard;
    guard.distance = 200;
    // 1000 + 200 engages the guard at 1200, so 1199.99 is just short of a hit and 1200 is exactly
    // one.
    guard.Engage(guard.LevelAt(1000));
    Recorded r;
    guard.Check(At(1199.99, true, 0), r);
    EXPECT_EQ(r.closes, 0);
    guard.target = 5000; // a target set while engaged does not move the engaged level
    guard.Check(At(1200, true, 1), r);
    EXPECT_EQ(r.closes, 1);
    EXPECT_DOUBLE_EQ(guard.target, 1200); // and the engaged level is what the page shows
    // Above the target and at second 20, but without positions: neither a close-all nor a journal
    // entry follows, as the list below ends with the closing at 1200.
    guard.Check(At(1300, false, 20), r);  // nothing to close
    EXPECT_EQ(r.closes, 1);
    EXPECT_EQ(
        r.entries,
        (std::vector<std::string>{
            "Equity Profit Target|Engaged: target 1200.00 on the account TWS names",
            "Profit Target Hit|Equity Value: 1200.00, target 1200.00 on the account TWS names",
            "Profit Target Hit|Closing All Positions on the account TWS names: 2 closing orders "
            "sent|balloon",
        }));
}

TEST(ProfitTarget, TargetsAreTheEquityPlusTheDistance) {
    EXPECT_DOUBLE_EQ(ProfitTargetGuard::TargetFor(1000, 200, UNIT_BASE_CURRENCY), 1200);
    EXPECT_DOUBLE_EQ(ProfitTargetGuard::TargetFor(1000, 10, UNIT_PERCENT), 1100);
    // With no equity a fixed distance still gives a target of 200, while a percentage of 0 stays
    // 0.
    EXPECT_DOUBLE_EQ(ProfitTargetGuard::TargetFor(0, 200, UNIT_BASE_CURRENCY), 200);
    EXPECT_DOUBLE_EQ(ProfitTargetGuard::TargetFor(0, 10, UNIT_PERCENT), 0);
}

TEST(GuardLevels, StopsAndRefusals) {
    EXPECT_DOUBLE_EQ(TrailingStopGuard::StopFor(500, 10, UNIT_BASE_CURRENCY), 490);
    EXPECT_DOUBLE_EQ(TrailingStopGuard::StopFor(800, 5, UNIT_PERCENT), 760);
    // 5 - 10 would be -5; the level is held at 0.
    EXPECT_DOUBLE_EQ(TrailingStopGuard::StopFor(5, 10, UNIT_BASE_CURRENCY), 0); // never below 0
    // A percentage must lie strictly between 0 and 100, so both ends are refused and 99.5 passes.
    // An amount in base currency has only the lower bound among these cases: 250 passes.
    struct Case {
        double value;
        int unit;
        const char* refusal;
    } cases[] = {
        {100, UNIT_PERCENT, "Enter a valid value ]0-100["},
        {0, UNIT_PERCENT, "Enter a valid value ]0-100["},
        {-1, UNIT_PERCENT, "Enter a valid value ]0-100["},
        {99.5, UNIT_PERCENT, nullptr},
        {0, UNIT_BASE_CURRENCY, "Enter a valid value > 0"},
        {-3, UNIT_BASE_CURRENCY, "Enter a valid value > 0"},
        {250, UNIT_BASE_CURRENCY, nullptr},
    };
    for (const auto& c : cases) {
        TrailingStopGuard guard;
        guard.distance = c.value;
        guard.unit = c.unit;
        const auto refusal = guard.EngageRefusal();
        if (c.refusal) {
            // value_or gives a wrongly accepted value a readable text to fail with, instead of
            // reading an empty optional.
            EXPECT_EQ(refusal.value_or("accepted"), c.refusal) << c.value;
        } else {
            EXPECT_FALSE(refusal.has_value()) << c.value;
        }
    }
}

// One call engages any guard or says why not, in words a page, a service or a browser shows.
TEST(GuardEngage, EachGuardEngagesOrSaysWhyNot) {
    // Calling stop(...) yields a maker, which the loop runs later to get a new guard. The inner
    // lambda copies the arguments with [=] because they are gone once the outer call returns;
    // capturing them by reference would dangle.
    const auto stop = [](double distance, int unit) {
        return [=] {
            auto g = std::make_unique<TrailingStopGuard>();
            g->distance = distance;
            g->unit = unit;
            return std::unique_ptr<Guard>(std::move(g));
        };
    };
    const auto target = [](double amount) {
        return [=] {
            auto g = std::make_unique<ProfitTargetGuard>();
            g->distance = amount;
            return std::unique_ptr<Guard>(std::move(g));
        };
    };
    const auto loss = [](double limit) {
        return [=] {
            auto g = std::make_unique<DailyLossGuard>();
            g->state.limit = limit;
            return std::unique_ptr<Guard>(std::move(g));
        };
    };
    // This guard takes no amount here, so the lambda is itself the maker and the table names it
    // without calling it.
    const auto closeAll = [] { return std::unique_ptr<Guard>(new CloseAfterGuard); };
    // A connection whose account download has not ended: its equity is a part of the account.
    const char* waiting = "Waiting for the account from TWS: engage the guard once it has come.";
    // The rows also fix the order of the refusals: the link first, then the whole account, then
    // the amount. A stop of 0 on an account that is not whole gets the waiting text, and without a
    // link as well as without a whole account the missing link is named.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Guard>()> make;
        bool connected;
        bool whole; // the connection has brought the whole account
        // 0 stands for an equity not known yet. The profit target and the loss limit refuse it,
        // while close-all-after, which needs no equity, engages with it.
        double equity;
        const char* refusal; // nullptr: engaged
        // With an equity of 120000 and an amount of 1000, the stop and the loss limit stand at
        // 119000 and the target at 121000. Rows with 0 skip the level check below.
        double level;        // the level it took, 0 for none
    } cases[] = {
        {"stop", stop(1000, UNIT_BASE_CURRENCY), true, true, 120000, nullptr, 119000},
        {"stop, not connected", stop(1000, UNIT_BASE_CURRENCY), false, true, 120000,
         "You are not connected to TWS", 0},
        {"stop of 0", stop(0, UNIT_BASE_CURRENCY), true, true, 120000, "Enter a valid value > 0",
         0},
        {"stop of 100 %", stop(100, UNIT_PERCENT), true, true, 120000,
         "Enter a valid value ]0-100[", 0},
        {"stop beyond its largest distance", stop(1000001, UNIT_BASE_CURRENCY), true, true, 2000000,
         "Enter a valid value of at most 1000000", 0},
        {"target", target(1000), true, true, 120000, nullptr, 121000},
        {"target without an equity", target(1000), true, true, 0,
         "The account's equity is not known yet: engage the profit target once the account "
         "value shows.",
         0},
        {"target not above the equity", target(0.001), true, true, 120000,
         "The target 120000.00 is not above the equity 120000.00.", 0},
        {"loss limit", loss(1000), true, true, 120000, nullptr, 119000},
        {"loss limit without an equity", loss(1000), true, true, 0,
         "The account's equity is not known yet: engage the daily loss limit once the account "
         "value shows.",
         0},
        {"loss limit of -5", loss(-5), true, true, 120000, "Enter a valid value > 0", 0},
        {"close-all-after", closeAll, true, true, 0, nullptr, 0},
        {"close-all-after, not connected", closeAll, false, true, 120000,
         "You are not connected to TWS", 0},
        {"stop, account not whole", stop(1000, UNIT_BASE_CURRENCY), true, false, 141000, waiting,
         0},
        {"target, account not whole", target(1000), true, false, 141000, waiting, 0},
        {"loss limit, account not whole", loss(1000), true, false, 141000, waiting, 0},
        {"close-all-after, account not whole", closeAll, true, false, 0, waiting, 0},
        {"not connected is said first", stop(1000, UNIT_BASE_CURRENCY), false, false, 141000,
         "You are not connected to TWS", 0},
        {"the account before the amount", stop(0, UNIT_BASE_CURRENCY), true, false, 141000, waiting,
         0},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<Guard> guard = c.make();
        EngageContext context;
        context.connected = c.connected;
        context.whole = c.whole;
        context.equity = c.equity;
        // The same instant as Wall(0, 0, 0) in the fixture; it is used again for Distance so that
        // engaging and reading the level happen at one moment.
        context.now = 1797379200;
        // nullopt means that no level was shown to a user, so the guard works it out from the
        // equity in the context.
        const auto refusal = guard->Engage(context, std::nullopt);
        EXPECT_EQ(refusal.value_or("engaged"), c.refusal ? c.refusal : "engaged") << c.name;
        // A refusal must also leave the guard disengaged, not merely return a text.
        EXPECT_EQ(guard->IsEngaged(), c.refusal == nullptr) << c.name;
        // The IsEngaged condition keeps a guard that failed to engage, already reported above,
        // from failing a second time on its level.
        if (c.level > 0 && guard->IsEngaged()) {
            const auto shown = guard->Distance(c.equity, context.now);
            ASSERT_TRUE(shown.has_value()) << c.name;
            EXPECT_DOUBLE_EQ(shown->level, c.level) << c.name;
        }
    }
}

// The level the user was shown stands, even if the equity moved while the question was open.
TEST(GuardEngage, TheShownLevelStands) {
    TrailingStopGuard stop;
    stop.distance = 1000;
    // From this equity the stop would be 120500 - 1000 = 119500, so a result of 119000 can come
    // only from the level passed in. The values are given by position and depend on the order of
    // the fields.
    EngageContext context{true, true, 120500, 0, {}};
    EXPECT_FALSE(stop.Engage(context, 119000.0));
    EXPECT_DOUBLE_EQ(stop.Level(), 119000);
}

TEST(GuardJournal, SaysWhatACloseAllDid) {
    // The three numbers are, by position, orders sent, orders not sent for want of a link, and
    // positions already closing. The sent count appears even when it is 0, the other two only when
    // they are above it, and 1 takes the singular.
    struct Case {
        CloseAllResult result;
        const char* text;
    } cases[] = {
        {{1, 0, 0}, "1 closing order sent"},
        {{2, 0, 1}, "2 closing orders sent, 1 position already closing"},
        {{0, 0, 3}, "0 closing orders sent, 3 positions already closing"},
        {{0, 2, 0}, "0 closing orders sent, 2 not sent: no link to TWS"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloseAllText(c.result), c.text);
}

// The guard compares local times of day while Wall() builds UTC instants, so the fixture's UTC
// zone is what makes 15:30 mean the same on both sides. The window runs from 15:30:00 inclusive to
// 23:59:59; at midnight it closes until 15:30 comes round again.
TEST_F(InUtc, CloseAfterFiresFromTheTimeOfDayUntilMidnight) {
    const std::time_t close = Wall(15, 30, 0, -5000); // only the time of day counts
    struct Case {
        const char* name;
        std::time_t now;
        bool positions;
        bool fires;
    } cases[] = {
        {"before", Wall(15, 0, 0), true, false},
        {"one second before", Wall(15, 29, 59), true, false},
        {"exactly at", Wall(15, 30, 0), true, true},
        {"later", Wall(16, 10, 0), true, true},
        {"last second of the day", Wall(23, 59, 59), true, true},
        {"midnight", Wall(0, 0, 0, 1), true, false},
        {"next day before", Wall(15, 29, 59, 1), true, false},
        {"next day at", Wall(15, 30, 0, 1), true, true},
        {"no positions", Wall(16, 0, 0), false, false},
    };
    for (const auto& c : cases) {
        // A new guard for each row keeps a firing, and the pause after it, from reaching the next
        // row.
        CloseAfterGuard guard;
        guard.engaged = true;
        guard.closeTime = close;
        // Presents the engagement as one already seen, so that the tick tests the time of day and
        // not the first notice of an engagement.
        guard.lastSeenEngaged = true;
        Recorded r;
        guard.Check(AtTime(c.now, c.positions), r);
        EXPECT_EQ(r.closes, c.fires ? 1 : 0) << c.name;
        // Rows that do not fire may have an empty journal, on which back() would be undefined.
        if (c.fires) {
            EXPECT_EQ(r.entries.back(),
                      "Closing All Positions After|03:30:00 PM on the account TWS names: "
                      "2 closing orders sent|balloon");
        }
    }
}

TEST_F(InUtc, CloseAfterJournalsItsEngagement) {
    CloseAfterGuard guard;
    guard.engaged = true;
    // The closing time lies thousands of days back, yet the journal shows just 12:55:00 PM, its
    // time of day.
    guard.closeTime = Wall(12, 55, 0, -9000);
    Recorded r;
    // 09:00 is before the closing time, so this check journals the engagement and closes nothing.
    guard.Check(AtTime(Wall(9, 0, 0)), r);
    guard.engaged = false;
    guard.Check(AtTime(Wall(9, 0, 1)), r);
    EXPECT_EQ(
        r.entries,
        (std::vector<std::string>{
            "Close All After 12:55:00 PM|Engaged: close at 12:55:00 PM on the account TWS names",
            "Close All After|Disengaged"}));
    guard.engaged = true;
    // 13:00 is past the closing time and positions are open, so the missing link alone holds the
    // guard back. The renewed engagement is not journalled either: the count stays at 2.
    GuardTick noLink = AtTime(Wall(13, 0, 0));
    noLink.connected = false;
    EXPECT_FALSE(guard.Check(noLink, r));
    EXPECT_EQ(r.entries.size(), 2u);
}

// A firing cancels the working orders first when the user chose so, and says how many, and
// how many it could not cancel; a tick that only waits, or pauses, cancels nothing.
TEST(GuardFiring, CancelsWorkingOrdersBeforeClosingWhenAsked) {
    // Builds what the recorder returns for the cancelling step: cancels sent, working orders left,
    // and whether we are client id 0. That last flag picks the reason given for the orders left.
    const auto cancelled = [](int sent, int left = 0, bool clientZero = false) {
        CancelResult c;
        c.sent = sent;
        c.left = left;
        c.clientZero = clientZero;
        return std::optional<CancelResult>(c);
    };
    struct Case {
        // nullopt leaves cancels out of the entry altogether, whereas a result with none sent is
        // still reported as "0 cancels sent".
        std::optional<CancelResult> cancels;
        const char* closing;
    } cases[] = {
        {std::nullopt, "Trailing Stop Hit|Closing All Positions on the account TWS names: 2 "
                       "closing orders sent|balloon"},
        {cancelled(0), "Trailing Stop Hit|Closing All Positions on the account TWS names: 0 "
                       "cancels sent, 2 closing orders sent|balloon"},
        {cancelled(1), "Trailing Stop Hit|Closing All Positions on the account TWS names: 1 cancel "
                       "sent, 2 closing orders sent|balloon"},
        {cancelled(3), "Trailing Stop Hit|Closing All Positions on the account TWS names: 3 "
                       "cancels sent, 2 closing orders sent|balloon"},
        {cancelled(1, 2),
         "Trailing Stop Hit|Closing All Positions on the account TWS names: 1 cancel sent, 2 "
         "working orders of other "
         "clients left: only client id 0 can cancel them, 2 closing orders sent|balloon"},
        {cancelled(0, 1),
         "Trailing Stop Hit|Closing All Positions on the account TWS names: 0 cancels sent, 1 "
         "working order of other "
         "clients left: only client id 0 can cancel them, 2 closing orders sent|balloon"},
        {cancelled(2, 1, true),
         "Trailing Stop Hit|Closing All Positions on the account TWS names: 2 cancels sent, 1 "
         "working order entered in "
         "TWS left: TWS gave no order id to cancel by, 2 closing orders sent|balloon"},
    };
    for (const auto& c : cases) {
        TrailingStopGuard guard;
        guard.pause = 10s;
        guard.distance = 10;
        // The stop is given at once, so the first tick, at 489, both journals the engagement and
        // fires; the closing entry is the last of that tick.
        guard.Engage(490);
        Recorded r;
        r.cancels = c.cancels;
        guard.Check(At(489, true, 0), r);
        // Cancelling has to come before closing. The guard asks for it in each case, even where
        // the recorder answers that the option is off.
        EXPECT_EQ(r.calls, (std::vector<std::string>{"cancel", "close"}));
        ASSERT_FALSE(r.entries.empty());
        EXPECT_EQ(r.entries.back(), c.closing);
        // Seconds 5 and 20 lie on either side of the 10 second pause. At 20 both positions are
        // pending and none is open, so the guard has nothing to fire on and must not cancel again.
        guard.Check(At(489, true, 5), r);  // pausing
        guard.Check(At(489, true, 20), r); // every position closing: waits
        EXPECT_EQ(r.calls.size(), 2u);
    }
}

// Cancel All says what it sent: cancels by order id, or TWS's global cancel.
TEST(GuardFiring, CancelAllSaysWhetherItCancelledByIdOrGlobally) {
    CancelResult byId;
    byId.sent = 2;
    EXPECT_EQ(CancelAllText(byId), "2 cancels sent");
    // With the global flag set, the same `sent` count is worded as the orders pending, since one
    // request covers them instead of a cancel for each.
    CancelResult global;
    global.global = true;
    global.sent = 3;
    EXPECT_EQ(CancelAllText(global),
              "Global cancel sent: TWS cancels every working order of the account (3 pending)");
}

// A firing that could send nothing (no contract details yet, after a start or a reconnect)
// starts no pause: the next check that can close the positions does, and the checks between
// say nothing more. A firing that sent something (a closing order, a cancel) pauses, yet what
// it could not close goes out once it can; only what went out waits out the pause.
TEST(GuardFiring, AFiringThatSentNothingClosesAtTheNextCheckThatCan) {
    // Both firings of a case happen at 489 against a stop of 490, so they share this line.
    const std::string hit =
        "Trailing Stop Hit|Equity Value: 489.00, stop 490.00 on the account TWS names";
    struct Case {
        const char* name;
        int unrouted;                        // of the two positions at the firing
        std::optional<CancelResult> cancels; // of the firing; none after it
        std::vector<std::string> entries;
        // In the first case nothing goes out until second 2, so the pause ends at 2 + 10 = 12. The
        // other two cases send an order or a cancel at second 0, which gives 10; the closing at
        // second 2 does not extend it.
        int pauseEnds = 12; // the second its pause ends at
    } cases[] = {
        {"nothing routed",
         2,
         std::nullopt,
         {"Equity Trailing Stop|Engaged: stop 490.00 on the account TWS names", hit,
          "Trailing Stop Hit|Closing All Positions on the account TWS names: 0 closing orders "
          "sent, 2 not sent: TWS has "
          "not yet given the contract details|balloon",
          hit,
          "Trailing Stop Hit|Closing All Positions on the account TWS names: 2 closing orders "
          "sent|balloon"}},
        {"one routed",
         1,
         std::nullopt,
         {"Equity Trailing Stop|Engaged: stop 490.00 on the account TWS names", hit,
          "Trailing Stop Hit|Closing All Positions on the account TWS names: 1 closing order sent, "
          "1 not sent: TWS has "
          "not yet given the contract details|balloon",
          hit,
          "Trailing Stop Hit|Closing All Positions on the account TWS names: 1 closing order sent, "
          "1 position already "
          "closing|balloon"},
         10},
        {"a cancel sent, nothing routed",
         2,
         CancelResult{1, false, 0, false},
         {"Equity Trailing Stop|Engaged: stop 490.00 on the account TWS names", hit,
          "Trailing Stop Hit|Closing All Positions on the account TWS names: 1 cancel sent, 0 "
          "closing orders sent, 2 not "
          "sent: TWS has not yet given the contract details|balloon",
          hit,
          "Trailing Stop Hit|Closing All Positions on the account TWS names: 2 closing orders "
          "sent|balloon"},
         10},
    };
    for (const Case& c : cases) {
        TrailingStopGuard guard;
        guard.pause = 10s;
        guard.distance = 10;
        guard.Engage(490);
        Recorded r;
        r.unrouted = c.unrouted;
        r.cancels = c.cancels;
        guard.Check(At(489, true, 0), r);
        // Only the count is cleared; the optional stays set, as it would with the option on. The
        // closing entry expected at second 2 names no cancels.
        if (r.cancels) r.cancels->sent = 0;
        guard.Check(At(489, true, 1), r); // still no details: tried again, quietly
        // `closes` counts runs, including those that send nothing. In the second case one position
        // is open and one unrouted, so this run routes 1 - 1 = 0 orders, yet the total reaches 2.
        EXPECT_EQ(r.closes, 2) << c.name;
        EXPECT_EQ(r.entries.size(), 3u) << c.name;
        r.unrouted = 0; // the details came
        // With the details there, the open positions go out: two in the first and third cases. In
        // the second case it is one, reported beside the one already closing.
        guard.Check(At(489, true, 2), r);
        EXPECT_EQ(r.closes, 3) << c.name;
        EXPECT_EQ(r.open, 0) << c.name;
        EXPECT_EQ(r.entries, c.entries) << c.name;
        // TWS refuses them all: these positions have had their closing orders, and wait out
        // the pause of the first firing that sent something.
        r.RefuseAll();
        guard.Check(At(489, true, 3), r);
        // The last second inside the pause, 11 or 9. Both positions are open again and the equity
        // is still under the stop, so the pause alone prevents a fourth run.
        guard.Check(At(489, true, c.pauseEnds - 1), r);
        EXPECT_EQ(r.closes, 3) << c.name;
        // The end of the pause is inclusive: a check at exactly this second may fire again.
        guard.Check(At(489, true, c.pauseEnds), r);
        EXPECT_EQ(r.closes, 4) << c.name;
    }
}
