// The warnings of a guard's span used: 50, 75 and 90 %, each once per engagement and period.

#include "rules/SpanWarnings.h"
#include "rules/GuardNumbers.h"
#include "tests/rules/GuardFixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace rules;
using namespace rules_test;

// Feeds fractions of the span used through NextWarning and checks which percentage, if any, is to
// be said, then checks the wording and the saved form of the warnings. The SpanWarnings object
// carries what was said from one step to the next, so the order of steps within a case matters.
TEST(SpanWarnings, EachStepIsSaidOncePerPeriod) {
    struct Step {
        double used;
        std::time_t period;
        bool locked;
        std::optional<int> said;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } const cases[] = {
        {"one by one",
         {{0.4, 1, false, {}},
          {0.5, 1, false, 50},
          {0.6, 1, false, {}},
          {0.75, 1, false, 75},
          {0.95, 1, false, 90},
          {0.99, 1, false, {}}}},
        {"two steps at once say the higher", {{0.8, 1, false, 75}, {0.5, 1, false, {}}}},
        {"back and forth, said once",
         {{0.55, 1, false, 50}, {0.2, 1, false, {}}, {0.55, 1, false, {}}}},
        {"a new period counts afresh", {{0.9, 1, false, 90}, {0.6, 2, false, 50}}},
        {"reached or locked: the guard fires and says so itself",
         {{1.0, 1, false, {}}, {0.6, 1, false, {}}, {0.2, 2, true, {}}, {0.95, 2, false, {}}}},
    };
    for (const Case& c : cases) {
        // Fresh for each case but shared by its steps. A skipped step is used up: after 0.8 says
        // 75, a fall to 0.5 says nothing. Reaching 1.0 or being locked uses up the whole period,
        // so a later 0.6 or 0.95 in it stays silent.
        SpanWarnings warnings;
        for (const Step& s : c.steps) {
            GuardDistance d;
            d.used = s.used;
            d.locked = s.locked;
            EXPECT_EQ(NextWarning(warnings, d, s.period), s.said) << c.name << " at " << s.used;
        }
    }
}

TEST_F(InUtc, AWarningSaysTheEquityTheLevelAndWhatIsLeft) {
    GuardDistance stop;
    stop.kind = GuardDistance::Stop;
    stop.level = 119000;
    stop.distance = 400;
    // 400 of 119400 is about 0.335 %, written as 0.3 %.
    stop.percent = 400.0 / 119400 * 100;
    const auto usd = [](double value) { return FormatLevel(value) + " USD"; };
    EXPECT_EQ(WarningText(50, stop, 119400, usd),
              "50 % used: equity 119400.00 USD, stop 119000.00 USD, 400.00 USD (0.3 %) away");
    GuardDistance close;
    close.kind = GuardDistance::CloseAfter;
    close.closeTime = Wall(15, 55, 0);
    // 661 seconds is just over 11 minutes and is rounded up to 12.
    close.secondsLeft = 11 * 60 + 1;
    EXPECT_EQ(WarningText(90, close, 119400, usd), "90 % used: close all at 15:55:00, 12 min left");
}

TEST(SpanWarnings, AreKeptAsTextAndReadBackStrictly) {
    EXPECT_EQ(SpanWarningsText({2, 1797379200}), "2 1797379200");
    EXPECT_EQ(ReadSpanWarnings("2 1797379200"), (SpanWarnings{2, 1797379200}));
    // Refused are a missing or extra field, text that is no number, a negative in either place,
    // and 4 as the first number, there being just three steps.
    for (const char* bad : {"", "4 1", "-1 5", "1", "1 2 3", "x 1", "1 -2"})
        EXPECT_FALSE(ReadSpanWarnings(bad)) << bad;
}
