/*
 * Checks how far each engaged guard is from acting and how urgent that looks. The fixture owns
 * four guards; a test sets their state, and Now hands them to GuardDistances with an equity and a
 * time and gets back a list to compare. For guards with a level, urgency depends on how much of
 * the guard's own span is left; for the close time, on the seconds left. The last test covers the
 * text that warns of an equity valued from delayed prices.
 */
#include "rules/GuardDistances.h"
#include "rules/CloseAfterGuard.h"
#include "rules/LossLimitGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/TrailingStopGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace rules;

namespace {

// 16 December 2026 at hh:mm:ss UTC.
std::time_t Wall(int h, int m, int s) {
    return 1797379200 + (h * 60 + m) * 60 + s;
}

class GuardDistancesTest : public ::testing::Test {
protected:
    // Wall counts in UTC, while a close time is a time of day in the local zone. In another zone
    // midnight could fall between two of the times used here and change the countdown.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    std::vector<GuardDistance> Now(double equity, std::time_t now = Wall(12, 0, 0)) const {
        // The guards are passed by address, so a change made by a test shows at the next call. The
        // order of this list is the order expected in the result.
        return GuardDistances(equity, {&stop, &target, &loss, &closeAfter}, now);
    }

    TrailingStopGuard stop;
    ProfitTargetGuard target;
    DailyLossGuard loss;
    CloseAfterGuard closeAfter;
};

} // namespace

TEST_F(GuardDistancesTest, OnlyEngagedGuardsAreShownInTheirOrder) {
    EXPECT_TRUE(Now(100000).empty());
    // Engaged in the reverse of the order shown, so the result cannot simply follow the order of
    // engaging.
    closeAfter.engaged = true;
    closeAfter.closeTime = Wall(15, 55, 0);
    target.Engage(105000);
    stop.Engage(98000);
    loss.state.limit = 1000;
    loss.state.engaged = true; // no starting equity yet: not shown
    std::vector<GuardDistance> shown = Now(100000);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].kind, GuardDistance::Stop);
    EXPECT_EQ(shown[1].kind, GuardDistance::Target);
    EXPECT_EQ(shown[2].kind, GuardDistance::CloseAfter);
    // With a start of 101000 and a limit of 1000 the level is 100000, which is the equity itself.
    // The daily loss now takes its place before the close time.
    loss.state.startingEquity = 101000;
    shown = Now(100000);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[2].kind, GuardDistance::DailyLoss);
    EXPECT_DOUBLE_EQ(shown[2].level, 100000);
    EXPECT_EQ(shown[2].nearness, Nearness::AtHand); // the level is reached
}

TEST_F(GuardDistancesTest, DistancesAreMoneyAndPercentOfTheEquityColouredByTheSpanLeft) {
    struct Case {
        const char* what;
        double distance;
        int unit;
        double level;
        double equity;
        double away;
        Nearness nearness;
    };
    // A stop 2000 below its high: 1500 left is far, 800 near, 300 at hand, -10 reached.
    const Case stops[] = {
        {"far", 2000, UNIT_BASE_CURRENCY, 98000, 99500, 1500, Nearness::Far},
        {"near", 2000, UNIT_BASE_CURRENCY, 98000, 98800, 800, Nearness::Near},
        {"at hand", 2000, UNIT_BASE_CURRENCY, 98000, 98300, 300, Nearness::AtHand},
        {"reached", 2000, UNIT_BASE_CURRENCY, 98000, 97990, -10, Nearness::AtHand},
        // 2 % under a high of 100000: a span of 2000 taken back out of the stop.
        {"percent", 2, UNIT_PERCENT, 98000, 99500, 1500, Nearness::Far},
        {"percent near", 2, UNIT_PERCENT, 98000, 98500, 500, Nearness::Near},
    };
    // What counts is the share of the span left: 1500 of 2000 is 75 % and far, 800 is 40 % and
    // near, 300 is 15 % and at hand. In percent the span is worked back from the stop: 98000 /
    // 0.98 = 100000, so 2000, and 500 left is 25 %, still near.
    for (const Case& c : stops) {
        SCOPED_TRACE(c.what);
        stop.distance = c.distance;
        stop.unit = c.unit;
        stop.Engage(c.level);
        const std::vector<GuardDistance> shown = Now(c.equity);
        ASSERT_EQ(shown.size(), 1u);
        ASSERT_TRUE(shown[0].distance.has_value());
        EXPECT_NEAR(*shown[0].distance, c.away, 0.01);
        // The percentage is of the current equity, not of the span: 1500 of 99500 is about 1.51.
        EXPECT_NEAR(shown[0].percent, c.away / c.equity * 100, 1e-9);
        EXPECT_EQ(shown[0].nearness, c.nearness);
    }
}

TEST_F(GuardDistancesTest, ATargetIsAwayAboveTheEquity) {
    target.distance = 5;
    target.unit = UNIT_PERCENT;
    target.Engage(105000); // 5 % over 100000: a span of 5000
    // 4000 of the 5000 is 80 % left and far; at 104500 the remaining 500 is 10 % and at hand.
    std::vector<GuardDistance> shown = Now(101000);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(*shown[0].distance, 4000, 0.01);
    EXPECT_EQ(shown[0].nearness, Nearness::Far);
    shown = Now(104500);
    EXPECT_NEAR(*shown[0].distance, 500, 0.01);
    EXPECT_EQ(shown[0].nearness, Nearness::AtHand);
}

TEST_F(GuardDistancesTest, WithoutAnEquityOnlyTheLevelIsKnown) {
    stop.distance = 1000;
    stop.Engage(99000);
    // An equity of 0 means not known. Taken as a number, it would be 99000 under the stop and look
    // like one already reached.
    const std::vector<GuardDistance> shown = Now(0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_DOUBLE_EQ(shown[0].level, 99000);
    EXPECT_FALSE(shown[0].distance.has_value());
}

TEST_F(GuardDistancesTest, TheCloseTimeCountsDownAndThenHolds) {
    closeAfter.engaged = true;
    closeAfter.closeTime = Wall(15, 55, 0) - 86400 * 3; // only its time of day counts
    struct Case {
        std::time_t now;
        long long left;
        Nearness nearness;
    };
    // From 14:49:59 to 15:55:00 is 65 minutes and 1 second, or 3901 seconds. After the close time
    // the count stays at 0 until midnight; it neither goes negative nor turns to the next day.
    const Case cases[] = {
        {Wall(14, 49, 59), 3901, Nearness::Far},  {Wall(15, 25, 0), 1800, Nearness::Near},
        {Wall(15, 50, 0), 300, Nearness::AtHand}, {Wall(15, 55, 0), 0, Nearness::AtHand},
        {Wall(23, 59, 59), 0, Nearness::AtHand},
    };
    for (const Case& c : cases) {
        const std::vector<GuardDistance> shown = Now(100000, c.now);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].secondsLeft, c.left) << c.now;
        EXPECT_EQ(shown[0].nearness, c.nearness) << c.now;
    }
}

TEST_F(GuardDistancesTest, ALockedDailyLimitSaysSo) {
    loss.state.engaged = true;
    loss.state.limit = 1000;
    loss.state.startingEquity = 100000;
    loss.state.locked = true;
    // The level is 99000 and the equity 1500 above it, more than the whole limit of 1000. By
    // distance that would be far, so at hand comes from the lock.
    const std::vector<GuardDistance> shown = Now(100500);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].locked);
    EXPECT_EQ(shown[0].nearness, Nearness::AtHand);
}

TEST(PartlyDelayed, NamesTheDelayedSymbolsAndCountsTheRest) {
    struct Case {
        std::vector<std::string> symbols;
        // Up to four symbols are named in full. From five on three are named and the rest counted,
        // so the text never ends in "1 more".
        const char* text;
    } cases[] = {
        {{}, ""},
        {{"AAPL"}, "Equity partly delayed: AAPL valued from delayed prices"},
        {{"AAPL", "ESZ6"}, "Equity partly delayed: AAPL and ESZ6 valued from delayed prices"},
        {{"A", "B", "C", "D"}, "Equity partly delayed: A, B, C and D valued from delayed prices"},
        {{"A", "B", "C", "D", "E"},
         "Equity partly delayed: A, B, C and 2 more valued from delayed prices"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PartlyDelayedText(c.symbols), c.text);
    // With no delayed symbols the question comes back unchanged; otherwise the note follows after
    // an empty line and gets a full stop.
    EXPECT_EQ(WithDelayedNote("Engage?", {}), "Engage?");
    EXPECT_EQ(WithDelayedNote("Engage?", {"AAPL"}),
              "Engage?\n\nEquity partly delayed: AAPL valued from delayed prices.");
}
