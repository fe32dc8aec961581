// Guarding with nobody at the window: messages read as they arrive, the account at once,
// and a lost link taken up again on its own.

#include "GuardCases.h"
#include "WindowFixture.h"
#include "app/CPageTabCtrl.h"
#include "app/CTabCloseAfter.h"
#include "app/CTabProfitTargetDlg.h"
#include "app/CTabTrailingDlg.h"
#include "app/LevelsStrip.h"
#include "app/LossLimitPage.h"
#include "app/TervaloIds.h"
#include "host/SavedSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>

using namespace rules;
using namespace app;
using namespace tray;

using namespace app_test;

namespace {

using Placed = tws::out::PlaceOrder;

} // namespace

class UnattendedTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void theAccountShowsRightAfterConnect();
    void aCrossingTickIsActedOnWithoutAnyTimer();
    void aLostLinkComesBackOnItsOwnAndTheGuardStillClosesOnce();
    void aTwsThatStaysAwayIsTriedAgainQuietlyUntilDisconnect();
    void aReconnectionIsActedOnOnlyOnceTheWholeAccountHasCome_data();
    void aReconnectionIsActedOnOnlyOnceTheWholeAccountHasCome();
    void anAccountThatTakesTooLongIsSaidLoudlyAndStillWaitedFor();
    void noGuardIsEngagedOnAHalfKnownAccount();

private:
    void Tick() { f->window->OnTimer(ids::kSuperviseTimer); }
    // A round trip through the simulator: whatever the window sent before has arrived.
    bool LinkIdle() {
        const std::size_t before = f->sim.receivedOf<tws::out::ReqIds>().size();
        f->window->Link().client->reqIds(1);
        return QTest::qWaitFor(
            [&] { return f->sim.receivedOf<tws::out::ReqIds>().size() > before; }, kBoundMs);
    }
    // The stop as the settings file holds it.
    double SavedStop() const {
        std::vector<std::string> problems;
        const SavedSettings::Values v = SavedSettings(f->SettingsFileName()).Load({}, problems);
        TrailingStopGuard stop;
        const auto saved = v.guards.find(stop.SettingsGroup());
        stop.Restore(saved == v.guards.end() ? SavedValues{} : saved->second, 0, problems);
        return stop.Level();
    }
    // The window with every timer stopped but the pump's socket: nothing runs on a clock.
    bool OpenWithoutTimers();
    void EngageTrailingStop(const QString& distance);
    std::vector<Placed> Sent() const { return f->sim.receivedOf<Placed>(); }

    std::unique_ptr<WindowFixture> f;
};

void UnattendedTest::init() {
    f = std::make_unique<WindowFixture>();
    f->reconnectFirstPauseMs = 50;
    f->reconnectLongestPauseMs = 200;
}

void UnattendedTest::cleanup() {
    f.reset();
}

bool UnattendedTest::OpenWithoutTimers() {
    if (!f->Open()) return false;
    f->window->Timer(ids::kSuperviseTimer).stop();
    QTest::mouseClick(f->window->findChild<QPushButton*>(QStringLiteral("connectButton")),
                      Qt::LeftButton);
    for (int id : {ids::kPumpTimer, ids::kRenewTimer, ids::kGraphTimer})
        f->window->Timer(id).stop();
    return f->window->Link().twsConnected;
}

void UnattendedTest::EngageTrailingStop(const QString& distance) {
    CTabTrailingDlg* page = f->window->trailingPage;
    f->window->TabCtrl()->ActivatePage(0);
    Retype(page->distanceBox, distance);
    f->WaitWhileAccountComes();
    f->prompt.answers.push_back(true);
    QTest::mouseClick(page->engageButton, Qt::LeftButton);
}

void UnattendedTest::theAccountShowsRightAfterConnect() {
    QVERIFY(OpenWithoutTimers());
    // No renewal has run: the connection itself subscribed and asked for the orders.
    QTRY_VERIFY_WITH_TIMEOUT(
        f->window->Link().positions.size() == 2 && f->window->Link().orders.size() == 2, kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(f->ValueBox()->text(), QString::fromLatin1(kEquityText), kBoundMs);
}

void UnattendedTest::aCrossingTickIsActedOnWithoutAnyTimer() {
    QVERIFY(OpenWithoutTimers());
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().equity, 120000.0, kBoundMs);
    EngageTrailingStop(QStringLiteral("1000"));
    QVERIFY(f->window->Core().trailingGuard.engaged);
    // AAPL from 210 to 200: the equity 119000 meets the stop, and the tick alone closes.
    f->sim.setPrice(kAapl, 200);
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    QCOMPARE(
        f->CountRows(QStringLiteral("Trailing Stop Hit"),
                     QStringLiteral("Closing All Positions on DU1234567: 2 closing orders sent")),
        1);
}

void UnattendedTest::aLostLinkComesBackOnItsOwnAndTheGuardStillClosesOnce() {
    QVERIFY(f->Open());
    f->Connect();
    QVERIFY(f->WaitForAccount());
    EngageTrailingStop(QStringLiteral("1000"));
    Tick(); // the check that sees it engaged says so
    const int engagedRows =
        f->CountRowsStarting(QStringLiteral("Equity Trailing Stop"), QStringLiteral("Engaged: "));
    QCOMPARE(engagedRows, 1);

    f->sim.dropConnections();
    QTRY_VERIFY_WITH_TIMEOUT(!f->window->Link().twsConnected, kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().twsConnected, kBoundMs);
    QCOMPARE(f->CountRowsStarting(QStringLiteral("Connection to TWS"),
                                  QStringLiteral("Connected again after 1 attempt (")),
             1);
    QVERIFY(f->window->Core().trailingGuard.engaged);
    QCOMPARE(
        f->CountRowsStarting(QStringLiteral("Equity Trailing Stop"), QStringLiteral("Engaged: ")),
        engagedRows);

    // The new connection's prices move the equity, and the stop closes each position once.
    f->sim.holdFills();
    f->sim.setPrice(kAapl, 200);
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    f->window->OnTimer(ids::kSuperviseTimer);
    QTest::qWait(200);
    QCOMPARE(Sent().size(), std::size_t(2));
    f->sim.releaseFills();
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().positions.empty(), kBoundMs);
}

void UnattendedTest::aTwsThatStaysAwayIsTriedAgainQuietlyUntilDisconnect() {
    QVERIFY(f->Open());
    f->Connect();
    QVERIFY(f->WaitForAccount());
    const unsigned short port = f->sim.port();
    f->sim.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!f->window->Link().twsConnected, kBoundMs);
    // Several attempts go by (pauses of 50, 100, 200, 200 ms...).
    QTRY_VERIFY_WITH_TIMEOUT(f->window->ReconnectAttempts() >= 4, kBoundMs);
    QCOMPARE(f->CountRowsStarting(QStringLiteral("Connection to TWS"),
                                  QStringLiteral("Connecting again automatically (")),
             1);
    int refusals = 0;
    for (const Row& r : f->Rows())
        if (r.operation == QLatin1String("API Msg") && r.status.contains(QLatin1String("502")))
            ++refusals;
    QCOMPARE(refusals, 1); // said once, not at every attempt
    QVERIFY(f->LogFileText().find("127.0.0.1:" + std::to_string(port)) != std::string::npos);

    f->window->OnDisconnect();
    QVERIFY(!f->window->ReconnectTimer().isActive());
    const int attempts = f->window->ReconnectAttempts();
    QTest::qWait(500);
    QCOMPARE(f->window->ReconnectAttempts(), attempts);
    QVERIFY(!f->window->ReconnectTimer().isActive());
}

void UnattendedTest::aReconnectionIsActedOnOnlyOnceTheWholeAccountHasCome_data() {
    QTest::addColumn<bool>("automatic");
    QTest::newRow("connected again automatically") << true;
    QTest::newRow("Connect pressed") << false;
}

// The trader sells the 100 AAPL (at 210) while Tervalo is away. The new connection brings the
// cash first, the sale in it, and the positions a while later, as TWS sends a large account;
// until then the model still holds the 100 AAPL and the equity reads 141,000.00, not
// 120,000.00. Nothing may act on that: no order, no rise of the stop, no day of the loss limit
// started there. Once the account is whole it is 120,000.00 again, and the guards watch it.
void UnattendedTest::aReconnectionIsActedOnOnlyOnceTheWholeAccountHasCome() {
    QFETCH(bool, automatic);
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    w.Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    QVERIFY(f->WaitForAccount());
    Tick();
    // The stop 5,000.00 under the equity and the target 5,000.00 above it; a loss limit of
    // 1,000.00 for days that start at 10:20, the account flat until then after a hit.
    Retype(w.trailingPage->distanceBox, QStringLiteral("5000"));
    ClickEngage(*f, w.trailingPage, w.trailingPage->engageButton);
    Retype(w.profitPage->distanceBox, QStringLiteral("5000"));
    ClickEngage(*f, w.profitPage, w.profitPage->engageButton);
    LossLimitPage* daily = w.dailyLossPage;
    Retype(daily->limitBox, QStringLiteral("1000"));
    daily->resetPicker->setTime(QTime(10, 20));
    QTest::mouseClick(daily->flatBox, Qt::LeftButton, {}, QPoint(5, 5));
    ClickEngage(*f, daily, daily->engageButton);
    Tick();
    QCOMPARE(w.Core().trailingGuard.stopLevel, 115000.0);
    QCOMPARE(w.Core().profitGuard.Level(), 125000.0);
    QCOMPARE(w.Core().dailyLossGuard.state.startingEquity, 120000.0);
    const std::time_t yesterdays = w.Core().dailyLossGuard.state.day;

    f->sim.splitAccountDownloads(std::chrono::hours(1));
    w.Core().autoReconnect = automatic;
    f->sim.restart(std::chrono::hours(1));
    QTRY_VERIFY_WITH_TIMEOUT(!w.Link().twsConnected, kBoundMs);
    // Meanwhile the 100 AAPL are sold and a new trading day begins.
    f->sim.removePosition(kAccount, kAapl);
    f->sim.setCash(kAccount, 121000);
    f->clock.Set(TestClock::Local(10, 25, 0));
    f->sim.restart(std::chrono::milliseconds(0));
    QTRY_VERIFY_WITH_TIMEOUT(f->sim.accepting(), kBoundMs);
    if (automatic) {
        QTRY_VERIFY_WITH_TIMEOUT(w.Link().twsConnected, kBoundMs);
    } else {
        f->Connect();
        QVERIFY(w.Link().twsConnected);
    }

    // The cash has come, the positions not yet.
    QTRY_COMPARE_WITH_TIMEOUT(f->ValueBox()->text(), QStringLiteral("141,000.00"), kBoundMs);
    Tick();
    Tick();
    QVERIFY(LinkIdle());
    QVERIFY(Sent().empty());
    QCOMPARE(w.Core().trailingGuard.stopLevel, 115000.0);
    QCOMPARE(SavedStop(), 115000.0);
    QCOMPARE(w.Core().dailyLossGuard.state.day, yesterdays);
    QVERIFY(!w.Core().dailyLossGuard.state.locked);
    QLabel* waiting = w.Levels()->WaitingLabel();
    QVERIFY(waiting->isVisible());
    QCOMPARE(waiting->text(), QStringLiteral("Waiting for the account from TWS"));
    // No distance from an equity that is only part of the account.
    QCOMPARE(w.Levels()->Label(GuardDistance::Stop)->text(), QStringLiteral("Stop 115,000.00 USD"));
    QCOMPARE(f->CountRowsStarting(QStringLiteral("Connection to TWS"),
                                  QStringLiteral("Waiting for the account from TWS (")),
             1);

    f->sim.finishAccountDownloads();
    QTRY_COMPARE_WITH_TIMEOUT(f->ValueBox()->text(), QStringLiteral("120,000.00"), kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(f->CountRowsStarting(QStringLiteral("Connection to TWS"),
                                                   QStringLiteral("Guards watching again (")),
                              1, kBoundMs);
    Tick();
    QVERIFY(LinkIdle());
    QVERIFY(Sent().empty());
    QCOMPARE(w.Link().positions.size(), std::size_t(1));
    QCOMPARE(w.Core().trailingGuard.stopLevel, 115000.0);
    // The new day starts from the whole account.
    QCOMPARE(w.Core().dailyLossGuard.state.day, TestClock::Local(10, 20, 0));
    QCOMPARE(w.Core().dailyLossGuard.state.startingEquity, 120000.0);
    QVERIFY(!w.Core().dailyLossGuard.state.locked);
    QVERIFY(!waiting->isVisible());
    QCOMPARE(w.Levels()->Label(GuardDistance::Stop)->text(),
             QStringLiteral("Stop 115,000.00 USD — 5,000.00 USD (4.2 %) away"));
}

// TWS sends the account values and then nothing more: after the wait the journal says so with
// a notice, once, and the guards go on waiting; the close-all time passes meanwhile and only
// the whole account, when it comes, is closed.
void UnattendedTest::anAccountThatTakesTooLongIsSaidLoudlyAndStillWaitedFor() {
    f->accountWaitMs = 0;
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    w.Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    QVERIFY(f->WaitForAccount());
    Tick();
    const GuardCase closeAfter = GuardNamed(QStringLiteral("close-all-after"));
    closeAfter.engage(*f);
    Tick();
    QSignalSpy notices(&w.Tray(), &CTrayIcon::noticeShown);
    const QString late =
        QStringLiteral("The account from TWS is still not whole after 0 ms: the "
                       "guards keep waiting. Check TWS (busy, or a window of its "
                       "own open?); if it stays so, disconnect and connect again") +
        QStringLiteral(" (127.0.0.1:%1, client id 0, DU1234567)").arg(f->sim.port());
    // The first connection's account may have come in several batches, and said so too.
    const int lateBefore = f->CountRows(QStringLiteral("Connection to TWS"), late);

    f->sim.splitAccountDownloads(std::chrono::hours(1));
    const std::size_t subscriptions = f->sim.receivedOf<tws::out::ReqAcctData>().size();
    f->sim.dropConnections();
    QTRY_VERIFY_WITH_TIMEOUT(!w.Link().twsConnected, kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(w.Link().twsConnected, kBoundMs);
    // The new connection has subscribed: its download's values have gone out.
    QTRY_VERIFY_WITH_TIMEOUT(f->sim.receivedOf<tws::out::ReqAcctData>().size() > subscriptions,
                             kBoundMs);
    closeAfter.cross(*f);
    for (int k = 0; k < 3; ++k)
        Tick();
    QVERIFY(LinkIdle());
    QVERIFY(Sent().empty());
    QCOMPARE(f->CountRows(QStringLiteral("Connection to TWS"), late), lateBefore + 1);
    if (w.Tray().BalloonsSupported()) {
        bool noticed = false;
        for (const QList<QVariant>& notice : notices)
            noticed = noticed || notice.at(1).toString().contains(late);
        QVERIFY(noticed);
    }

    f->sim.finishAccountDownloads();
    QTRY_VERIFY_WITH_TIMEOUT((Tick(), Sent().size() == 2), kBoundMs);
    QCOMPARE(f->CountRows(QStringLiteral("Connection to TWS"), late), lateBefore + 1);
}

// A connection whose account has come in part only: the cash, not yet the positions, so the
// equity reads 100,000.00 instead of 120,000.00. No page engages its guard meanwhile, not
// even the close-all-after, which needs no equity: the guard would be engaged on an account
// it cannot act on yet. Once the account is whole the pages engage from the whole equity, on
// the window's clock.
void UnattendedTest::noGuardIsEngagedOnAHalfKnownAccount() {
    f->sim.splitAccountDownloads(std::chrono::hours(1));
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    w.Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    QVERIFY(w.Link().twsConnected);
    QTRY_COMPARE_WITH_TIMEOUT(f->ValueBox()->text(), QStringLiteral("100,000.00"), kBoundMs);
    QVERIFY(w.WaitingForAccount());

    Retype(w.trailingPage->distanceBox, QStringLiteral("1000"));
    Retype(w.profitPage->distanceBox, QStringLiteral("1000"));
    Retype(w.dailyLossPage->limitBox, QStringLiteral("1000"));
    const std::vector<std::string> waiting{
        "Waiting for the account from TWS: engage the guard once it has come."};
    for (GuardPage* page : std::initializer_list<GuardPage*>{w.closeAfterPage, w.trailingPage,
                                                             w.profitPage, w.dailyLossPage}) {
        const QByteArray name = page->objectName().toLatin1();
        for (int k = 0; k < w.TabCtrl()->PageCount(); ++k)
            if (w.TabCtrl()->Page(k) == page) w.TabCtrl()->ActivatePage(k);
        f->prompt.told.clear();
        f->prompt.answers = {true};
        QTest::mouseClick(page->engageButton, Qt::LeftButton);
        QVERIFY2(f->prompt.told == waiting, name.constData());
        QVERIFY2(f->prompt.asked.empty(), name.constData());
        QCOMPARE(page->engageButton->text(), QStringLiteral("Engage"));
    }
    QVERIFY(!w.Core().trailingGuard.engaged && !w.Core().profitGuard.engaged &&
            !w.Core().closeAfterGuard.engaged && !w.Core().dailyLossGuard.state.engaged);

    f->sim.finishAccountDownloads();
    QTRY_VERIFY_WITH_TIMEOUT(!w.WaitingForAccount(), kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(f->ValueBox()->text(), QString::fromLatin1(kEquityText), kBoundMs);
    f->prompt.told.clear();
    EngageTrailingStop(QStringLiteral("1000"));
    QVERIFY(f->prompt.told.empty());
    QVERIFY(w.Core().trailingGuard.engaged);
    QCOMPARE(w.Core().trailingGuard.stopLevel, 119000.0);
    // The day starts on the window's clock, 10:15:30, at the reset before it (00:00).
    ClickEngage(*f, w.dailyLossPage, w.dailyLossPage->engageButton);
    QVERIFY(w.Core().dailyLossGuard.state.engaged);
    QCOMPARE(w.Core().dailyLossGuard.state.startingEquity, 120000.0);
    QCOMPARE(w.Core().dailyLossGuard.state.day, TestClock::Local(0, 0, 0));
    // The guard's own refusals say money as the window shows it.
    Retype(w.profitPage->distanceBox, QStringLiteral("0.001"));
    ClickEngage(*f, w.profitPage, w.profitPage->engageButton);
    QCOMPARE(f->prompt.told, std::vector<std::string>{"The target 120,000.00 is not above the "
                                                      "equity 120,000.00."});
    QVERIFY(!w.Core().profitGuard.engaged);
}

QTEST_MAIN(UnattendedTest)
#include "UnattendedTest.moc"
