// The trades per day limit and the cooldown, on fills handed to their checks: what they count,
// when they lock and unlock, what they say, and what a restart keeps.

#include "GuardFixture.h"
#include "rules/CooldownGuard.h"
#include "rules/TradesPerDayGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rules;
using namespace rules_test;

namespace {

class TradeLimits : public InUtc {};

broker::SeenFill Fill(const char* symbol, double before, double after, double realized = 0) {
    broker::SeenFill f;
    f.account = "DU1";
    f.contract.symbol = symbol;
    f.contract.secType = "STK";
    f.contract.currency = "USD";
    f.before = before;
    f.after = after;
    f.realized = realized;
    return f;
}

GuardTick With(std::time_t wall, std::vector<broker::SeenFill> fills) {
    GuardTick t = Day(wall, 100000, 1);
    t.fills = std::move(fills);
    return t;
}

EngageContext Connected(std::time_t now) {
    EngageContext c;
    c.connected = true;
    c.whole = true;
    c.equity = 100000;
    c.now = now;
    return c;
}

} // namespace

// Which fills open or add: from flat, further the same way, past flat; not those that reduce.
TEST(SeenFillTest, AFillOpensWhenItLeavesFlatAddsOrFlips) {
    struct Case {
        double before, after;
        bool opens;
    } cases[] = {
        {0, 100, true},   {0, -5, true},    {100, 150, true}, {-100, -150, true}, {100, -50, true},
        {-100, 20, true}, {100, 40, false}, {100, 0, false},  {-100, -40, false}, {-100, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
        EXPECT_EQ(Fill("AAPL", c.before, c.after).Opens(), c.opens);
    }
}

// Five trades a day, reset at 17:00: warned at the third and fourth, locked at the fifth until
// 17:00, which unlocks and counts again; fills that reduce are not trades, and nothing is
// counted while locked.
TEST_F(TradeLimits, TradesPerDayLocksAtItsLimitUntilTheReset) {
    TradesPerDayGuard guard;
    guard.limit = 5;
    guard.resetMinute = 17 * 60;
    ASSERT_FALSE(guard.Engage(Connected(Wall(9, 0, 0)), std::nullopt));
    Recorded actions;
    struct Step {
        std::time_t wall;
        std::vector<broker::SeenFill> fills;
        int trades;
        bool locked;
        std::vector<std::string> said;
    } steps[] = {
        {Wall(9, 0, 1),
         {},
         0,
         false,
         {"Trades Per Day|Engaged: limit 5 trades a day on the account TWS names"}},
        {Wall(9, 5, 0), {Fill("AAPL", 0, 100), Fill("AAPL", 100, 40)}, 1, false, {}},
        {Wall(9, 6, 0),
         {Fill("ES", 0, -1), Fill("AAPL", 40, -10)},
         3,
         false,
         {"Trades Per Day|3 of 5 trades today: 2 more make the account closing only until "
          "17:00|balloon"}},
        {Wall(9, 7, 0),
         {Fill("MSFT", 0, 10)},
         4,
         false,
         {"Trades Per Day|4 of 5 trades today: the next one makes the account closing only "
          "until 17:00|balloon"}},
        {Wall(9, 8, 0),
         {Fill("MSFT", 10, 20), Fill("MSFT", 20, 30)},
         5,
         true,
         {"Trades Per Day|Locked until 17:00 on the account TWS names: 5 of 5 trades today, the "
          "account is closing "
          "only|balloon"}},
        {Wall(16, 59, 59), {Fill("MSFT", 30, 0)}, 5, true, {}},
        {Wall(17, 0, 0),
         {Fill("AAPL", 0, 1)},
         1,
         false,
         {"Trades Per Day|Unlocked on the account TWS names: a new day|balloon"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.wall);
        actions.entries.clear();
        ASSERT_TRUE(guard.Check(With(s.wall, s.fills), actions));
        EXPECT_EQ(guard.trades, s.trades);
        EXPECT_EQ(guard.HoldsLock(), s.locked);
        EXPECT_EQ(actions.entries, s.said);
    }
}

// A restart within the day keeps the count and the lock; one after the reset starts afresh.
// A wall clock stepped forward across the reset keeps the lock until the steady clock is there.
TEST_F(TradeLimits, TradesPerDayKeepsItsDayAcrossARestartAndAClockJump) {
    TradesPerDayGuard guard;
    guard.limit = 1;
    guard.resetMinute = 17 * 60;
    ASSERT_FALSE(guard.Engage(Connected(Wall(9, 0, 0)), std::nullopt));
    Recorded actions;
    guard.Check(With(Wall(9, 1, 0), {Fill("AAPL", 0, 5)}), actions);
    ASSERT_TRUE(guard.HoldsLock());
    SavedValues saved;
    guard.Save(saved);
    EXPECT_EQ(saved.at("trades"), "1");
    EXPECT_EQ(saved.at("locked"), "true");

    std::vector<std::string> problems;
    TradesPerDayGuard within;
    within.Restore(saved, Wall(12, 0, 0), problems);
    EXPECT_TRUE(within.HoldsLock());
    EXPECT_EQ(within.RestoredText(), "Restored: limit 1 trade a day, 1 of 1 trades today, locked");
    TradesPerDayGuard after;
    after.Restore(saved, Wall(17, 0, 0), problems);
    EXPECT_TRUE(after.IsEngaged());
    EXPECT_FALSE(after.HoldsLock());
    EXPECT_EQ(after.RestoredText(), "Restored: limit 1 trade a day, a new day");
    EXPECT_TRUE(problems.empty());

    // Restored at noon: the steady clock starts at its first check.
    GuardTick noon = With(Wall(12, 0, 0), {});
    within.Check(noon, actions);
    GuardTick jumped = With(Wall(17, 30, 0), {});
    jumped.now = noon.now + std::chrono::minutes(1);
    actions.entries.clear();
    within.Check(jumped, actions);
    EXPECT_TRUE(within.HoldsLock());
    ASSERT_EQ(actions.entries.size(), 1u);
    EXPECT_EQ(actions.entries[0].rfind("Trades Per Day|Clock jumped: ", 0), 0u);
}

// Losing round trips in a row: a winning one in between starts the count again; a trip that
// flips ends there and the rest begins the next one.
TEST_F(TradeLimits, ACooldownFollowsLosingRoundTripsInARow) {
    struct Case {
        const char* name;
        std::vector<broker::SeenFill> fills;
        bool cooling;
        std::string said;
    } cases[] = {
        {"three losing trips",
         {Fill("AAPL", 0, 100), Fill("AAPL", 100, 0, -50), Fill("ES", 0, -1),
          Fill("ES", -1, 0, -10), Fill("AAPL", 0, 10), Fill("AAPL", 10, 0, -1)},
         true,
         "Cooldown|Cooling down until 10:30 on the account TWS names: 3 losing round trips in a "
         "row, the account is "
         "closing only|balloon"},
        {"a winning trip between",
         {Fill("AAPL", 0, 100), Fill("AAPL", 100, 0, -50), Fill("ES", 0, -1), Fill("ES", -1, 0, 25),
          Fill("AAPL", 0, 10), Fill("AAPL", 10, 0, -1)},
         false,
         ""},
        {"a trip lost in parts, won back before its close",
         {Fill("AAPL", 0, 100), Fill("AAPL", 100, 50, -30), Fill("AAPL", 50, 0, 40),
          Fill("ES", 0, 1), Fill("ES", 1, 0, -5), Fill("MSFT", 0, 1), Fill("MSFT", 1, 0, -5)},
         false,
         ""},
        {"flips end a trip each",
         {Fill("AAPL", 0, 100), Fill("AAPL", 100, -100, -5), Fill("AAPL", -100, 100, -5),
          Fill("AAPL", 100, 0, -5)},
         true,
         "Cooldown|Cooling down until 10:30 on the account TWS names: 3 losing round trips in a "
         "row, the account is "
         "closing only|balloon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CooldownGuard guard;
        guard.losingTrips = 3;
        guard.coolMinutes = 30;
        ASSERT_FALSE(guard.Engage(Connected(Wall(9, 59, 0)), std::nullopt));
        Recorded actions;
        guard.Check(With(Wall(9, 59, 30), {}), actions);
        actions.entries.clear();
        guard.Check(With(Wall(10, 0, 0), c.fills), actions);
        EXPECT_EQ(guard.HoldsLock(), c.cooling);
        EXPECT_EQ(actions.entries,
                  c.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.said});
    }
}

// A realized loss of 450 within 10 minutes: what was realized earlier drops out of the window,
// gains count against losses; the end is a whole minute, and nothing shortens it.
TEST_F(TradeLimits, ACooldownAfterARealizedLossCannotBeShortened) {
    CooldownGuard guard;
    guard.losingTrips = 0;
    guard.loss = 450;
    guard.lossMinutes = 10;
    guard.coolMinutes = 15;
    ASSERT_FALSE(guard.Engage(Connected(Wall(10, 0, 0)), std::nullopt));
    Recorded actions;
    guard.Check(With(Wall(10, 0, 0), {Fill("AAPL", 100, 50, -400)}), actions);
    guard.Check(With(Wall(10, 10, 0), {Fill("AAPL", 50, 40, -200)}), actions);
    EXPECT_FALSE(guard.HoldsLock()); // the first loss is 10 minutes old
    guard.Check(With(Wall(10, 11, 0), {Fill("ES", 2, 1, 100), Fill("ES", 1, 0, -390)}), actions);
    ASSERT_TRUE(guard.HoldsLock());
    EXPECT_EQ(actions.entries.back(), "Cooldown|Cooling down until 10:26 on the account TWS names: "
                                      "a realized loss of 490.00 within 10 minutes, "
                                      "the account is closing only|balloon");
    EXPECT_EQ(guard.DisengageRefusal(Wall(10, 20, 0)).value_or(""),
              "The cooldown holds until 10:26: it cannot be shortened, code or not.");

    // Restarted within it: still cooling, whatever else the file says.
    SavedValues saved;
    guard.Save(saved);
    saved["loss"] = "abc";
    std::vector<std::string> problems;
    CooldownGuard restored;
    restored.Restore(saved, Wall(10, 20, 0), problems);
    EXPECT_TRUE(restored.HoldsLock());
    EXPECT_EQ(restored.RestoredText(),
              "Restored: closing only for 15 min, cooling down until 10:26, locked");
    EXPECT_EQ(problems.size(), 1u);

    GuardTick before = With(Wall(10, 25, 59), {});
    guard.Check(before, actions);
    EXPECT_TRUE(guard.HoldsLock());
    actions.entries.clear();
    guard.Check(With(Wall(10, 26, 0), {}), actions);
    EXPECT_FALSE(guard.HoldsLock());
    EXPECT_EQ(
        actions.entries,
        std::vector<std::string>{
            "Cooldown|Cooled down on the account TWS names: the account may open again|balloon"});
    EXPECT_FALSE(guard.DisengageRefusal(Wall(10, 26, 0)));
}
