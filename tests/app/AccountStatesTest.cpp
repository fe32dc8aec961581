// What the trader must see of the account beside the levels, against the simulator and the
// real supervisor: TWS serving another account than the guarded one after a reconnect, a
// currency held without its exchange rate, and the equity apart from TWS's own. Each waits
// on the supervisor to tell it.

#include "GuardCases.h"
#include "WindowFixture.h"
#include "app/LevelsStrip.h"
#include "app/TervaloIds.h"
#include "journal/Clock.h"
#include "sim/Instruments.h"
#include "tws/Messages.h"

#include <QLabel>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using namespace rules;
using namespace app;
using namespace app_test;

class AccountStatesTest : public QObject {
    Q_OBJECT
private slots:
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    void aStateOfTheAccountIsALineOfItsOwn_data();
    void aStateOfTheAccountIsALineOfItsOwn();
    void notGuardingIsSaidFirstInTheStripTheTitleAndTheTray_data();
    void notGuardingIsSaidFirstInTheStripTheTitleAndTheTray();
    void afterAFiringTheStripSaysTheAccountIsFlat();

private:
    std::unique_ptr<WindowFixture> f;
};

namespace {

struct AccountState {
    const char* name;
    std::function<void(WindowFixture&)> act; // once connected, with the stop engaged
    QLabel* (LevelsStrip::*label)() const;
    QString text; // "" where only what it names is looked at
    QString names;
    Nearness colour;
    bool above; // the line comes before the guards
};

const std::vector<AccountState>& AccountStates() {
    static const std::vector<AccountState> states = {
        {"another account after a reconnect",
         [](WindowFixture& f) {
             f.sim.setSingleAccount("DU7654321");
             f.sim.dropConnections();
             QTRY_VERIFY_WITH_TIMEOUT(!f.window->Link().twsConnected, kBoundMs);
             f.Connect();
         },
         &LevelsStrip::MismatchLabel,
         QStringLiteral("TWS now serves DU7654321; the guards were armed on DU1234567"),
         {},
         Nearness::AtHand,
         true},
        {"a currency without its rate",
         // A row in a currency whose rate TWS has not sent yet.
         [](WindowFixture& f) {
             tws::in::PortfolioValue row;
             row.contract.conId = 1313;
             row.contract.symbol = "VOLV B";
             row.contract.secType = "STK";
             row.contract.currency = "SEK";
             row.position = 100;
             row.marketPrice = 250;
             row.marketValue = 25000;
             row.averageCost = 240;
             row.accountName = kAccount;
             f.sim.sendRaw(tws::encode(row));
         },
         &LevelsStrip::MissingRatesLabel,
         QStringLiteral("Waiting for the exchange rate of SEK from TWS"),
         {},
         Nearness::Near,
         false},
        // AAPL's ticks move it to 300, then TWS reports a net liquidation of 120,000.00.
        {"the equity apart from TWS's own",
         [](WindowFixture& f) {
             f.sim.setPrice(kAapl, 300);
             f.sim.sendRaw(
                 tws::encode(tws::in::AcctValue{"NetLiquidation", "120000.00", "BASE", kAccount}));
         },
         &LevelsStrip::DiscrepancyLabel,
         {},
         QStringLiteral("AAPL"),
         Nearness::Near,
         false},
    };
    return states;
}

} // namespace

void AccountStatesTest::aStateOfTheAccountIsALineOfItsOwn_data() {
    QTest::addColumn<int>("state");
    for (std::size_t k = 0; k < AccountStates().size(); ++k)
        QTest::newRow(AccountStates()[k].name) << int(k);
}

void AccountStatesTest::aStateOfTheAccountIsALineOfItsOwn() {
    QFETCH(int, state);
    const AccountState& c = AccountStates()[std::size_t(state)];
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    w.Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    QVERIFY(f->WaitForAccount());
    w.OnTimer(ids::kSuperviseTimer);
    GuardNamed(QStringLiteral("trailing stop")).engage(*f);
    c.act(*f);
    if (QTest::currentTestFailed()) return;
    QLabel* label = (w.Levels()->*c.label)();
    // Without Qt's second wait after a bound that runs out: one bound is long enough.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     w.OnTimer(ids::kSuperviseTimer);
                     return label->isVisible();
                 },
                 kBoundMs),
             c.name);
    if (!c.text.isEmpty()) QCOMPARE(label->text(), c.text);
    QVERIFY2(label->text().contains(c.names), qPrintable(label->text()));
    QCOMPARE(label->accessibleName(), label->text());
    QCOMPARE(label->palette().color(QPalette::WindowText), LevelsStrip::Colour(c.colour));
    QLabel* stop = w.Levels()->Label(GuardDistance::Stop);
    QCOMPARE(label->mapTo(&w, QPoint(0, 0)).y() < stop->mapTo(&w, QPoint(0, 0)).y(), c.above);
}

void AccountStatesTest::notGuardingIsSaidFirstInTheStripTheTitleAndTheTray_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("cause");
    QTest::newRow("the link dropped") << 0 << QStringLiteral("No link to TWS");
    QTest::newRow("TWS without IB (1100)")
        << 1100 << QStringLiteral("TWS has lost its connection to IB");
    QTest::newRow("TWS without IB's servers (2110)")
        << 2110 << QStringLiteral("TWS has lost its connection to IB");
}

void AccountStatesTest::notGuardingIsSaidFirstInTheStripTheTitleAndTheTray() {
    QFETCH(int, code);
    QFETCH(QString, cause);
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    w.Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    QVERIFY(f->WaitForAccount());
    w.OnTimer(ids::kSuperviseTimer);
    GuardNamed(QStringLiteral("trailing stop")).engage(*f);
    if (QTest::currentTestFailed()) return;
    QLabel* label = w.Levels()->UnguardedLabel();
    QLabel* stop = w.Levels()->Label(GuardDistance::Stop);
    QVERIFY(label->isHidden());
    // The title names the login: the account, paper (a DU account) and the endpoint.
    const QString name = QStringLiteral("Tervalo — DU1234567 (paper) on 127.0.0.1:") +
                         QString::number(f->sim.port());
    QCOMPARE(w.windowTitle(), name);
    QCOMPARE(w.Tray().ToolTip(), name);
    QCOMPARE(stop->palette().color(QPalette::WindowText), LevelsStrip::Colour(Nearness::Far));
    const QString since =
        QString::fromStdString(journal::FormatLocalTime(w.Core().Clock().now(), "%H:%M:%S"));

    if (code == 0)
        f->sim.dropConnections();
    else
        f->sim.sendError(code);
    QVERIFY(QTest::qWaitFor(
        [&] {
            w.OnTimer(ids::kSuperviseTimer);
            return label->isVisible();
        },
        kBoundMs));
    const QString said = QStringLiteral("Not guarding: ") + cause + QStringLiteral(" since ");
    // The fixture's clock stands still: since is the moment it was first seen.
    QCOMPARE(label->text(), said + since);
    QCOMPARE(label->accessibleName(), label->text());
    QCOMPARE(label->palette().color(QPalette::WindowText), LevelsStrip::Colour(Nearness::AtHand));
    // First, above everything else the strip says; the level no longer green.
    QVERIFY(label->mapTo(&w, QPoint(0, 0)).y() < stop->mapTo(&w, QPoint(0, 0)).y());
    QVERIFY(stop->palette().color(QPalette::WindowText) != LevelsStrip::Colour(Nearness::Far));
    const QString title = label->text() + QStringLiteral(" — ") + name;
    QCOMPARE(w.windowTitle(), title);
    QCOMPARE(w.Tray().ToolTip(), title);
    QCOMPARE(w.Tray().Icon().cacheKey(), w.unguardedIcon.cacheKey());

    // Back: every face says nothing of it any more.
    if (code == 0)
        f->Connect();
    else
        f->sim.sendError(1102);
    QVERIFY(QTest::qWaitFor(
        [&] {
            w.OnTimer(ids::kSuperviseTimer);
            return label->isHidden();
        },
        kBoundMs));
    QCOMPARE(w.windowTitle(), name);
    QCOMPARE(w.Tray().ToolTip(), name);
    QCOMPARE(w.Tray().Icon().cacheKey(), w.appIcon.cacheKey());
}

// Once the firing's closing orders have filled and TWS shows no position, the strip says so,
// with the fills' total in the base currency.
void AccountStatesTest::afterAFiringTheStripSaysTheAccountIsFlat() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    w.Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    QVERIFY(f->WaitForAccount());
    w.OnTimer(ids::kSuperviseTimer);
    GuardNamed(QStringLiteral("trailing stop")).engage(*f);
    if (QTest::currentTestFailed()) return;
    QLabel* label = w.Levels()->ClosingLabel();
    QVERIFY(label->isHidden());
    f->sim.setPrice(kAapl, 150); // far through the stop
    QVERIFY(QTest::qWaitFor(
        [&] {
            w.OnTimer(ids::kSuperviseTimer);
            return label->isVisible();
        },
        kBoundMs));
    // 100 AAPL at 150 and 2 ES at 5810 times 50.
    QCOMPARE(label->text(),
             QStringLiteral("Flat: 2 positions closed (fills worth 596,000.00 USD)"));
    QCOMPARE(label->accessibleName(), label->text());
    QCOMPARE(label->palette().color(QPalette::WindowText), LevelsStrip::Colour(Nearness::Far));
    QCOMPARE(f->CountRows(QStringLiteral("Closing Orders"),
                          QStringLiteral("Flat: 2 positions closed (fills worth 596000.00 USD)")),
             1);
}

QTEST_MAIN(AccountStatesTest)
#include "AccountStatesTest.moc"
