// A lock against the pause of the guard that set it: what opens while the lock holds is
// closed at once; only what the guard has already closed waits out the pause.

#include "rules/DrawdownFloorGuard.h"
#include "rules/LossLimitGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "tests/rules/GuardFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace rules;
using namespace rules_test;
using namespace std::chrono_literals;

namespace {

// A guard engaged at 09:00 that the check at 09:01:00 (the equity given) hits and locks.
struct Locking {
    const char* name;
    std::function<std::unique_ptr<Guard>()> make;
    double equity; // at the hit and after
};

std::vector<Locking> Lockings() {
    return {
        {"daily loss limit",
         [] {
             auto g = std::make_unique<DailyLossGuard>();
             g->state.limit = 1000;
             g->state.resetMinute = 17 * 60;
             g->state.flatUntilReset = true;
             g->Engage(120000, Wall(9, 0, 0));
             return g;
         },
         118900},
        {"profit target",
         [] {
             auto g = std::make_unique<ProfitTargetGuard>();
             g->distance = 2000;
             g->flatUntilReset = true;
             g->resetMinute = 17 * 60;
             g->Engage(102000);
             return g;
         },
         102000},
        {"drawdown floor",
         [] {
             auto g = std::make_unique<DrawdownFloorGuard>();
             g->state.distance = 2000;
             g->state.mode = FloorMode::Intraday;
             g->state.resetMinute = 17 * 60;
             g->Engage(100000, Wall(9, 0, 0));
             return g;
         },
         98000},
    };
}

} // namespace

// Locked at 09:01:00 with a pause of 10 s; at 09:01:01 the closing orders have filled, or
// some still work; at 09:01:02 the account is as each case has it. A position that opened is
// closed at that check; the positions whose closing orders TWS refused are the ones the pause
// holds back, until 09:01:10.
TEST_F(InUtc, APositionOpenedWhileLockedIsClosedAtOncePauseOrNot) {
    using Step = std::function<void(Recorded&)>;
    const Step filled = [](Recorded& r) { r.pending = 0; };
    const Step working = [](Recorded&) {};
    struct Case {
        const char* name;
        Step meanwhile; // at 09:01:01
        Step then;      // at 09:01:02
        int closedAt;   // the second of 09:01 the second close-all comes at
    } const cases[] = {
        {"flat, then a new position", filled,
         [](Recorded& r) {
             r.open = 1;
             r.names = {"100 MSFT"};
         },
         2},
        {"flat, then the same position again", filled,
         [](Recorded& r) {
             r.open = 1;
             r.names = {"100 AAPL"};
         },
         2},
        {"a new position beside the closing ones", working,
         [](Recorded& r) {
             r.open = 1;
             r.names = {"100 AAPL", "-2 ES", "100 MSFT"};
         },
         2},
        {"one filled, the other still closing, the first bought again",
         [](Recorded& r) {
             r.pending = 1;
             r.names = {"-2 ES", "100 AAPL"};
         },
         [](Recorded& r) { r.open = 1; }, 2},
        {"every closing order refused", working, [](Recorded& r) { r.RefuseAll(); }, 10},
    };
    for (const Locking& l : Lockings()) {
        for (const Case& c : cases) {
            const std::string at = std::string(l.name) + ", " + c.name;
            std::unique_ptr<Guard> guard = l.make();
            guard->pause = 10s;
            Recorded r;
            const auto check = [&](int second) {
                return guard->Check(Day(Wall(9, 1, second), l.equity, r.open + r.pending), r);
            };
            ASSERT_TRUE(check(0)) << at;
            ASSERT_TRUE(guard->HoldsLock()) << at;
            ASSERT_EQ(r.closes, 1) << at;
            c.meanwhile(r);
            check(1);
            c.then(r);
            for (int second : {2, 9, 10}) {
                check(second);
                EXPECT_EQ(r.closes, second >= c.closedAt ? 2 : 1) << at << " at " << second;
            }
        }
    }
}
