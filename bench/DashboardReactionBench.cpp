// A guard's reaction with the dashboard serving live clients, against none: the host as the
// service runs it, connected to the simulator on loopback, a trailing stop engaged; each
// iteration moves the price through the stop and times it to the firing's journal entry,
// written once its closing order has gone out. The dashboard's front runs in its own process
// as the program runs it; the live clients share one session and run in this process, on this
// thread: every push they get is read on the guards' thread too, which is harsher than
// browsers in processes of their own. The attacks (pipelined requests never read, idle
// connections past the front's bounds, a flood of wrong sign-ins from many addresses) run on
// threads of their own over plain sockets and hold on for the whole run, reopening what the
// front closes; they hit the front's process, and the guard's reaction must not notice them.

#include "dashboard/Password.h"
#include "dashboard/Server.h"
#include "host/SupervisorHost.h"
#include "journal/JournalSinks.h"
#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"
#include "tests/support/LoopbackConnect.h"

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

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

// A connection to 127.0.0.1:`port` from `from` (any address of 127.0.0.0/8), non-blocking;
// -1 when it cannot be had within a second.
int Connect(quint16 port, const std::string& from) {
    return testing_support::ConnectFrom(port, from, std::chrono::seconds(1));
}

// Whether the peer has closed `fd` (what it sent before is read away).
bool Closed(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
}

std::string From(int k) {
    return "127." + std::to_string(10 + k / 60000 % 200) + "." + std::to_string(k / 250 % 240) +
           "." + std::to_string(1 + k % 250);
}

std::string LoginRequest(int k) {
    const std::string body = "{\"password\":\"wrong guess " + std::to_string(k) + "\"}";
    return "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What a client does to the front while the guard reacts, on a thread of its own until
// stopped: its sockets are opened again when the front closes them.
class Attack {
public:
    enum class Kind { None, PipelinedUnread, IdleConnections, SignInFlood };

    Attack(Kind kind, quint16 port) : kind_(kind), port_(port) {
        if (kind_ == Kind::None) return;
        thread_ = std::thread([this] { Run(); });
    }
    ~Attack() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    // Whether it is at full strength: its sockets opened once.
    bool Ready() const { return ready_; }

private:
    std::size_t Sockets() const {
        switch (kind_) {
        case Kind::PipelinedUnread:
            return 4;
        case Kind::IdleConnections:
            return 1000;
        case Kind::SignInFlood:
            return 64;
        case Kind::None:
            break;
        }
        return 0;
    }
    void Open(std::size_t slot) {
        const int fd = Connect(port_, From(static_cast<int>(serial_++)));
        fds_[slot] = fd;
        if (fd < 0) return;
        if (kind_ == Kind::PipelinedUnread) {
            // As much as the front takes of 20,000 requests; the rest stays in this socket.
            static const std::string many = [] {
                std::string m;
                for (int k = 0; k < 20000; ++k)
                    m += "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                return m;
            }();
            [[maybe_unused]] const ssize_t n =
                ::send(fd, many.data(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } else if (kind_ == Kind::SignInFlood) {
            const std::string login = LoginRequest(static_cast<int>(serial_));
            [[maybe_unused]] const ssize_t n =
                ::send(fd, login.data(), login.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    void Run() {
        fds_.assign(Sockets(), -1);
        for (std::size_t k = 0; k < fds_.size() && !stop_; ++k)
            Open(k);
        ready_ = true;
        // Bounded in time by the run, and in count: at most this many connections in all.
        constexpr std::uint64_t kMostConnections = 2'000'000;
        while (!stop_ && serial_ < kMostConnections) {
            for (std::size_t k = 0; k < fds_.size() && !stop_; ++k) {
                // A sign-in answered (or refused) makes room for the next; the others are
                // opened again once the front has closed them.
                if (fds_[k] >= 0 && !Closed(fds_[k]) && kind_ != Kind::SignInFlood) continue;
                if (fds_[k] >= 0 && kind_ == Kind::SignInFlood && !Answered(fds_[k])) continue;
                if (fds_[k] >= 0) ::close(fds_[k]);
                Open(k);
            }
            // The idle ones held as a tunnel or a NAT would keep them, the pipelines refilled,
            // the sign-ins as fast as they are answered.
            const auto pause = kind_ == Kind::IdleConnections   ? std::chrono::milliseconds(1000)
                               : kind_ == Kind::PipelinedUnread ? std::chrono::milliseconds(100)
                                                                : std::chrono::milliseconds(5);
            for (auto waited = std::chrono::milliseconds(0); waited < pause && !stop_;
                 waited += std::chrono::milliseconds(5))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static bool Answered(int fd) {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    const Kind kind_;
    const quint16 port_;
    std::vector<int> fds_;
    std::uint64_t serial_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

void GuardReaction(benchmark::State& state, int clients,
                   Attack::Kind attackKind = Attack::Kind::None) {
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
    std::unique_ptr<Attack> attack;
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
        attack = std::make_unique<Attack>(attackKind, port);
        if (!RunUntil([&] { return attack->Ready() || attackKind == Attack::Kind::None; }))
            state.SkipWithError("the attack did not start");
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
    attack.reset();
    live.clear();
    core.Journal().RemoveSink(&firings);
    host.StopDashboard();
    host.Stop();
}
void BM_GuardReactionNoLiveClient(benchmark::State& state) {
    GuardReaction(state, 0);
}
// As many live clients as the front lets in at once.
void BM_GuardReaction16LiveClients(benchmark::State& state) {
    GuardReaction(state, 16);
}
void BM_GuardReactionPipelinedUnread(benchmark::State& state) {
    GuardReaction(state, 0, Attack::Kind::PipelinedUnread);
}
void BM_GuardReaction1000IdleConnections(benchmark::State& state) {
    GuardReaction(state, 0, Attack::Kind::IdleConnections);
}
void BM_GuardReactionSignInFlood(benchmark::State& state) {
    GuardReaction(state, 0, Attack::Kind::SignInFlood);
}
BENCHMARK(BM_GuardReactionNoLiveClient)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(100);
BENCHMARK(BM_GuardReaction16LiveClients)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(100);
BENCHMARK(BM_GuardReactionPipelinedUnread)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(100);
BENCHMARK(BM_GuardReaction1000IdleConnections)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(100);
BENCHMARK(BM_GuardReactionSignInFlood)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(100);

} // namespace

int main(int argc, char** argv) {
    // Room for the attacks' sockets beside the guard's own.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
