// A guard's reaction with the notices going to a dead channel, against no channel: the host
// as the service runs it, connected to the simulator on loopback, a trailing stop engaged;
// each iteration moves the price through the stop and times it to the firing's journal entry,
// written once its closing order has gone out. The dead channel is a webhook and an ntfy
// topic on a loopback port that takes connections and never answers, every event switched
// on: each firing queues notices that wait out libcurl's timeout, then their retries.

#include "host/SupervisorHost.h"
#include "journal/JournalSinks.h"
#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kAapl = 265598;
constexpr const char* kAccount = "DU1234567";

bool RunUntil(const std::function<bool()>& done, int boundMs = 30000) {
    const auto until = Steady::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (Steady::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A port on 127.0.0.1 whose connections the kernel completes and no one ever reads.
class DeadListener {
public:
    DeadListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
            ::listen(fd_, 128) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~DeadListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

void GuardReaction(benchmark::State& state, bool deadChannel) {
    sim::TwsSimulator sim;
    sim.addInstrument(sim::stock({.conId = kAapl, .symbol = "AAPL"}), sim::quoteAt(210, 210, 0.01));
    sim.setSingleAccount(kAccount);
    sim.setCash(kAccount, 100000);
    sim.setPosition(kAccount, kAapl, 100, 200);
    sim.holdFills();
    sim.start();

    DeadListener dead;
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("Tervalo.conf"));
    {
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly) || dead.Port() == 0) {
            state.SkipWithError("no settings file or no listener");
            return;
        }
        std::string text = "[Connection]\nport=" + std::to_string(sim.port()) + "\n";
        const std::string at = "http://127.0.0.1:" + std::to_string(dead.Port());
        const std::string all = "fired,near,link,refused,lock,summary";
        if (deadChannel)
            text += "\n[Notices]\nwebhookUrl=" + at + "/hook\nwebhookEvents=\"" + all +
                    "\"\nntfyUrl=" + at + "/topic\nntfyEvents=\"" + all + "\"\n";
        file.write(text.c_str());
    }
    host::HostSettings settings;
    settings.settingsFile = conf.toStdString();
    settings.broker.logFileName = dir.filePath(QStringLiteral("Tervalo.log")).toStdString();
    host::SupervisorHost host(settings);
    std::optional<Steady::time_point> fired;
    journal::CallbackSink firings([&](const journal::JournalEntry& e) {
        if (e.operation == "Trailing Stop Hit" && e.status.rfind("Closing All Positions", 0) == 0 &&
            !fired)
            fired = Steady::now();
    });
    auto& core = host.Core();
    auto& link = core.Link();
    core.Journal().AddSink(&firings);
    host.Start();
    if (deadChannel && host.Notices() == nullptr) state.SkipWithError("no notices");
    core.Connect();
    // The account as it was before each firing: 100 AAPL at 210, nothing closing.
    const auto whole = [&] {
        bool priced = !link.positions.empty();
        for (const auto& p : link.positions)
            priced = priced && p.tickerId >= 0;
        return link.twsConnected && link.AccountWhole() && priced && link.orders.empty() &&
               link.model.Settled() && std::fabs(link.equity - sim.netLiquidation(kAccount)) < 0.01;
    };
    if (!RunUntil(whole)) state.SkipWithError("no account");

    for (auto _ : state) {
        if (!RunUntil(whole)) {
            state.SkipWithError("the account did not come back");
            break;
        }
        core.trailingGuard.pause = std::chrono::milliseconds(0); // fires every round
        core.trailingGuard.distance = 10;
        core.trailingGuard.Engage(link.equity - 10);
        fired.reset();
        const auto start = Steady::now();
        sim.setPrice(kAapl, 209); // the equity 120900, under the stop
        if (!RunUntil([&] { return fired.has_value(); })) {
            state.SkipWithError("the guard did not fire");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*fired - start).count());
        // The account back for the next round: the close filled, the position and price back.
        sim.releaseFills();
        RunUntil([&] { return link.positions.empty() && link.orders.empty(); });
        sim.holdFills();
        // The stop disengaged before the account is bought back, as a trader would: engaged,
        // it would close the new position at once, its equity still under the stop.
        core.trailingGuard.Disengage();
        // Bought back in TWS's window: the equity is the books' again.
        sim.setPrice(kAapl, 210);
        sim.tradeInTws(kAccount, kAapl, 100);
    }
    if (deadChannel && host.Notices() != nullptr && host.Notices()->Sender().Idle())
        state.SkipWithError("the dead channel was not holding a notice");
    core.Journal().RemoveSink(&firings);
    host.Stop();
}
void BM_GuardReactionNoChannel(benchmark::State& state) {
    GuardReaction(state, false);
}
void BM_GuardReactionDeadChannel(benchmark::State& state) {
    GuardReaction(state, true);
}
BENCHMARK(BM_GuardReactionNoChannel)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(100);
BENCHMARK(BM_GuardReactionDeadChannel)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(100);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
