// Faults around the window, against the simulator: the link cut in the middle of a message, a
// peer that never answers the handshake, a flood of price ticks, TWS reporting its own link
// lost while a guard is engaged, a guard firing while a modal dialog is open, and the log
// folder going away and coming back.

#include "GuardCases.h"
#include "WindowFixture.h"
#include "app/CConfirmActionDlg.h"
#include "app/COptionsDlg.h"
#include "app/CPageTabCtrl.h"
#include "app/CTabCloseAfter.h"
#include "app/CTabProfitTargetDlg.h"
#include "app/CTabTrailingDlg.h"
#include "app/LevelsStrip.h"
#include "app/TervaloIds.h"
#include "host/SavedSettings.h"
#include "sim/Instruments.h"
#include "tws/Messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using namespace broker;
using namespace app;

using namespace app_test;
using namespace std::chrono_literals;

namespace {

using Placed = tws::out::PlaceOrder;

int Lamp(const CTervaloDlg& window, const char* name) {
    return window.findChild<QLabel*>(QString::fromLatin1(name))->property("bitmap").toInt();
}

// Counts how often the client reported the link closed, as long as it lives.
class ClosedCounter : public supervisor::Observer {
public:
    explicit ClosedCounter(supervisor::Supervisor& core) : core_(core) { core_.AddObserver(this); }
    ~ClosedCounter() override { core_.RemoveObserver(this); }
    int closedReports = 0;
    void LinkClosed() override { ++closedReports; }

private:
    supervisor::Supervisor& core_;
};

// A port on 127.0.0.1 whose listener takes connections into its backlog and never answers.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { Close(); }
    unsigned short port() const { return port_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

const OpenPosition* Held(const CTervaloDlg& w, const std::string& symbol) {
    for (const OpenPosition& p : w.Link().positions)
        if (p.contract.symbol == symbol) return &p;
    return nullptr;
}

// "time<TAB>operation<TAB>status" lines of the log file as journal rows; the lines that the
// broker link writes to the file alone (the farm's 2104) have no row and are left out.
std::vector<Row> FileRows(const std::string& text) {
    std::vector<Row> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const QStringList parts = QString::fromStdString(line).split(QLatin1Char('\t'));
        if (parts.size() < 2 || parts[1] == QLatin1String("Market Data Farm")) continue;
        rows.push_back({parts[0], parts[1], parts.size() > 2 ? parts[2] : QString()});
    }
    return rows;
}

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    void aLinkCutInTheMiddleOfAMessage();
    void aPeerThatNeverAnswersTheHandshake();
    void aFloodOfTicksFor500Positions();
    void aGuardWaitsOutALinkThatTwsReportsLost_data();
    void aGuardWaitsOutALinkThatTwsReportsLost();
    void aGuardFiresWhileAModalDialogIsOpen_data();
    void aGuardFiresWhileAModalDialogIsOpen();
    void theLogFolderGoesAwayAndComesBack();
    void aLateIdAnswerNeverHandsAnIdOutTwice();
    void aFillReportedBeforeItsPositionUpdateIsNotClosedAgain();
    void aTwsRestartThenConnectGivesALiveGuardedAccount();
    void aMovedApiPortIsConnectedToAtOnce_data();
    void aMovedApiPortIsConnectedToAtOnce();
    void aRefusedSubscriptionHoldsTheGuardsUntilOneGoesThrough();

private:
    // Opens, connects and waits for the account and the pages to know the link is up.
    bool Ready(bool manualTicks);
    void Tick() { f->window->OnTimer(ids::kSuperviseTimer); }
    std::vector<Placed> Sent() const { return f->sim.receivedOf<Placed>(); }
    // Waits for `done`, pumping the link as timer 1 does, only sooner.
    bool PumpUntil(const std::function<bool()>& done) {
        return QTest::qWaitFor(
            [&] {
                f->window->OnTimer(ids::kPumpTimer);
                return done();
            },
            kBoundMs);
    }
    // A round trip through the simulator: whatever the window sent before has arrived.
    bool LinkIdle() {
        const std::size_t before = f->sim.receivedOf<tws::out::ReqOpenOrders>().size();
        f->window->Link().client->reqOpenOrders();
        return QTest::qWaitFor(
            [&] { return f->sim.receivedOf<tws::out::ReqOpenOrders>().size() > before; }, kBoundMs);
    }

    std::unique_ptr<WindowFixture> f;
};

bool FaultsTest::Ready(bool manualTicks) {
    if (!f->Open()) return false;
    if (manualTicks) f->window->Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    if (!f->WaitForAccount()) return false;
    if (manualTicks) Tick();
    return QTest::qWaitFor(
        [&] { return f->window->Link().nextOrderId > 0 && f->window->Link().twsConnected; },
        kBoundMs);
}

// The link closes with half a message on the wire: that half is never dispatched, the client
// reports the close once, the model keeps what it had, and a new Connect starts afresh.
void FaultsTest::aLinkCutInTheMiddleOfAMessage() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    ClosedCounter closed(w.Core());
    f->Connect();
    QVERIFY(f->WaitForAccount());
    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("OK"), 1, kBoundMs);

    // Whole, this update would remove the AAPL position.
    tws::in::PortfolioValue gone;
    gone.contract.conId = kAapl;
    gone.contract.symbol = "AAPL";
    gone.contract.secType = "STK";
    gone.contract.currency = "USD";
    gone.contract.primaryExchange = "NASDAQ";
    gone.accountName = kAccount;
    const std::string frame = tws::encode(gone);
    f->sim.sendRaw(frame.substr(0, frame.size() / 2));
    f->sim.dropConnections();

    QTRY_VERIFY_WITH_TIMEOUT(!w.Link().twsConnected, kBoundMs);
    QCOMPARE(closed.closedReports, 1);
    QVERIFY(!w.Timer(ids::kPumpTimer).isActive());
    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("Lost"), 1, kBoundMs);
    // More pumps and ticks report nothing further.
    w.OnTimer(ids::kPumpTimer);
    w.OnTimer(ids::kPumpTimer);
    Tick();
    QCOMPARE(closed.closedReports, 1);
    QCOMPARE(f->CountLink("Lost"), 1);
    QVERIFY(Held(w, "AAPL") != nullptr);
    QCOMPARE(Held(w, "AAPL")->position, 100);
    QCOMPARE(w.Link().positions.size(), std::size_t(2));
    QCOMPARE(w.Link().orders.size(), std::size_t(2));
    QCOMPARE(f->ValueBox()->text(), QLatin1String(kEquityText));
    QCOMPARE(f->Lines(f->PositionsList()), ExpectedPositionLines());
    QCOMPARE(f->TotalText(), QLatin1String(kTotalText));

    f->Connect();
    QVERIFY(w.Link().twsConnected);
    QVERIFY(f->WaitForAccount());
    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("OK"), 2, kBoundMs);
    QCOMPARE(w.Link().positions.size(), std::size_t(2));
    QCOMPARE(Held(w, "AAPL")->position, 100);
    QCOMPARE(closed.closedReports, 1);
}

// A peer that takes the connection and never answers: Connect comes back with error 502, the
// window goes on as before, and once TWS is there a new Connect works.
void FaultsTest::aPeerThatNeverAnswersTheHandshake() {
    SilentListener silent;
    QVERIFY(silent.port() != 0);
    TervaloSettings s = f->Settings();
    s.broker.port = silent.port();
    f->window = std::make_unique<CTervaloDlg>(s);
    QVERIFY(f->Show());
    CTervaloDlg& w = *f->window;
    w.Link().client->setConnectTimeout(300ms);
    QSignalSpy ticks(&w.Timer(ids::kSuperviseTimer), &QTimer::timeout);

    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("connectButton")), Qt::LeftButton);
    QVERIFY(!w.Link().twsConnected);
    QVERIFY(!w.Link().client->isConnected());
    int refusals = 0;
    for (const Row& r : f->Rows())
        if (r.operation == QLatin1String("API Msg") &&
            r.status.startsWith(QLatin1String("Id: -1 | Error Code: 502 | ")) &&
            r.status.contains(QLatin1String("no answer to the API handshake")))
            ++refusals;
    QVERIFY(refusals >= 1);

    // The window goes on: its ticks run, the lamp is red, the actions refuse.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, kBoundMs);
    QCOMPARE(Lamp(w, "twsLamp"), ids::kLampRed);
    QCOMPARE(f->CountLink("OK"), 0);
    w.OnCommand(ids::kTrayClosePositions);
    QCOMPARE(f->prompt.told, std::vector<std::string>{"You are not connected to TWS"});

    // TWS comes up on that port.
    silent.Close();
    sim::TwsSimulator tws(s.broker.port);
    InstallAccount(tws);
    tws.start();
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("connectButton")), Qt::LeftButton);
    QVERIFY(w.Link().twsConnected);
    w.OnTimer(ids::kRenewTimer);
    QTRY_COMPARE_WITH_TIMEOUT(f->ValueBox()->text(), QLatin1String(kEquityText), kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("OK"), 1, kBoundMs);
    f->window.reset();
}

// 10000 price changes a second for 500 positions: the window keeps its link, its timer 2
// keeps running, every last price arrives and the equity after the flood is the account's.
void FaultsTest::aFloodOfTicksFor500Positions() {
    constexpr int kPositions = 500;
    constexpr int kFirstConId = 7000000;
    f->sim.removePosition(kAccount, kAapl);
    f->sim.removePosition(kAccount, kEs);
    std::map<int, int> quantities;
    for (int k = 0; k < kPositions; ++k) {
        const int conId = kFirstConId + k;
        const double last = 20 + k * 0.25;
        f->sim.addInstrument(
            sim::stock(
                {.conId = conId, .symbol = "FL" + std::to_string(k), .primaryExchange = "NYSE"}),
            sim::quoteAt(last, last, 0.01));
        // Longs and shorts of different sizes, so that a lost price shows in the equity.
        quantities[conId] = (k % 3 == 0 ? -1 : 1) * (10 + k % 7);
        f->sim.setPosition(kAccount, conId, quantities[conId], last);
    }
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    f->Connect();
    const auto allPriced = [&] {
        if (w.Link().positions.size() != std::size_t(kPositions)) return false;
        for (const OpenPosition& p : w.Link().positions)
            if (p.tickerId < 0 || p.bid <= 0) return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allPriced(), 3 * kBoundMs);

    // The flood, paced at 100 changes every 10 ms, until timer 2 has run twice meanwhile.
    QSignalSpy ticks(&w.Timer(ids::kSuperviseTimer), &QTimer::timeout);
    std::atomic<bool> stop{false};
    std::map<int, double> finalPrice;
    std::thread flood([&] {
        std::map<int, double> price;
        for (const auto& [conId, quantity] : quantities)
            price[conId] = f->sim.quote(conId).last;
        auto next = std::chrono::steady_clock::now();
        for (long long n = 0; !stop;) {
            for (int k = 0; k < 100; ++k, ++n) {
                const int conId = kFirstConId + static_cast<int>(n % kPositions);
                // Up and down by a cent around where it began.
                price[conId] += (n / kPositions) % 2 == 0 ? 0.01 : -0.01;
                f->sim.setPrice(conId, price[conId]);
            }
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
        // The last change of each: a whole dollar, so that losing it shows.
        for (auto& [conId, p] : price) {
            p = std::round(p * 100) / 100 + 1;
            f->sim.setPrice(conId, p);
        }
        finalPrice = price;
    });
    const bool ticked = QTest::qWaitFor([&] { return ticks.count() >= 2; }, 3 * kBoundMs);
    stop = true;
    flood.join();
    QVERIFY(ticked);
    QVERIFY(w.Link().twsConnected);
    QCOMPARE(f->sim.clientCount(), std::size_t(1));

    const auto allFinal = [&] {
        for (const OpenPosition& p : w.Link().positions) {
            const double last = finalPrice.at(p.contract.conId);
            if (std::fabs(p.last - last) > 1e-6 || std::fabs(p.bid - (last - 0.01)) > 1e-6 ||
                std::fabs(p.ask - (last + 0.01)) > 1e-6)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allFinal(), 3 * kBoundMs);
    double value = 0;
    for (const auto& [conId, quantity] : quantities)
        value += quantity * finalPrice.at(conId);
    const double expected = 100000 + value;
    Tick();
    QVERIFY2(
        std::fabs(w.Link().equity - expected) < 0.5,
        qPrintable(QStringLiteral("equity %1, expected %2").arg(w.Link().equity).arg(expected)));
    QCOMPARE(w.Link().positions.size(), std::size_t(kPositions));
}

void FaultsTest::aGuardWaitsOutALinkThatTwsReportsLost_data() {
    QTest::addColumn<QString>("guard");
    QTest::addColumn<int>("lost");
    for (const QString& g : GuardNames())
        QTest::newRow(qPrintable(g + QStringLiteral(", 1100"))) << g << 1100;
    // TWS without its servers: the same wait.
    for (const QString& g : {QStringLiteral("trailing stop"), QStringLiteral("close-all-after")})
        QTest::newRow(qPrintable(g + QStringLiteral(", 2110"))) << g << 2110;
}

// TWS reports its own connectivity lost (1100), or its link to IB's servers broken (2110),
// while a guard is engaged and its level is crossed: the TWS lamp is red, nothing fires until
// TWS reports it back (1102), and then the first tick fires.
void FaultsTest::aGuardWaitsOutALinkThatTwsReportsLost() {
    QFETCH(QString, guard);
    QFETCH(int, lost);
    const GuardCase g = GuardNamed(guard);
    QVERIFY(Ready(true));
    g.engage(*f);
    QVERIFY(g.engaged(*f->window));
    Tick();
    QCOMPARE(Lamp(*f->window, "twsLamp"), ids::kLampGreen);

    f->sim.sendError(lost);
    QVERIFY(PumpUntil([&] { return !f->window->Link().twsConnected; }));
    Tick();
    QCOMPARE(Lamp(*f->window, "twsLamp"), ids::kLampRed);
    if (lost == 2110)
        QCOMPARE(f->CountRowsStarting(QStringLiteral("Connection to TWS"),
                                      QStringLiteral("TWS has lost its link to IB's servers and "
                                                     "restores it by itself; the guards act on no "
                                                     "price until it is back. If it lasts, check "
                                                     "TWS's own connection (127.0.0.1:")),
                 1);
    g.cross(*f);
    if (guard != QLatin1String("close-all-after")) {
        // The position takes the new price while the link is reported lost.
        const double mid = f->sim.quote(kAapl).last;
        QVERIFY(PumpUntil(
            [&] { return std::fabs(Held(*f->window, "AAPL")->marketValue - 100 * mid) < 1e-6; }));
    }
    for (int k = 0; k < 3; ++k)
        Tick();
    QVERIFY(LinkIdle());
    QVERIFY(Sent().empty());
    QCOMPARE(f->CountRows(g.hit, QString()) + f->CountRows(g.hit, QStringLiteral("Closing All "
                                                                                 "Positions")),
             0);
    QVERIFY(g.engaged(*f->window));

    f->sim.sendError(1102);
    QVERIFY(PumpUntil([&] { return f->window->Link().twsConnected; }));
    Tick();
    // The firing sends once TWS's list of every client's orders has come.
    QVERIFY(PumpUntil([&] {
        int hits = 0;
        for (const Row& r : f->Rows())
            if (r.operation == g.hit) ++hits;
        return hits >= 1;
    }));
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    QVERIFY(g.engaged(*f->window));
    QVERIFY(PumpUntil([&] { return f->window->Link().positions.empty(); }));
}

namespace {

// Each dialog row opens its dialog, runs `whileOpen` while it is open, then answers it, and
// checks what the answer did. Another modal dialog is one more row here.
struct DialogCase {
    std::function<void(WindowFixture&, const std::function<void()>& whileOpen)> openAndAnswer;
    std::function<void(WindowFixture&)> afterwards;
};

std::map<QString, DialogCase> Dialogs() {
    std::map<QString, DialogCase> cases;
    auto confirmation = [](bool ok) {
        return [ok](WindowFixture& f, const std::function<void()>& whileOpen) {
            const auto watch = WhenDialogOpens<CConfirmActionDlg>([&](CConfirmActionDlg& d) {
                whileOpen();
                if (ok)
                    TypeCodeAndConfirm(d);
                else
                    QTest::mouseClick(d.cancelButton, Qt::LeftButton);
            });
            QTest::mouseClick(
                f.window->findChild<QPushButton*>(QStringLiteral("closePositionsButton")),
                Qt::LeftButton);
        };
    };
    cases[QStringLiteral("confirmation code, OK")] = {
        confirmation(true), [](WindowFixture& f) {
            // The guard's orders went out while the dialog was open.
            QCOMPARE(f.CountRows("Close All Positions ()",
                                 "0 closing orders sent, 2 positions already closing"),
                     1);
            QVERIFY(f.window->Link().twsConnected);
        }};
    cases[QStringLiteral("confirmation code, Cancel")] = {
        confirmation(false), [](WindowFixture& f) {
            for (const Row& r : f.Rows())
                QVERIFY(r.operation != QLatin1String("Close All Positions ()"));
            QVERIFY(f.window->Link().twsConnected);
        }};
    auto quitQuestion = [](bool yes) {
        return [yes](WindowFixture& f, const std::function<void()>& whileOpen) {
            f.prompt.answers = {yes};
            f.prompt.whileOpen = whileOpen;
            QTest::mouseClick(f.window->findChild<QPushButton*>(QStringLiteral("closeButton")),
                              Qt::LeftButton);
            f.prompt.whileOpen = nullptr;
        };
    };
    const auto stillRunning = [](WindowFixture& f) {
        QVERIFY(!f.window->HasQuit());
        QVERIFY(f.window->isVisible());
        QVERIFY(f.window->Link().twsConnected && f.window->Link().client->isConnected());
    };
    const auto quitCleanly = [](WindowFixture& f) {
        QVERIFY(f.window->HasQuit());
        QVERIFY(!f.window->Link().client->isConnected());
        QVERIFY(f.window->trailingPage == nullptr);
    };
    auto options = [](bool ok) {
        return [ok](WindowFixture& f, const std::function<void()>& whileOpen) {
            const auto watch = WhenDialogOpens<COptionsDlg>([&](COptionsDlg& d) {
                whileOpen();
                QTest::mouseClick(d.speedGroup->button(2), Qt::LeftButton, {},
                                  QPoint(d.speedGroup->button(2)->height() / 2,
                                         d.speedGroup->button(2)->height() / 2));
                QTest::mouseClick(ok ? d.okButton : d.cancelButton, Qt::LeftButton);
            });
            QTest::mouseClick(f.window->findChild<QPushButton*>(QStringLiteral("optionsButton")),
                              Qt::LeftButton);
        };
    };
    cases[QStringLiteral("Options, OK")] = {options(true), [](WindowFixture& f) {
                                                QCOMPARE(f.window->Host().graphSpeed, 2);
                                                QVERIFY(f.window->Link().twsConnected);
                                            }};
    cases[QStringLiteral("Options, Cancel")] = {options(false), [](WindowFixture& f) {
                                                    QCOMPARE(f.window->Host().graphSpeed, 0);
                                                    QVERIFY(f.window->Link().twsConnected);
                                                }};
    cases[QStringLiteral("quit question, No")] = {quitQuestion(false), stillRunning};
    cases[QStringLiteral("quit question, Yes")] = {quitQuestion(true), quitCleanly};
    return cases;
}

} // namespace

void FaultsTest::aGuardFiresWhileAModalDialogIsOpen_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("guard");
    QTest::newRow("confirmation OK, trailing stop") << "confirmation code, OK"
                                                    << "trailing stop";
    QTest::newRow("confirmation Cancel, profit target") << "confirmation code, Cancel"
                                                        << "profit target";
    QTest::newRow("Options OK, close-all-after") << "Options, OK"
                                                 << "close-all-after";
    QTest::newRow("Options Cancel, trailing stop") << "Options, Cancel"
                                                   << "trailing stop";
    QTest::newRow("quit No, close-all-after") << "quit question, No"
                                              << "close-all-after";
    QTest::newRow("quit Yes, trailing stop") << "quit question, Yes"
                                             << "trailing stop";
}

// While the dialog is open the account crosses the guard's level; the window's own timers
// run the check inside the dialog's run, the guard sends its closing orders, and answering
// the dialog afterwards neither doubles them nor breaks anything.
void FaultsTest::aGuardFiresWhileAModalDialogIsOpen() {
    QFETCH(QString, dialog);
    QFETCH(QString, guard);
    const DialogCase d = Dialogs().at(dialog);
    const GuardCase g = GuardNamed(guard);
    f->sim.holdFills();
    QVERIFY(Ready(false));
    g.engage(*f);
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().closingOrders.WorkingCount(), std::size_t(0),
                              kBoundMs);

    bool opened = false;
    bool sentWhileOpen = false;
    int hitsWhileOpen = 0;
    d.openAndAnswer(*f, [&] {
        opened = true;
        g.cross(*f);
        sentWhileOpen = QTest::qWaitFor([&] { return Sent().size() == 2; }, kBoundMs);
        for (const Row& r : f->Rows())
            if (r.operation == g.hit) ++hitsWhileOpen;
    });
    QVERIFY(opened);
    QVERIFY(sentWhileOpen);
    QVERIFY(hitsWhileOpen >= 1);
    d.afterwards(*f);
    if (QTest::currentTestFailed()) return;
    // Both positions were closing already: whatever the answer, no second order.
    QTest::qWait(100);
    QCOMPARE(Sent().size(), std::size_t(2));
    std::set<std::string> symbols;
    for (const Placed& p : Sent())
        symbols.insert(p.contract.symbol);
    QCOMPARE(symbols, (std::set<std::string>{"AAPL", "ES"}));

    f->sim.releaseFills();
    if (!f->window->HasQuit())
        QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().positions.empty(), kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f->sim.positions(kAccount).empty(), kBoundMs);
}

// The folder of the log file turns into a plain file for a while and then comes back, as
// with an unplugged drive. Every journal entry of that time reaches the file with the next
// write, in the order of the Logs tab, and the file is never seen cut.
void FaultsTest::theLogFolderGoesAwayAndComesBack() {
    QVERIFY(f->Open());
    f->Connect();
    QVERIFY(f->WaitForAccount());
    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("OK"), 1, kBoundMs);

    // Another program reading the log while the window writes it: every version it finds.
    const std::string path = f->LogFileName();
    std::atomic<bool> stop{false};
    std::mutex seenLock;
    std::set<std::string> seen;
    std::thread reader([&] {
        while (!stop) {
            std::ifstream in(path, std::ios::binary);
            if (in) {
                std::stringstream text;
                text << in.rdbuf();
                const std::lock_guard lock(seenLock);
                seen.insert(text.str());
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    // The reader runs whenever the scheduler lets it, which on a busy machine may be after
    // the moment it was meant to catch: wait until it has read a version holding `text`.
    const auto readerSaw = [&](const std::string& text) {
        return QTest::qWaitFor(
            [&] {
                const std::lock_guard lock(seenLock);
                return std::any_of(seen.begin(), seen.end(), [&](const std::string& version) {
                    return version.find(text) != std::string::npos;
                });
            },
            kBoundMs);
    };
    struct StopReader {
        std::atomic<bool>& stop;
        std::thread& reader;
        ~StopReader() {
            stop = true;
            if (reader.joinable()) reader.join();
        }
    } stopReader{stop, reader};
    // One broker message, and the status of the row it makes.
    const auto apiMsg = [&](const std::string& text) {
        f->sim.sendError(-1, 2105, text);
        return QStringLiteral("Id: -1 | Error Code: 2105 | Error Msg: ") +
               QString::fromStdString(text);
    };
    const QString folder = f->dir.path();
    const QString away = folder + QStringLiteral(".away");
    const QString before = apiMsg("before");
    QVERIFY(PumpUntil([&] { return f->CountRows("API Msg", before) == 1; }));
    QVERIFY(readerSaw("Error Msg: before"));

    QVERIFY(QDir().rename(folder, away));
    {
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    for (int k = 1; k <= 5; ++k) {
        const QString row = apiMsg("while away " + std::to_string(k));
        QVERIFY(PumpUntil([&] { return f->CountRows("API Msg", row) == 1; }));
    }
    f->sim.sendError(1100);
    // The link's entries come with timer 2's paint.
    QVERIFY(PumpUntil([&] {
        Tick();
        return f->CountLink("Lost") == 1;
    }));
    f->sim.sendError(1102);
    QVERIFY(PumpUntil([&] {
        Tick();
        return f->CountLink("OK") == 2;
    }));
    QVERIFY(f->LogFileText().empty()); // nothing readable at the log's place

    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().rename(away, folder));
    const QString back = apiMsg("back");
    QVERIFY(PumpUntil([&] { return f->CountRows("API Msg", back) == 1; }));
    QTRY_VERIFY_WITH_TIMEOUT(f->LogFileText().find("Error Msg: back") != std::string::npos,
                             kBoundMs);
    QVERIFY(readerSaw("Error Msg: back"));
    stop = true;
    reader.join();

    const std::string last = f->LogFileText();
    const std::vector<Row> fileRows = FileRows(last);
    const std::vector<Row> tabRows = f->Rows();
    QCOMPARE(fileRows.size(), tabRows.size());
    for (std::size_t k = 0; k < tabRows.size(); ++k) {
        QCOMPARE(fileRows[k].time, tabRows[k].time);
        QCOMPARE(fileRows[k].operation, tabRows[k].operation);
        QCOMPARE(fileRows[k].status, tabRows[k].status);
    }
    // Newest first: every version ever seen is the final file less its newest lines. The
    // reader saw one before the folder went away and one after it came back.
    QVERIFY(seen.size() >= 2);
    for (const std::string& version : seen) {
        QVERIFY2(
            last.size() >= version.size() &&
                last.compare(last.size() - version.size(), version.size(), version) == 0 &&
                (version.size() == last.size() || last[last.size() - version.size() - 1] == '\n'),
            qPrintable(QString::fromStdString("a cut version: " + version.substr(0, 200))));
    }
}

// Timer 4's reqIds is answered with the next free order id, and that answer can arrive after
// a guard has sent closing orders with that very id and the next. Taking it would hand those
// ids out again: TWS refuses a used id, and the position it was to close stays open.
void FaultsTest::aLateIdAnswerNeverHandsAnIdOutTwice() {
    // The second firing below may come within any pause: messages are read as they arrive.
    f->guardPauseMs = 0;
    f->sim.holdFills();
    QVERIFY(Ready(true));
    const GuardCase g = GuardNamed(QStringLiteral("close-all-after"));
    g.engage(*f);
    g.cross(*f);
    const int firstId = f->window->Link().nextOrderId;
    // The renewal and the firing go out together, before the window reads any answer.
    f->window->OnTimer(ids::kRenewTimer);
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    QCOMPARE(Sent()[0].orderId, firstId);
    QCOMPARE(Sent()[1].orderId, firstId + 1);
    // The answer came before the orders' own reports; once those are in, it has been read.
    const auto hasOrder = [&](int id) {
        return std::any_of(f->window->Link().orders.begin(), f->window->Link().orders.end(),
                           [id](const OpenOrder& o) { return o.orderId == id; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(hasOrder(firstId) && hasOrder(firstId + 1), kBoundMs);
    QCOMPARE(f->window->Link().nextOrderId, firstId + 2);

    // The AAPL order is cancelled: the guard's next one for AAPL takes a fresh id and works.
    const int aaplId = Sent()[0].contract.symbol == "AAPL" ? firstId : firstId + 1;
    f->window->Link().client->cancelOrder(aaplId);
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().closingOrders.WorkingCount(), std::size_t(1),
                              kBoundMs);
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(3), kBoundMs);
    QCOMPARE(Sent().back().orderId, firstId + 2);
    QCOMPARE(Sent().back().contract.symbol, std::string("AAPL"));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const sim::WorkingOrder& w : f->sim.workingOrders())
                if (w.order.orderId == firstId + 2) return true;
            return false;
        }(),
        kBoundMs);
    for (const Row& r : f->Rows())
        QVERIFY2(!r.status.contains(QLatin1String("Error Code: 103")), qPrintable(r.status));
}

// TWS reports a closing order filled, and the portfolio update that takes the position away
// comes with a later batch. A guard firing in between must not close the position again: the
// list still shows the quantity that the fill has already closed, and a second order would
// turn the position around.
void FaultsTest::aFillReportedBeforeItsPositionUpdateIsNotClosedAgain() {
    f->sim.holdFills();
    QVERIFY(Ready(true));
    const GuardCase g = GuardNamed(QStringLiteral("close-all-after"));
    g.engage(*f);
    g.cross(*f);
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    const int aaplId = Sent()[0].contract.symbol == "AAPL" ? Sent()[0].orderId : Sent()[1].orderId;

    tws::in::OrderStatus filled;
    filled.orderId = aaplId;
    filled.status = "Filled";
    filled.filled = 100;
    filled.avgFillPrice = 210;
    filled.lastFillPrice = 210;
    f->sim.sendRaw(tws::encode(filled));
    QVERIFY(PumpUntil([&] { return f->window->Link().closingOrders.WorkingCount() == 1; }));
    QVERIFY(Held(*f->window, "AAPL") != nullptr);
    QCOMPARE(Held(*f->window, "AAPL")->position, 100);
    Tick();
    QVERIFY(LinkIdle());
    QCOMPARE(Sent().size(), std::size_t(2));
}

// TWS's daily restart while the trailing stop is engaged: the link shows lost, a Connect
// while TWS is down fails, and a Connect once it is back shows the account live and valued,
// with the guard still engaged and firing on the new prices.
void FaultsTest::aTwsRestartThenConnectGivesALiveGuardedAccount() {
    QVERIFY(Ready(true));
    const GuardCase g = GuardNamed(QStringLiteral("trailing stop"));
    g.engage(*f);
    QVERIFY(g.engaged(*f->window));
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("OK"), 1, kBoundMs);

    f->sim.restart(std::chrono::hours(1));
    QVERIFY(PumpUntil([&] { return !f->window->Link().twsConnected; }));
    Tick(); // the lamps' repaint journals the change
    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("Lost"), 1, kBoundMs);
    f->Connect();
    QVERIFY(!f->window->Link().twsConnected);

    f->sim.restart(std::chrono::milliseconds(0));
    QTRY_VERIFY_WITH_TIMEOUT(f->sim.accepting(), kBoundMs);
    const std::size_t lines = f->sim.receivedOf<tws::out::ReqMktData>().size();
    f->Connect();
    QVERIFY(f->window->Link().twsConnected);
    QVERIFY(f->WaitForAccount());
    Tick(); // timer 2 repaints the lamps, and the journal tells of the change
    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("OK"), 2, kBoundMs);
    QVERIFY(
        PumpUntil([&] { return f->sim.receivedOf<tws::out::ReqMktData>().size() == lines + 2; }));
    QVERIFY(g.engaged(*f->window));
    QVERIFY(Sent().empty());

    // Live prices again: AAPL's fall meets the stop, and both positions are closed.
    g.cross(*f);
    // The crossing tick may be acted on as it arrives, before the tick of the supervisor.
    QVERIFY(PumpUntil([&] {
        const OpenPosition* aapl = Held(*f->window, "AAPL");
        return aapl == nullptr || std::fabs(aapl->marketValue - 100 * 200.0) < 1e-6;
    }));
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    QVERIFY(PumpUntil([&] { return f->window->Link().positions.empty(); }));
}

void FaultsTest::aMovedApiPortIsConnectedToAtOnce_data() {
    QTest::addColumn<bool>("autoReconnect");
    QTest::newRow("reconnecting automatically") << true;
    QTest::newRow("not reconnecting automatically") << false;
}

// Someone changes TWS's API port in its settings: TWS names the new port (1300) and drops the
// link. Tervalo connects there at once, whether or not it takes lost links up on its own, says
// so, and keeps the port for its next start.
void FaultsTest::aMovedApiPortIsConnectedToAtOnce() {
    QFETCH(bool, autoReconnect);
    f->reconnectFirstPauseMs = 60 * 60 * 1000; // no automatic attempt within this test
    QVERIFY(Ready(true));
    f->window->Core().autoReconnect = autoReconnect;
    const unsigned short moved = f->sim.movePort();
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().twsConnected && f->window->Link().SocketOpen() &&
                                 f->window->Endpoint().port == moved && f->sim.clientCount() == 1,
                             kBoundMs);
    QCOMPARE(f->CountRows(QStringLiteral("Connection to TWS"),
                          QStringLiteral("TWS moved its API to port %1 and dropped the link: "
                                         "connecting there (127.0.0.1:%1, client id 0, DU1234567)")
                              .arg(moved)),
             1);
    std::vector<std::string> problems;
    QCOMPARE(SavedSettings(f->SettingsFileName()).Load({}, problems).port, unsigned(moved));
    // The account comes again on the new port.
    QVERIFY(PumpUntil([&] { return !f->window->WaitingForAccount(); }));
    QCOMPARE(f->window->Link().positions.size(), std::size_t(2));
}

// TWS refuses the account subscription (2101) on a connection that had its account: nothing
// it says of the account is trusted until a subscription goes through, so a crossing meanwhile
// closes nothing; the renewal's subscription goes through and the guard acts.
void FaultsTest::aRefusedSubscriptionHoldsTheGuardsUntilOneGoesThrough() {
    QVERIFY(Ready(true));
    f->window->Timer(ids::kRenewTimer).stop();
    const GuardCase g = GuardNamed(QStringLiteral("close-all-after"));
    g.engage(*f);
    Tick();
    f->sim.sendError(2101);
    QVERIFY(PumpUntil([&] { return f->window->WaitingForAccount(); }));
    QCOMPARE(f->CountRowsStarting(QStringLiteral("Connection to TWS"),
                                  QStringLiteral("Waiting for the account from TWS (")),
             1);
    g.cross(*f);
    for (int k = 0; k < 3; ++k)
        Tick();
    QVERIFY(LinkIdle());
    QVERIFY(Sent().empty());
    QVERIFY(f->window->Levels()->WaitingLabel()->isVisible());

    f->window->OnTimer(ids::kRenewTimer);
    QVERIFY(PumpUntil([&] { return !f->window->WaitingForAccount(); }));
    Tick();
    QCOMPARE(f->CountRowsStarting(QStringLiteral("Connection to TWS"),
                                  QStringLiteral("Guards watching again (")),
             1);
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
}

QTEST_MAIN(FaultsTest)
#include "FaultsTest.moc"
