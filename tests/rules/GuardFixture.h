#pragma once

// What the guards' tests share: the supervisor's side as a guard sees it, and ticks at a
// wall time.

#include "rules/Guard.h"
#include "rules/GuardActions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace rules_test {

using rules::GuardTick;

// The window's side as a guard sees it: open positions, each closed by one closing order of
// ours that works until the test refuses it.
struct Recorded : rules::GuardActions {
    std::vector<std::string> entries; // "operation|status|balloon"
    std::vector<std::string> calls;   // "cancel" and "close", in the order they came
    int closes = 0;                   // close-all runs
    int open = 2;                     // positions without a closing order
    int pending = 0;                  // closing orders working
    int unrouted = 0; // of the open positions, the last ones: no contract details yet
    std::optional<broker::CancelResult>
        cancels; // what cancelling before closing did; none: option off
    std::vector<std::string> names = {"100 AAPL", "-2 ES"}; // of the open positions

    void AddJournalEntry(const std::string& op, const std::string& status, bool balloon) override {
        entries.push_back(op + "|" + status + (balloon ? "|balloon" : ""));
    }
    int PositionsToClose() override { return open; }
    int ClosingOrdersPending() override { return pending; }
    std::optional<broker::CancelResult> CancelOrdersBeforeClosing() override {
        calls.push_back("cancel");
        return cancels;
    }
    // The last `open` of `names` (all of them when there are fewer).
    std::vector<std::string> PositionsToCloseNames() override {
        if (open <= 0) return {};
        const std::size_t n = static_cast<std::size_t>(open);
        return n >= names.size() ? names : std::vector<std::string>(names.end() - n, names.end());
    }
    broker::CloseAllResult CloseAllOpenPositions() override {
        calls.push_back("close");
        ++closes;
        broker::CloseAllResult result;
        const int routed = std::max(0, open - unrouted);
        result.sent = routed;
        result.unrouted = open - routed;
        result.alreadyClosing = pending;
        pending += routed;
        open -= routed;
        return result;
    }
    // The first `pending` of `names`.
    std::vector<std::string> PositionsClosingNames() override {
        const std::size_t n =
            std::min(names.size(), static_cast<std::size_t>(std::max(0, pending)));
        return std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(n));
    }
    // TWS refused every closing order: the positions are open again.
    void RefuseAll() {
        open += pending;
        pending = 0;
    }
};

// A tick `second` seconds into the test, connected.
inline GuardTick At(double equity, bool positions = true, int second = 0) {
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
inline std::time_t Wall(int h, int m, int s, int dayOffset = 0) {
    return 1797379200 + dayOffset * 86400 + (h * 60 + m) * 60 + s;
}

inline GuardTick AtTime(std::time_t wall, bool positions = true) {
    GuardTick t = At(1000, positions, static_cast<int>(wall % 100000));
    t.wallTime = wall;
    return t;
}

// A connected tick at wall time `wall` (its steady time follows the wall).
inline GuardTick Day(std::time_t wall, double equity, int open) {
    GuardTick t;
    t.connected = true;
    t.equity = equity;
    t.positionsOpen = open > 0;
    t.wallTime = wall;
    t.now = std::chrono::steady_clock::time_point(std::chrono::seconds(wall));
    return t;
}

// One check of an equity path: the account at `wall` (the closing orders of the step before
// have filled), whether this check closes the positions, and the guard's figure (its level,
// or its period's starting equity) and lock after it.
struct PathStep {
    std::time_t wall;
    double equity;
    int open;
    bool fires;
    double figure;
    bool locked;
};

// Walks `guard` through `steps`; `figure` and `locked` read it after each.
template <class G, class Figure, class Locked>
void WalkPath(const std::string& name, G& guard, const std::vector<PathStep>& steps, Figure figure,
              Locked locked) {
    Recorded r;
    int closes = 0;
    for (const PathStep& s : steps) {
        const std::string at = name + " at " + std::to_string(static_cast<long long>(s.wall));
        r.open = s.open;
        r.pending = 0;
        ASSERT_TRUE(guard.Check(Day(s.wall, s.equity, s.open), r)) << at;
        closes += s.fires;
        EXPECT_EQ(r.closes, closes) << at;
        EXPECT_DOUBLE_EQ(figure(guard), s.figure) << at;
        EXPECT_EQ(locked(guard), s.locked) << at;
    }
}

// Runs the rest of a test in time zone `zone`, and puts UTC back after.
class InZone {
public:
    explicit InZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~InZone() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    InZone(const InZone&) = delete;
    InZone& operator=(const InZone&) = delete;
};

} // namespace rules_test
