// Guarding with nobody at the window: messages read as they arrive, the account at once,
// and a lost link taken up again on its own.

#include "WindowFixture.h"
#include "app/CPageTabCtrl.h"
#include "app/TervaloIds.h"
#include "rules/CTabTrailingDlg.h"

#include <QPushButton>
#include <QTest>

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

private:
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
    return f->window->twsConnected;
}

void UnattendedTest::EngageTrailingStop(const QString& distance) {
    CTabTrailingDlg* page = f->window->trailingPage;
    f->window->TabCtrl()->ActivatePage(0);
    Retype(page->distanceBox, distance);
    f->prompt.answers.push_back(true);
    QTest::mouseClick(page->engageButton, Qt::LeftButton);
}

void UnattendedTest::theAccountShowsRightAfterConnect() {
    QVERIFY(OpenWithoutTimers());
    // No renewal has run: the connection itself subscribed and asked for the orders.
    QTRY_VERIFY_WITH_TIMEOUT(f->window->positions.size() == 2 && f->window->orders.size() == 2,
                             kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(f->ValueBox()->text(), QString::fromLatin1(kEquityText), kBoundMs);
}

void UnattendedTest::aCrossingTickIsActedOnWithoutAnyTimer() {
    QVERIFY(OpenWithoutTimers());
    QTRY_COMPARE_WITH_TIMEOUT(f->window->equity, 120000.0, kBoundMs);
    EngageTrailingStop(QStringLiteral("1000"));
    QVERIFY(f->window->trailingGuard.engaged);
    // AAPL from 210 to 200: the equity 119000 meets the stop, and the tick alone closes.
    f->sim.setPrice(kAapl, 200);
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    QCOMPARE(f->CountRows(QStringLiteral("Trailing Stop Hit"),
                          QStringLiteral("Closing All Positions: 2 closing orders sent")),
             1);
}

void UnattendedTest::aLostLinkComesBackOnItsOwnAndTheGuardStillClosesOnce() {
    QVERIFY(f->Open());
    f->Connect();
    QVERIFY(f->WaitForAccount());
    EngageTrailingStop(QStringLiteral("1000"));
    const int engagedRows =
        f->CountRows(QStringLiteral("Equity Trailing Stop"), QStringLiteral("Engaged"));

    f->sim.dropConnections();
    QTRY_VERIFY_WITH_TIMEOUT(!f->window->twsConnected, kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f->window->twsConnected, kBoundMs);
    QCOMPARE(f->CountRows(QStringLiteral("Connection to TWS"),
                          QStringLiteral("Connected again after 1 attempt")),
             1);
    QVERIFY(f->window->trailingGuard.engaged);
    QCOMPARE(f->CountRows(QStringLiteral("Equity Trailing Stop"), QStringLiteral("Engaged")),
             engagedRows);

    // The new connection's prices move the equity, and the stop closes each position once.
    f->sim.holdFills();
    f->sim.setPrice(kAapl, 200);
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    f->window->OnTimer(ids::kSuperviseTimer);
    QTest::qWait(200);
    QCOMPARE(Sent().size(), std::size_t(2));
    f->sim.releaseFills();
    QTRY_VERIFY_WITH_TIMEOUT(f->window->positions.empty(), kBoundMs);
}

void UnattendedTest::aTwsThatStaysAwayIsTriedAgainQuietlyUntilDisconnect() {
    QVERIFY(f->Open());
    f->Connect();
    QVERIFY(f->WaitForAccount());
    const unsigned short port = f->sim.port();
    f->sim.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!f->window->twsConnected, kBoundMs);
    // Several attempts go by (pauses of 50, 100, 200, 200 ms...).
    QTRY_VERIFY_WITH_TIMEOUT(f->window->ReconnectAttempts() >= 4, kBoundMs);
    QCOMPARE(f->CountRows(QStringLiteral("Connection to TWS"),
                          QStringLiteral("Connecting again automatically")),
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

QTEST_MAIN(UnattendedTest)
#include "UnattendedTest.moc"
