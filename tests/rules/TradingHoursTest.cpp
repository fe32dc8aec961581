// The trading hours on the local calendar (in UTC here): within or outside, when they next
// change, the week as the settings file keeps it, and what the check says and closes.

#include "GuardFixture.h"
#include "rules/TradingHoursGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rules;
using namespace rules_test;

namespace {

class TradingHours : public InUtc {};

// Wall() is Wednesday 16 December 2026.
constexpr int kWednesday = 0;
constexpr int kSaturday = 3;

} // namespace

TEST_F(TradingHours, WithinAndOutsideTheHoursAndTheirNextChange) {
    const TradingWeek week = WorkingWeek(); // Monday to Friday 09:30 to 16:00
    struct Case {
        const char* name;
        std::time_t now;
        bool within;
        std::time_t next;
    } cases[] = {
        {"before the start", Wall(9, 29, 59, kWednesday), false, Wall(9, 30, 0, kWednesday)},
        {"at the start", Wall(9, 30, 0, kWednesday), true, Wall(16, 0, 0, kWednesday)},
        {"a second before the end", Wall(15, 59, 59, kWednesday), true, Wall(16, 0, 0, kWednesday)},
        {"at the end", Wall(16, 0, 0, kWednesday), false, Wall(9, 30, 0, kWednesday + 1)},
        {"Friday evening", Wall(18, 0, 0, kWednesday + 2), false, Wall(9, 30, 0, kWednesday + 5)},
        {"Saturday", Wall(12, 0, 0, kSaturday), false, Wall(9, 30, 0, kWednesday + 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WithinHours(week, c.now), c.within);
        EXPECT_EQ(NextChange(week, c.now), c.next);
    }
    EXPECT_EQ(NextChange(TradingWeek{}, Wall(12, 0, 0)), 0);
}

TEST_F(TradingHours, TheWeekReadsAsTheSettingsFileKeepsIt) {
    EXPECT_EQ(TradingWeekText(WorkingWeek()),
              "Mon 09:30-16:00|Tue 09:30-16:00|Wed 09:30-16:00|Thu 09:30-16:00|Fri 09:30-16:00");
    EXPECT_EQ(ReadTradingWeek(TradingWeekText(WorkingWeek())), WorkingWeek());
    const auto sunday = ReadTradingWeek(" sun 18:00-23:59 ");
    ASSERT_TRUE(sunday);
    EXPECT_EQ((*sunday)[0], (TradingDay{true, 18 * 60, 23 * 60 + 59}));
    EXPECT_EQ(ReadTradingWeek(""), TradingWeek{});
    for (const char* bad : {"Mon 16:00-09:30", "Mon 09:30-16:00|Mon 10:00-11:00",
                            "Moon 09:30-16:00", "Mon 9:30-16:00", "Mon", "Mon 09:30 16:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ReadTradingWeek(bad));
    }
}

// Outside the hours the guard says so once and asks its limit; with the option it closes what
// is open; within them it asks nothing.
TEST_F(TradingHours, OutsideTheHoursOpeningOrdersAreRefusedAndPositionsClosedWithTheOption) {
    TradingHoursGuard guard;
    guard.closeAtEnd = true;
    guard.engaged = true;
    Recorded actions;
    const auto limited = [&] {
        broker::OrderLimits limits;
        guard.AddOrderLimits(limits);
        return limits.outsideHours;
    };
    ASSERT_TRUE(guard.Check(Day(Wall(15, 0, 0), 1000, 0), actions));
    EXPECT_FALSE(limited());
    EXPECT_EQ(actions.entries,
              (std::vector<std::string>{
                  "Trading Hours|Engaged: Mon 09:30-16:00|Tue 09:30-16:00|Wed 09:30-16:00|Thu "
                  "09:30-16:00|Fri 09:30-16:00, closing at the end on the account TWS names",
                  "Trading Hours|Within the trading hours until 16:00"}));
    actions.entries.clear();
    guard.Check(Day(Wall(16, 0, 0), 1000, 2), actions);
    EXPECT_TRUE(limited());
    EXPECT_EQ(actions.closes, 1);
    EXPECT_EQ(actions.entries,
              (std::vector<std::string>{
                  "Trading Hours|Outside the trading hours until Thursday 09:30: opening orders "
                  "are cancelled",
                  "Closing All Positions After The Trading Hours|Closing All Positions on the "
                  "account TWS names: 2 closing "
                  "orders sent|balloon"}));
    // Without the option nothing is closed.
    guard.closeAtEnd = false;
    actions.open = 2;
    actions.pending = 0;
    guard.Check(Day(Wall(16, 30, 0), 1000, 2), actions);
    EXPECT_EQ(actions.closes, 1);
    // A restart keeps the week and the option.
    SavedValues saved;
    guard.Save(saved);
    TradingHoursGuard restored;
    std::vector<std::string> problems;
    restored.Restore(saved, Wall(17, 0, 0), problems);
    EXPECT_TRUE(restored.IsEngaged());
    EXPECT_TRUE(restored.Outside());
    EXPECT_EQ(restored.week, WorkingWeek());
    EXPECT_TRUE(problems.empty());
}
