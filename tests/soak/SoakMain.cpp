// The soak driver: the main window against the demo account for as long as asked, with the
// three guards engaged through their pages, firing, and engaged again, over and over. It
// prints the window's resident memory and open descriptors as it goes, and at the end
// checks every closing order the simulator received against the firings that sent it. With
// --service it drives tervalo-service instead (ServiceSoak.h).
//
//   tervalo_soak --seconds N [--report-every N] [--ticks-per-second N] [--warm-up N]
//                [--rss-growth-kib N] [--fd-growth N] [--seed N] [--restart-every N]
//                [--service PROGRAM [--rearm-every N]]

#include "../app/Retype.h"
#include "FiringLine.h"
#include "ProcessFigures.h"
#include "ServiceSoak.h"
#include "SimChild.h"

#include "app/CPageTabCtrl.h"
#include "app/CTabCloseAfter.h"
#include "app/CTabProfitTargetDlg.h"
#include "app/CTabTrailingDlg.h"
#include "app/CTervaloDlg.h"
#include "app/TervaloIds.h"
#include "ui/Prompt.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace broker;
using namespace rules;
using namespace app;
using namespace ui;

namespace {

using Clock = std::chrono::steady_clock;
using soak::Figures;
using soak::Measure;

struct Options {
    long long seconds = 1800;
    long long reportEvery = 60;
    double ticksPerSecond = 1000;
    long long warmUp = -1; // -1: a fifth of the run (of a service's life), at most two minutes
    // What may grow after the warm-up. The Logs tab keeps every row, about a dozen a cycle,
    // and the log file's history grows with them: a few MiB in half an hour. The service has
    // no Logs tab, and its log grows by a few hundred lines a life: a few hundred KiB, and
    // the allocator's slack. Descriptors should not grow at all; two spare for whatever Qt
    // opens late.
    long long rssGrowthKib = -1; // -1: 16384 for the window, 4096 for the service
    long long fdGrowth = 2;
    unsigned long long seed = 1;
    long long restartEvery = 0; // seconds between TWS restarts; 0 for none
    std::string service;        // tervalo-service to drive instead of the window
    long long rearmEvery = 600; // the service's new armings, seconds apart; 0 for none
};

const char* const kUsage =
    "Usage: tervalo_soak --seconds N [--report-every N] [--ticks-per-second N] [--warm-up N]\n"
    "                    [--rss-growth-kib N] [--fd-growth N] [--seed N] [--restart-every N]\n"
    "                    [--service PROGRAM [--rearm-every N]]\n";

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (k + 1 >= argc) return false;
        if (arg == "--service") {
            o.service = argv[++k];
            continue;
        }
        char* end = nullptr;
        const char* text = argv[++k];
        const double value = std::strtod(text, &end);
        if (end == text || *end != '\0' || value < 0) return false;
        if (arg == "--seconds")
            o.seconds = static_cast<long long>(value);
        else if (arg == "--report-every")
            o.reportEvery = static_cast<long long>(value);
        else if (arg == "--ticks-per-second")
            o.ticksPerSecond = value;
        else if (arg == "--warm-up")
            o.warmUp = static_cast<long long>(value);
        else if (arg == "--rss-growth-kib")
            o.rssGrowthKib = static_cast<long long>(value);
        else if (arg == "--fd-growth")
            o.fdGrowth = static_cast<long long>(value);
        else if (arg == "--seed")
            o.seed = static_cast<unsigned long long>(value);
        else if (arg == "--restart-every")
            o.restartEvery = static_cast<long long>(value);
        else if (arg == "--rearm-every")
            o.rearmEvery = static_cast<long long>(value);
        else
            return false;
    }
    const bool service = !o.service.empty();
    const long long life =
        service && o.rearmEvery > 0 ? std::min(o.rearmEvery, o.seconds) : o.seconds;
    if (o.warmUp < 0) o.warmUp = std::min<long long>(120, life / 5);
    if (o.rssGrowthKib < 0) o.rssGrowthKib = service ? 4096 : 16384;
    return o.seconds > 0 && o.reportEvery > 0 && o.ticksPerSecond > 0 && o.warmUp < o.seconds;
}

// Every question answered Yes; a notice is something the run did not expect.
class YesPrompt final : public Prompt {
public:
    std::vector<std::string> notices;
    void Tell(const std::string& text) override { notices.push_back(text); }
    bool Ask(const std::string&) override { return true; }
    bool Warn(const std::string&, const std::string&, const std::string&) override { return true; }
};

enum Guard { kTrailing, kProfit, kAfter, kGuards };
const char* const kGuardNames[kGuards] = {"trailing stop", "profit target", "close-all-after"};

// The window, with each guard firing and the order ids it used, as its journal tells them.
class SoakWindow : public CTervaloDlg {
public:
    explicit SoakWindow(TervaloSettings settings) : CTervaloDlg(std::move(settings)) {
        Core().Journal().AddSink(&watch_);
    }
    ~SoakWindow() override { Core().Journal().RemoveSink(&watch_); }

    struct Firing {
        int guard = -1;
        int firstId = 0; // the closing orders sent: ids firstId .. endId - 1
        int endId = 0;
    };
    std::vector<Firing> firings;
    // Orders the client could not send (the link went down under them, a restart say): they
    // took an id and never reached TWS.
    std::set<int> unsent;

private:
    // A firing's closing line comes right after its orders took their ids, the last ones
    // handed out.
    void Watch(const journal::JournalEntry& entry) {
        if (soak::FiringOperations().count(entry.operation) != 0) {
            const auto counts = soak::FiringCountsIn(entry.status);
            if (!counts) return;
            Firing f;
            f.guard = entry.operation == "Trailing Stop Hit"             ? kTrailing
                      : entry.operation == "Profit Target Hit"           ? kProfit
                      : entry.operation == "Closing All Positions After" ? kAfter
                                                                         : -1;
            f.endId = Link().nextOrderId;
            f.firstId = f.endId - counts->sent - counts->notSent;
            firings.push_back(f);
        } else if (entry.operation == "API Msg") {
            // "Id: 57 | Error Code: 504 | Error Msg: Not connected"
            int id = 0, code = 0;
            if (std::sscanf(entry.status.c_str(), "Id: %d | Error Code: %d", &id, &code) == 2 &&
                (code == 504 || code == 579))
                unsent.insert(id);
        }
    }

    journal::CallbackSink watch_{[this](const journal::JournalEntry& e) { Watch(e); }};
};

// Plays the user: engages guards through their pages, waits for a firing and for the account
// to be flat, disengages, waits for the positions to come back, and again.
class Driver {
public:
    Driver(SoakWindow& window, int demoPositions) : w_(window), demoPositions_(demoPositions) {}

    int cycles = 0;
    long long stalls = 0;

    const char* PhaseName() const {
        switch (phase_) {
        case Phase::WaitRestored:
            return "waiting for the positions";
        case Phase::Armed:
            return "armed";
        default:
            return "closing";
        }
    }

    void Step() {
        if (!w_.Link().twsConnected) return;
        switch (phase_) {
        case Phase::WaitRestored:
            // Restored for a while: the cash has come back with the positions, and the
            // equity the pages hold is the account's.
            if (!Restored()) {
                restoredSince_.reset();
            } else if (!restoredSince_) {
                restoredSince_ = Clock::now();
            } else if (Clock::now() - *restoredSince_ >= std::chrono::seconds(2)) {
                restoredSince_.reset();
                Arm();
            }
            break;
        case Phase::Armed:
            if (w_.firings.size() > firingsAtArm_) {
                phase_ = Phase::WaitFlat;
            } else if (Clock::now() - armedAt_ > std::chrono::seconds(60)) {
                // Nothing fired for a minute: count it and start the cycle again.
                ++stalls;
                DisengageAll();
                phase_ = Phase::WaitRestored;
            }
            break;
        case Phase::WaitFlat:
            if (w_.Link().positions.empty() && w_.Link().closingOrders.WorkingCount() == 0) {
                DisengageAll();
                ++cycles;
                phase_ = Phase::WaitRestored;
            }
            break;
        }
    }

private:
    enum class Phase { WaitRestored, Armed, WaitFlat };

    // All positions back and priced, no closing order working, no connection still bringing
    // its account (no guard is engaged meanwhile), and every guard seen disengaged by a tick
    // of the window: a guard engaged again before a tick saw it disengaged keeps its earlier
    // level.
    bool Restored() const {
        const CInteractiveBrokersBase& link = w_.Link();
        const supervisor::Supervisor& core = w_.Core();
        if (link.positions.size() != static_cast<std::size_t>(demoPositions_)) return false;
        if (link.closingOrders.WorkingCount() != 0 || !(link.equity > 0)) return false;
        if (w_.WaitingForAccount()) return false;
        if (core.trailingGuard.lastSeenEngaged || core.profitGuard.lastSeenEngaged ||
            core.closeAfterGuard.lastSeenEngaged)
            return false;
        return std::all_of(link.positions.begin(), link.positions.end(),
                           [](const OpenPosition& p) { return p.tickerId >= 0 && p.bid > 0; });
    }

    // One guard leads; every other cycle the other two join it at once, so that they fire
    // while its closing orders are still working.
    void Arm() {
        const int lead = cycles % kGuards;
        Engage(lead);
        if (cycles % 2 == 1)
            for (int g = 0; g < kGuards; ++g)
                if (g != lead) Engage(g);
        firingsAtArm_ = w_.firings.size();
        armedAt_ = Clock::now();
        phase_ = Phase::Armed;
    }

    void Engage(int guard) {
        switch (guard) {
        case kTrailing:
            w_.TabCtrl()->ActivatePage(1);
            // A cent below the equity's high since engaging: any dip fires it.
            Retype(w_.trailingPage->distanceBox, QStringLiteral("0.01"));
            Click(w_.trailingPage->engageButton);
            break;
        case kProfit:
            w_.TabCtrl()->ActivatePage(2);
            // A cent above the equity of the moment.
            Retype(w_.profitPage->distanceBox, QStringLiteral("0.01"));
            Click(w_.profitPage->engageButton);
            break;
        default:
            w_.TabCtrl()->ActivatePage(0);
            // From midnight on: at once.
            w_.closeAfterPage->timePicker->setTime(QTime(0, 0, 0));
            Click(w_.closeAfterPage->engageButton);
            break;
        }
    }

    void DisengageAll() {
        const supervisor::Supervisor& core = w_.Core();
        if (core.trailingGuard.engaged) {
            w_.TabCtrl()->ActivatePage(1);
            Click(w_.trailingPage->engageButton);
        }
        if (core.profitGuard.engaged) {
            w_.TabCtrl()->ActivatePage(2);
            Click(w_.profitPage->engageButton);
        }
        if (core.closeAfterGuard.engaged) {
            w_.TabCtrl()->ActivatePage(0);
            Click(w_.closeAfterPage->engageButton);
        }
    }

    static void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    SoakWindow& w_;
    const int demoPositions_;
    Phase phase_ = Phase::WaitRestored;
    std::optional<Clock::time_point> restoredSince_;
    std::size_t firingsAtArm_ = 0;
    Clock::time_point armedAt_;
};

long long Orders(const SoakWindow& w) {
    long long n = 0;
    for (const auto& f : w.firings)
        n += f.endId - f.firstId;
    return n;
}

void PrintFigures(long long elapsed, const Figures& f, const SoakWindow& w, const Driver& d) {
    std::printf("[%6lld s] rss %lld KiB, fds %lld, firings %zu, closing orders %lld, cycles %d "
                "(%s; %zu positions, equity %.2f)\n",
                elapsed, f.rssKib, f.fds, w.firings.size(), Orders(w), d.cycles, d.PhaseName(),
                w.Link().positions.size(), static_cast<double>(w.Link().equity));
    std::fflush(stdout);
}

// Every order the simulator received belongs to exactly one firing, every order a firing
// sent arrived, and no firing sent two orders for one position. Returns the faults found.
std::vector<std::string> CheckOrders(const SoakWindow& w, const soak::SimReport& r) {
    std::vector<std::string> faults;
    std::map<int, const soak::ReceivedOrder*> received;
    for (const auto& o : r.orders)
        if (!received.emplace(o.orderId, &o).second)
            faults.push_back("order id " + std::to_string(o.orderId) + " received twice");
    std::set<int> sent;
    for (std::size_t k = 0; k < w.firings.size(); ++k) {
        const auto& f = w.firings[k];
        std::set<std::string> positions;
        for (int id = f.firstId; id < f.endId; ++id) {
            if (w.unsent.count(id) != 0) continue;
            sent.insert(id);
            const auto it = received.find(id);
            if (it == received.end()) {
                faults.push_back("order " + std::to_string(id) + " of firing " +
                                 std::to_string(k + 1) + " never reached the simulator");
                continue;
            }
            if (!positions.insert(it->second->symbol + " " + it->second->secType).second)
                faults.push_back("firing " + std::to_string(k + 1) + " sent two orders for " +
                                 it->second->symbol + " " + it->second->secType);
        }
    }
    for (const auto& [id, o] : received)
        if (sent.count(id) == 0)
            faults.push_back("order " + std::to_string(id) + " (" + o->action + " " + o->symbol +
                             ") belongs to no firing");
    if (r.doubled != 0)
        faults.push_back(std::to_string(r.doubled) +
                         " orders found a position that was already closing or closed");
    if (r.strayQuantities != 0)
        faults.push_back(std::to_string(r.strayQuantities) +
                         " positions left at a quantity no whole close gives");
    if (r.recorded >= 200000)
        faults.push_back("the simulator's record overflowed; orders may be missing from it");
    return faults;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!options.service.empty()) {
        soak::ServiceSoakOptions service;
        service.service = options.service;
        service.seconds = options.seconds;
        service.reportEvery = options.reportEvery;
        service.ticksPerSecond = options.ticksPerSecond;
        service.warmUp = options.warmUp;
        service.rssGrowthKib = options.rssGrowthKib;
        service.fdGrowth = options.fdGrowth;
        service.seed = options.seed;
        service.restartEvery = options.restartEvery;
        service.rearmEvery = options.rearmEvery;
        return soak::RunServiceSoak(service);
    }
    // The simulator's process first, while this one has no threads yet.
    soak::SimOptions simOptions;
    simOptions.ticksPerSecond = options.ticksPerSecond;
    simOptions.seed = options.seed;
    simOptions.restartEvery = std::chrono::seconds(options.restartEvery);
    soak::SimChild sim(simOptions);
    if (sim.port() == 0 || sim.demoPositions() <= 0) {
        std::fputs("soak: the simulator did not start\n", stderr);
        return 1;
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir logDir;
    if (!logDir.isValid()) {
        std::fputs("soak: no temporary folder for the log\n", stderr);
        return 1;
    }
    YesPrompt prompt;
    TervaloSettings settings;
    settings.broker.host = "127.0.0.1";
    settings.broker.port = sim.port();
    settings.broker.logFileName = (logDir.path() + QStringLiteral("/Tervalo.log")).toStdString();
    settings.settingsFile = (logDir.path() + QStringLiteral("/Tervalo.conf")).toStdString();
    settings.guardPauseMs = 100;
    settings.prompt = &prompt;
    settings.trayHostAvailable = [] { return false; };
    SoakWindow window(settings);
    window.show();

    std::printf("soak: %lld s against the demo account on 127.0.0.1:%u, %g ticks a second; "
                "log in %s\n",
                options.seconds, unsigned(sim.port()), options.ticksPerSecond,
                qPrintable(logDir.path()));
    window.OnBnClickedConnect();
    window.OnTimer(ids::kRenewTimer);
    if (!window.Link().twsConnected) {
        std::fputs("soak: no connection to the simulator\n", stderr);
        return 1;
    }

    Driver driver(window, sim.demoPositions());
    const auto start = Clock::now();
    auto elapsed = [&] {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    };
    const Figures first = Measure();
    Figures warm = first;
    Figures last = first;
    bool warmTaken = false;
    // Each time the link goes down: with restarts asked for it must come back on its own,
    // within a minute; without them it must never go down.
    int linkLosses = 0;
    std::optional<long long> downSince;
    long long longestDown = 0;
    PrintFigures(0, first, window, driver);

    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (!window.Link().twsConnected && !downSince) {
            downSince = elapsed();
            ++linkLosses;
            std::printf("soak: the link to the simulator was lost at %lld s\n", *downSince);
        } else if (window.Link().twsConnected && downSince) {
            longestDown = std::max(longestDown, elapsed() - *downSince);
            std::printf("soak: the link is back at %lld s\n", elapsed());
            downSince.reset();
        }
        driver.Step();
    });
    step.start(100);
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        last = Measure();
        PrintFigures(elapsed(), last, window, driver);
    });
    report.start(static_cast<int>(options.reportEvery * 1000));
    QTimer warmUp;
    warmUp.setSingleShot(true);
    QObject::connect(&warmUp, &QTimer::timeout, [&] {
        warm = Measure();
        warmTaken = true;
        std::printf("soak: after the warm-up (%lld s): rss %lld KiB, fds %lld\n", options.warmUp,
                    warm.rssKib, warm.fds);
    });
    warmUp.start(static_cast<int>(options.warmUp * 1000));
    QTimer::singleShot(static_cast<int>(options.seconds * 1000), [&] {
        last = Measure();
        PrintFigures(elapsed(), last, window, driver);
        app.quit();
    });
    app.exec();
    step.stop();
    report.stop();
    if (!warmTaken) warm = first;

    window.OnQuit(); // the prompt says Yes: disconnect and close
    const auto simReport = sim.Finish(std::chrono::seconds(60));

    std::vector<std::string> faults;
    if (!simReport)
        faults.push_back("the simulator did not report");
    else
        faults = CheckOrders(window, *simReport);
    if (options.restartEvery == 0 && linkLosses > 0)
        faults.push_back("the link to the simulator was lost");
    if (downSince || longestDown > 60)
        faults.push_back("the link did not come back on its own within a minute");
    for (const std::string& n : prompt.notices)
        faults.push_back("unexpected notice: " + n);
    const long long rssGrowth = last.rssKib - warm.rssKib;
    const long long fdGrowth = last.fds - warm.fds;
    if (rssGrowth > options.rssGrowthKib)
        faults.push_back("resident memory grew " + std::to_string(rssGrowth) +
                         " KiB after the warm-up (allowed " + std::to_string(options.rssGrowthKib) +
                         ")");
    if (fdGrowth > options.fdGrowth)
        faults.push_back("open descriptors grew by " + std::to_string(fdGrowth) +
                         " after the warm-up (allowed " + std::to_string(options.fdGrowth) + ")");

    int byGuard[kGuards] = {};
    long long silentFirings = 0;
    for (const auto& f : window.firings) {
        if (f.guard >= 0) ++byGuard[f.guard];
        if (f.endId == f.firstId) ++silentFirings;
    }
    std::printf("\nsoak summary after %lld s\n", options.seconds);
    std::printf("  start:      rss %lld KiB, fds %lld\n", first.rssKib, first.fds);
    std::printf("  warmed up:  rss %lld KiB, fds %lld\n", warm.rssKib, warm.fds);
    std::printf("  end:        rss %lld KiB, fds %lld (growth after warm-up: %lld KiB, %lld "
                "fds; allowed %lld KiB, %lld fds)\n",
                last.rssKib, last.fds, rssGrowth, fdGrowth, options.rssGrowthKib, options.fdGrowth);
    std::printf("  cycles:     %d (%lld more without a firing in a minute)\n", driver.cycles,
                driver.stalls);
    std::printf("  firings:    %zu (trailing stop %d, profit target %d, close-all-after %d; "
                "%lld found every position already closing)\n",
                window.firings.size(), byGuard[kTrailing], byGuard[kProfit], byGuard[kAfter],
                silentFirings);
    std::printf("  closing orders sent by the window: %lld\n", Orders(window));
    if (simReport) {
        std::printf("  closing orders the simulator received: %zu\n", simReport->orders.size());
        std::printf("  price ticks: %lld; fill rounds: %lld; positions restored: %lld; TWS "
                    "restarts: %lld\n",
                    simReport->ticks, simReport->fillRounds, simReport->restores,
                    simReport->restarts);
    }
    if (faults.empty()) {
        std::printf("  every closing order matches one firing; no position got a second "
                    "order\nsoak: PASSED\n");
        return 0;
    }
    for (const std::string& f : faults)
        std::printf("  FAULT: %s\n", f.c_str());
    std::printf("soak: FAILED\n");
    return 1;
}
