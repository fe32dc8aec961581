// A guard's reaction with the dashboard serving live clients, against none: the host as the
// service runs it, connected to the simulator on loopback, a trailing stop engaged; each
// iteration moves the price through the stop and times it to the firing's journal entry,
// written once its closing order has gone out. The dashboard's front runs in its own process
// as the program runs it; the live clients share one session and run in this process, on this
// thread: every push they get is read on the guards' thread too, which is harsher than
// browsers in processes of their own.

#include "dashboard/Password.h"
#include "dashboard/Server.h"
#include "host/SupervisorHost.h"
#include "journal/JournalSinks.h"
#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kAapl = 265598;
constexpr const char* kAccount = "DU1234567";
constexpr const char* kPassword = "correct horse battery";

bool RunUntil(const std::function<bool()>& done, int boundMs = 30000) {
    const auto until = Steady::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (Steady::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// One session's cookie, from a sign-in.
QByteArray SignIn(quint16 port) {
    QNetworkAccessManager net;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/login").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = net.post(request, QByteArray("{\"password\":\"") + kPassword + "\"}");
    bool finished = false;
    QObject::connect(reply, &QNetworkReply::finished, [&] { finished = true; });
    RunUntil([&] { return finished; });
    const QByteArray cookie = reply->rawHeader("Set-Cookie").split(';').value(0);
    delete reply;
    return cookie;
}

void GuardReaction(benchmark::State& state, int clients) {
    sim::TwsSimulator sim;
    sim.addInstrument(sim::stock({.conId = kAapl, .symbol = "AAPL"}), sim::quoteAt(210, 210, 0.01));
    sim.setSingleAccount(kAccount);
    sim.setCash(kAccount, 100000);
    sim.setPosition(kAccount, kAapl, 100, 200);
    sim.holdFills();
    sim.start();

    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("Tervalo.conf"));
    {
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("no settings file");
            return;
        }
        file.write(("[Connection]\nport=" + std::to_string(sim.port()) +
                    "\n\n[Dashboard]\nport=0\npasswordHash=" + *dashboard::HashPassword(kPassword) +
                    "\n")
                       .c_str());
    }
    host::HostSettings settings;
    settings.settingsFile = conf.toStdString();
    settings.broker.logFileName = dir.filePath(QStringLiteral("Tervalo.log")).toStdString();
    settings.dashboard.program = TERVALO_DASHBOARD;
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
    core.Connect();
    // The account as it was before each firing: 100 AAPL at 210, nothing closing.
    const auto whole = [&] {
        bool priced = !link.positions.empty();
        for (const auto& p : link.positions)
            priced = priced && p.tickerId >= 0;
        return link.twsConnected && link.AccountWhole() && priced && link.orders.empty() &&
               link.model.Settled() && std::fabs(link.equity - sim.netLiquidation(kAccount)) < 0.01;
    };
    std::vector<std::unique_ptr<QWebSocket>> live;
    if (!RunUntil(whole) || !host.ServeDashboard()) {
        state.SkipWithError("no account or no dashboard");
    } else {
        const quint16 port = host.Dashboard()->Port();
        const QByteArray cookie = clients > 0 ? SignIn(port) : QByteArray();
        int opened = 0;
        for (int k = 0; k < clients; ++k) {
            auto socket =
                std::make_unique<QWebSocket>(QStringLiteral("http://127.0.0.1:%1").arg(port));
            QObject::connect(socket.get(), &QWebSocket::connected, [&] { ++opened; });
            QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(port)));
            request.setRawHeader("Cookie", cookie);
            socket->open(request);
            live.push_back(std::move(socket));
        }
        if (!RunUntil([&] { return opened == clients; })) state.SkipWithError("clients not live");
    }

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
    live.clear();
    core.Journal().RemoveSink(&firings);
    host.StopDashboard();
    host.Stop();
}
void BM_GuardReactionNoLiveClient(benchmark::State& state) {
    GuardReaction(state, 0);
}
void BM_GuardReaction20LiveClients(benchmark::State& state) {
    GuardReaction(state, 20);
}
BENCHMARK(BM_GuardReactionNoLiveClient)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(100);
BENCHMARK(BM_GuardReaction20LiveClients)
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
