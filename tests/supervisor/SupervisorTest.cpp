// The supervisor on its own, without Qt and without a face: a host of the test's own drives
// it against the simulator, and the journal is read from a sink.

#include "supervisor/Supervisor.h"
#include "journal/JournalSinks.h"
#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"
#include "tws/Messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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
    int Count(const std::string& operation, const std::string& status) const {
        int n = 0;
        for (const auto& e : entries)
            n += e.operation == operation && e.status == status;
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
};

} // namespace

// No face at all: a crossing tick goes from the socket through the guard to one closing
// order per position, and the link's change is journalled without anything drawn.
TEST_F(SupervisorTest, ACrossingTickClosesEveryPositionWithNoFace) {
    core->Connect();
    ASSERT_TRUE(core->Link().twsConnected);
    core->OnRenewTimer();
    ASSERT_TRUE(Whole());
    EXPECT_EQ(Count("Connection to TWS", "OK"), 1);
    EXPECT_DOUBLE_EQ(core->Link().equity, 120000);

    core->trailingGuard.distance = 1000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    EXPECT_DOUBLE_EQ(core->trailingGuard.Level(), 119000);
    sim.holdFills();
    sim.setPrice(kAapl, 200); // AAPL down 10: the equity meets the stop
    ASSERT_TRUE(RunUntil([&] { return sim.receivedOf<Placed>().size() == 2; }));
    EXPECT_EQ(Count("Trailing Stop Hit", "Closing All Positions: 2 closing orders sent"), 1);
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
    EXPECT_EQ(Count("Connection to TWS", "Lost"), 1);
    ASSERT_TRUE(host.reconnectTimer);
    EXPECT_EQ(host.reconnectPause, std::chrono::milliseconds(settings.reconnectFirstPauseMs));
    host.reconnectTimer = false;
    core->OnReconnectTimer();
    EXPECT_TRUE(core->Link().twsConnected);
    EXPECT_EQ(Count("Connection to TWS", "Connected again after 1 attempt"), 1);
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
    EXPECT_EQ(Count("Equity Trailing Stop", "Restored: stop 117000.00"), 1);

    Supervisor other(settings, host);
    other.startDisengaged = true;
    EXPECT_FALSE(other.RestoreGuards(saved));
    EXPECT_FALSE(other.trailingGuard.engaged);
    EXPECT_DOUBLE_EQ(other.trailingGuard.distance, 2.5);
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
    const std::string warning = "50 % used: equity 119400.00, stop 119000.00, 400.00 (0.3 %) away";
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
