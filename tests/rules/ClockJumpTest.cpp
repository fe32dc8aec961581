// Locks against clocks that move: a restart in another zone.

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

} // namespace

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
