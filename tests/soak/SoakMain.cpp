// The soak driver: the main window against the demo account for as long as asked, with the
// three guards engaged through their pages, firing, and engaged again, over and over. It
// prints the window's resident memory and open descriptors as it goes, and at the end
// checks every closing order the simulator received against the firings that sent it.
//
//   tervalo_soak --seconds N [--report-every N] [--ticks-per-second N] [--warm-up N]
//                [--rss-growth-kib N] [--fd-growth N] [--seed N] [--restart-every N]

#include "../app/Retype.h"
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
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace broker;
using namespace rules;
using namespace app;
using namespace ui;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    long long seconds = 1800;
    long long reportEvery = 60;
    double ticksPerSecond = 1000;
    long long warmUp = -1; // -1: a fifth of the run, at most two minutes
    // What may grow after the warm-up. The Logs tab keeps every row, about a dozen a cycle,
    // and the log file's history grows with them: a few MiB in half an hour. Descriptors
    // should not grow at all; two spare for whatever Qt opens late.
    long long rssGrowthKib = 16384;
    long long fdGrowth = 2;
    unsigned long long seed = 1;
    long long restartEvery = 0; // seconds between TWS restarts; 0 for none
};

const char* const kUsage =
    "Usage: tervalo_soak --seconds N [--report-every N] [--ticks-per-second N] [--warm-up N]\n"
    "                    [--rss-growth-kib N] [--fd-growth N] [--seed N] [--restart-every N]\n";

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (k + 1 >= argc) return false;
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
        else
            return false;
    }
    if (o.warmUp < 0) o.warmUp = std::min<long long>(120, o.seconds / 5);
    return o.seconds > 0 && o.reportEvery > 0 && o.ticksPerSecond > 0 && o.warmUp < o.seconds;
}

struct Figures {
    long long rssKib = 0;
    long long fds = 0;
};

Figures Measure() {
    Figures f;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> f.rssKib;
            break;
        }
        status.ignore(1 << 16, '\n');
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++f.fds;
    return f;
}

// Every question answered Yes; a notice is something the run did not expect.
class YesPrompt final : public Prompt {
public:
    std::vector<std::string> notices;
    void Tell(const std::string& text) override { notices.push_back(text); }
    bool Ask(const std::string&) override { return true; }
};

enum Guard { kTrailing, kProfit, kAfter, kGuards };
const char* const kGuardNames[kGuards] = {"trailing stop", "profit target", "close-all-after"};

// The window, with each guard firing and the order ids it used recorded.
class SoakWindow : public CTervaloDlg {
public:
    using CTervaloDlg::AddJournalEntry;
    using CTervaloDlg::CTervaloDlg;
    using CTervaloDlg::error;

    struct Firing {
        int guard = -1;
        int firstId = 0; // the closing orders sent: ids firstId .. endId - 1
        int endId = 0;
    };
    std::vector<Firing> firings;

    void AddJournalEntry(const std::string& operation, const std::string& status,
                         bool showBalloon) override {
        if (operation == "Trailing Stop Hit")
            firing_ = kTrailing;
        else if (operation == "Profit Target Hit")
            firing_ = kProfit;
        else if (operation == "Closing All Positions After")
            firing_ = kAfter;
        CTervaloDlg::AddJournalEntry(operation, status, showBalloon);
    }
    CloseAllResult CloseAllOpenPositions() override {
        Firing f;
        f.guard = firing_;
        f.firstId = nextOrderId;
        const CloseAllResult result = CTervaloDlg::CloseAllOpenPositions();
        f.endId = nextOrderId;
        firings.push_back(f);
        firing_ = -1;
        return result;
    }
    // Orders the client could not send (the link went down under them, a restart say): they
    // took an id and never reached TWS.
    std::set<int> unsent;
    void error(int id, int errorCode, const std::string& errorMsg) override {
        if (errorCode == 504 || errorCode == 579) unsent.insert(id);
        CTervaloDlg::error(id, errorCode, errorMsg);
    }

private:
    int firing_ = -1;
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
        if (!w_.twsConnected) return;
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
            if (w_.positions.empty() && w_.closingOrders.WorkingCount() == 0) {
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
        if (w_.positions.size() != static_cast<std::size_t>(demoPositions_)) return false;
        if (w_.closingOrders.WorkingCount() != 0 || !(w_.equity > 0)) return false;
        if (w_.WaitingForAccount()) return false;
        if (w_.trailingGuard.lastSeenEngaged || w_.profitGuard.lastSeenEngaged ||
            w_.closeAfterGuard.lastSeenEngaged)
            return false;
        return std::all_of(w_.positions.begin(), w_.positions.end(),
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
        if (w_.trailingGuard.engaged) {
            w_.TabCtrl()->ActivatePage(1);
            Click(w_.trailingPage->engageButton);
        }
        if (w_.profitGuard.engaged) {
            w_.TabCtrl()->ActivatePage(2);
            Click(w_.profitPage->engageButton);
        }
        if (w_.closeAfterGuard.engaged) {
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
