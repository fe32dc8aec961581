// The guards' decisions, tick by tick, with the journal and the closing recorded.

#include "rules/CloseAfterGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/TrailingStopGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

using namespace std::chrono_literals;

// The window's side as a guard sees it: open positions, each closed by one closing order of
// ours that works until the test refuses it.
struct Recorded : GuardActions {
    std::vector<std::string> entries; // "operation|status|balloon"
    int closes = 0;                   // close-all runs
    int open = 2;                     // positions without a closing order
    int pending = 0;                  // closing orders working

    void AddJournalEntry(const std::string& op, const std::string& status, bool balloon) override {
        entries.push_back(op + "|" + status + (balloon ? "|balloon" : ""));
    }
    int PositionsToClose() override { return open; }
    int ClosingOrdersPending() override { return pending; }
    CloseAllResult CloseAllOpenPositions() override {
        ++closes;
        CloseAllResult result;
        result.sent = open;
        result.alreadyClosing = pending;
        pending += open;
        open = 0;
        return result;
    }
    // TWS refused every closing order: the positions are open again.
    void RefuseAll() {
        open += pending;
        pending = 0;
    }
};

// A tick `second` seconds into the test, connected.
GuardTick At(float equity, bool positions = true, int second = 0) {
    GuardTick t;
    t.connected = true;
    t.equity = equity;
    t.positionsOpen = positions;
    t.now = std::chrono::steady_clock::time_point(std::chrono::seconds(1000 + second));
    return t;
}

class InUtc : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// 16 December 2026 at hh:mm:ss UTC.
std::time_t Wall(int h, int m, int s, int dayOffset = 0) {
    return 1797379200 + dayOffset * 86400 + (h * 60 + m) * 60 + s;
}

GuardTick AtTime(std::time_t wall, bool positions = true) {
    GuardTick t = At(1000, positions, static_cast<int>(wall % 100000));
    t.wallTime = wall;
    return t;
}

} // namespace

TEST(TrailingStop, FollowsTheEquityUpAndFiresAtTheLevel) {
    struct Tick {
        float equity;
        bool positions;
        float level;
        bool fires;
    };
    struct Case {
        const char* name;
        int unit;
        float distance;
        std::vector<Tick> ticks;
    } cases[] = {
        {"base currency: equality counts as hit",
         UNIT_BASE_CURRENCY,
         10,
         {{500, true, 490, false},
          {520, true, 510, false},
          {515, true, 510, false},
          {510, true, 510, true}}},
        {"percent", UNIT_PERCENT, 5, {{800, true, 760, false}, {759.99f, true, 760, true}}},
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
        guard.Engage(0);
        Recorded r;
        int closes = 0;
        int second = 0;
        for (const Tick& t : c.ticks) {
            ASSERT_TRUE(guard.Check(At(t.equity, t.positions, ++second), r)) << c.name;
            EXPECT_FLOAT_EQ(guard.stopLevel, t.level) << c.name << " at " << t.equity;
            closes += t.fires;
            EXPECT_EQ(r.closes, closes) << c.name << " at " << t.equity;
        }
    }
}

// After firing, the guard leaves the account alone for its pause; crossed again with every
// position already closing, it says so once; with positions open again it fires again.
TEST(TrailingStop, AFiringWaitsOutItsPauseAndSaysOnceThatItWaits) {
    TrailingStopGuard guard;
    guard.pause = 10s;
    guard.distance = 10;
    guard.Engage(0);
    Recorded r;
    guard.Check(At(500, true, 0), r);
    guard.Check(At(489, true, 1), r);
    EXPECT_EQ(r.closes, 1);
    guard.Check(At(489, true, 2), r); // pausing
    guard.Check(At(489, true, 10), r);
    EXPECT_EQ(r.entries.size(), 3u);
    guard.Check(At(489, true, 11), r); // every position is closing
    guard.Check(At(489, true, 12), r);
    r.RefuseAll();
    guard.Check(At(489, true, 13), r);
    EXPECT_EQ(r.closes, 2);
    EXPECT_EQ(r.entries,
              (std::vector<std::string>{
                  "Equity Trailing Stop|Engaged",
                  "Trailing Stop Hit|Equity Value: 489.00",
                  "Trailing Stop Hit|Closing All Positions: 2 closing orders sent|balloon",
                  "Trailing Stop Hit|Waiting for 2 closing orders",
                  "Trailing Stop Hit|Equity Value: 489.00",
                  "Trailing Stop Hit|Closing All Positions: 2 closing orders sent|balloon",
              }));
}

TEST(TrailingStop, JournalsEngagementAtTheTickAndTheHit) {
    TrailingStopGuard guard;
    guard.distance = 10;
    Recorded r;
    r.open = 1;
    guard.Check(At(500, true, 0), r);
    EXPECT_TRUE(r.entries.empty());
    guard.Engage(guard.LevelAt(500));
    guard.Check(At(500, true, 1), r);
    guard.Check(At(489.5f, true, 2), r);
    guard.engaged = false;
    guard.Check(At(600, true, 3), r);
    EXPECT_EQ(r.entries,
              (std::vector<std::string>{
                  "Equity Trailing Stop|Engaged",
                  "Trailing Stop Hit|Equity Value: 489.50",
                  "Trailing Stop Hit|Closing All Positions: 1 closing order sent|balloon",
                  "Equity Trailing Stop|Disengaged",
              }));
    EXPECT_FLOAT_EQ(guard.stopLevel, 490); // disengaged: no longer raised
}

// Engaged at 110000 with 1000 (stop 109000), disengaged, the equity falls to 105000, engaged
// again at 2000: the stop is the 103000 the page showed, not the 109000 of before.
TEST(TrailingStop, ANewEngagementStartsFromTheEquityOfTheMoment) {
    TrailingStopGuard guard;
    Recorded r;
    guard.distance = 1000;
    guard.Engage(guard.LevelAt(110000));
    guard.Check(At(110000, true, 0), r);
    EXPECT_FLOAT_EQ(guard.stopLevel, 109000);
    guard.engaged = false;
    guard.Check(At(105000, true, 1), r);
    guard.distance = 2000;
    guard.Engage(guard.LevelAt(105000));
    guard.Check(At(105000, true, 2), r);
    EXPECT_FLOAT_EQ(guard.stopLevel, 103000);
    EXPECT_EQ(r.closes, 0);
    guard.Check(At(103000, true, 3), r);
    EXPECT_EQ(r.closes, 1);
}

TEST(TrailingStop, NothingHappensWithoutLinkOrEquity) {
    TrailingStopGuard guard;
    guard.distance = 10;
    guard.Engage(0);
    Recorded r;
    GuardTick noLink = At(500);
    noLink.connected = false;
    EXPECT_FALSE(guard.Check(noLink, r));
    EXPECT_FALSE(guard.Check(At(0), r));
    EXPECT_FALSE(guard.Check(At(-5), r));
    EXPECT_TRUE(r.entries.empty());
    EXPECT_FALSE(guard.lastSeenEngaged);
    EXPECT_EQ(guard.stopLevel, 0);
}

TEST(ProfitTarget, FiresAtOrAboveTheTargetTakenAtEngagement) {
    ProfitTargetGuard guard;
    guard.distance = 200;
    guard.Engage(guard.LevelAt(1000));
    Recorded r;
    guard.Check(At(1199.99f, true, 0), r);
    EXPECT_EQ(r.closes, 0);
    guard.target = 5000; // a target set while engaged does not move the engaged level
    guard.Check(At(1200, true, 1), r);
    EXPECT_EQ(r.closes, 1);
    EXPECT_FLOAT_EQ(guard.target, 1200); // and the engaged level is what the page shows
    guard.Check(At(1300, false, 20), r); // nothing to close
    EXPECT_EQ(r.closes, 1);
    EXPECT_EQ(r.entries,
              (std::vector<std::string>{
                  "Equity Profit Target|Engaged",
                  "Equity Profit Target|1200.00",
                  "Profit Target Hit|Equity Value: 1200.00",
                  "Profit Target Hit|Closing All Positions: 2 closing orders sent|balloon",
              }));
}

TEST(ProfitTarget, TargetsAreTheEquityPlusTheDistance) {
    EXPECT_FLOAT_EQ(ProfitTargetGuard::TargetFor(1000, 200, UNIT_BASE_CURRENCY), 1200);
    EXPECT_FLOAT_EQ(ProfitTargetGuard::TargetFor(1000, 10, UNIT_PERCENT), 1100);
    EXPECT_FLOAT_EQ(ProfitTargetGuard::TargetFor(0, 200, UNIT_BASE_CURRENCY), 200);
    EXPECT_FLOAT_EQ(ProfitTargetGuard::TargetFor(0, 10, UNIT_PERCENT), 0);
}

TEST(GuardLevels, StopsAndRefusals) {
    EXPECT_FLOAT_EQ(TrailingStopGuard::StopFor(500, 10, UNIT_BASE_CURRENCY), 490);
    EXPECT_FLOAT_EQ(TrailingStopGuard::StopFor(800, 5, UNIT_PERCENT), 760);
    EXPECT_FLOAT_EQ(TrailingStopGuard::StopFor(5, 10, UNIT_BASE_CURRENCY), 0); // never below 0
    struct Case {
        float value;
        int unit;
        const char* refusal;
    } cases[] = {
        {100, UNIT_PERCENT, "Enter a valid value ]0-100["},
        {0, UNIT_PERCENT, "Enter a valid value ]0-100["},
        {-1, UNIT_PERCENT, "Enter a valid value ]0-100["},
        {99.5f, UNIT_PERCENT, nullptr},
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
            EXPECT_EQ(refusal.value_or("accepted"), c.refusal) << c.value;
        } else {
            EXPECT_FALSE(refusal.has_value()) << c.value;
        }
    }
}

TEST(GuardJournal, SaysWhatACloseAllDid) {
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
        CloseAfterGuard guard;
        guard.engaged = true;
        guard.closeTime = close;
        guard.lastSeenEngaged = true;
        Recorded r;
        guard.Check(AtTime(c.now, c.positions), r);
        EXPECT_EQ(r.closes, c.fires ? 1 : 0) << c.name;
        if (c.fires) {
            EXPECT_EQ(r.entries.back(),
                      "Closing All Positions After|03:30:00 PM: 2 closing orders sent|balloon");
        }
    }
}

TEST_F(InUtc, CloseAfterJournalsItsEngagement) {
    CloseAfterGuard guard;
    guard.engaged = true;
    guard.closeTime = Wall(12, 55, 0, -9000);
    Recorded r;
    guard.Check(AtTime(Wall(9, 0, 0)), r);
    guard.engaged = false;
    guard.Check(AtTime(Wall(9, 0, 1)), r);
    EXPECT_EQ(r.entries, (std::vector<std::string>{"Close All After 12:55:00 PM|Engaged",
                                                   "Close All After|Disengaged"}));
    guard.engaged = true;
    GuardTick noLink = AtTime(Wall(13, 0, 0));
    noLink.connected = false;
    EXPECT_FALSE(guard.Check(noLink, r));
    EXPECT_EQ(r.entries.size(), 2u);
}
