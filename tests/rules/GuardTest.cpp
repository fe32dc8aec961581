// The guards' decisions, tick by tick, with the journal and the closing recorded.

#include "rules/CloseAfterGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/TrailingStopGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

struct Recorded : GuardActions {
    std::vector<std::string> entries; // "operation|status|balloon"
    int closes = 0;
    int pauses = 0;
    void AddJournalEntry(const std::string& op, const std::string& status, bool balloon) override {
        entries.push_back(op + "|" + status + (balloon ? "|balloon" : ""));
    }
    void CloseAllOpenPositions() override { ++closes; }
    void PauseAfterFiring() override { ++pauses; }
};

class InUtc : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// 16 December 2026 at hh:mm:ss UTC.
std::time_t At(int h, int m, int s, int dayOffset = 0) {
    return 1797379200 + dayOffset * 86400 + (h * 60 + m) * 60 + s;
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
        {"keeps firing while at or below the level",
         UNIT_BASE_CURRENCY,
         10,
         {{500, true, 490, false}, {489, true, 490, true}, {485, true, 490, true}}},
    };
    for (const auto& c : cases) {
        TrailingStopGuard guard;
        guard.engaged = true;
        guard.distance = c.distance;
        guard.unit = c.unit;
        Recorded r;
        int closes = 0;
        for (const Tick& t : c.ticks) {
            ASSERT_TRUE(guard.Check(true, t.equity, t.positions, r)) << c.name;
            EXPECT_FLOAT_EQ(guard.stopLevel, t.level) << c.name << " at " << t.equity;
            closes += t.fires;
            EXPECT_EQ(r.closes, closes) << c.name << " at " << t.equity;
        }
        EXPECT_EQ(r.pauses, r.closes);
    }
}

TEST(TrailingStop, JournalsEngagementAtTheTickAndTheHit) {
    TrailingStopGuard guard;
    guard.distance = 10;
    Recorded r;
    guard.Check(true, 500, true, r);
    EXPECT_TRUE(r.entries.empty());
    guard.engaged = true;
    guard.Check(true, 500, true, r);
    guard.Check(true, 489.5f, true, r);
    guard.engaged = false;
    guard.Check(true, 600, true, r);
    EXPECT_EQ(r.entries, (std::vector<std::string>{
                             "Equity Trailing Stop|Engaged",
                             "Trailing Stop Hit|Equity Value: 489.50",
                             "Trailing Stop Hit|Closing All Positions|balloon",
                             "Equity Trailing Stop|Disengaged",
                         }));
    EXPECT_FLOAT_EQ(guard.stopLevel, 490); // disengaged: no longer raised
}

TEST(TrailingStop, NothingHappensWithoutLinkOrEquity) {
    TrailingStopGuard guard;
    guard.engaged = true;
    guard.distance = 10;
    Recorded r;
    EXPECT_FALSE(guard.Check(false, 500, true, r));
    EXPECT_FALSE(guard.Check(true, 0, true, r));
    EXPECT_FALSE(guard.Check(true, -5, true, r));
    EXPECT_TRUE(r.entries.empty());
    EXPECT_FALSE(guard.lastSeenEngaged);
    EXPECT_EQ(guard.stopLevel, 0);
}

TEST(ProfitTarget, FiresAtOrAboveTheTargetTakenAtEngagement) {
    ProfitTargetGuard guard;
    guard.engaged = true;
    guard.target = ProfitTargetGuard::TargetFor(1000, 200, UNIT_BASE_CURRENCY);
    Recorded r;
    guard.Check(true, 1199.99f, true, r);
    EXPECT_EQ(r.closes, 0);
    guard.target = 5000; // a target set while engaged does not move the engaged level
    guard.Check(true, 1200, true, r);
    EXPECT_EQ(r.closes, 1);
    EXPECT_FLOAT_EQ(guard.target, 1200); // and the engaged level is what the page shows
    guard.Check(true, 1300, false, r);   // nothing to close
    EXPECT_EQ(r.closes, 1);
    EXPECT_EQ(r.entries, (std::vector<std::string>{
                             "Equity Profit Target|Engaged",
                             "Equity Profit Target|1200.00",
                             "Profit Target Hit|Equity Value: 1200.00",
                             "Profit Target Hit|Closing All Positions|balloon",
                         }));
}

TEST(ProfitTarget, LevelsFollowTheEquityOfTheLastEdit) {
    EXPECT_FLOAT_EQ(ProfitTargetGuard::TargetFor(1000, 200, UNIT_BASE_CURRENCY), 1200);
    EXPECT_FLOAT_EQ(ProfitTargetGuard::TargetFor(1000, 10, UNIT_PERCENT), 1100);
    EXPECT_FLOAT_EQ(ProfitTargetGuard::TargetFor(0, 200, UNIT_BASE_CURRENCY), 200);
    EXPECT_FLOAT_EQ(ProfitTargetGuard::TargetFor(0, 10, UNIT_PERCENT), 0);

    // A target of 0 fires on the first evaluated tick with positions open.
    ProfitTargetGuard guard;
    guard.engaged = true;
    Recorded r;
    guard.Check(true, 1150, true, r);
    EXPECT_EQ(r.closes, 1);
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

TEST_F(InUtc, CloseAfterFiresFromTheTimeOfDayUntilMidnight) {
    const std::time_t close = At(15, 30, 0, -5000); // only the time of day counts
    struct Case {
        const char* name;
        std::time_t now;
        bool positions;
        bool fires;
    } cases[] = {
        {"before", At(15, 0, 0), true, false},
        {"one second before", At(15, 29, 59), true, false},
        {"exactly at", At(15, 30, 0), true, true},
        {"later", At(16, 10, 0), true, true},
        {"last second of the day", At(23, 59, 59), true, true},
        {"midnight", At(0, 0, 0, 1), true, false},
        {"next day before", At(15, 29, 59, 1), true, false},
        {"next day at", At(15, 30, 0, 1), true, true},
        {"no positions", At(16, 0, 0), false, false},
    };
    for (const auto& c : cases) {
        CloseAfterGuard guard;
        guard.engaged = true;
        guard.closeTime = close;
        guard.lastSeenEngaged = true;
        Recorded r;
        guard.Check(true, c.now, c.positions, r);
        EXPECT_EQ(r.closes, c.fires ? 1 : 0) << c.name;
        if (c.fires) {
            EXPECT_EQ(r.entries.back(), "Closing All Positions After|03:30:00 PM|balloon");
        }
    }
}

TEST_F(InUtc, CloseAfterJournalsItsEngagement) {
    CloseAfterGuard guard;
    guard.engaged = true;
    guard.closeTime = At(12, 55, 0, -9000);
    Recorded r;
    guard.Check(true, At(9, 0, 0), true, r);
    guard.engaged = false;
    guard.Check(true, At(9, 0, 1), true, r);
    EXPECT_EQ(r.entries, (std::vector<std::string>{"Close All After 12:55:00 PM|Engaged",
                                                   "Close All After|Disengaged"}));
    guard.engaged = true;
    EXPECT_FALSE(guard.Check(false, At(13, 0, 0), true, r));
    EXPECT_EQ(r.entries.size(), 2u);
}
