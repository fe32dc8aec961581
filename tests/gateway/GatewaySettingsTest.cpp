// The Gateway group of the settings file: what it sets, and what it refuses.

#include "gateway/GatewaySettings.h"

#include <gtest/gtest.h>

using namespace gateway;

TEST(GatewaySettings, ReadsTheGroupAndRefusesWhatItCannotUse) {
    struct Case {
        const char* name;
        rules::SavedValues group;
        unsigned port;
        std::string host;
        long long reconnect, stale, restart, interval;
        const char* problem; // a part of it, "" for none
    } const cases[] = {
        {"nothing: no IBC", {}, 0, "127.0.0.1", 30, 0, 600, 900, ""},
        {"the command port", {{"ibcCommandPort", "7462"}}, 7462, "127.0.0.1", 30, 0, 600, 900, ""},
        {"every time",
         {{"ibcCommandPort", "7462"},
          {"reconnectAfterSeconds", "30"},
          {"stalePricesSeconds", "300"},
          {"restartAfterSeconds", "1200"},
          {"stepIntervalSeconds", "3600"}},
         7462,
         "127.0.0.1",
         30,
         300,
         1200,
         3600,
         ""},
        {"localhost",
         {{"ibcCommandPort", "7462"}, {"ibcHost", "localhost"}},
         7462,
         "127.0.0.1",
         30,
         0,
         600,
         900,
         ""},
        {"IPv6 loopback",
         {{"ibcCommandPort", "7462"}, {"ibcHost", "::1"}},
         7462,
         "::1",
         30,
         0,
         600,
         900,
         ""},
        {"another machine: IBC off",
         {{"ibcCommandPort", "7462"}, {"ibcHost", "10.0.0.5"}},
         0,
         "127.0.0.1",
         30,
         0,
         600,
         900,
         "\"10.0.0.5\" is not on this machine"},
        {"a name: IBC off",
         {{"ibcCommandPort", "7462"}, {"ibcHost", "gateway.example"}},
         0,
         "127.0.0.1",
         30,
         0,
         600,
         900,
         "is not on this machine"},
        {"a port that is no port",
         {{"ibcCommandPort", "70000"}},
         0,
         "127.0.0.1",
         30,
         0,
         600,
         900,
         "Saved Gateway/ibcCommandPort \"70000\" is not valid"},
        {"a reconnect too soon",
         {{"ibcCommandPort", "7462"}, {"reconnectAfterSeconds", "1"}},
         7462,
         "127.0.0.1",
         30,
         0,
         600,
         900,
         "Saved Gateway/reconnectAfterSeconds \"1\" is not valid: using 30"},
        {"a reconnect after the supervisor's own",
         {{"ibcCommandPort", "7462"}, {"reconnectAfterSeconds", "60"}},
         7462,
         "127.0.0.1",
         30,
         0,
         600,
         900,
         "Saved Gateway/reconnectAfterSeconds \"60\" is not valid: using 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> problems;
        const GatewaySettings s = ReadGatewaySettings(c.group, problems);
        EXPECT_EQ(s.commandPort, c.port);
        EXPECT_EQ(s.host, c.host);
        EXPECT_EQ(s.reconnectAfter.count(), c.reconnect);
        EXPECT_EQ(s.staleAfter.count(), c.stale);
        EXPECT_EQ(s.restartAfter.count(), c.restart);
        EXPECT_EQ(s.interval.count(), c.interval);
        // A row with an empty `problem` must leave the list empty. The streamed front() is
        // evaluated only when that check fails, so it never runs on an empty list.
        if (*c.problem == '\0') {
            EXPECT_TRUE(problems.empty()) << problems.front();
        } else {
            // ASSERT leaves the test here, because problems[0] below needs an element to read.
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
        }
    }
}

// The text is a weekday name and a time of day. Weekdays count from Sunday as 0 and minutes from
// midnight, so " saturday 23:45 " gives 6 and 23 * 60 + 45 = 1425; that row also shows that outer
// blanks and lower case are accepted.
TEST(GatewaySettings, ReadsTheWeeklyLoginsEnd) {
    struct Case {
        const char* text;
        bool taken;
        int weekday, minute;
    } const cases[] = {
        {"Sunday 01:00", true, 0, 60}, {" saturday 23:45 ", true, 6, 23 * 60 + 45},
        {"Sunday", false, 0, 0},       {"Someday 01:00", false, 0, 0},
        {"Sunday 25:00", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> problems;
        const GatewaySettings s = ReadGatewaySettings({{"loginExpires", c.text}}, problems);
        EXPECT_EQ(s.loginExpires.has_value(), c.taken);
        // A value is either stored or reported: a refused text must not vanish silently, and a
        // good one must not raise a problem.
        EXPECT_EQ(problems.empty(), c.taken);
        // Refused rows hold no value to read; their zeros are only fillers.
        if (c.taken) {
            EXPECT_EQ(s.loginExpires->weekday, c.weekday);
            EXPECT_EQ(s.loginExpires->minute, c.minute);
        }
    }
}
