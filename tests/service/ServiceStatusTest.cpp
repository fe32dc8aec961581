// The service's one line for systemd, from a supervisor driven against the simulator: where it
// connects, what it waits for, and the nearest engaged guard.

#include "service/ServiceStatus.h"

#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Timers as flags; nothing saved.
class QuietHost : public supervisor::Host {
public:
    bool linkTimers = false;
    void StartLinkTimers(int) override { linkTimers = true; }
    void StopLinkTimers() override { linkTimers = false; }
    void StartReconnectTimer(std::chrono::milliseconds) override {}
    void StopReconnectTimer() override {}
    bool ReconnectTimerActive() const override { return false; }
    void StartSampling(bool) override {}
    bool SaveGuards(const std::map<std::string, rules::SavedValues>&) override { return true; }
    bool SaveOptions() override { return true; }
    bool SaveFaMaster(const std::string&) override { return true; }
    std::string SettingsFileName() const override { return "test.conf"; }
};

} // namespace

TEST(ServiceStatus, SaysWhereItConnectsWhatItWaitsForAndTheNearestGuard) {
    // Cash 100000 and 100 AAPL at 200: an equity of 120000.
    sim::TwsSimulator sim;
    sim.addInstrument(sim::stock({.conId = 265598, .symbol = "AAPL"}),
                      sim::quoteAt(200, 200, 0.01));
    sim.setSingleAccount("DU1234567");
    sim.setCash("DU1234567", 100000);
    sim.setPosition("DU1234567", 265598, 100, 150);
    sim.start();
    char log[] = "/tmp/tervalo-status-XXXXXX";
    const int fd = ::mkstemp(log);
    ASSERT_GE(fd, 0);
    ::close(fd);
    supervisor::SupervisorSettings settings;
    settings.broker.port = sim.port();
    settings.broker.logFileName = log;
    QuietHost host;
    auto core = std::make_unique<supervisor::Supervisor>(settings, host);
    const std::string at = "127.0.0.1:" + std::to_string(sim.port());
    const auto until = [&](const std::string& status) {
        const auto bound = std::chrono::steady_clock::now() + 20s;
        while (service::ServiceStatus(*core) != status) {
            if (std::chrono::steady_clock::now() > bound) return false;
            if (host.linkTimers) core->OnSocketReadable();
            core->OnSecond();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    };

    EXPECT_EQ(service::ServiceStatus(*core), "Connecting to TWS at " + at);
    EXPECT_FALSE(service::Guarding(*core));
    core->Connect();
    core->OnRenewTimer();
    EXPECT_TRUE(until("Watching DU1234567: no guard engaged")) << service::ServiceStatus(*core);
    EXPECT_TRUE(service::Guarding(*core));

    core->trailingGuard.distance = 3000; // 2.5 % of the equity
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    EXPECT_EQ(service::ServiceStatus(*core), "Guarding DU1234567: trailing stop 2.5 % away");
    // A target 1200 above: the nearer of the two, by the share of its span used.
    core->profitGuard.distance = 1200;
    ASSERT_FALSE(core->profitGuard.Engage(core->EngageContextNow(), std::nullopt));
    // 900 up: three quarters of the target's span used, 300 (0.2 %) left; the stop rose with
    // the equity and is 3000 away.
    sim.setPrice(265598, 209);
    EXPECT_TRUE(until("Guarding DU1234567: profit target 0.2 % away (the nearest of 2 guards)"))
        << service::ServiceStatus(*core);

    sim.sendError(1100);
    EXPECT_TRUE(until("TWS at " + at + " has lost its link to IB's servers"))
        << service::ServiceStatus(*core);
    EXPECT_FALSE(service::Guarding(*core));
    core->Shutdown();
    EXPECT_EQ(service::ServiceStatus(*core), "Stopping");
    core.reset();
    std::remove(log);
    std::remove((std::string(log) + ".tmp").c_str());
}
