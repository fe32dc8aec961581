// The supervisor on its own, without Qt and without a face: a host of the test's own drives
// it against the simulator, and the journal is read from a sink.

#include "supervisor/Supervisor.h"
#include "../dashboard/MovableClock.h"
#include "../sim/SimHarness.h"
#include "broker/NumberText.h"
#include "journal/JournalSinks.h"
#include "rules/ResetTimes.h"
#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"
#include "supervisor/PrometheusText.h"
#include "tws/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace supervisor;

namespace {

using namespace std::chrono_literals;
using Placed = tws::out::PlaceOrder;

constexpr const char* kAccount = "DU1234567";
constexpr int kAapl = 265598;
constexpr int kEs = 649180695;
// Generous: the suite runs under the sanitizers on a small machine.
constexpr auto kBound = 20s;

// Timers as flags the test reads, and a settings file as a map.
class TestHost : public Host {
public:
    bool linkTimers = false;
    bool reconnectTimer = false;
    std::chrono::milliseconds reconnectPause{0};
    bool sampling = false;
    int guardSaves = 0;
    std::map<std::string, rules::SavedValues> saved;

    void StartLinkTimers(int) override { linkTimers = true; }
    void StopLinkTimers() override { linkTimers = false; }
    void StartReconnectTimer(std::chrono::milliseconds pause) override {
        reconnectTimer = true;
        reconnectPause = pause;
    }
    void StopReconnectTimer() override { reconnectTimer = false; }
    bool ReconnectTimerActive() const override { return reconnectTimer; }
    void StartSampling(bool) override { sampling = true; }
    bool SaveGuards(const std::map<std::string, rules::SavedValues>& guards) override {
        ++guardSaves;
        saved = guards;
        return true;
    }
    bool SaveOptions() override { return true; }
    bool SaveFaMaster(const std::string&) override { return true; }
    std::string SettingsFileName() const override { return "test.conf"; }
};

class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cash 100000, 100 AAPL bought at 200 (now 210), 2 ES short at 5800 (now 5810): an
        // equity of 120000.
        sim.addInstrument(sim::stock({.conId = kAapl, .symbol = "AAPL"}),
                          sim::quoteAt(210, 210, 0.01));
        sim.addInstrument(sim::future({.conId = kEs}), sim::quoteAt(5810, 5810, 0.25));
        sim.setSingleAccount(kAccount);
        sim.setCash(kAccount, 100000);
        sim.setPosition(kAccount, kAapl, 100, 200);
        sim.setPosition(kAccount, kEs, -2, 5800 * 50);
        sim.start();
        char log[] = "/tmp/tervalo-supervisor-XXXXXX";
        const int fd = ::mkstemp(log);
        ASSERT_GE(fd, 0);
        ::close(fd);
        logFile = log;
        settings.broker.port = sim.port();
        settings.broker.logFileName = logFile;
        settings.guardPauseMs = 50;
        core = std::make_unique<Supervisor>(settings, host);
        core->Journal().AddSink(&said);
    }
    void TearDown() override {
        core->Journal().RemoveSink(&said);
        core.reset();
        std::remove(logFile.c_str());
        std::remove((logFile + ".tmp").c_str());
    }

    // Runs the host's work until `done`: the socket is read as often as a host would.
    template <class Done>
    bool RunUntil(Done done) {
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            if (host.linkTimers) core->OnSocketReadable();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // RunUntil, with the host's second now and then (every 20th look, about 0.1 s).
    template <class Done>
    bool Seconds(Done done) {
        return RunUntil([&] {
            if (++beat_ % 20 == 0) core->OnSecond();
            return done();
        });
    }
    // Everything the simulator sent before answering this has been handled.
    bool Sync() {
        auto& link = core->Link();
        const int next = link.nextOrderId + 1000;
        sim.setNextOrderId(next);
        link.client->reqIds(1);
        return RunUntil([&] { return link.nextOrderId >= next; });
    }
    // A supervisor of its own as client `clientId`.
    void Remake(int clientId) {
        core->Journal().RemoveSink(&said);
        core.reset();
        settings.broker.clientId = clientId;
        core = std::make_unique<Supervisor>(settings, host);
        core->Journal().AddSink(&said);
    }
    int Count(const std::string& operation, const std::string& status) const {
        int n = 0;
        for (const auto& e : entries)
            n += e.operation == operation && e.status == status;
        if (n == 0)
            for (const auto& e : entries)
                if (e.operation == operation)
                    fprintf(stderr, "DBG|%s|%s\n", operation.c_str(), e.status.c_str());
        return n;
    }
    bool Whole() {
        return RunUntil([&] {
            const auto& link = core->Link();
            bool routed = !link.positions.empty();
            for (const auto& p : link.positions)
                routed = routed && p.tickerId >= 0;
            return link.AccountWhole() && routed && link.nextOrderId > 0;
        });
    }

    sim::TwsSimulator sim;
    std::string logFile;
    SupervisorSettings settings;
    TestHost host;
    std::unique_ptr<Supervisor> core;
    std::vector<journal::JournalEntry> entries;
    journal::CallbackSink said{[this](const journal::JournalEntry& e) { entries.push_back(e); }};

private:
    int beat_ = 0; // looks by Seconds, of which every 20th is a second
};

} // namespace

// No face at all: a crossing tick goes from the socket through the guard to one closing
// order per position, and the link's change is journalled without anything drawn.
TEST_F(SupervisorTest, ACrossingTickClosesEveryPositionWithNoFace) {
    core->Connect();
    ASSERT_TRUE(core->Link().twsConnected);
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    // The link's entries name the endpoint, the client id and the account.
    EXPECT_EQ(Count("Connection to TWS",
                    "OK: 127.0.0.1:" + std::to_string(sim.port()) + ", client id 0, " + kAccount),
              1);
    EXPECT_DOUBLE_EQ(core->Link().equity, 120000);

    core->trailingGuard.distance = 1000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    EXPECT_DOUBLE_EQ(core->trailingGuard.Level(), 119000);
    sim.holdFills();
    sim.setPrice(kAapl, 200); // AAPL down 10: the equity meets the stop
    ASSERT_TRUE(RunUntil([&] { return sim.receivedOf<Placed>().size() == 2; }));
    EXPECT_EQ(
        Count("Trailing Stop Hit", "Closing All Positions on DU1234567: 2 closing orders sent"), 1);
    // Later checks find every position closing and send nothing more.
    std::this_thread::sleep_for(100ms);
    core->OnSecond();
    core->OnSecond();
    EXPECT_EQ(sim.receivedOf<Placed>().size(), 2u);
    EXPECT_EQ(Count("Trailing Stop Hit", "Waiting for 2 closing orders"), 1);
}

// A lost link is taken up again on its own, and the guards are saved when they move.
TEST_F(SupervisorTest, ALostLinkIsConnectedAgainAndTheGuardsAreSavedAsTheyMove) {
    core->Connect();
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    core->trailingGuard.distance = 1000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->OnSecond();
    ASSERT_EQ(host.saved["TrailingStop"]["stop"], "119000");
    const int saves = host.guardSaves;
    core->OnSecond();
    EXPECT_EQ(host.guardSaves, saves); // nothing moved, nothing written

    sim.dropConnections();
    ASSERT_TRUE(RunUntil([&] { return !core->Link().twsConnected; }));
    core->OnSecond();
    const std::string lost =
        "Lost: 127.0.0.1:" + std::to_string(sim.port()) + ", client id 0, " + kAccount;
    EXPECT_EQ(Count("Connection to TWS", lost), 1);
    // The loss first, then the reconnect: before the next second's look could say it.
    const auto at = [&](const std::string& status) {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const auto& e) { return e.status == status; }) -
               entries.begin();
    };
    // Every word on the link names where it goes and for whom.
    const std::string where =
        " (127.0.0.1:" + std::to_string(sim.port()) + ", client id 0, " + kAccount + ")";
    EXPECT_LT(at(lost), at("Connecting again automatically" + where));
    EXPECT_LT(at("Connecting again automatically" + where), static_cast<long>(entries.size()));
    ASSERT_TRUE(host.reconnectTimer);
    EXPECT_EQ(host.reconnectPause, std::chrono::milliseconds(settings.reconnectFirstPauseMs));
    host.reconnectTimer = false;
    core->OnReconnectTimer();
    EXPECT_TRUE(core->Link().twsConnected);
    EXPECT_EQ(Count("Connection to TWS", "Connected again after 1 attempt" + where), 1);
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    sim.setPrice(kAapl, 230); // up 20: the stop follows to 121000, and is saved
    ASSERT_TRUE(RunUntil([&] { return core->Link().equity == 122000; }));
    core->OnSecond();
    EXPECT_EQ(host.saved["TrailingStop"]["stop"], "121000");
}

// Guards restored engaged say so; starting disengaged keeps only their amounts.
TEST_F(SupervisorTest, RestoredGuardsComeBackEngagedOrOnlyWithTheirAmounts) {
    const std::map<std::string, rules::SavedValues> saved{
        {"TrailingStop",
         {{"distance", "2.5"}, {"unit", "Percent"}, {"engaged", "true"}, {"stop", "117000"}}},
        {"ProfitTarget", {{"amount", "lots"}, {"engaged", "true"}, {"target", "125000"}}},
    };
    std::vector<std::string> problems;
    EXPECT_TRUE(core->RestoreGuards(saved, &problems));
    EXPECT_TRUE(core->trailingGuard.engaged);
    EXPECT_DOUBLE_EQ(core->trailingGuard.Level(), 117000);
    EXPECT_FALSE(core->profitGuard.engaged);
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "Saved profit target amount \"lots\" is not valid: using 0",
                            "Saved engaged profit target is not valid: left disengaged"}));
    EXPECT_EQ(
        Count("Equity Trailing Stop", "Restored: stop 117000.00 USD on the account TWS names"), 1);

    Supervisor other(settings, host);
    other.startDisengaged = true;
    EXPECT_FALSE(other.RestoreGuards(saved));
    EXPECT_FALSE(other.trailingGuard.engaged);
    EXPECT_DOUBLE_EQ(other.trailingGuard.distance, 2.5);
}

// Starting disengaged is a quiet start, not a way out of a lock: a guard whose lock still
// holds comes back engaged and locked, says why, and the file keeps the lock; a lock its reset
// has ended, and a guard without one, are left disengaged.
TEST_F(SupervisorTest, StartingDisengagedLeavesAHoldingLockAlone) {
    const std::time_t now = std::time(nullptr);
    const std::string today = std::to_string(rules::LastResetAt(now, 17 * 60));
    const std::string yesterday = std::to_string(rules::LastResetAt(now, 17 * 60) - 86400);
    const auto daily = [](const std::string& day) {
        return rules::SavedValues{{"limit", "1000"},
                                  {"unit", "Base Currency"},
                                  {"reset", "17:00"},
                                  {"flatUntilReset", "true"},
                                  {"block", "true"},
                                  {"engaged", "true"},
                                  {"startingEquity", "121000"},
                                  {"day", day},
                                  {"locked", "true"}};
    };
    const auto profit = [](const std::string& day) {
        return rules::SavedValues{
            {"amount", "5000"},  {"unit", "Base Currency"},  {"target", "125000"},
            {"engaged", "true"}, {"flatUntilReset", "true"}, {"reset", "17:00"},
            {"block", "true"},   {"locked", "true"},         {"lockDay", day}};
    };
    const rules::SavedValues floor{
        {"distance", "2000"}, {"unit", "Base Currency"}, {"mode", "Intraday"}, {"engaged", "true"},
        {"high", "101000"},   {"floor", "99000"},        {"locked", "true"}};
    const rules::SavedValues trailing{
        {"distance", "1000"}, {"unit", "Base Currency"}, {"engaged", "true"}, {"stop", "119000"}};
    struct Case {
        const char* name;
        std::string group;
        rules::SavedValues values;
        std::string said; // "" for left disengaged
    } const cases[] = {
        {"daily loss locked today", "DailyLoss", daily(today),
         "Restored locked until 17:00: limit 1000.00 USD, starting equity 121000.00 USD on the "
         "account TWS names; "
         "the option to start disengaged leaves a holding lock alone"},
        {"drawdown floor locked", "DrawdownFloor", floor,
         "Restored locked until disengaged: floor 99000.00 USD (intraday trailing) on the account "
         "TWS names; "
         "the option to start disengaged leaves a holding lock alone"},
        {"profit target locked today", "ProfitTarget", profit(today),
         "Restored locked until 17:00: target 125000.00 USD on the account TWS names; the option "
         "to "
         "start disengaged leaves a holding lock alone"},
        {"daily loss locked yesterday", "DailyLoss", daily(yesterday), ""},
        {"profit target locked yesterday", "ProfitTarget", profit(yesterday), ""},
        {"trailing stop", "TrailingStop", trailing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Supervisor restarted(settings, host);
        restarted.Journal().AddSink(&said);
        entries.clear();
        host.saved.clear();
        restarted.startDisengaged = true;
        EXPECT_EQ(restarted.RestoreGuards({{c.group, c.values}}), !c.said.empty());
        rules::Guard* guard = nullptr;
        for (rules::Guard* g : restarted.Guards())
            if (c.group == g->SettingsGroup()) guard = g;
        ASSERT_NE(guard, nullptr);
        EXPECT_EQ(guard->IsEngaged(), !c.said.empty());
        EXPECT_EQ(guard->HoldsLock(), !c.said.empty());
        const std::string status =
            c.said.empty() ? "Left disengaged: Tervalo starts with the guards disengaged" : c.said;
        EXPECT_EQ(Count(guard->Name(), status), 1);
        restarted.SaveGuardsIfChanged();
        EXPECT_EQ(host.saved[c.group]["engaged"], c.said.empty() ? "false" : "true");
        if (!c.said.empty()) {
            EXPECT_EQ(host.saved[c.group]["locked"], "true");
        }
        restarted.Journal().RemoveSink(&said);
    }
}

// The settings file arming a locked guard anew does not lift its lock: the new values wait
// for its reset, and take effect there; over a lock already ended they take effect at once.
TEST_F(SupervisorTest, AGroupArmedAnewWaitsForTheLockToEnd) {
    test::MovableClock clock;
    settings.clock = &clock;
    // The day passes on both clocks: a lock ends at its reset only when they agree.
    std::chrono::steady_clock::duration passed{};
    settings.steadyClock = [&passed] { return std::chrono::steady_clock::now() + passed; };
    Remake(0);
    const std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
    const auto kept = [](std::time_t day) {
        return rules::SavedValues{{"limit", "1000"},
                                  {"unit", "Base Currency"},
                                  {"reset", "17:00"},
                                  {"flatUntilReset", "true"},
                                  {"block", "true"},
                                  {"engaged", "true"},
                                  {"startingEquity", "121000"},
                                  {"day", std::to_string(day)},
                                  {"locked", "true"},
                                  {"armedAs", "old"}};
    };
    const std::map<std::string, rules::SavedValues> anew{{"DailyLoss",
                                                          {{"limit", "2000"},
                                                           {"unit", "Base Currency"},
                                                           {"reset", "17:00"},
                                                           {"flatUntilReset", "true"},
                                                           {"block", "true"},
                                                           {"engaged", "true"},
                                                           {"armedAs", "new"}}}};
    const std::string waits =
        "The settings file's new values take effect when the lock ends at 17:00, not before";
    rules::DailyLossGuard& daily = core->dailyLossGuard;

    // Its reset has passed: nothing holds, the file wins at once.
    const std::time_t today = rules::LastResetAt(now, 17 * 60);
    ASSERT_TRUE(core->RestoreGuards({{"DailyLoss", kept(today - 86400)}}, nullptr, anew));
    EXPECT_DOUBLE_EQ(daily.state.limit, 2000);
    EXPECT_FALSE(daily.HoldsLock());
    EXPECT_EQ(Count("Daily Loss Limit", waits), 0);

    Remake(0);
    entries.clear();
    ASSERT_TRUE(core->RestoreGuards({{"DailyLoss", kept(today)}}, nullptr, anew));
    rules::DailyLossGuard& held = core->dailyLossGuard;
    EXPECT_TRUE(held.HoldsLock());
    EXPECT_DOUBLE_EQ(held.state.limit, 1000);
    EXPECT_EQ(Count("Daily Loss Limit", waits), 1);
    core->Connect();
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    core->OnSecond();
    EXPECT_TRUE(held.HoldsLock());
    EXPECT_DOUBLE_EQ(held.state.limit, 1000);
    EXPECT_EQ(host.saved["DailyLoss"]["armedAs"], "old");

    const auto after =
        std::chrono::system_clock::from_time_t(rules::NextResetAfter(now, 17 * 60) + 60);
    passed += after - clock.now();
    clock.Set(after);
    core->OnSecond();
    EXPECT_EQ(Count("Daily Loss Limit", "Unlocked"), 1);
    EXPECT_EQ(Count("Daily Loss Limit",
                    "The lock has ended: the settings file's new values take effect. Restored: "
                    "limit 2000.00 USD, a new day on DU1234567"),
              1);
    EXPECT_FALSE(held.HoldsLock());
    EXPECT_TRUE(held.IsEngaged());
    EXPECT_DOUBLE_EQ(held.state.limit, 2000);
    EXPECT_EQ(host.saved["DailyLoss"]["armedAs"], "new");
    EXPECT_EQ(host.saved["DailyLoss"]["limit"], "2000");
    // The new day starts at the next check, under the new limit.
    core->OnSecond();
    EXPECT_DOUBLE_EQ(held.Level(), held.state.startingEquity - 2000);
}

// A state that kept no word of its lock (a state file lost) lifts none before its end: the
// log's newest word on the guard's lock stands while that lock's end is to come.
TEST_F(SupervisorTest, ALockTheStateLostComesBackFromTheLogFile) {
    test::MovableClock clock;
    settings.clock = &clock;
    const std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
    // Just after the last 17:00: the day's lock holds until the next.
    const std::time_t today = rules::LastResetAt(now, 17 * 60) + 60;
    const std::time_t yesterday = today - 86400;
    const auto line = [](std::time_t at, const std::string& name, const std::string& status) {
        return journal::FormatLocalTime(at, "%m/%d/%y %H:%M:%S") + "\t" + name + "\t" + status +
               "\n";
    };
    const rules::SavedValues daily{{"limit", "1000"},  {"unit", "Base Currency"},
                                   {"reset", "17:00"}, {"flatUntilReset", "true"},
                                   {"block", "true"},  {"engaged", "true"}};
    rules::SavedValues dailyKept = daily;
    dailyKept["locked"] = "false";
    const rules::SavedValues floor{
        {"distance", "1000"}, {"unit", "Base Currency"}, {"mode", "Intraday"}, {"engaged", "true"}};
    rules::SavedValues weekly = daily;
    weekly["reset"] = "00:00";
    weekly["resetDay"] = "Monday";
    struct Case {
        const char* name;
        std::string group;
        rules::SavedValues values;
        std::string log; // newest first
        std::string said;
    } const cases[] = {
        {"locked today", "DailyLoss", daily,
         line(today + 60, "Daily Loss Limit", "Locked until 17:00") +
             line(today, "Daily Loss Limit", "Starting Equity: 120000.00, Level: 119000.00"),
         "Restored from the log file: locked until 17:00 on the account TWS names"},
        // The lock as the journal words it now, naming the account.
        {"locked today, its account named", "DailyLoss", daily,
         line(today + 60, "Daily Loss Limit", "Locked until 17:00 on DU1234567"),
         "Restored from the log file: locked until 17:00 on the account TWS names"},
        {"the week locked, its account named", "WeeklyLoss", weekly,
         line(today + 60, "Weekly Loss Limit", "Locked until Monday 00:00 on DU1234567"),
         "Restored from the log file: locked until Monday 00:00 on the account TWS names"},
        {"the floor locked, its account named", "DrawdownFloor", floor,
         line(yesterday, "Drawdown Floor", "Locked until disengaged on DU1234567"),
         "Restored from the log file: locked until disengaged on the account TWS names"},
        {"locked again at a restart today", "DailyLoss", daily,
         line(today + 120, "Daily Loss Limit", "Restored from the log file: locked until 17:00") +
             line(today + 60, "Daily Loss Limit", "Unlocked"),
         "Restored from the log file: locked until 17:00 on the account TWS names"},
        {"locked, then restored locked and engaged at a restart", "DailyLoss", daily,
         line(today + 180, "Daily Loss Limit", "Engaged") +
             line(today + 120, "Daily Loss Limit", "Restored: starting equity 120000.00, locked") +
             line(today + 60, "Daily Loss Limit", "Locked until 17:00"),
         "Restored from the log file: locked until 17:00 on the account TWS names"},
        {"locked yesterday", "DailyLoss", daily,
         line(yesterday, "Daily Loss Limit", "Locked until 17:00"),
         "Restored: limit 1000.00 USD, a new day on the account TWS names"},
        {"unlocked since", "DailyLoss", daily,
         line(today + 120, "Daily Loss Limit", "Unlocked") +
             line(today + 60, "Daily Loss Limit", "Locked until 17:00"),
         "Restored: limit 1000.00 USD, a new day on the account TWS names"},
        {"another guard's lock", "DailyLoss", daily,
         line(today + 60, "Weekly Loss Limit", "Locked until Monday 00:00") +
             line(today + 60, "Daily Loss Limit Locked", "Opened while locked until 17:00: 5 MSFT"),
         "Restored: limit 1000.00 USD, a new day on the account TWS names"},
        {"a state that kept its lock lifted", "DailyLoss", dailyKept,
         line(today + 60, "Daily Loss Limit", "Locked until 17:00"),
         "Restored: limit 1000.00 USD, a new day on the account TWS names"},
        {"the week locked", "WeeklyLoss", weekly,
         line(today + 60, "Weekly Loss Limit", "Locked until Monday 00:00"),
         "Restored from the log file: locked until Monday 00:00 on the account TWS names"},
        {"the week locked a week ago", "WeeklyLoss", weekly,
         line(today - 8 * 86400, "Weekly Loss Limit", "Locked until Monday 00:00"),
         "Restored: limit 1000.00 USD, a new week on the account TWS names"},
        {"the floor locked", "DrawdownFloor", floor,
         line(yesterday, "Drawdown Floor", "Locked until disengaged"),
         "Restored from the log file: locked until disengaged on the account TWS names"},
        {"the floor disengaged from the dashboard since", "DrawdownFloor", floor,
         line(today, "Drawdown Floor", "Drawdown floor disengaged from the dashboard at ::1") +
             line(yesterday, "Drawdown Floor", "Locked until disengaged"),
         "Restored: floor 1000.00 USD under the high (intraday trailing) on the account "
         "TWS names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(logFile) << c.log; }
        Remake(0);
        entries.clear();
        ASSERT_TRUE(core->RestoreGuards({{c.group, c.values}}));
        const rules::Guard* guard = nullptr;
        for (const rules::Guard* g : core->Guards())
            if (c.group == g->SettingsGroup()) guard = g;
        ASSERT_NE(guard, nullptr);
        EXPECT_TRUE(guard->IsEngaged());
        const bool locked = c.said.rfind("Restored from the log file", 0) == 0;
        EXPECT_EQ(guard->HoldsLock(), locked);
        EXPECT_EQ(Count(guard->Name(), c.said), 1);
        if (locked) {
            EXPECT_TRUE(guard->LockHoldsAt(now));
        }
    }
}

// Half the stop's distance used: journalled once, kept in the settings file, and not said
// again by a supervisor restored from it.
TEST_F(SupervisorTest, AWarningOfTheSpanUsedIsJournalledOncePerEngagement) {
    core->Connect();
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    core->trailingGuard.distance = 1000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->OnSecond();
    sim.setPrice(kAapl, 204); // 600 of the 1000 used
    ASSERT_TRUE(RunUntil([&] { return core->Link().equity == 119400; }));
    core->OnSecond();
    core->OnSecond();
    const std::string warning =
        "50 % used: equity 119400.00 USD, stop 119000.00 USD, 400.00 USD (0.3 %) away";
    EXPECT_EQ(Count("Equity Trailing Stop", warning), 1);
    ASSERT_EQ(host.saved["TrailingStop"]["warned"].rfind("1 ", 0), 0u)
        << host.saved["TrailingStop"]["warned"];

    Supervisor restarted(settings, host);
    restarted.RestoreGuards(host.saved);
    EXPECT_EQ(restarted.trailingGuard.warnings, core->trailingGuard.warnings);
    // A new engagement warns afresh.
    core->trailingGuard.Disengage();
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), 119000));
    core->OnSecond();
    EXPECT_EQ(Count("Equity Trailing Stop", warning), 2);
}

// Another account would lift a lock without the code that disengaging takes, or before the
// reset of one that blocks: while a lock holds the account stays.
TEST_F(SupervisorTest, NoLockIsLiftedBySwitchingAccounts) {
    struct Case {
        bool locked;
        bool block;
        const char* refusal; // nullptr: switched
    } const cases[] = {
        {false, false, nullptr},
        {true, false,
         "The daily loss limit holds this account flat: disengage it before choosing another "
         "account."},
        {true, true,
         "The daily loss limit is locked until 17:00 and set to liquidate and block: it cannot "
         "be disengaged before then."},
    };
    for (const Case& c : cases) {
        Supervisor core2(settings, host);
        core2.Journal().AddSink(&said);
        entries.clear();
        rules::LossLimitState& s = core2.dailyLossGuard.state;
        s.limit = 1000;
        s.resetMinute = 17 * 60;
        s.flatUntilReset = true;
        s.block = c.block;
        core2.dailyLossGuard.Engage(120000, std::time(nullptr));
        s.locked = c.locked;
        EXPECT_EQ(core2.SwitchAccountRefusal().value_or(""), c.refusal ? c.refusal : "");
        core2.SwitchAccount("DU7654321");
        EXPECT_EQ(core2.dailyLossGuard.IsEngaged(), c.refusal != nullptr);
        EXPECT_EQ(Count("Account",
                        std::string("Not switched to DU7654321: ") + (c.refusal ? c.refusal : "")),
                  c.refusal ? 1 : 0);
        core2.Journal().RemoveSink(&said);
    }
}

namespace {

// The supervisor as client id 0, and as another.
class ClosingOnlyTest : public SupervisorTest, public ::testing::WithParamInterface<int> {};

// The entries of closing only, sorted: "[loud]" marks a notice with the warning icon.
// AAPL as an order names it, routed by SMART.
tws::Contract SmartAapl() {
    tws::Contract aapl;
    aapl.conId = kAapl;
    aapl.exchange = "SMART";
    return aapl;
}

std::vector<std::string> ClosingOnlyEntries(const std::vector<journal::JournalEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (e.operation == "Closing Only")
            out.push_back(e.status + (e.notice && e.noticeIcon == 2 ? " [loud]" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// While the daily loss limit holds the account flat, an order that would open a position is
// cancelled before it can fill, whoever placed it: another API client, or TWS's own window
// before Tervalo connected or while it is locked. Client id 0 cancels each once; any other
// client may not, and says so once for each. Before the lock the same order works on.
TEST_P(ClosingOnlyTest, OpeningOrdersAreCancelledOnlyWhileALockHolds) {
    const int us = GetParam();
    Remake(us);
    using sim_test::orderOf;
    const tws::Contract aapl = SmartAapl();
    sim.enterOrderInTws(aapl, orderOf("SELL", 10, "LMT", 500));
    core->Connect();
    ASSERT_TRUE(core->Link().twsConnected);
    ASSERT_TRUE(Whole());
    const auto working = [&] { return sim.workingOrders().size(); };

    // Another client buys far below the market: it would add to the long AAPL.
    sim_test::Client other;
    ASSERT_TRUE(other.connect(sim.port(), 3));
    other.api.placeOrder(500, aapl, orderOf("BUY", 100, "LMT", 100));
    ASSERT_TRUE(other.waitForPrefix("orderStatus 500 Submitted "));
    core->OnRenewTimer();
    ASSERT_TRUE(RunUntil([&] { return core->Link().orders.size() == 2; }));
    core->OnSecond();
    core->OnSecond();
    ASSERT_TRUE(Sync());
    EXPECT_EQ(working(), 2u);
    EXPECT_TRUE(sim.receivedOf<tws::out::CancelOrder>().empty());
    EXPECT_TRUE(ClosingOnlyEntries(entries).empty());

    // The limit is hit with "flat until the reset": the positions are closed, and the lock
    // holds.
    core->dailyLossGuard.state.limit = 1000;
    core->dailyLossGuard.state.flatUntilReset = true;
    ASSERT_FALSE(core->dailyLossGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->OnSecond();
    sim.setPrice(kAapl, 200);
    ASSERT_TRUE(RunUntil(
        [&] { return core->dailyLossGuard.HoldsLock() && core->Link().positions.empty(); }));
    // The orders from before the lock: client 0 binds the one entered in TWS, and cancels.
    std::vector<std::string> expected;
    if (us == 0) {
        ASSERT_TRUE(Seconds([&] { return working() == 0; }));
        EXPECT_TRUE(other.waitForPrefix("orderStatus 500 Cancelled "));
    } else {
        ASSERT_TRUE(Seconds([&] { return ClosingOnlyEntries(entries).size() == 2; }));
    }
    // One entered in TWS now comes to client 0 at once, with an id: no list is asked for.
    sim.enterOrderInTws(aapl, orderOf("BUY", 5, "LMT", 90));
    if (us == 0) {
        ASSERT_TRUE(RunUntil([&] { return working() == 0; }));
        const std::string cancelled = "Opening order cancelled while locked: ";
        expected = {cancelled + "BUY 100 AAPL (order 500, client 3, DU1234567) [loud]",
                    cancelled + "BUY 5 AAPL (order -2, client 0, DU1234567) [loud]",
                    cancelled + "SELL 10 AAPL (order -1, client 0, DU1234567) [loud]"};
    } else {
        // Any other client sees it in the list asked for every second.
        ASSERT_TRUE(Seconds([&] { return ClosingOnlyEntries(entries).size() == 3; }));
        const std::string left = "Opening order left while locked: ";
        const std::string why = ": only client id 0 can cancel it [loud]";
        expected = {left + "BUY 100 AAPL (order 500, client 3, DU1234567)" + why,
                    left + "BUY 5 AAPL (entered in TWS, DU1234567)" + why,
                    left + "SELL 10 AAPL (entered in TWS, DU1234567)" + why};
    }
    // Each once, however often it is looked at again.
    for (int k = 0; k < 3; ++k) {
        core->OnSecond();
        ASSERT_TRUE(Sync());
    }
    EXPECT_EQ(ClosingOnlyEntries(entries), expected);
    EXPECT_EQ(working(), us == 0 ? 0u : 3u);
    EXPECT_EQ(sim.receivedOf<tws::out::CancelOrder>().size(), us == 0 ? 3u : 0u);
    // Nothing filled: the closing orders left no AAPL, and there were only those two.
    EXPECT_FALSE(sim.position(kAccount, kAapl).has_value());
    int closing = 0;
    for (const sim::Received& r : sim.received())
        closing += std::holds_alternative<Placed>(r.message) && r.clientId == us;
    EXPECT_EQ(closing, 2);
    // The renewal leaves the list of open orders to the seconds meanwhile.
    sim.clearReceived();
    core->OnRenewTimer();
    ASSERT_TRUE(Sync());
    EXPECT_EQ(sim.receivedOf<tws::out::ReqIds>().size(), 2u);
    EXPECT_TRUE(sim.receivedOf<tws::out::ReqAllOpenOrders>().empty());
}

INSTANTIATE_TEST_SUITE_P(ClientIds, ClosingOnlyTest, ::testing::Values(0, 7), [](const auto& info) {
    return info.param == 0 ? std::string("AsClientZero") : std::string("AsClientSeven");
});

// With the daily loss limit's lock holding and Tervalo's closing sell held unfilled, two sells
// entered in TWS would each fit within the long but together with the close take it short:
// both are cancelled in one pass, the newer first, while the close works on.
TEST_F(SupervisorTest, SellsBesideAHeldCloseAreCancelledAtOnceNewestFirst) {
    Remake(0);
    using sim_test::orderOf;
    const tws::Contract aapl = SmartAapl();
    core->Connect();
    ASSERT_TRUE(core->Link().twsConnected);
    ASSERT_TRUE(Whole());
    sim.enterOrderInTws(aapl, orderOf("SELL", 100, "LMT", 500));
    sim.enterOrderInTws(aapl, orderOf("SELL", 60, "LMT", 500));
    ASSERT_TRUE(RunUntil([&] { return core->Link().orders.size() == 2; }));

    core->dailyLossGuard.state.limit = 1000;
    core->dailyLossGuard.state.flatUntilReset = true;
    ASSERT_FALSE(core->dailyLossGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->OnSecond();
    ASSERT_TRUE(Sync());
    EXPECT_TRUE(sim.receivedOf<tws::out::CancelOrder>().empty());

    sim.holdFills();
    sim.setPrice(kAapl, 200);
    std::vector<std::string> said;
    const auto closingOnly = [&] {
        said.clear();
        for (const auto& e : entries)
            if (e.operation == "Closing Only") said.push_back(e.status);
        return !said.empty();
    };
    ASSERT_TRUE(RunUntil(closingOnly));
    EXPECT_TRUE(core->dailyLossGuard.HoldsLock());
    const std::string cancelled = "Opening order cancelled while locked: ";
    EXPECT_EQ(said, (std::vector<std::string>{
                        cancelled + "SELL 60 AAPL (order -2, client 0, DU1234567)",
                        cancelled + "SELL 100 AAPL (order -1, client 0, DU1234567)"}));
    ASSERT_TRUE(RunUntil([&] { return sim.workingOrders().size() == 2; }));
    std::vector<int> cancels;
    for (const auto& c : sim.receivedOf<tws::out::CancelOrder>())
        cancels.push_back(c.orderId);
    EXPECT_EQ(cancels, (std::vector<int>{-2, -1}));
    // What works on is the two closing orders, and the long is still there to close.
    for (const sim::WorkingOrder& w : sim.workingOrders())
        EXPECT_EQ(w.order.orderRef, "Tervalo close");
    const auto long100 = sim.position(kAccount, kAapl);
    ASSERT_TRUE(long100.has_value());
    EXPECT_EQ(long100->quantity, 100);
}

// A closing order just sent takes its whole position before TWS lists it: a sell beside it
// goes in the same pass.
TEST_F(SupervisorTest, ACloseJustSentTakesItsPositionBeforeTwsListsIt) {
    Remake(0);
    using sim_test::orderOf;
    const tws::Contract aapl = SmartAapl();
    core->Connect();
    ASSERT_TRUE(core->Link().twsConnected);
    ASSERT_TRUE(Whole());
    sim.enterOrderInTws(aapl, orderOf("SELL", 10, "LMT", 500));
    auto& link = core->Link();
    ASSERT_TRUE(RunUntil([&] { return link.orders.size() == 1; }));
    sim.holdFills();
    ASSERT_EQ(link.PlaceClosingOrders().sent, 2);
    ASSERT_EQ(link.orders.size(), 1u); // the closes are not listed yet
    link.CancelOpeningOrders();
    EXPECT_EQ(Count("Closing Only", "Opening order cancelled while locked: SELL 10 AAPL (order "
                                    "-1, client 0, DU1234567)"),
              1);
    ASSERT_TRUE(RunUntil([&] { return sim.workingOrders().size() == 2; }));
    for (const sim::WorkingOrder& w : sim.workingOrders())
        EXPECT_EQ(w.order.orderRef, "Tervalo close");
}

namespace {

// The account flat after the lock's closing orders, or its ES still closing in a closed
// session.
class LockInPauseTest : public SupervisorTest, public ::testing::WithParamInterface<bool> {};

} // namespace

// The guard that locked the account is in its pause when the trader buys AAPL again in TWS:
// the lock closes the new position at once, and the pause only holds the guard back from
// firing again for the positions it has closed already.
TEST_P(LockInPauseTest, APositionOpenedWhileLockedIsClosedWithoutWaitingOutThePause) {
    const bool esClosing = GetParam();
    settings.guardPauseMs = 10000;
    Remake(settings.broker.clientId);
    if (esClosing) sim.closeSession(kEs, "2026-12-18 09:30:00 US/Eastern");
    core->Connect();
    ASSERT_TRUE(core->Link().twsConnected);
    ASSERT_TRUE(Whole());
    auto& guard = core->dailyLossGuard;
    guard.state.limit = 1000;
    guard.state.flatUntilReset = true;
    ASSERT_FALSE(guard.Engage(core->EngageContextNow(), std::nullopt));
    core->OnSecond();
    sim.setPrice(kAapl, 200);
    const std::size_t left = esClosing ? 1 : 0;
    ASSERT_TRUE(
        RunUntil([&] { return guard.HoldsLock() && core->Link().positions.size() == left; }));
    ASSERT_EQ(sim.receivedOf<Placed>().size(), 2u);
    ASSERT_TRUE(guard.Pausing(std::chrono::steady_clock::now()));

    // Whether the pause still held when the lock closed the new position, as it journals it.
    std::optional<bool> pausingAtTheClose;
    journal::CallbackSink closing{[&](const journal::JournalEntry& e) {
        if (e.operation == "Daily Loss Limit Locked" && e.status.rfind("Closing All", 0) == 0)
            pausingAtTheClose = guard.Pausing(std::chrono::steady_clock::now());
    }};
    core->Journal().AddSink(&closing);
    sim.tradeInTws(kAccount, kAapl, 100);
    const bool closed = Seconds([&] { return sim.receivedOf<Placed>().size() == 3; });
    core->Journal().RemoveSink(&closing);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(pausingAtTheClose.has_value());
    EXPECT_TRUE(*pausingAtTheClose);
    ASSERT_TRUE(RunUntil([&] { return !sim.position(kAccount, kAapl).has_value(); }));
    ASSERT_TRUE(Sync());
    EXPECT_EQ(
        Count("Daily Loss Limit Locked",
              esClosing
                  ? "Closing All Positions on DU1234567: 1 closing order sent, 1 position already "
                    "closing"
                  : "Closing All Positions on DU1234567: 1 closing order sent"),
        1);
    EXPECT_EQ(sim.receivedOf<Placed>().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Account, LockInPauseTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("EsStillClosing") : std::string("Flat");
});

// A reconnection to a TWS logged into another account holds the guards: nothing fires on the
// other account's equity or sells its positions, the journal says what happened, and the
// account the guards were armed on coming back lets them watch again.
TEST_F(SupervisorTest, TheGuardsStayWithTheAccountTheyWereArmedOn) {
    core->Connect();
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    core->trailingGuard.distance = 1000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->GuardsEdited();
    EXPECT_EQ(core->ArmedAccount(), kAccount);
    EXPECT_EQ(host.saved["Guards"]["account"], kAccount);

    // Another login on the same port: its account holds 100 AAPL and far less cash.
    const std::string other = "DU7654321";
    sim.setSingleAccount(other);
    sim.setCash(other, 5000);
    sim.setPosition(other, kAapl, 100, 200);
    sim.dropConnections();
    ASSERT_TRUE(RunUntil([&] { return !core->Link().twsConnected; }));
    host.reconnectTimer = false;
    core->OnReconnectTimer();
    ASSERT_TRUE(RunUntil([&] { return core->AccountMismatch().has_value(); }));
    EXPECT_EQ(*core->AccountMismatch(),
              "TWS now serves DU7654321; the guards were armed on DU1234567");
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    for (int i = 0; i < 3; ++i)
        core->OnSecond();
    sim.setPrice(kAapl, 150);
    ASSERT_TRUE(Sync());
    core->OnSecond();
    EXPECT_TRUE(sim.receivedOf<Placed>().empty());
    EXPECT_TRUE(core->trailingGuard.IsEngaged());
    EXPECT_EQ(core->ArmedAccount(), kAccount);
    EXPECT_FALSE(core->AccountReady());
    // Nothing arms on it either.
    EXPECT_TRUE(core->profitGuard.RefuseEngaging(core->EngageContextNow()).has_value());
    int said = 0;
    for (const auto& e : entries)
        said +=
            e.operation == "Account" &&
            e.status.rfind("TWS now serves DU7654321; the guards were armed on DU1234567", 0) == 0;
    EXPECT_EQ(said, 1);

    // The right login back: the guards watch its equity again, and its fall fires the stop.
    sim.setSingleAccount(kAccount);
    sim.dropConnections();
    ASSERT_TRUE(RunUntil([&] { return !core->Link().twsConnected; }));
    host.reconnectTimer = false;
    core->OnReconnectTimer();
    ASSERT_TRUE(RunUntil([&] { return !core->AccountMismatch().has_value(); }));
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    ASSERT_TRUE(RunUntil([&] {
        core->OnSecond();
        return !sim.receivedOf<Placed>().empty();
    }));
    ASSERT_TRUE(RunUntil([&] { return !sim.position(kAccount, kAapl).has_value(); }));
    ASSERT_TRUE(sim.position(other, kAapl).has_value());
    EXPECT_EQ(sim.position(other, kAapl)->quantity, 100);
}

// The equity is TWS's own net liquidation in every ordinary account, and a difference
// beyond the tolerance is said once, with both figures, and cleared when they agree again.
TEST_F(SupervisorTest, TheEquityAgreesWithTwsNetLiquidationAndADifferenceIsSaid) {
    const int kToyota = 7203;
    const int kCall = 713577430;
    sim.addInstrument(sim::listedStock({.conId = kToyota}), sim::quoteAt(3000, 3000, 1));
    sim.addInstrument(sim::option({.conId = kCall}), sim::quoteAt(9.5, 9.5, 0.05));
    sim.setExchangeRate("JPY", 0.0067);
    sim.setPosition(kAccount, kToyota, 1000, 2900);
    sim.setPosition(kAccount, kCall, 3, 950);
    sim.setCash(kAccount, 50000, "EUR");
    core->Connect();
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    ASSERT_TRUE(RunUntil([&] { return core->AccountReady(); }));
    sim.publishAccountUpdates();
    ASSERT_TRUE(Sync());
    core->OnSecond();
    const double truth = sim.netLiquidation(kAccount);
    EXPECT_NEAR(core->Link().equity, truth, 0.01);
    EXPECT_NEAR(core->Link().netLiquidation, truth, 0.01);
    EXPECT_FALSE(core->EquityDiscrepancy().has_value());

    // A figure of TWS's that is not the account's: said once, with both figures.
    tws::in::AcctValue wrong{"NetLiquidation", "100000.00", "BASE", kAccount};
    sim.sendRaw(tws::encode(wrong));
    ASSERT_TRUE(RunUntil([&] { return core->EquityDiscrepancy().has_value(); }));
    EXPECT_NE(core->EquityDiscrepancy()->find("TWS's net liquidation 100000.00 USD"),
              std::string::npos)
        << *core->EquityDiscrepancy();
    sim.sendRaw(tws::encode(wrong));
    ASSERT_TRUE(Sync());
    int said = 0;
    for (const auto& e : entries)
        said += e.operation == "Equity" && e.status.rfind("Tervalo's equity", 0) == 0;
    EXPECT_EQ(said, 1);
    sim.publishAccountUpdates();
    ASSERT_TRUE(RunUntil([&] { return !core->EquityDiscrepancy().has_value(); }));
}

// An FA login with its master supervised: TWS allocates a group order to every sub-account,
// so a firing sends one order per contract, and no sub-account ends in the opposite position.
TEST_F(SupervisorTest, OnAnFAMasterOneGroupOrderClosesAContractInEverySubAccount) {
    std::chrono::steady_clock::duration passed{};
    settings.steadyClock = [&passed] { return std::chrono::steady_clock::now() + passed; };
    Remake(0);
    const std::string master = "DF1234567";
    const std::vector<std::string> subs{"DU1234568", "DU1234569"};
    sim.removePosition(kAccount, kAapl);
    sim.removePosition(kAccount, kEs);
    sim.setFaLogin(master, subs);
    sim.setCash(subs[0], 50000);
    sim.setCash(subs[1], 50000);
    sim.setPosition(subs[0], kAapl, 100, 200);
    sim.setPosition(subs[1], kAapl, 50, 200);
    core->Connect();
    ASSERT_TRUE(RunUntil([&] { return core->MasterAccountWanted(); }));
    core->ChooseMasterAccount(master);
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    ASSERT_TRUE(RunUntil([&] { return core->Link().equity > 0; }));
    // The master's row holds the group's whole position.
    ASSERT_EQ(core->Link().positions.size(), 1u);
    EXPECT_EQ(core->Link().positions.front().accountName, master);
    EXPECT_EQ(core->Link().positions.front().position, 150);

    core->trailingGuard.distance = 1000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    sim.setPrice(kAapl, 200); // 150 shares down 10: the equity meets the stop
    ASSERT_TRUE(RunUntil([&] {
        core->OnSecond();
        return !sim.position(subs[0], kAapl) && !sim.position(subs[1], kAapl);
    }));
    // Checks after the pause find nothing left to close.
    for (int k = 0; k < 3; ++k) {
        passed += 1s;
        ASSERT_TRUE(Sync());
        core->OnSecond();
    }
    ASSERT_TRUE(Sync());
    const auto placed = sim.receivedOf<Placed>();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].order.action, "SELL");
    EXPECT_EQ(placed[0].order.account, master);
    EXPECT_EQ(placed[0].order.faGroup, "All");
    EXPECT_EQ(placed[0].order.faMethod, "PctChange");
    EXPECT_EQ(placed[0].order.faPercentage, "-100");
    EXPECT_EQ(placed[0].order.totalQuantity, tws::UNSET_DECIMAL);
    for (const auto& sub : subs)
        EXPECT_FALSE(sim.position(sub, kAapl)) << sub;
    EXPECT_TRUE(core->Link().positions.empty());
}
// TWS may send a position's row again as it was before its close filled. That row is no new
// position: the guards that closed it send it no second order, and the account is not flipped.
TEST_F(SupervisorTest, AStaleRowAfterTheFillGetsNoSecondClosingOrder) {
    std::chrono::steady_clock::duration passed{};
    settings.steadyClock = [&passed] { return std::chrono::steady_clock::now() + passed; };
    Remake(0);
    core->Connect();
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    ASSERT_TRUE(RunUntil([&] { return core->Link().equity > 0; }));
    tws::in::PortfolioValue before{};
    for (const auto& p : core->Link().positions)
        if (p.contract.conId == kAapl)
            before = {p.contract, 100, 210, 21000, 200, 1000, 0, kAccount};
    ASSERT_EQ(before.contract.conId, kAapl);

    core->trailingGuard.distance = 1000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->dailyLossGuard.state.limit = 500;
    core->dailyLossGuard.state.flatUntilReset = true;
    ASSERT_FALSE(core->dailyLossGuard.Engage(core->EngageContextNow(), std::nullopt));
    sim.setPrice(kAapl, 200); // both are crossed
    ASSERT_TRUE(RunUntil([&] {
        core->OnSecond();
        return core->dailyLossGuard.HoldsLock() && core->Link().positions.empty();
    }));
    ASSERT_FALSE(sim.position(kAccount, kAapl));
    const auto aaplOrders = [&] {
        int n = 0;
        for (const auto& p : sim.receivedOf<Placed>())
            n += p.contract.conId == kAapl;
        return n;
    };
    ASSERT_EQ(aaplOrders(), 1);

    sim.sendRaw(tws::encode(before));
    ASSERT_TRUE(Sync());
    // Checks past both guards' pauses.
    for (int k = 0; k < 4; ++k) {
        passed += 1s;
        core->OnSecond();
        ASSERT_TRUE(Sync());
        ASSERT_FALSE(sim.position(kAccount, kAapl)) << sim.position(kAccount, kAapl)->quantity;
    }
    EXPECT_EQ(aaplOrders(), 1);
    // The renewal's download shows where it stands: no AAPL.
    core->OnRenewTimer();
    ASSERT_TRUE(RunUntil([&] { return core->Link().positions.empty(); }));
    core->OnSecond();
    ASSERT_TRUE(Sync());
    EXPECT_EQ(aaplOrders(), 1);
}

namespace {

// Two Tervalos on one account, `core` and `other`, on one steady clock the test moves.
class TwoSupervisors : public SupervisorTest {
protected:
    void TearDown() override {
        if (other) {
            other->Journal().RemoveSink(&otherSaid);
            other.reset();
            std::remove(otherLog.c_str());
            std::remove((otherLog + ".tmp").c_str());
        }
        SupervisorTest::TearDown();
    }
    // Both connected as `first` and `second`, with the whole account, each with a trailing
    // stop `distance` below the equity of 120000.
    void Start(int first, int second, double firstDistance, double secondDistance) {
        settings.steadyClock = [this] { return steady; };
        Remake(first);
        char log[] = "/tmp/tervalo-supervisor-XXXXXX";
        const int fd = ::mkstemp(log);
        ASSERT_GE(fd, 0);
        ::close(fd);
        otherLog = log;
        SupervisorSettings otherSettings = settings;
        otherSettings.broker.clientId = second;
        otherSettings.broker.logFileName = otherLog;
        other = std::make_unique<Supervisor>(otherSettings, otherHost);
        other->Journal().AddSink(&otherSaid);
        both = {core.get(), other.get()};
        for (Supervisor* s : both) {
            s->Connect();
            ASSERT_TRUE(s->Link().twsConnected);
        }
        ASSERT_TRUE(RunBoth([&] {
            for (Supervisor* s : both) {
                const auto& link = s->Link();
                bool routed = link.positions.size() == 2;
                for (const auto& p : link.positions)
                    routed = routed && p.tickerId >= 0;
                if (!(link.AccountWhole() && routed && link.nextOrderId > 0)) return false;
            }
            return true;
        }));
        const double distances[] = {firstDistance, secondDistance};
        for (int k = 0; k < 2; ++k) {
            both[k]->trailingGuard.distance = distances[k];
            ASSERT_FALSE(both[k]->trailingGuard.Engage(both[k]->EngageContextNow(), std::nullopt));
            ASSERT_DOUBLE_EQ(both[k]->trailingGuard.Level(), 120000 - distances[k]);
        }
        sim.holdFills();
        sim.clearReceived();
    }
    template <class Done>
    bool RunBoth(Done done) {
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            for (Supervisor* s : both)
                s->OnSocketReadable();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Everything each one sent before this has been answered and handled.
    bool SyncBoth() {
        for (Supervisor* s : both) {
            auto& link = s->Link();
            const int next = link.nextOrderId + 1000;
            sim.setNextOrderId(next);
            link.client->reqIds(1);
            if (!RunBoth([&] { return link.nextOrderId >= next; })) return false;
        }
        return true;
    }
    // Three seconds of the host's pump, a tenth of a second at a time, each step answered.
    bool PumpThreeSeconds() {
        for (int k = 0; k < 30; ++k) {
            steady += 100ms;
            for (Supervisor* s : both)
                s->OnPumpTimer();
            if (!SyncBoth() || !SyncBoth()) return false;
        }
        return true;
    }
    // The orders placed since the start, by client id: "SELL AAPL".
    std::vector<std::pair<int, std::string>> Placements() const {
        std::vector<std::pair<int, std::string>> placed;
        for (const sim::Received& r : sim.received())
            if (const auto* p = std::get_if<Placed>(&r.message))
                placed.emplace_back(r.clientId, p->order.action + " " + p->contract.symbol);
        std::sort(placed.begin(), placed.end());
        return placed;
    }
    int OtherCount(const std::string& operation, const std::string& status) const {
        int n = 0;
        for (const auto& e : otherEntries)
            n += e.operation == operation && e.status == status;
        return n;
    }
    // Filled, the closes leave the account flat, and nobody sends anything more.
    void ExpectFlatOnceFilled() {
        sim.releaseFills();
        ASSERT_TRUE(RunBoth(
            [&] { return core->Link().positions.empty() && other->Link().positions.empty(); }));
        for (int k = 0; k < 3; ++k) {
            steady += 1s;
            for (Supervisor* s : both)
                s->OnSecond();
            ASSERT_TRUE(SyncBoth());
        }
        EXPECT_FALSE(sim.position(kAccount, kAapl).has_value());
        EXPECT_FALSE(sim.position(kAccount, kEs).has_value());
        EXPECT_EQ(sim.receivedOf<Placed>().size(), 2u);
        EXPECT_TRUE(sim.workingOrders().empty());
    }

    std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();
    std::string otherLog;
    TestHost otherHost;
    std::unique_ptr<Supervisor> other;
    std::vector<Supervisor*> both;
    std::vector<journal::JournalEntry> otherEntries;
    journal::CallbackSink otherSaid{
        [this](const journal::JournalEntry& e) { otherEntries.push_back(e); }};
};

// The client ids of the two.
class TwoSupervisorsTest : public TwoSupervisors,
                           public ::testing::WithParamInterface<std::pair<int, int>> {};

} // namespace

// Both trailing stops are crossed by the same tick, with the fills held so that each could see
// the other's orders working: the lower client id closes each position once, the other finds
// them closing, and the account ends flat, nothing flipped.
TEST_P(TwoSupervisorsTest, FiringTogetherTheyCloseEachPositionOnce) {
    const auto [first, second] = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(first, second, 1000, 1000));
    sim.setPrice(kAapl, 200); // the equity meets both stops
    ASSERT_TRUE(
        RunBoth([&] { return core->Link().equity <= 119000 && other->Link().equity <= 119000; }));
    ASSERT_TRUE(PumpThreeSeconds());
    EXPECT_EQ(Placements(),
              (std::vector<std::pair<int, std::string>>{{first, "BUY ES"}, {first, "SELL AAPL"}}));
    EXPECT_EQ(
        Count("Trailing Stop Hit", "Closing All Positions on DU1234567: 2 closing orders sent"), 1);
    EXPECT_EQ(OtherCount("Trailing Stop Hit", "Waiting for 2 closing orders"), 1);
    ExpectFlatOnceFilled();
}

INSTANTIATE_TEST_SUITE_P(ClientIds, TwoSupervisorsTest,
                         ::testing::Values(std::pair{0, 7}, std::pair{7, 9}), [](const auto& info) {
                             return "Clients" + std::to_string(info.param.first) + "And" +
                                    std::to_string(info.param.second);
                         });

// Client 7's stop is crossed first and its closes work, held; client 0's stop a little later,
// long before the renewal's list: it asks for the list before it sends, finds them, and sends
// nothing.
TEST_F(TwoSupervisors, AFiringAfterAnotherTervalosSeesItsClosingOrders) {
    ASSERT_NO_FATAL_FAILURE(Start(7, 0, 1000, 1500));
    sim.setPrice(kAapl, 200); // 119000: client 7's stop only
    ASSERT_TRUE(RunBoth([&] { return other->Link().equity <= 119000; }));
    ASSERT_TRUE(PumpThreeSeconds());
    ASSERT_EQ(Placements(),
              (std::vector<std::pair<int, std::string>>{{7, "BUY ES"}, {7, "SELL AAPL"}}));
    EXPECT_EQ(OtherCount("Trailing Stop Hit",
                         "Closing All Positions on DU1234567: 2 closing orders sent"),
              0);

    sim.setPrice(kAapl, 194); // 118400: client 0's stop too
    ASSERT_TRUE(RunBoth([&] { return other->Link().equity <= 118500; }));
    ASSERT_TRUE(PumpThreeSeconds());
    EXPECT_EQ(Placements(),
              (std::vector<std::pair<int, std::string>>{{7, "BUY ES"}, {7, "SELL AAPL"}}));
    EXPECT_EQ(OtherCount("Trailing Stop Hit", "Waiting for 2 closing orders"), 1);
    ExpectFlatOnceFilled();
}

namespace {

// The supervisor on clocks the test moves: the wall clock of the texts, the steady clock of
// the waits.
class UnguardedTest : public SupervisorTest {
protected:
    void SetUp() override {
        SupervisorTest::SetUp();
        settings.clock = &wall;
        settings.steadyClock = [this] { return steady; };
        Remake(0);
    }
    void Pass(std::chrono::seconds d) {
        wall.Advance(d);
        steady += d;
    }
    std::string At(std::chrono::system_clock::time_point t) const {
        return journal::FormatLocalTime(t, "%H:%M:%S");
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const UnguardedReason& r : core->Unguarded())
            texts.push_back(r.text);
        return texts;
    }
    // Connected, the account whole, the trailing stop engaged 1000 below the equity.
    void Guarding() {
        core->Connect();
        core->OnRenewTimer();
        ASSERT_TRUE(Whole());
        core->OnSecond();
        core->trailingGuard.distance = 1000;
        ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
        core->GuardsEdited();
        ASSERT_TRUE(core->Unguarded().empty()) << core->UnguardedText();
    }
    int Said(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : entries)
            n += e.operation == "Guards" && e.status.rfind(prefix, 0) == 0;
        return n;
    }

    test::MovableClock wall;
    std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();
};

} // namespace

// Each cause an engaged guard cannot act under, as the faces say it: the cause and since when,
// the time it was first seen, however long it lasts.
TEST_F(UnguardedTest, EachCauseIsOneReasonWithItsSince) {
    struct Case {
        const char* name;
        std::function<void()> cause;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"link dropped", [this] { sim.dropConnections(); }, "No link to TWS"},
        {"1100", [this] { sim.sendError(1100); }, "TWS has lost its connection to IB"},
        {"2110", [this] { sim.sendError(2110); }, "TWS has lost its connection to IB"},
        {"subscription refused (2101)", [this] { sim.sendError(2101); },
         "Waiting for the account from TWS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Remake(0);
        Guarding();
        const std::string since = At(wall.now());
        c.cause();
        ASSERT_TRUE(RunUntil([&] {
            core->OnSecond();
            return !core->Unguarded().empty();
        }));
        Pass(std::chrono::seconds(5));
        core->OnSecond();
        EXPECT_EQ(Texts(), std::vector<std::string>{c.text + " since " + since});
        EXPECT_EQ(core->UnguardedText(), "Not guarding: " + c.text + " since " + since);
        Pass(std::chrono::seconds(1));
        core->Disconnect();
        core->trailingGuard.Disengage();
        core->GuardsEdited();
    }
}

// A position whose market data TWS refuses, and a closing order TWS rejects while its position
// stays open, are reasons of their own; no guard engaged is nothing unguarded, link or not.
TEST_F(UnguardedTest, RefusedPricesAndRefusedClosesAreReasonsAndNoGuardIsNone) {
    core->Connect();
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    for (const broker::OpenPosition& p : core->Link().positions)
        if (p.contract.conId == kAapl)
            sim.sendError(p.tickerId, 354, sim::TwsSimulator::errorText(354));
    ASSERT_TRUE(RunUntil([&] {
        core->OnSecond();
        return std::any_of(core->Link().positions.begin(), core->Link().positions.end(),
                           [](const broker::OpenPosition& p) { return p.pricesRefused; });
    }));
    EXPECT_TRUE(core->Unguarded().empty()); // nothing engaged, nothing meant to guard
    const std::string since = At(wall.now());
    core->trailingGuard.distance = 1000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->GuardsEdited();
    EXPECT_EQ(Texts(), std::vector<std::string>{"No prices for AAPL from TWS since " + since});

    sim.rejectOrders(kEs, "No trading permission");
    sim.setPrice(kAapl, 150); // AAPL's portfolio row moves the equity below the stop
    sim.publishAccountUpdates();
    const auto refused = [&] {
        const std::vector<std::string> texts = Texts();
        return std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
            return t.rfind("TWS refused the closing order for ES since ", 0) == 0;
        });
    };
    ASSERT_TRUE(RunUntil([&] {
        core->OnSecond();
        return refused();
    })) << core->UnguardedText();

    sim.dropConnections();
    ASSERT_TRUE(RunUntil([&] {
        core->OnSecond();
        return !core->Link().SocketOpen();
    }));
    // No link hides what it brings about.
    ASSERT_EQ(core->Unguarded().size(), 1u);
    EXPECT_EQ(core->Unguarded()[0].key, "link");
    core->trailingGuard.Disengage();
    core->GuardsEdited();
    EXPECT_TRUE(core->Unguarded().empty());
}

// The journal (and so the phone) hears of it once it has lasted the grace, once, and hears the
// all-clear with the span; a link back within the grace says nothing.
TEST_F(UnguardedTest, TheJournalSaysItAfterTheGraceAndTheAllClear) {
    Guarding();
    sim.sendError(1100);
    ASSERT_TRUE(RunUntil([&] { return !core->Unguarded().empty(); }));
    sim.sendError(1102);
    ASSERT_TRUE(RunUntil([&] { return core->Unguarded().empty(); }));
    EXPECT_EQ(Said("Not guarding"), 0);
    EXPECT_EQ(Said("Guarding again"), 0);

    const auto from = wall.now();
    sim.sendError(1100);
    ASSERT_TRUE(RunUntil([&] { return !core->Unguarded().empty(); }));
    Pass(std::chrono::seconds(9));
    core->OnSecond();
    EXPECT_EQ(Said("Not guarding"), 0);
    Pass(std::chrono::seconds(1));
    core->OnSecond();
    core->OnSecond();
    EXPECT_EQ(Count("Guards", "Not guarding: TWS has lost its connection to IB since " + At(from)),
              1);
    Pass(std::chrono::minutes(7));
    sim.sendError(1101);
    ASSERT_TRUE(RunUntil([&] { return core->Unguarded().empty(); }));
    EXPECT_EQ(Count("Guards", "Guarding again: unguarded from " +
                                  journal::FormatLocalTime(from, "%H:%M") + " to " +
                                  journal::FormatLocalTime(wall.now(), "%H:%M")),
              1);
}

// Quitting with a guard engaged journals that the guards stop; the next start that brings the
// guard back journals the gap, from the log's last entry to the start.
TEST_F(UnguardedTest, QuittingAndTheGapToTheNextStartAreJournalled) {
    Guarding();
    core->OnSecond();
    const auto quit = wall.now();
    core->Shutdown();
    EXPECT_EQ(Count("Guards", "Quit: the guards stop"), 1);
    const auto saved = host.saved;
    wall.Advance(std::chrono::minutes(7));
    Remake(0);
    core->RestoreGuards(saved);
    EXPECT_EQ(Count("Guards", "Unguarded from " + journal::FormatLocalTime(quit, "%H:%M") + " to " +
                                  journal::FormatLocalTime(wall.now(), "%H:%M")),
              1);
    // Restored, not yet connected: not guarding, and the faces say so.
    EXPECT_EQ(Texts(), std::vector<std::string>{"No link to TWS since " + At(wall.now())});
}

// A firing whose closing order TWS rejects: the position still open 30 s after its order
// went is said once, loudly, by name; the other position's close is no flat account.
TEST_F(UnguardedTest, APositionStillOpenThirtySecondsAfterItsCloseIsSaidByName) {
    Guarding();
    sim.rejectOrders(kEs, "No trading permission");
    sim.setPrice(kAapl, 200); // the stop
    ASSERT_TRUE(RunUntil([&] {
        core->OnSecond();
        return std::none_of(
            core->Link().positions.begin(), core->Link().positions.end(),
            [](const broker::OpenPosition& p) { return p.contract.conId == kAapl; });
    }));
    std::string es;
    for (const broker::OpenPosition& p : core->Link().positions)
        es = broker::QuantityText(p.position) + " " + broker::DisplaySymbol(p.contract);
    Pass(std::chrono::seconds(29));
    core->OnSecond();
    EXPECT_FALSE(core->Closing());
    Pass(std::chrono::seconds(1));
    core->OnSecond();
    core->OnSecond();
    const std::string said = "Still open 30 s after its closing order: " + es;
    EXPECT_EQ(Count("Closing Orders", said), 1);
    ASSERT_TRUE(core->Closing());
    EXPECT_FALSE(core->Closing()->flat);
    EXPECT_EQ(core->ClosingText(), said);
    for (const auto& e : entries) {
        if (e.operation == "Closing Orders") {
            EXPECT_TRUE(e.notice && e.noticeIcon == 3);
        }
    }
}

namespace {

// The caps as client id 0, and as another.
class CapsTest : public SupervisorTest, public ::testing::WithParamInterface<int> {};

std::vector<std::string> EntriesOf(const std::vector<journal::JournalEntry>& entries,
                                   const std::string& operation) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (e.operation == operation) out.push_back(e.status + (e.notice ? " [notice]" : ""));
    return out;
}

} // namespace

// With AAPL capped at 150 (100 held): another client's buy that would make 200 and a sell
// entered in TWS that, netted with an older one, would take the long to -400 are cancelled
// (or, as any client but 0, said to be left); the older sell, which reduces and flips within
// the cap, works on. A buy in TWS's window that fills faster than any cancel takes the long
// to 200, and a market order brings it back to 150 once.
TEST_P(CapsTest, APositionCapCancelsWhatWouldPassItAndBringsAFillBack) {
    const int us = GetParam();
    Remake(us);
    using sim_test::orderOf;
    const tws::Contract aapl = SmartAapl();
    sim.enterOrderInTws(aapl, orderOf("SELL", 200, "LMT", 500));
    sim.enterOrderInTws(aapl, orderOf("SELL", 300, "LMT", 500));
    core->Connect();
    ASSERT_TRUE(core->Link().twsConnected);
    ASSERT_TRUE(Whole());
    sim_test::Client other;
    ASSERT_TRUE(other.connect(sim.port(), 3));
    other.api.placeOrder(500, aapl, orderOf("BUY", 100, "LMT", 100));
    ASSERT_TRUE(other.waitForPrefix("orderStatus 500 Submitted "));

    core->positionCapGuard.caps = {{"AAPL", 150}};
    core->positionCapGuard.reduceToCap = true;
    ASSERT_FALSE(core->positionCapGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->GuardsEdited();
    EXPECT_EQ(host.saved["PositionCap"]["caps"], "AAPL:150");
    const std::string buy =
        "BUY 100 AAPL (order 500, client 3, DU1234567) would make 200 (cap 150)";
    if (us == 0) {
        ASSERT_TRUE(Seconds([&] { return sim.workingOrders().size() == 1; }));
        EXPECT_TRUE(other.waitForPrefix("orderStatus 500 Cancelled "));
        EXPECT_EQ(sim.workingOrders().front().order.totalQuantity, 200);
    } else {
        ASSERT_TRUE(Seconds([&] { return EntriesOf(entries, "Position Cap").size() == 3; }));
    }
    for (int k = 0; k < 3; ++k) {
        core->OnSecond();
        ASSERT_TRUE(Sync());
    }
    const std::string why = ": only client id 0 can cancel it [notice]";
    std::vector<std::string> said;
    for (const std::string& e : EntriesOf(entries, "Position Cap"))
        if (e.rfind("Order ", 0) == 0) said.push_back(e);
    std::sort(said.begin(), said.end());
    const std::vector<std::string> expected =
        us == 0
            ? std::vector<std::string>{"Order cancelled by the position cap: " + buy + " [notice]",
                                       "Order cancelled by the position cap: SELL 300 AAPL "
                                       "(order -2, client 0, DU1234567) would make -400 (cap 150) "
                                       "[notice]"}
            : std::vector<std::string>{"Order left by the position cap: " + buy + why,
                                       "Order left by the position cap: SELL 300 AAPL "
                                       "(entered in TWS, DU1234567) would make -400 (cap 150)" +
                                           why};
    EXPECT_EQ(said, expected);
    EXPECT_TRUE(EntriesOf(entries, "Closing Only").empty());

    // Faster than any cancel: the long is 200, and one order brings it back to the cap.
    sim.tradeInTws(kAccount, kAapl, 100);
    ASSERT_TRUE(Seconds([&] {
        const auto p = sim.position(kAccount, kAapl);
        return p && p->quantity == 150;
    }));
    for (int k = 0; k < 3; ++k) {
        core->OnSecond();
        ASSERT_TRUE(Sync());
    }
    int capOrders = 0;
    int capOrderId = 0;
    for (const auto& p : sim.receivedOf<Placed>()) {
        if (p.order.orderRef != "Tervalo cap") continue;
        ++capOrders;
        capOrderId = p.orderId;
        EXPECT_EQ(p.order.action, "SELL");
        EXPECT_EQ(p.order.totalQuantity, 50);
    }
    EXPECT_EQ(capOrders, 1);
    EXPECT_EQ(sim.position(kAccount, kAapl)->quantity, 150);
    EXPECT_EQ(Count("Position Cap", "Position brought back to the cap: SELL 50 AAPL (order " +
                                        std::to_string(capOrderId) + "), 200 held (cap 150)"),
              1);
}

INSTANTIATE_TEST_SUITE_P(ClientIds, CapsTest, ::testing::Values(0, 7), [](const auto& info) {
    return info.param == 0 ? std::string("AsClientZero") : std::string("AsClientSeven");
});

// An order size cap of 50 shares: another client's buy of 60 is cancelled, a sell of the
// whole long of 100 (it only reduces) works on. The cap comes back engaged after a restart
// and cancels a buy entered in TWS's window then.
TEST_F(SupervisorTest, AnOrderSizeCapCancelsLargeOpeningOrdersAndSurvivesARestart) {
    Remake(0);
    using sim_test::orderOf;
    const tws::Contract aapl = SmartAapl();
    core->Connect();
    ASSERT_TRUE(Whole());
    core->orderSizeGuard.quantity = 50;
    ASSERT_FALSE(core->orderSizeGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->GuardsEdited();
    sim_test::Client other;
    ASSERT_TRUE(other.connect(sim.port(), 3));
    other.api.placeOrder(500, aapl, orderOf("SELL", 100, "LMT", 500));
    other.api.placeOrder(501, aapl, orderOf("BUY", 60, "LMT", 100));
    ASSERT_TRUE(other.waitForPrefix("orderStatus 501 Submitted "));
    ASSERT_TRUE(Seconds([&] { return sim.workingOrders().size() == 1; }));
    EXPECT_TRUE(other.waitForPrefix("orderStatus 501 Cancelled "));
    for (int k = 0; k < 3; ++k) {
        core->OnSecond();
        ASSERT_TRUE(Sync());
    }
    EXPECT_EQ(sim.workingOrders().size(), 1u);
    EXPECT_EQ(Count("Order Size Cap", "Order cancelled by the order size cap: BUY 60 AAPL (order "
                                      "501, client 3, DU1234567) is for 60 (cap 50)"),
              1);

    const auto saved = host.saved;
    EXPECT_EQ(saved.at("OrderSizeCap").at("quantity"), "50");
    Remake(0);
    entries.clear();
    EXPECT_TRUE(core->RestoreGuards(saved));
    EXPECT_EQ(Count("Order Size Cap", "Restored: at most 50 on DU1234567"), 1);
    core->Connect();
    ASSERT_TRUE(Whole());
    sim.enterOrderInTws(aapl, orderOf("BUY", 51, "LMT", 90));
    ASSERT_TRUE(Seconds([&] { return sim.workingOrders().size() == 1; }));
    EXPECT_EQ(sim.workingOrders().front().order.totalQuantity, 100);
}

namespace {

// The local minute of the day of `t`.
int LocalMinute(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&s, &local);
    return local.tm_hour * 60 + local.tm_min;
}

} // namespace

// Two trades a day: a buy in TWS's window, then another client's market buy, make the account
// closing only until the reset an hour on. Another client's opening order is cancelled then, a
// sell that reduces works on, and nothing held is closed. The reset, on both clocks, opens the
// account again.
TEST_F(SupervisorTest, TradesPerDayMakeTheAccountClosingOnlyUntilTheReset) {
    test::MovableClock clock;
    std::chrono::seconds passed{0};
    settings.clock = &clock;
    settings.steadyClock = [&passed] { return std::chrono::steady_clock::now() + passed; };
    Remake(0);
    using sim_test::orderOf;
    const tws::Contract aapl = SmartAapl();
    core->Connect();
    ASSERT_TRUE(Whole());
    const int reset = LocalMinute(clock.now() + std::chrono::hours(1));
    const std::string until = rules::MinuteText(reset);
    core->tradesPerDayGuard.limit = 2;
    core->tradesPerDayGuard.resetMinute = reset;
    ASSERT_FALSE(core->tradesPerDayGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->GuardsEdited();
    core->OnSecond();

    sim.tradeInTws(kAccount, kAapl, 10);
    ASSERT_TRUE(Seconds([&] { return core->tradesPerDayGuard.trades == 1; }));
    EXPECT_EQ(
        Count("Trades Per Day",
              "1 of 2 trades today: the next one makes the account closing only until " + until),
        1);
    sim_test::Client other;
    ASSERT_TRUE(other.connect(sim.port(), 3));
    other.api.placeOrder(500, aapl, orderOf("BUY", 5));
    ASSERT_TRUE(Seconds([&] { return core->tradesPerDayGuard.HoldsLock(); }));
    EXPECT_EQ(Count("Trades Per Day",
                    "Locked until " + until +
                        " on DU1234567: 2 of 2 trades today, the account is closing only"),
              1);
    EXPECT_EQ(core->SwitchAccountRefusal().value_or(""),
              "The trades per day limit holds this account closing only: disengage it before "
              "choosing another account.");

    other.api.placeOrder(501, aapl, orderOf("BUY", 5, "LMT", 100));
    other.api.placeOrder(502, aapl, orderOf("SELL", 50, "LMT", 500));
    ASSERT_TRUE(other.waitForPrefix("orderStatus 502 Submitted "));
    ASSERT_TRUE(Seconds([&] {
        return Count("Trades Per Day", "Opening order cancelled while locked: BUY 5 AAPL (order "
                                       "501, client 3, DU1234567)") == 1;
    }));
    ASSERT_TRUE(Seconds([&] { return sim.workingOrders().size() == 1; }));
    EXPECT_EQ(sim.workingOrders().front().order.action, "SELL");
    // Closing only closes nothing.
    for (int k = 0; k < 3; ++k) {
        core->OnSecond();
        ASSERT_TRUE(Sync());
    }
    EXPECT_EQ(sim.position(kAccount, kAapl)->quantity, 115);
    int ours = 0;
    for (const sim::Received& r : sim.received())
        ours += std::holds_alternative<Placed>(r.message) && r.clientId == 0;
    EXPECT_EQ(ours, 0);

    clock.Advance(std::chrono::hours(1));
    passed += std::chrono::hours(1);
    core->OnSecond();
    EXPECT_FALSE(core->tradesPerDayGuard.HoldsLock());
    EXPECT_EQ(Count("Trades Per Day", "Unlocked on DU1234567: a new day"), 1);
    other.api.placeOrder(503, aapl, orderOf("BUY", 5, "LMT", 100));
    ASSERT_TRUE(other.waitForPrefix("orderStatus 503 Submitted "));
    for (int k = 0; k < 3; ++k) {
        core->OnSecond();
        ASSERT_TRUE(Sync());
    }
    EXPECT_EQ(sim.workingOrders().size(), 2u);
}

// A losing round trip starts a cooldown of 30 minutes. Disengaging is refused, code or not; a
// restart brings it back from the settings file, with the option to start disengaged too, and
// from the log file when the file's state is lost; only its end, on both clocks, lifts it.
TEST_F(SupervisorTest, ACooldownHoldsAcrossRestartsUntilItsEnd) {
    test::MovableClock clock;
    std::chrono::seconds passed{0};
    settings.clock = &clock;
    settings.steadyClock = [&passed] { return std::chrono::steady_clock::now() + passed; };
    Remake(0);
    core->Connect();
    ASSERT_TRUE(Whole());
    core->cooldownGuard.losingTrips = 1;
    core->cooldownGuard.coolMinutes = 30;
    ASSERT_FALSE(core->cooldownGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->GuardsEdited();
    core->OnSecond();
    // The long AAPL bought at 200 sold at 190: a loss.
    sim.setPrice(kAapl, 190);
    sim.tradeInTws(kAccount, kAapl, -100);
    ASSERT_TRUE(Seconds([&] { return core->cooldownGuard.HoldsLock(); }));
    const std::string until = rules::MinuteText(LocalMinute(clock.now()) + 30);
    EXPECT_EQ(Count("Cooldown",
                    "Cooling down until " + until +
                        " on DU1234567: 1 losing round trip in a row, the account is closing only"),
              1);
    const std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
    EXPECT_EQ(core->cooldownGuard.DisengageRefusal(now).value_or(""),
              "The cooldown holds until " + until + ": it cannot be shortened, code or not.");
    core->OnSecond();
    const auto saved = host.saved;
    ASSERT_EQ(saved.at("Cooldown").at("locked"), "true");

    struct Restart {
        const char* name;
        bool startDisengaged;
        bool stateLost;
        std::string said;
    } restarts[] = {
        {"from the settings file", false, false,
         "Restored: closing only for 30 min after 1 losing round trip in a row, cooling down "
         "until " +
             until + ", locked on DU1234567"},
        {"starting disengaged", true, false,
         "Restored locked until " + until +
             ": closing only for 30 min after 1 losing round trip in a row, cooling down until " +
             until + " on DU1234567; the option to start disengaged leaves a holding lock alone"},
        {"its state lost", false, true,
         "Restored from the log file: locked until " + until + " on DU1234567"},
    };
    for (const Restart& r : restarts) {
        SCOPED_TRACE(r.name);
        Remake(0);
        entries.clear();
        core->startDisengaged = r.startDisengaged;
        auto groups = saved;
        if (r.stateLost) {
            groups["Cooldown"].erase("locked");
            groups["Cooldown"].erase("until");
        }
        EXPECT_TRUE(core->RestoreGuards(groups));
        EXPECT_TRUE(core->cooldownGuard.HoldsLock());
        EXPECT_EQ(Count("Cooldown", r.said), 1);
    }
    // Still cooling a minute before its end, by both clocks; over at its end.
    core->Connect();
    ASSERT_TRUE(Whole());
    core->OnSecond();
    clock.Advance(std::chrono::minutes(29));
    passed += std::chrono::minutes(29);
    core->OnSecond();
    EXPECT_TRUE(core->cooldownGuard.HoldsLock());
    clock.Advance(std::chrono::minutes(1));
    passed += std::chrono::minutes(1);
    core->OnSecond();
    EXPECT_FALSE(core->cooldownGuard.HoldsLock());
    EXPECT_EQ(Count("Cooldown", "Cooled down on DU1234567: the account may open again"), 1);
}

// Outside the trading hours (a week without any here): another client's buy and one entered
// in TWS's window are cancelled, a sell that reduces works on; with the option the positions
// are closed. Within the hours an opening order works.
TEST_F(SupervisorTest, OutsideTheTradingHoursOpeningOrdersAreCancelled) {
    Remake(0);
    using sim_test::orderOf;
    const tws::Contract aapl = SmartAapl();
    core->Connect();
    ASSERT_TRUE(Whole());
    core->tradingHoursGuard.week = rules::TradingWeek{};
    ASSERT_FALSE(core->tradingHoursGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->GuardsEdited();
    EXPECT_EQ(core->QuitWarning(), "The trading hours are engaged: once Tervalo has quit, nothing "
                                   "guards DU1234567 until it runs again.");
    sim_test::Client other;
    ASSERT_TRUE(other.connect(sim.port(), 3));
    other.api.placeOrder(500, aapl, orderOf("BUY", 100, "LMT", 100));
    other.api.placeOrder(501, aapl, orderOf("SELL", 50, "LMT", 500));
    ASSERT_TRUE(other.waitForPrefix("orderStatus 501 Submitted "));
    sim.enterOrderInTws(aapl, orderOf("BUY", 10, "LMT", 90));
    ASSERT_TRUE(Seconds([&] { return sim.workingOrders().size() == 1; }));
    EXPECT_EQ(sim.workingOrders().front().order.action, "SELL");
    EXPECT_EQ(Count("Trading Hours", "Outside the trading hours until further notice: opening "
                                     "orders are cancelled"),
              1);
    EXPECT_EQ(Count("Trading Hours", "Order cancelled outside the trading hours: BUY 100 AAPL "
                                     "(order 500, client 3, DU1234567)"),
              1);
    EXPECT_EQ(Count("Trading Hours", "Order cancelled outside the trading hours: BUY 10 AAPL "
                                     "(order -1, client 0, DU1234567)"),
              1);
    EXPECT_TRUE(sim.position(kAccount, kAapl).has_value());

    core->tradingHoursGuard.closeAtEnd = true;
    ASSERT_TRUE(Seconds([&] {
        return !sim.position(kAccount, kAapl).has_value() &&
               !sim.position(kAccount, kEs).has_value();
    }));

    // All day, every day: within the hours.
    for (rules::TradingDay& d : core->tradingHoursGuard.week)
        d = {true, 0, 23 * 60 + 59};
    core->tradingHoursGuard.closeAtEnd = false;
    core->OnSecond();
    EXPECT_FALSE(core->tradingHoursGuard.Outside());
    other.api.placeOrder(502, aapl, orderOf("BUY", 5, "LMT", 100));
    ASSERT_TRUE(other.waitForPrefix("orderStatus 502 Submitted "));
    for (int k = 0; k < 3; ++k) {
        core->OnSecond();
        ASSERT_TRUE(Sync());
    }
    bool buyWorks = false;
    for (const sim::WorkingOrder& w : sim.workingOrders())
        buyWorks = buyWorks || w.order.action == "BUY";
    EXPECT_TRUE(buyWorks);
}

// An exchange fills another client's buy in parts: each part is a trade of the day, and the
// position cap nets what is left of it, so a second buy that would take the long past the cap
// with that rest is cancelled.
TEST_F(SupervisorTest, PartialFillsAreTradesEachAndTheirRestCountsAgainstTheCap) {
    Remake(0);
    using sim_test::orderOf;
    const tws::Contract aapl = SmartAapl();
    core->Connect();
    ASSERT_TRUE(Whole());
    core->positionCapGuard.caps = {{"AAPL", 250}};
    ASSERT_FALSE(core->positionCapGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->tradesPerDayGuard.limit = 5;
    ASSERT_FALSE(core->tradesPerDayGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->GuardsEdited();
    core->OnSecond();
    sim_test::Client other;
    ASSERT_TRUE(other.connect(sim.port(), 3));
    other.api.placeOrder(500, aapl, orderOf("BUY", 100, "LMT", 300));
    ASSERT_TRUE(other.waitForPrefix("orderStatus 500 Submitted "));
    long long perm = 0;
    for (const sim::WorkingOrder& w : sim.workingOrders())
        if (w.clientId == 3 && w.order.orderId == 500) perm = w.order.permId;
    ASSERT_NE(perm, 0);
    ASSERT_TRUE(sim.fillPartly(perm, 60));
    ASSERT_TRUE(Seconds([&] { return core->tradesPerDayGuard.trades == 1; }));
    EXPECT_EQ(sim.position(kAccount, kAapl)->quantity, 160);

    other.api.placeOrder(501, aapl, orderOf("BUY", 80, "LMT", 100));
    ASSERT_TRUE(Seconds([&] {
        return Count("Position Cap", "Order cancelled by the position cap: BUY 80 AAPL (order 501, "
                                     "client 3, DU1234567) would make 280 (cap 250)") == 1;
    }));
    ASSERT_TRUE(sim.fillPartly(perm, 40));
    ASSERT_TRUE(Seconds([&] { return core->tradesPerDayGuard.trades == 2; }));
    EXPECT_EQ(sim.position(kAccount, kAapl)->quantity, 200);
    for (int k = 0; k < 3; ++k) {
        core->OnSecond();
        ASSERT_TRUE(Sync());
    }
    EXPECT_TRUE(sim.workingOrders().empty());
    EXPECT_EQ(core->tradesPerDayGuard.trades, 2);
    int cancelled = 0;
    for (const auto& e : entries)
        cancelled += e.operation == "Position Cap" && e.status.rfind("Order cancelled", 0) == 0;
    EXPECT_EQ(cancelled, 1);
}

namespace {

// The value of the sample `line` begins with ("tervalo_equity{currency=\"USD\"}"), or none.
std::optional<double> Sample(const std::string& text, const std::string& line) {
    const std::size_t at = text.find("\n" + line + " ");
    if (at == std::string::npos) return std::nullopt;
    return std::stod(text.substr(at + line.size() + 2));
}

// promtool's verdict on the text ("" when it has nothing to say); none where it is missing.
std::optional<std::string> Promtool(const std::string& text) {
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) return std::nullopt;
    char path[] = "/tmp/tervalo-metrics-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    std::ofstream(path) << text;
    std::string said;
    if (FILE* p =
            ::popen(("promtool check metrics < " + std::string(path) + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr)
            said += buffer;
        if (::pclose(p) != 0 && said.empty()) said = "promtool failed";
    }
    std::remove(path);
    return said;
}

} // namespace

// The metrics tell the state (the link, the account, each guard's distance as a share of its
// span) and count what went out: a firing's closing orders, cancel-all's cancels, a link taken
// up again; promtool takes the text as it is.
TEST_F(SupervisorTest, TheMetricsTellTheStateAndCountWhatWasSent) {
    auto steady = std::chrono::steady_clock::now();
    settings.steadyClock = [&] { return steady; };
    Remake(0);
    std::string text = PrometheusText(*core, steady);
    EXPECT_EQ(Sample(text, "tervalo_tws_connected"), 0);
    EXPECT_EQ(Sample(text, "tervalo_account_whole"), 0);
    EXPECT_EQ(text.find("tervalo_newest_price_age_seconds"), std::string::npos);

    core->Connect();
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    core->trailingGuard.distance = 1000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    sim.setPrice(kAapl, 205); // the equity 500 above the stop: half its span left
    ASSERT_TRUE(RunUntil([&] { return core->Link().equity == 119500; }));
    steady += 2500ms;
    text = PrometheusText(*core, steady);
    EXPECT_EQ(Sample(text, "tervalo_equity{currency=\"USD\"}"), 119500) << text;
    EXPECT_EQ(Sample(text, "tervalo_tws_connected"), 1);
    EXPECT_EQ(Sample(text, "tervalo_ib_connected"), 1);
    EXPECT_EQ(Sample(text, "tervalo_account_whole"), 1);
    EXPECT_EQ(Sample(text, "tervalo_newest_price_age_seconds"), 2.5);
    EXPECT_EQ(Sample(text, "tervalo_guard_engaged{guard=\"trailing-stop\"}"), 1);
    EXPECT_EQ(Sample(text, "tervalo_guard_engaged{guard=\"profit-target\"}"), 0);
    EXPECT_EQ(Sample(text, "tervalo_guard_distance_ratio{guard=\"trailing-stop\"}"), 0.5);
    EXPECT_EQ(text.find("tervalo_guard_distance_ratio{guard=\"profit-target\"}"),
              std::string::npos);
    EXPECT_EQ(Sample(text, "tervalo_firings_total{guard=\"trailing-stop\"}"), 0);

    sim.holdFills();
    sim.setPrice(kAapl, 200); // at the stop
    ASSERT_TRUE(RunUntil([&] { return sim.receivedOf<Placed>().size() == 2; }));
    ASSERT_TRUE(Sync());
    core->CancelAllOrders();
    sim.dropConnections();
    ASSERT_TRUE(RunUntil([&] { return !core->Link().twsConnected; }));
    core->OnSecond();
    core->OnReconnectTimer();
    ASSERT_TRUE(core->Link().twsConnected);
    text = PrometheusText(*core, steady);
    EXPECT_EQ(Sample(text, "tervalo_firings_total{guard=\"trailing-stop\"}"), 1) << text;
    EXPECT_EQ(Sample(text, "tervalo_firings_total{guard=\"daily-loss\"}"), 0);
    EXPECT_EQ(Sample(text, "tervalo_closing_orders_sent_total"), 2);
    EXPECT_EQ(Sample(text, "tervalo_cancels_sent_total"), 2); // the two closing orders
    EXPECT_EQ(Sample(text, "tervalo_reconnects_total"), 1);
    // The crossing tick's batch and the closing orders at the same instant of the test's clock.
    EXPECT_EQ(Sample(text, "tervalo_reaction_seconds_count"), 1);
    EXPECT_EQ(Sample(text, "tervalo_reaction_seconds_sum"), 0);
    EXPECT_EQ(Sample(text, "tervalo_reaction_seconds_bucket{le=\"0.0005\"}"), 1);
    EXPECT_EQ(Sample(text, "tervalo_reaction_seconds_bucket{le=\"+Inf\"}"), 1);

    if (const auto said = Promtool(text)) {
        EXPECT_EQ(*said, "") << text;
    } else {
        GTEST_LOG_(INFO) << "promtool is not installed (Debian package prometheus): not checked";
    }
}

TEST(PrometheusText, EscapesLabelValues) {
    EXPECT_EQ(PrometheusLabel("USD"), "USD");
    EXPECT_EQ(PrometheusLabel("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

// The login as the title names it: a DU or DF account, or a paper port, is paper.
TEST_F(SupervisorTest, TheLoginIsPaperByItsAccountOrItsPort) {
    struct Case {
        const char* account;
        unsigned port; // where the link says it is; 0 keeps the simulator's
        const char* kind;
        bool demo = false; // tervalo --demo
    };
    const std::vector<Case> cases = {
        {"DU1234567", 0, "paper"},
        {"DF7654321", 0, "paper"},
        {"U1234567", 0, "live"},
        {"U1234567", 7497, "paper"},
        {"U1234567", 4002, "paper"},
        {"U1234567", 7496, "live"},
        {"U1234567", 7496, "simulator", true},
    };
    EXPECT_EQ(core->LoginText(), ""); // no account named yet
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account + std::string(" ") + std::to_string(c.port));
        sim.setSingleAccount(c.account);
        settings.demo = c.demo;
        Remake(0);
        core->Connect();
        ASSERT_TRUE(RunUntil([&] { return core->ServedAccount() == c.account; }));
        if (c.port != 0) core->Link().Endpoint().port = c.port;
        const unsigned port = core->Link().Endpoint().port;
        EXPECT_EQ(core->LoginKind(), c.kind);
        EXPECT_EQ(core->LoginText(), std::string(c.account) + " (" + c.kind +
                                         ") on 127.0.0.1:" + std::to_string(port));
        core->Disconnect();
    }
}

// What the journal reads as an audit trail: each guard restored and then engaged names its
// level (for a guard of limits, its limit) and the account, and money in its currency.
TEST_F(SupervisorTest, EachRestorationAndEngagementNamesItsLevelAndTheAccount) {
    // The guards' time of day at a local noon, so that no close time nor reset comes in the
    // middle.
    test::MovableClock clock;
    std::tm noon{};
    const std::time_t start = std::chrono::system_clock::to_time_t(clock.start);
    localtime_r(&start, &noon);
    noon.tm_hour = 12;
    noon.tm_min = noon.tm_sec = 0;
    clock.Set(std::chrono::system_clock::from_time_t(std::mktime(&noon)));
    settings.clock = &clock;
    const std::string on = std::string(" on ") + kAccount;
    struct Case {
        const char* group;
        rules::SavedValues values;
        const char* restoredAs; // the operation of each entry: the guard's name
        const char* engagedAs;
        std::string restored;
        std::string engaged;
    } const cases[] = {
        {"TrailingStop",
         {{"distance", "1000"}, {"unit", "Base Currency"}, {"stop", "119000"}},
         "Equity Trailing Stop",
         "Equity Trailing Stop",
         "Restored: stop 119000.00 USD" + on,
         "Engaged: stop 119000.00 USD" + on},
        {"ProfitTarget",
         {{"amount", "5000"}, {"unit", "Base Currency"}, {"target", "125000"}},
         "Equity Profit Target",
         "Equity Profit Target",
         "Restored: target 125000.00 USD" + on,
         "Engaged: target 125000.00 USD" + on},
        {"CloseAfter",
         {{"time", "23:59:59"}},
         "Close All After",
         "Close All After 11:59:59 PM",
         "Restored: close at 11:59:59 PM" + on,
         "Engaged: close at 11:59:59 PM" + on},
        {"DailyLoss",
         {{"limit", "1000"}, {"unit", "Base Currency"}, {"reset", "17:00"}},
         "Daily Loss Limit",
         "Daily Loss Limit",
         "Restored: limit 1000.00 USD, a new day" + on,
         "Engaged: limit 1000.00 USD" + on},
        {"WeeklyLoss",
         {{"limit", "2.5"}, {"unit", "Percent"}, {"reset", "00:00"}, {"resetDay", "Monday"}},
         "Weekly Loss Limit",
         "Weekly Loss Limit",
         "Restored: limit 2.5%, a new week" + on,
         "Engaged: limit 2.5%" + on},
        {"DrawdownFloor",
         {{"distance", "1000"}, {"unit", "Base Currency"}, {"mode", "Intraday"}},
         "Drawdown Floor",
         "Drawdown Floor",
         "Restored: floor 1000.00 USD under the high (intraday trailing)" + on,
         "Engaged: floor 1000.00 USD under the high (intraday trailing)" + on},
        {"PositionCap",
         {{"caps", "AAPL:400|any:1000"}, {"reduceToCap", "false"}},
         "Position Cap",
         "Position Cap",
         "Restored: at most AAPL 400, any 1000" + on,
         "Engaged: at most AAPL 400, any 1000" + on},
        {"OrderSizeCap",
         {{"quantity", "50"}, {"value", "20000"}},
         "Order Size Cap",
         "Order Size Cap",
         "Restored: at most 50, worth at most 20000.00 USD" + on,
         "Engaged: at most 50, worth at most 20000.00 USD" + on},
        {"TradesPerDay",
         {{"limit", "10"}, {"reset", "17:00"}},
         "Trades Per Day",
         "Trades Per Day",
         "Restored: limit 10 trades a day, a new day" + on,
         "Engaged: limit 10 trades a day" + on},
        {"Cooldown",
         {{"losingTrips", "3"}, {"loss", "500"}, {"lossMinutes", "30"}, {"coolMinutes", "15"}},
         "Cooldown",
         "Cooldown",
         "Restored: closing only for 15 min after 3 losing round trips in a row or a loss of "
         "500.00 USD within 30 min, 0 so far" +
             on,
         "Engaged: closing only for 15 min after 3 losing round trips in a row or a loss of "
         "500.00 USD within 30 min" +
             on},
        {"TradingHours",
         {{"hours", "Mon 00:00-23:59|Tue 00:00-23:59"}, {"closeAtEnd", "false"}},
         "Trading Hours",
         "Trading Hours",
         "Restored: Mon 00:00-23:59|Tue 00:00-23:59" + on,
         "Engaged: Mon 00:00-23:59|Tue 00:00-23:59" + on},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        Remake(0);
        entries.clear();
        rules::SavedValues values = c.values;
        values["engaged"] = "true";
        // The account and its currency as the last run kept them.
        ASSERT_TRUE(core->RestoreGuards(
            {{c.group, values}, {"Guards", {{"account", kAccount}, {"currency", "USD"}}}}));
        EXPECT_EQ(Count(c.restoredAs, c.restored), 1);
        core->Connect();
        core->OnRenewTimer();
        ASSERT_TRUE(Whole());
        core->OnSecond();
        EXPECT_EQ(Count(c.engagedAs, c.engaged), 1);
        for (const auto& e : entries) {
            EXPECT_FALSE(e.operation.find_first_not_of(' ') == std::string::npos) << e.status;
            EXPECT_EQ(e.status.find("()"), std::string::npos) << e.status;
            EXPECT_EQ(e.status.find("( )"), std::string::npos) << e.status;
        }
        core->Disconnect();
    }
}

// Before TWS says it again, money is named in the currency the last run kept, not a guess.
TEST_F(SupervisorTest, ARestorationNamesTheCurrencyTheLastRunKept) {
    ASSERT_TRUE(core->RestoreGuards({{"TrailingStop",
                                      {{"distance", "1000"},
                                       {"unit", "Base Currency"},
                                       {"stop", "119000"},
                                       {"engaged", "true"}}},
                                     {"Guards", {{"account", "U7654321"}, {"currency", "EUR"}}}}));
    EXPECT_EQ(Count("Equity Trailing Stop", "Restored: stop 119000.00 EUR on U7654321"), 1);
}

// A firing gives the equity, the level it met and the account, in the account's currency.
class FiringTextTest : public SupervisorTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(EachGuardOfTheEquity, FiringTextTest, ::testing::Range(0, 3));

TEST_P(FiringTextTest, AFiringNamesTheEquityTheLevelAndTheAccount) {
    struct Case {
        const char* group;
        rules::SavedValues values;
        const char* operation;
        const char* status;
    } const cases[] = {
        {"TrailingStop",
         {{"distance", "1000"}, {"unit", "Base Currency"}, {"stop", "119000"}},
         "Trailing Stop Hit",
         "Equity Value: 119000.00 USD, stop 119000.00 USD on DU1234567"},
        {"DailyLoss",
         {{"limit", "1000"}, {"unit", "Base Currency"}, {"reset", "17:00"}},
         "Daily Loss Limit Hit",
         "Equity Value: 119000.00 USD, Limit: 1000.00 USD (Level: 119000.00 USD) on DU1234567"},
        {"DrawdownFloor",
         {{"distance", "1000"}, {"unit", "Base Currency"}, {"mode", "Intraday"}},
         "Drawdown Floor Hit",
         "Equity Value: 119000.00 USD, Floor: 119000.00 USD on DU1234567"},
    };
    const Case& c = cases[GetParam()];
    rules::SavedValues values = c.values;
    values["engaged"] = "true";
    ASSERT_TRUE(core->RestoreGuards({{c.group, values}}));
    core->Connect();
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    core->OnSecond(); // the day's start and the floor are taken from 120000
    sim.holdFills();
    sim.setPrice(kAapl, 200); // AAPL down 10: the equity is 119000
    ASSERT_TRUE(RunUntil([&] {
        core->OnSecond();
        return Count(c.operation, c.status) == 1;
    })) << c.group;
    EXPECT_EQ(Count(c.operation, "Closing All Positions on DU1234567: 2 closing orders sent"), 1);
}

namespace {

class BlackoutsTest : public SupervisorTest, public ::testing::WithParamInterface<int> {};

// An event now, in UTC, as a line of the events file: "2027-01-04 07:15 UTC Nonfarm payrolls".
std::string EventNow(const std::string& name) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC ", &utc);
    return text + name;
}

} // namespace

// In a blackout around an event now: another client's buy, one entered in TWS's window and a
// sell that reduces the long of 100 and would then flip it are cancelled (or, as any client
// but 0, said to be left); a sell that only reduces works on. A restart within the blackout
// keeps it; with the option the positions are closed.
TEST_P(BlackoutsTest, InABlackoutOpeningOrdersAreCancelledAndARestartKeepsIt) {
    const int us = GetParam();
    Remake(us);
    using sim_test::orderOf;
    const tws::Contract aapl = SmartAapl();
    char path[] = "/tmp/tervalo-events-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string line = EventNow("Nonfarm payrolls");
    std::ofstream(path) << "# the test's\n" << line << "\n";
    const std::string event = "Nonfarm payrolls " + line.substr(11, 5) + " UTC";
    core->Connect();
    ASSERT_TRUE(Whole());
    core->blackoutGuard.eventsFile = path;
    core->blackoutGuard.minutesBefore = 60;
    core->blackoutGuard.minutesAfter = 60;
    ASSERT_FALSE(core->blackoutGuard.Engage(core->EngageContextNow(), std::nullopt));
    core->GuardsEdited();
    EXPECT_EQ(host.saved["Blackouts"]["eventsFile"], path);
    sim_test::Client other;
    ASSERT_TRUE(other.connect(sim.port(), 3));
    other.api.placeOrder(500, aapl, orderOf("BUY", 100, "LMT", 100));
    other.api.placeOrder(501, aapl, orderOf("SELL", 50, "LMT", 500));
    other.api.placeOrder(502, aapl, orderOf("SELL", 300, "LMT", 500));
    ASSERT_TRUE(other.waitForPrefix("orderStatus 502 Submitted "));
    sim.enterOrderInTws(aapl, orderOf("BUY", 10, "LMT", 90));
    const std::string cancelled = "Order cancelled by the blackout (" + event + "): ";
    const std::string left = "Order left by the blackout (" + event + "): ";
    const std::string why = ": only client id 0 can cancel it [notice]";
    std::vector<std::string> expected =
        us == 0
            ? std::vector<
                  std::string>{cancelled + "BUY 10 AAPL (order -1, client 0, DU1234567) [notice]",
                               cancelled + "BUY 100 AAPL (order 500, client 3, DU1234567) [notice]",
                               cancelled +
                                   "SELL 300 AAPL (order 502, client 3, DU1234567) [notice]"}
            : std::vector<std::string>{left + "BUY 10 AAPL (entered in TWS, DU1234567)" + why,
                                       left + "BUY 100 AAPL (order 500, client 3, DU1234567)" + why,
                                       left + "SELL 300 AAPL (order 502, client 3, DU1234567)" +
                                           why};
    const auto orderEntries = [&] {
        std::vector<std::string> said;
        for (const std::string& e : EntriesOf(entries, "Blackouts"))
            if (e.rfind("Order ", 0) == 0) said.push_back(e);
        std::sort(said.begin(), said.end());
        return said;
    };
    ASSERT_TRUE(Seconds([&] { return orderEntries().size() >= 3; }));
    EXPECT_EQ(orderEntries(), expected);
    const std::vector<std::string> said = EntriesOf(entries, "Blackouts");
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [&](const std::string& e) {
                                return e.rfind("Blackout for " + event + " until ", 0) == 0 &&
                                       e.find(": opening orders are cancelled") != e.npos;
                            }),
              1);
    if (us == 0) {
        ASSERT_TRUE(Seconds([&] { return sim.workingOrders().size() == 1; }));
        EXPECT_EQ(sim.workingOrders().front().order.totalQuantity, 50);
    }

    // A restart within the blackout: restored from what was saved, it holds at once.
    if (us == 0) {
        const auto saved = host.saved;
        Remake(us);
        entries.clear();
        EXPECT_TRUE(core->RestoreGuards(saved));
        core->Connect();
        ASSERT_TRUE(Whole());
        other.api.placeOrder(503, aapl, orderOf("BUY", 20, "LMT", 100));
        ASSERT_TRUE(Seconds([&] {
            return Count("Blackouts", cancelled + "BUY 20 AAPL (order 503, client 3, DU1234567)") ==
                   1;
        }));
        core->blackoutGuard.closeAtStart = true;
        ASSERT_TRUE(Seconds([&] {
            return !sim.position(kAccount, kAapl).has_value() &&
                   !sim.position(kAccount, kEs).has_value();
        }));
        EXPECT_EQ(
            Count("Closing All Positions For The Blackout (" + event + ")",
                  "Closing All Positions on " + std::string(kAccount) + ": 2 closing orders sent"),
            1);
    }
    std::remove(path);
}

INSTANTIATE_TEST_SUITE_P(ClientIds, BlackoutsTest, ::testing::Values(0, 7), [](const auto& info) {
    return info.param == 0 ? std::string("AsClientZero") : std::string("AsClientSeven");
});
