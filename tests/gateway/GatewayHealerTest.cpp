// When Tervalo asks IBC to heal IB Gateway's session: each case a timeline of the link's state,
// the step expected at each moment, and what a person is told.

#include "gateway/GatewayHealer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

using namespace gateway;

namespace {

// A local moment: year, month, day, hour, minute.
std::time_t Local(int y, int mo, int d, int h, int mi) {
    // Turns a local date and time into the wall-clock value the healer is given. The tm fields
    // count years from 1900 and months from 0, so January 2027 becomes 127 and 0.
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    // Minus one lets mktime work out whether summer time applies on that date.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// One look at the link. The defaults describe a healthy link with no step and no notice expected,
// so {0} alone means "all well at the start".
struct Row {
    int at; // seconds from the start, on both clocks
    bool apiOpen = true;
    bool ibDown = false;
    unsigned long long prices = 0; // prices received so far (positions watched when nonzero)
    bool firing = false;
    const char* step = "";   // the command sent, "" for none
    const char* notice = ""; // a part of the one notice told, "" for none
    bool answered = true;    // the step's answer comes before the next row (OK)
};

// One timeline. wallStart is the wall-clock time at second 0, which matters to the weekly login
// cases; the other rules are timed by the steady clock.
struct Case {
    const char* name;
    GatewaySettings settings;
    std::time_t wallStart;
    std::vector<Row> rows;
};

// The timelines count a minute for the reconnect.
GatewaySettings Defaults() {
    GatewaySettings s;
    s.commandPort = 7462;
    s.reconnectAfter = std::chrono::seconds(60);
    return s;
}

// Adds the rule on standing prices, which the Defaults timelines leave off.
GatewaySettings WithStale(int seconds) {
    GatewaySettings s = Defaults();
    s.staleAfter = std::chrono::seconds(seconds);
    return s;
}

// The expiry is a weekday and the minutes past midnight, so 60 is one hour into the day.
GatewaySettings WithLogin() {
    GatewaySettings s = Defaults();
    s.loginExpires = LoginExpiry{0, 60}; // Sunday 01:00
    return s;
}

const std::time_t kNoon = Local(2027, 1, 6, 12, 0); // a Wednesday

} // namespace

// Plays each timeline through a healer and checks the step and notice at every row. Rows often
// come in pairs around a limit, such as 599 and 600, so a step sent a second early fails as surely
// as one sent late.
TEST(GatewayHealer, SendsEachStepWhenItIsDueAndOncePerInterval) {
    // In the first timeline the loss starts at 0, so the reconnect is due at 60 and the restart at
    // 600; the next restart comes 900 seconds later, at 1500, and not at 1499. With stale prices
    // the last change is at 100, so 120 seconds on gives 220 for the data reconnect, and 600 after
    // that gives 820 for the restart. In the login timeline that starts on Saturday at 00:59,
    // second 60 is 01:00, exactly 24 hours before the expiry.
    const Case cases[] = {
        {"a lost link to IB: reconnected after a minute, restarted after ten",
         Defaults(),
         kNoon,
         {{0, true, true},
          {59, true, true},
          {60, true, true, 0, false, "RECONNECTACCOUNT"},
          {120, true, true},
          {599, true, true},
          {600, true, true, 0, false, "RESTART"},
          {1000, true, true},
          {1499, true, true},
          {1500, true, true, 0, false, "RESTART"}}},
        {"a link back within the minute: nothing, and the next loss counts afresh",
         Defaults(),
         kNoon,
         {{0, true, true},
          {30, true, false},
          {90, true, false},
          {100, true, true},
          {159, true, true},
          {160, true, true, 0, false, "RECONNECTACCOUNT"}}},
        {"TWS unreachable: no reconnect, a restart after ten minutes",
         Defaults(),
         kNoon,
         {{0, false},
          {60, false},
          {599, false},
          {600, false, false, 0, false, "RESTART"},
          {1200, false, false, 0, false, "", "not logged in"},
          {1499, false},
          {1500, false, false, 0, false, "RESTART"}}},
        {"unreachable, then a lost link: the trouble's time runs on for the restart",
         Defaults(),
         kNoon,
         {{0, false},
          {300, true, true},
          {360, true, true, 0, false, "RECONNECTACCOUNT"},
          {600, true, true, 0, false, "RESTART"}}},
        {"nothing while a guard's firing sends",
         Defaults(),
         kNoon,
         {{0, true, true},
          {60, true, true, 0, true},
          {200, true, true, 0, true},
          {201, true, true, 0, false, "RECONNECTACCOUNT"}}},
        {"no step while one is under way",
         Defaults(),
         kNoon,
         {{0, true, true},
          {60, true, true, 0, false, "RECONNECTACCOUNT", "", false},
          {600, true, true, 0, false, "", "", false},
          // Answered before this row: the restart, due since 600, goes now.
          {700, true, true, 0, false, "RESTART"}}},
        {"prices standing still for two minutes: data reconnected, then restarted",
         WithStale(120),
         kNoon,
         {{0, true, false, 1},
          {100, true, false, 2},
          {219, true, false, 2},
          {220, true, false, 2, false, "RECONNECTDATA"},
          {300, true, false, 2},
          {819, true, false, 2},
          {820, true, false, 2, false, "RESTART"}}},
        {"prices coming: nothing",
         WithStale(120),
         kNoon,
         {{0, true, false, 1},
          {100, true, false, 2},
          {200, true, false, 3},
          {300, true, false, 4}}},
        {"prices not watched (the default): a still market is no trouble",
         Defaults(),
         kNoon,
         {{0, true, false, 5}, {1000, true, false, 5}, {5000, true, false, 5}}},
        {"restarted and not back: a person must log in, said once",
         Defaults(),
         kNoon,
         {{0, false},
          {600, false, false, 0, false, "RESTART"},
          {1199, false},
          {1200, false, false, 0, false, "", "IB Gateway restarted but is not logged in"},
          {1300, false},
          {1500, false, false, 0, false, "RESTART"},
          {1600, false}}},
        {"restarted and back: nothing more to say",
         Defaults(),
         kNoon,
         {{0, false},
          {600, false, false, 0, false, "RESTART"},
          {700, true},
          {1300, true},
          {2000, true}}},
        {"the weekly login: warned a day before, once",
         WithLogin(),
         Local(2027, 1, 2, 0, 59), // Saturday 00:59
         {{0},
          {60, true, false, 0, false, "", "IB's weekly login runs out Sunday 01:00, in 24 hours"},
          {3660},
          {86000}}},
        {"the weekly login ran out and TWS went with it",
         WithLogin(),
         Local(2027, 1, 3, 1, 5), // Sunday 01:05
         {{0, false},
          {59, false},
          {60, false, false, 0, false, "", "IB's weekly login ran out Sunday 01:00"},
          {120, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new healer for each case, so no trouble or sent step carries over from the one before.
        GatewayHealer healer(c.settings);
        // Starts well away from the clock's epoch, which is also the value of a default-made time
        // point.
        const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(100);
        // The step sent but not yet answered, if there is one.
        std::optional<Command> unanswered;
        for (const Row& row : c.rows) {
            SCOPED_TRACE("at " + std::to_string(row.at));
            const auto now = start + std::chrono::seconds(row.at);
            // The current row decides whether a pending answer has come. The step sent at 60 stays
            // open at 600, where answered is false, and is answered at 700 just before the look,
            // which is why the restart can go in that same row.
            if (unanswered && row.answered) {
                healer.Answered(*unanswered, true, now);
                unanswered.reset();
            }
            LinkState state;
            state.apiOpen = row.apiOpen;
            state.ibLinkDown = row.ibDown;
            // Zero prices in a row means no positions are watched, so the link timelines never
            // touch the rule on standing prices.
            state.pricesWatched = row.prices > 0;
            state.pricesReceived = row.prices;
            state.firing = row.firing;
            // Both clocks move by the same number of seconds from their own starts.
            const Decision d = healer.Look(state, now, c.wallStart + row.at);
            // No step compares as "", so a step that was not expected fails too.
            EXPECT_EQ(d.step ? CommandText(d.step->command) : "", std::string(row.step));
            if (*row.notice == '\0') {
                EXPECT_TRUE(d.notices.empty()) << d.notices.front();
            } else {
                // Asserted because the next line reads the first notice; a failure here ends the
                // whole test, with the later cases unplayed.
                ASSERT_EQ(d.notices.size(), 1u);
                EXPECT_NE(d.notices[0].find(row.notice), std::string::npos) << d.notices[0];
            }
            if (d.step) {
                // An ordinary step is answered at the moment it was sent, so it is no longer under
                // way at the next row.
                if (row.answered)
                    healer.Answered(d.step->command, true, now);
                else
                    unanswered = d.step->command;
            }
        }
    }
}

// The reason gives the time since the trouble was first seen, as minutes and seconds: 75 seconds
// reads 1:15.
TEST(GatewayHealer, SaysWhyInItsReason) {
    GatewayHealer healer(Defaults());
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    LinkState down;
    down.apiOpen = true;
    down.ibLinkDown = true;
    // This look sends nothing that is checked, but it starts the trouble's clock; without it the
    // next look would be the first to see the loss.
    healer.Look(down, start, kNoon);
    const Decision d = healer.Look(down, start + std::chrono::seconds(75), kNoon + 75);
    // Stops before the reason is read from an empty step.
    ASSERT_TRUE(d.step);
    EXPECT_EQ(d.step->reason, "TWS has had no link to IB's servers for 1:15");
}
