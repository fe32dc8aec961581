// The emergency actions and the four guards in the window, against the simulator.

#include "GuardCases.h"
#include "WindowFixture.h"
#include "app/CConfirmActionDlg.h"
#include "app/CPageTabCtrl.h"
#include "app/CTabCloseAfter.h"
#include "app/CTabProfitTargetDlg.h"
#include "app/CTabTrailingDlg.h"
#include "app/LossLimitPage.h"
#include "app/TervaloIds.h"
#include "host/SavedSettings.h"
#include "journal/Journal.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <functional>
#include <set>

using namespace broker;
using namespace app;

using namespace app_test;

namespace {

using Placed = tws::out::PlaceOrder;

// Runs `act` once the confirmation dialog is open, from inside its run.
[[nodiscard]] std::unique_ptr<QTimer>
WhenConfirmationOpens(std::function<void(CConfirmActionDlg&)> act) {
    return WhenDialogOpens<CConfirmActionDlg>(std::move(act));
}

const Placed* ForSymbol(const std::vector<Placed>& orders, const std::string& symbol) {
    for (const Placed& p : orders)
        if (p.contract.symbol == symbol) return &p;
    return nullptr;
}

} // namespace

class GuardsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closePositionsSendsOneOrderPerPosition();
    void cancellingTheConfirmationSendsNothing();
    void refusals_data();
    void refusals();
    void cancelAllOrders();
    void trailingStopFiresOnAFall();
    void profitTargetFires();
    void closeAfterFiresFromTheTimeOfDayOn();
    void aRepeatFiringNeverDoublesAWorkingOrder();
    void faFieldsOnlyForTheMasterAccount();
    void aGuardFiresWhileTheConfirmationIsOpen();
    void theWindowAnswersWhileAFiredGuardKeepsQuiet();
    void dailyLossLimitFiresThenKeepsTheAccountFlat();
    void aWallClockSteppedPastTheResetKeepsTheLock();
    void aFiringGuardCancelsWorkingOrdersFirst_data();
    void aFiringGuardCancelsWorkingOrdersFirst();
    void aFiringNeverCancelsAWorkingClosingOrder();
    void asAnotherClientTheWindowCancelsWhatTwsLetsIt();

private:
    // Opens, connects as `clientId` and waits for the account; timer 2 is then ticked by hand
    // only.
    bool Ready(int clientId = 0);
    void Tick() { f->window->OnTimer(ids::kSuperviseTimer); }
    std::vector<Placed> Sent() const { return f->sim.receivedOf<Placed>(); }
    // Rows of `operation` that name an equity ("Equity Value: X") for which `crossed` holds;
    // the crossing tick may be acted on as it arrives, so the exact figure may differ.
    int HitsAt(const QString& operation, const std::function<bool(double)>& crossed) const {
        int n = 0;
        for (const Row& r : f->Rows())
            if (r.operation == operation && r.status.startsWith(QLatin1String("Equity Value: ")) &&
                crossed(r.status.mid(14).section(QLatin1Char(' '), 0, 0).toDouble()))
                ++n;
        return n;
    }
    void ClickEngage(QPushButton* button, bool yes) {
        // The page is shown first, as the user picks its tab.
        CPageTabCtrl* tabs = f->window->TabCtrl();
        for (int k = 0; k < tabs->PageCount(); ++k)
            if (tabs->Page(k) == button->parentWidget()) tabs->ActivatePage(k);
        f->WaitWhileAccountComes();
        f->prompt.answers.push_back(yes);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The journal's statuses for `operation`.
    QStringList Statuses(const QString& operation) const {
        QStringList statuses;
        for (const Row& r : f->Rows())
            if (r.operation == operation) statuses << r.status;
        return statuses;
    }
    // The closing orders of the account's two positions, ids from `firstId` on.
    void CheckClosingOrders(const std::vector<Placed>& sent, int firstId);

    std::unique_ptr<WindowFixture> f;
};

void GuardsTest::initTestCase() {
    // Amounts on the pages read "77,500.00" whatever the machine's own locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void GuardsTest::init() {
    f = std::make_unique<WindowFixture>();
}

void GuardsTest::cleanup() {
    f.reset();
}

bool GuardsTest::Ready(int clientId) {
    TervaloSettings settings = f->Settings();
    settings.broker.clientId = clientId;
    f->window = std::make_unique<CTervaloDlg>(settings);
    if (!f->Show()) return false;
    f->window->Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    if (!f->WaitForAccount()) return false;
    // One tick tells the pages the link is up.
    Tick();
    return QTest::qWaitFor([&] { return f->window->Link().nextOrderId > 0; }, kBoundMs);
}

void GuardsTest::CheckClosingOrders(const std::vector<Placed>& sent, int firstId) {
    QCOMPARE(sent.size(), std::size_t(2));
    QCOMPARE(sent[0].orderId, firstId);
    QCOMPARE(sent[1].orderId, firstId + 1);
    QCOMPARE(f->window->Link().nextOrderId, firstId + 2);
    const Placed* aapl = ForSymbol(sent, "AAPL");
    const Placed* es = ForSymbol(sent, "ES");
    QVERIFY(aapl != nullptr && es != nullptr);
    QCOMPARE(aapl->order.action, std::string("SELL"));
    QCOMPARE(aapl->order.totalQuantity, 100.0);
    QCOMPARE(es->order.action, std::string("BUY"));
    QCOMPARE(es->order.totalQuantity, 2.0);
    for (const Placed* p : {aapl, es}) {
        QCOMPARE(p->order.orderType, std::string("MKT"));
        QCOMPARE(p->order.account, f->window->Link().selectedAccount);
        QVERIFY(p->order.outsideRth);
        QVERIFY(p->order.faGroup.empty() && p->order.faMethod.empty() &&
                p->order.faPercentage.empty() && p->order.faProfile.empty());
    }
    // Routed as the contract details list them: the future is not smart-routed.
    QCOMPARE(aapl->contract.exchange, std::string("SMART"));
    QCOMPARE(aapl->contract.primaryExchange, std::string("NASDAQ"));
    QCOMPARE(es->contract.exchange, std::string("CME"));
    // A stock routes without its local symbol, a future keeps it.
    QVERIFY(aapl->contract.localSymbol.empty());
    QCOMPARE(es->contract.localSymbol, std::string("ESZ6"));
}

void GuardsTest::closePositionsSendsOneOrderPerPosition() {
    QVERIFY(Ready());
    const int firstId = f->window->Link().nextOrderId;
    const auto watch = WhenConfirmationOpens([](CConfirmActionDlg& d) {
        QCOMPARE(d.windowTitle(), QStringLiteral("Close All Positions"));
        // The action, the count and the account, before the code.
        QCOMPARE(d.actionLabel->text(),
                 QStringLiteral("Close all 2 positions of DU1234567 at market."));
        TypeCodeAndConfirm(d);
    });
    QTest::mouseClick(f->window->findChild<QPushButton*>(QStringLiteral("closePositionsButton")),
                      Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    CheckClosingOrders(Sent(), firstId);
    QCOMPARE(f->CountRows(QStringLiteral("Close All Positions ()"),
                          QStringLiteral("2 closing orders sent")),
             1);
    QVERIFY(f->LogFileText().find("Close All Positions ()") != std::string::npos);
    // TWS fills them and reports the account flat.
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().positions.empty(), kBoundMs);
}

void GuardsTest::cancellingTheConfirmationSendsNothing() {
    QVERIFY(Ready());
    const int firstId = f->window->Link().nextOrderId;
    const auto watch = WhenConfirmationOpens([](CConfirmActionDlg& d) {
        Retype(d.entryBox, QString::number(d.Code()));
        QTest::mouseClick(d.cancelButton, Qt::LeftButton);
    });
    f->window->OnCommand(ids::kTrayClosePositions);
    QString cancelSaid;
    const auto watch2 = WhenConfirmationOpens([&cancelSaid](CConfirmActionDlg& d) {
        cancelSaid = d.actionLabel->text();
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    f->window->OnCommand(ids::kTrayCancelOrders);
    QCOMPARE(cancelSaid, QStringLiteral("Cancel all 2 working orders of DU1234567."));
    // A later message proves the link is idle rather than slow.
    f->window->Link().client->reqOpenOrders();
    QTRY_VERIFY_WITH_TIMEOUT(!f->sim.receivedOf<tws::out::ReqOpenOrders>().empty(), kBoundMs);
    QVERIFY(Sent().empty());
    QVERIFY(f->sim.receivedOf<tws::out::CancelOrder>().empty());
    QCOMPARE(f->window->Link().nextOrderId, firstId);
    QCOMPARE(f->CountRows(QStringLiteral("Close All Positions ()"), QStringLiteral("Sent")), 0);
    QCOMPARE(f->CountRows(QStringLiteral("Cancel All Pending Orders"), QStringLiteral("Sent")), 0);
}

void GuardsTest::refusals_data() {
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("emptyAccount");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("close, disconnected")
        << false << false << int(ids::kTrayClosePositions) << "You are not connected to TWS";
    QTest::newRow("cancel, disconnected")
        << false << false << int(ids::kTrayCancelOrders) << "You are not connected to TWS";
    QTest::newRow("close, nothing open")
        << true << true << int(ids::kTrayClosePositions) << "There are no open positions";
    QTest::newRow("cancel, nothing pending")
        << true << true << int(ids::kTrayCancelOrders) << "There are no pending orders";
}

void GuardsTest::refusals() {
    QFETCH(bool, connect);
    QFETCH(bool, emptyAccount);
    QFETCH(int, command);
    QFETCH(QString, refusal);
    if (emptyAccount) {
        f->sim.removePosition(kAccount, kAapl);
        f->sim.removePosition(kAccount, kEs);
    }
    QVERIFY(f->Open());
    f->window->Timer(ids::kSuperviseTimer).stop();
    if (connect) {
        f->Connect();
        QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().twsConnected && f->window->Link().equity > 0,
                                 kBoundMs);
        if (command == ids::kTrayCancelOrders) {
            // The account's resting orders are cancelled from TWS first.
            QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().orders.size(), std::size_t(2), kBoundMs);
            for (const OpenOrder& o : std::list<OpenOrder>(f->window->Link().orders))
                f->window->Link().client->cancelOrder(o.orderId);
            QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().orders.empty(), kBoundMs);
        }
    }
    bool dialogOpened = false;
    const auto watch = WhenConfirmationOpens([&](CConfirmActionDlg& d) {
        dialogOpened = true;
        d.reject();
    });
    f->window->OnCommand(command);
    QCOMPARE(f->prompt.told, std::vector<std::string>{refusal.toStdString()});
    QTest::qWait(50);
    QVERIFY(!dialogOpened);
    QVERIFY(Sent().empty());
}

void GuardsTest::cancelAllOrders() {
    QVERIFY(Ready());
    std::vector<int> ids;
    for (const sim::WorkingOrder& w : f->sim.workingOrders())
        ids.push_back(w.order.orderId);
    const auto watch = WhenConfirmationOpens([](CConfirmActionDlg& d) {
        QCOMPARE(d.windowTitle(), QStringLiteral("Cancel All Orders"));
        TypeCodeAndConfirm(d);
    });
    QTest::mouseClick(f->window->findChild<QPushButton*>(QStringLiteral("cancelOrdersButton")),
                      Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f->sim.receivedOf<tws::out::CancelOrder>().size(), ids.size(),
                              kBoundMs);
    std::vector<int> cancelled;
    for (const auto& c : f->sim.receivedOf<tws::out::CancelOrder>())
        cancelled.push_back(c.orderId);
    std::sort(ids.begin(), ids.end());
    std::sort(cancelled.begin(), cancelled.end());
    QCOMPARE(cancelled, ids);
    QCOMPARE(f->CountRows(QStringLiteral("Cancel All Pending Orders"),
                          QString::number(ids.size()) + QStringLiteral(" cancels sent")),
             1);
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().orders.empty(), kBoundMs);
    QVERIFY(Sent().empty());
}

void GuardsTest::trailingStopFiresOnAFall() {
    QVERIFY(Ready());
    CTabTrailingDlg* page = f->window->trailingPage;
    Retype(page->distanceBox, QStringLiteral("1000"));
    QCOMPARE(page->levelBox->text(), QStringLiteral("119,000.00"));
    ClickEngage(page->engageButton, true);
    QVERIFY(f->window->Core().trailingGuard.engaged);
    const int firstId = f->window->Link().nextOrderId;
    Tick();
    QCOMPARE(f->CountRows(QStringLiteral("Equity Trailing Stop"),
                          QStringLiteral("Engaged: stop 119000.00 USD on DU1234567")),
             1);
    QCOMPARE(f->window->Core().trailingGuard.stopLevel, 119000.0);

    // AAPL up 20: equity 122000, the stop follows to 121000.
    f->sim.setPrice(kAapl, 230);
    f->sim.publishAccountUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().equity, 122000.0, kBoundMs);
    Tick();
    QCOMPARE(page->levelBox->text(), QStringLiteral("121,000.00"));
    QVERIFY(Sent().empty());

    // Down to 220: equity 121000 meets the stop.
    f->sim.setPrice(kAapl, 220);
    f->sim.publishAccountUpdates();
    // The crossing may be acted on as it arrives, before this check.
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().equity <= 121000.0 || Sent().size() == 2, kBoundMs);
    QCOMPARE(f->window->Core().trailingGuard.stopLevel, 121000.0); // a fall never lowers it
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    CheckClosingOrders(Sent(), firstId);
    QCOMPARE(HitsAt(QStringLiteral("Trailing Stop Hit"), [](double e) { return e <= 121000; }), 1);
    QCOMPARE(
        f->CountRows(QStringLiteral("Trailing Stop Hit"),
                     QStringLiteral("Closing All Positions on DU1234567: 2 closing orders sent")),
        1);
    QVERIFY(f->LogFileText().find("Trailing Stop Hit") != std::string::npos);
    QVERIFY(f->window->Core().trailingGuard.engaged); // firing does not disengage
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().positions.empty(), kBoundMs);
}

void GuardsTest::profitTargetFires() {
    QVERIFY(Ready());
    CTabProfitTargetDlg* page = f->window->profitPage;
    Retype(page->distanceBox, QStringLiteral("1000"));
    QCOMPARE(page->levelBox->text(), QStringLiteral("121,000.00"));
    ClickEngage(page->engageButton, true);
    const int firstId = f->window->Link().nextOrderId;
    Tick();
    QCOMPARE(f->CountRows(QStringLiteral("Equity Profit Target"),
                          QStringLiteral("Engaged: target 121000.00 USD on DU1234567")),
             1);

    f->sim.setPrice(kAapl, 219.99);
    f->sim.publishAccountUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().equity > 120990.0, kBoundMs);
    Tick();
    QVERIFY(Sent().empty());

    f->sim.setPrice(kAapl, 220);
    f->sim.publishAccountUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().equity >= 121000.0 || Sent().size() == 2, kBoundMs);
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    CheckClosingOrders(Sent(), firstId);
    QCOMPARE(HitsAt(QStringLiteral("Profit Target Hit"), [](double e) { return e >= 121000; }), 1);
    QCOMPARE(
        f->CountRows(QStringLiteral("Profit Target Hit"),
                     QStringLiteral("Closing All Positions on DU1234567: 2 closing orders sent")),
        1);
}

// The times of day decide which ticks fire. With fills held, a crossing tick that finds
// every position closing says once that it waits; once TWS has cancelled the orders, the
// next crossing fires again.
void GuardsTest::closeAfterFiresFromTheTimeOfDayOn() {
    f->sim.holdFills();
    QVERIFY(Ready());
    f->window->Core().closeAfterGuard.pause = std::chrono::milliseconds(0);
    CTabCloseAfter* page = f->window->closeAfterPage;
    page->timePicker->setTime(QTime(15, 30, 0));
    ClickEngage(page->engageButton, true);
    Tick();
    QCOMPARE(f->CountRows(QStringLiteral("Close All After 03:30:00 PM"),
                          QStringLiteral("Engaged: close at 03:30:00 PM on DU1234567")),
             1);
    const QString fired = QStringLiteral("Closing All Positions After");
    const QString sent = QStringLiteral("03:30:00 PM on DU1234567: 2 closing orders sent");
    const QString waiting = QStringLiteral("Waiting for 2 closing orders");
    struct Step {
        std::time_t now;
        int firingsSoFar;
        int waitsSoFar;
    };
    const std::time_t nextDay = TestClock::Local(0, 0, 0) + 24 * 3600;
    const Step today[] = {
        {TestClock::Local(15, 29, 59), 0, 0},
        {TestClock::Local(15, 30, 0), 1, 0},
        {TestClock::Local(23, 0, 0), 1, 1},
        {TestClock::Local(23, 59, 59), 1, 1},
    };
    const Step tomorrow[] = {
        {nextDay, 1, 1},
        {nextDay + 15 * 3600 + 1799, 1, 1},
        {nextDay + 15 * 3600 + 1800, 2, 1},
    };
    const auto run = [&](const auto& steps) {
        for (const Step& s : steps) {
            f->clock.Set(s.now);
            Tick();
            // A firing sends once TWS's list of every client's orders has come.
            QTRY_COMPARE_WITH_TIMEOUT(f->CountRows(fired, sent), s.firingsSoFar, kBoundMs);
            QCOMPARE(f->CountRows(fired, waiting), s.waitsSoFar);
        }
    };
    run(today);
    QTest::qWait(100);
    QCOMPARE(Sent().size(), std::size_t(2));
    for (const Placed& p : Sent())
        f->window->Link().client->cancelOrder(p.orderId);
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().closingOrders.WorkingCount(), std::size_t(0),
                              kBoundMs);
    run(tomorrow);
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(4), kBoundMs);
}

void GuardsTest::aRepeatFiringNeverDoublesAWorkingOrder() {
    f->sim.holdFills();
    QVERIFY(Ready());
    f->window->Core().closeAfterGuard.pause = std::chrono::milliseconds(0);
    CTabCloseAfter* page = f->window->closeAfterPage;
    page->timePicker->setTime(QTime(9, 0, 0));
    ClickEngage(page->engageButton, true);
    Tick();
    Tick();
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    // The firing waited for TWS's list of every client's orders: these ticks come after it.
    Tick();
    Tick();
    // A manual close meanwhile adds nothing either.
    const auto watch = WhenConfirmationOpens(TypeCodeAndConfirm);
    f->window->OnBnClickedClosePositions();
    QCOMPARE(f->CountRows(QStringLiteral("Close All Positions ()"),
                          QStringLiteral("0 closing orders sent, 2 positions already closing")),
             1);
    QTest::qWait(100);
    QCOMPARE(Sent().size(), std::size_t(2));
    // One firing, then one word that it waits, however many ticks see the time.
    QCOMPARE(f->CountRows(QStringLiteral("Closing All Positions After"),
                          QStringLiteral("09:00:00 AM on DU1234567: 2 closing orders sent")),
             1);
    QCOMPARE(f->CountRows(QStringLiteral("Closing All Positions After"),
                          QStringLiteral("Waiting for 2 closing orders")),
             1);

    // The AAPL order is cancelled, and 60 of the 100 shares have gone another way.
    const int aaplId = ForSymbol(Sent(), "AAPL")->orderId;
    f->window->Link().client->cancelOrder(aaplId);
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().closingOrders.WorkingCount(), std::size_t(1),
                              kBoundMs);
    f->sim.setPosition(kAccount, kAapl, 40, 200);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(f->window->Link().positions.begin(),
                                         f->window->Link().positions.end(),
                                         [](const OpenPosition& p) {
                                             return p.contract.symbol == "AAPL" && p.position == 40;
                                         }),
                             kBoundMs);
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(3), kBoundMs);
    const Placed again = Sent().back();
    QCOMPARE(again.contract.symbol, std::string("AAPL"));
    QCOMPARE(again.order.action, std::string("SELL"));
    QCOMPARE(again.order.totalQuantity, 40.0);
    QCOMPARE(again.orderId, Sent()[1].orderId + 1);

    // Filled at last: the account is flat and further ticks send nothing.
    f->sim.releaseFills();
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().positions.empty(), kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().closingOrders.WorkingCount(), std::size_t(0),
                              kBoundMs);
    Tick();
    QTest::qWait(100);
    QCOMPARE(Sent().size(), std::size_t(3));
}

void GuardsTest::faFieldsOnlyForTheMasterAccount() {
    f->sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
    f->sim.setPosition("DU1234568", kAapl, 100, 200);
    // The master chosen before: nobody needs to be asked.
    {
        SavedSettings::Values v;
        v.faMasterAccount = "DF1234567";
        QVERIFY(SavedSettings(f->SettingsFileName()).SaveAccount(v));
    }
    QVERIFY(f->Open());
    f->window->Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().selectedAccount == "DF1234567", kBoundMs);
    // Routed: its contract details have come.
    QTRY_VERIFY_WITH_TIMEOUT(!f->window->Link().positions.empty() &&
                                 f->window->Link().positions.front().tickerId >= 0 &&
                                 f->window->Link().nextOrderId > 0,
                             kBoundMs);
    f->sim.holdFills();
    f->window->Link().PlaceClosingOrders();
    QTRY_VERIFY_WITH_TIMEOUT(!Sent().empty(), kBoundMs);
    const Placed master = Sent().front();
    QCOMPARE(master.order.account, std::string("DF1234567"));
    QCOMPARE(master.order.faGroup, std::string("All"));
    QCOMPARE(master.order.faMethod, std::string("PctChange"));
    QCOMPARE(master.order.faPercentage, std::string("-100"));
    QVERIFY(master.order.faProfile.empty());
    // No quantity: TWS works out each sub-account's share.
    QCOMPARE(master.order.totalQuantity, tws::UNSET_DECIMAL);

    // A sub-account selected: no allocation. (The first orders are cancelled in TWS: while
    // one works there, its position counts as closing.)
    for (const Placed& p : Sent())
        f->window->Link().client->cancelOrder(p.orderId);
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().OtherClosingOrders() == 0 &&
                                 f->window->Link().closingOrders.WorkingCount() == 0,
                             kBoundMs);
    const std::size_t before = Sent().size();
    f->window->Link().selectedAccount = "DU1234568";
    f->window->Link().PlaceClosingOrders();
    QTRY_VERIFY_WITH_TIMEOUT(Sent().size() > before, kBoundMs);
    const Placed sub = Sent()[before];
    QCOMPARE(sub.order.account, std::string("DU1234568"));
    QVERIFY(sub.order.faGroup.empty() && sub.order.faMethod.empty() &&
            sub.order.faPercentage.empty());
}

void GuardsTest::aGuardFiresWhileTheConfirmationIsOpen() {
    f->sim.holdFills();
    QVERIFY(Ready());
    CTabCloseAfter* page = f->window->closeAfterPage;
    page->timePicker->setTime(QTime(9, 0, 0));
    ClickEngage(page->engageButton, true);
    std::size_t sentWhileOpen = 0;
    const auto watch = WhenConfirmationOpens([&](CConfirmActionDlg& d) {
        // The user is still typing when the timer's check fires.
        Tick();
        const bool sent = QTest::qWaitFor([&] { return Sent().size() == 2; }, kBoundMs);
        sentWhileOpen = sent ? Sent().size() : 0;
        TypeCodeAndConfirm(d);
    });
    QTest::mouseClick(f->window->findChild<QPushButton*>(QStringLiteral("closePositionsButton")),
                      Qt::LeftButton);
    QCOMPARE(sentWhileOpen, std::size_t(2));
    QCOMPARE(f->CountRows(QStringLiteral("Closing All Positions After"),
                          QStringLiteral("09:00:00 AM on DU1234567: 2 closing orders sent")),
             1);
    QCOMPARE(f->CountRows(QStringLiteral("Close All Positions ()"),
                          QStringLiteral("0 closing orders sent, 2 positions already closing")),
             1);
    // The confirmed close found both positions already closing.
    QTest::qWait(100);
    QCOMPARE(Sent().size(), std::size_t(2));
}

// A guard that fired keeps quiet for a while, so that its closing orders can fill before it
// looks again; the window goes on answering meanwhile.
void GuardsTest::theWindowAnswersWhileAFiredGuardKeepsQuiet() {
    f->guardPauseMs = 10 * 60 * 1000; // longer than this test runs
    f->sim.holdFills();
    QVERIFY(Ready());
    CTabTrailingDlg* page = f->window->trailingPage;
    Retype(page->distanceBox, QStringLiteral("1000"));
    ClickEngage(page->engageButton, true);
    Tick();
    f->sim.setPrice(kAapl, 200);
    f->sim.publishAccountUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().equity, 119000.0, kBoundMs);
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    // The two resting orders and the two closes, held unfilled.
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().orders.size(), std::size_t(4), kBoundMs);

    // The clock goes on.
    f->clock.Advance(5);
    Tick();
    QCOMPARE(f->window->findChild<QLineEdit*>(QStringLiteral("clockBox"))->text(),
             QStringLiteral("12/16/26 10:15:35"));
    // And a click is handled.
    const auto watch = WhenConfirmationOpens([](CConfirmActionDlg& d) { TypeCodeAndConfirm(d); });
    QTest::mouseClick(f->window->findChild<QPushButton*>(QStringLiteral("cancelOrdersButton")),
                      Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f->sim.receivedOf<tws::out::CancelOrder>().size(), std::size_t(4),
                              kBoundMs);
    QCOMPARE(
        f->CountRows(QStringLiteral("Cancel All Pending Orders"), QStringLiteral("4 cancels sent")),
        1);
    QCOMPARE(Sent().size(), std::size_t(2)); // quiet: no second firing
}

// The window's clock stepped from 10:15 to past midnight, the steady clock a moment on: the
// daily loss limit's lock holds, and the journal says why with a notice.
void GuardsTest::aWallClockSteppedPastTheResetKeepsTheLock() {
    QVERIFY(Ready());
    struct Notices : journal::JournalSink {
        explicit Notices(journal::Journal& j) : journal(j) { journal.AddSink(this); }
        ~Notices() override { journal.RemoveSink(this); }
        void Write(const journal::JournalEntry& e) override { entries.push_back(e); }
        journal::Journal& journal;
        std::vector<journal::JournalEntry> entries;
    } notices(f->window->Core().Journal());
    LossLimitPage* page = f->window->dailyLossPage;
    Retype(page->limitBox, QStringLiteral("1000"));
    QTest::mouseClick(page->flatBox, Qt::LeftButton, {}, QPoint(5, 5));
    ClickEngage(page->engageButton, true);
    Tick();
    f->sim.setPrice(kAapl, 200);
    f->sim.publishAccountUpdates();
    QTRY_VERIFY_WITH_TIMEOUT((Tick(), f->window->Core().dailyLossGuard.state.locked), kBoundMs);

    f->clock.Set(TestClock::Local(0, 0, 30) + 24 * 3600);
    Tick();
    Tick();
    QVERIFY(f->window->Core().dailyLossGuard.state.locked);
    int jumps = 0;
    for (const journal::JournalEntry& e : notices.entries) {
        if (e.operation != "Daily Loss Limit" || e.status.rfind("Clock jumped: ", 0) != 0) continue;
        ++jumps;
        QVERIFY(e.notice);
        QVERIFY2(e.status.ends_with("; locked until the steady clock is at 00:00 too"),
                 e.status.c_str());
    }
    QCOMPARE(jumps, 1);
    QCOMPARE(f->CountRows(QStringLiteral("Daily Loss Limit"), QStringLiteral("Unlocked")), 0);
}

// Equity 120000, the limit 1000 and "Flat until the reset": the fall to 119000 closes both
// positions and locks the account; a position bought afterwards is closed at the next check
// although the equity is well above the level; disengaging then takes the confirmation code.
void GuardsTest::dailyLossLimitFiresThenKeepsTheAccountFlat() {
    QVERIFY(Ready());
    LossLimitPage* page = f->window->dailyLossPage;
    Retype(page->limitBox, QStringLiteral("1000"));
    QTest::mouseClick(page->flatBox, Qt::LeftButton, {}, QPoint(5, 5));
    ClickEngage(page->engageButton, true);
    QCOMPARE(f->prompt.asked.back(),
             std::string("Engage the daily loss limit at 119,000.00, 1,000.00 below the equity of "
                         "120,000.00? When the equity falls to it, every position of DU1234567 "
                         "is closed at market. Then the account is kept flat until 00:00. "
                         "Working orders are not cancelled."));
    const int firstId = f->window->Link().nextOrderId;
    Tick();
    QCOMPARE(Statuses(QStringLiteral("Daily Loss Limit")),
             (QStringList{"Starting Equity: 120000.00 USD, Level: 119000.00 USD",
                          "Engaged: limit 1000.00 USD on DU1234567"}));
    QCOMPARE(page->startBox->text(), QStringLiteral("120,000.00"));
    QCOMPARE(page->levelBox->text(), QStringLiteral("119,000.00"));
    QCOMPARE(page->distanceBox->text(), QStringLiteral("1,000.00"));

    f->sim.setPrice(kAapl, 200);
    f->sim.publishAccountUpdates();
    // The crossing may be acted on as it arrives, before this check.
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().equity <= 119000.0 || Sent().size() == 2, kBoundMs);
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    CheckClosingOrders(Sent(), firstId);
    const QStringList hit = Statuses(QStringLiteral("Daily Loss Limit Hit"));
    QCOMPARE(hit.size(), 2);
    QCOMPARE(hit[0], QStringLiteral("Closing All Positions on DU1234567: 2 closing orders sent"));
    QVERIFY2(hit[1].startsWith(QLatin1String("Equity Value: 1189")) ||
                 hit[1].startsWith(QLatin1String("Equity Value: 119000.00")),
             qPrintable(hit[1]));
    QVERIFY2(hit[1].endsWith(
                 QLatin1String(" USD, Limit: 1000.00 USD (Level: 119000.00 USD) on DU1234567")),
             qPrintable(hit[1]));
    QCOMPARE(f->CountRows(QStringLiteral("Daily Loss Limit"),
                          QStringLiteral("Locked until 00:00 on DU1234567")),
             1);
    QCOMPARE(page->lockLabel->text(), QStringLiteral("Locked until 00:00"));
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().positions.empty(), kBoundMs);

    // Money comes in (it counts once no fill has explained it for a moment: the seconds must
    // pass), then the trader buys 5 MSFT.
    f->sim.setCash(kAccount, 200000);
    QTRY_VERIFY_WITH_TIMEOUT((Tick(), f->window->Link().equity > 150000), kBoundMs);
    // Its close is held unfilled, so the position stays to be seen whenever the lock acts.
    f->sim.holdFills();
    f->sim.setPosition(kAccount, kMsft, 5, 400);
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().positions.size() == 1 &&
                                 f->window->Link().positions.front().tickerId >= 0,
                             kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        !f->window->Core().dailyLossGuard.Pausing(std::chrono::steady_clock::now()), kBoundMs);
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(3), kBoundMs);
    const Placed msft = Sent().back();
    QCOMPARE(msft.contract.symbol, std::string("MSFT"));
    QCOMPARE(msft.order.action, std::string("SELL"));
    QCOMPARE(msft.order.totalQuantity, 5.0);
    // The lock acts on the batch that brings the position or at the next check, whichever
    // comes first; either way it names the position and closes it once.
    const QStringList locked = Statuses(QStringLiteral("Daily Loss Limit Locked"));
    QVERIFY(locked.contains(QStringLiteral("Opened while locked until 00:00: 5 MSFT")));
    QVERIFY(locked.contains(
        QStringLiteral("Closing All Positions on DU1234567: 1 closing order sent")));
    f->sim.releaseFills();
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().positions.empty(), kBoundMs);
    // A round trip: any second order for MSFT would have arrived by its answer.
    const std::size_t asked = f->sim.receivedOf<tws::out::ReqOpenOrders>().size();
    f->window->Link().client->reqOpenOrders();
    QTRY_VERIFY_WITH_TIMEOUT(f->sim.receivedOf<tws::out::ReqOpenOrders>().size() > asked, kBoundMs);
    QCOMPARE(Sent().size(), std::size_t(3));
    QVERIFY(!f->sim.position(kAccount, kMsft).has_value()); // closed, not turned short

    // Disengaging while locked takes the code.
    const auto watch = WhenConfirmationOpens(TypeCodeAndConfirm);
    QTest::mouseClick(page->engageButton, Qt::LeftButton);
    QVERIFY(!f->window->Core().dailyLossGuard.state.engaged);
    QCOMPARE(page->lockLabel->text(), QString());
    Tick();
    QCOMPARE(f->CountRows(QStringLiteral("Daily Loss Limit"), QStringLiteral("Disengaged")), 1);
}

void GuardsTest::aFiringGuardCancelsWorkingOrdersFirst_data() {
    QTest::addColumn<QString>("guard");
    QTest::addColumn<bool>("cancelOrders");
    for (const QString& g : GuardNames())
        QTest::newRow(qPrintable(g)) << g << true;
    QTest::newRow("trailing stop, option off") << "trailing stop" << false;
}

// With "Cancel working orders when a guard fires" the two resting orders are cancelled, and
// their cancels are on the wire before the first closing order; without it nothing is
// cancelled. The journal counts both.
void GuardsTest::aFiringGuardCancelsWorkingOrdersFirst() {
    QFETCH(QString, guard);
    QFETCH(bool, cancelOrders);
    const GuardCase g = GuardNamed(guard);
    QVERIFY(Ready());
    f->window->Core().cancelOrdersWhenGuardFires = cancelOrders;
    std::set<int> resting;
    for (const sim::WorkingOrder& w : f->sim.workingOrders())
        resting.insert(w.order.orderId);
    QCOMPARE(resting.size(), std::size_t(2));
    g.engage(*f);
    QVERIFY(g.engaged(*f->window));
    Tick();
    g.cross(*f);
    f->sim.publishAccountUpdates();
    QTRY_VERIFY_WITH_TIMEOUT((Tick(), !Sent().empty()), kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);

    std::set<int> cancelled;
    std::size_t lastCancel = 0, firstClose = 0;
    const std::vector<sim::Received> wire = f->sim.received();
    for (std::size_t k = 0; k < wire.size(); ++k) {
        if (const auto* c = std::get_if<tws::out::CancelOrder>(&wire[k].message)) {
            cancelled.insert(c->orderId);
            lastCancel = k;
        } else if (std::holds_alternative<Placed>(wire[k].message) && firstClose == 0) {
            firstClose = k;
        }
    }
    QString closing;
    for (const QString& status : Statuses(g.hit))
        if (status.contains(QLatin1String("closing orders sent"))) closing = status;
    if (cancelOrders) {
        QCOMPARE(cancelled, resting);
        QVERIFY(lastCancel < firstClose);
        QVERIFY2(closing.endsWith(QLatin1String(": 2 cancels sent, 2 closing orders sent")),
                 qPrintable(closing));
        // Filled and cancelled: nothing is left working.
        QTRY_VERIFY_WITH_TIMEOUT(
            f->window->Link().orders.empty() && f->window->Link().positions.empty(), kBoundMs);
    } else {
        QVERIFY(cancelled.empty());
        QVERIFY2(closing.endsWith(QLatin1String(": 2 closing orders sent")) &&
                     !closing.contains(QLatin1String("cancel")),
                 qPrintable(closing));
        QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().positions.empty(), kBoundMs);
        QCOMPARE(f->window->Link().orders.size(), std::size_t(2));
    }
}

// Closing orders of ours are working (held unfilled) when a fifth position appears and the
// trailing stop fires: the resting orders are cancelled, ours keep working, and only the new
// position gets a closing order.
void GuardsTest::aFiringNeverCancelsAWorkingClosingOrder() {
    f->sim.holdFills();
    QVERIFY(Ready());
    f->window->Core().cancelOrdersWhenGuardFires = true;
    std::set<int> resting;
    for (const sim::WorkingOrder& w : f->sim.workingOrders())
        resting.insert(w.order.orderId);
    const auto watch = WhenConfirmationOpens(TypeCodeAndConfirm);
    f->window->OnBnClickedClosePositions();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    // The window lists our two closing orders among the pending orders.
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().orders.size(), std::size_t(4), kBoundMs);
    QVERIFY(f->sim.receivedOf<tws::out::CancelOrder>().empty()); // the manual close cancels none

    f->sim.setPosition(kAccount, kMsft, 5, 400);
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().positions.size(), std::size_t(3), kBoundMs);
    CTabTrailingDlg* page = f->window->trailingPage;
    Retype(page->distanceBox, QStringLiteral("1000"));
    ClickEngage(page->engageButton, true);
    Tick();
    f->sim.setPrice(kAapl, 150);
    f->sim.publishAccountUpdates();
    QTRY_VERIFY_WITH_TIMEOUT((Tick(), Sent().size() == 3), kBoundMs);
    QCOMPARE(Sent().back().contract.symbol, std::string("MSFT"));
    std::set<int> cancelled;
    for (const auto& c : f->sim.receivedOf<tws::out::CancelOrder>())
        cancelled.insert(c.orderId);
    QCOMPARE(cancelled, resting);
    QCOMPARE(f->CountRows(QStringLiteral("Trailing Stop Hit"),
                          QStringLiteral(
                              "Closing All Positions on DU1234567: 2 cancels sent, 1 closing order "
                              "sent, 2 positions already closing")),
             1);
    QCOMPARE(f->window->Link().closingOrders.WorkingCount(), std::size_t(3));
}

// As client id 7 the window sees the two resting orders of client 0 but may not cancel them:
// a firing guard cancels none and says so, and Cancel All sends TWS's global cancel, which
// reaches them.
void GuardsTest::asAnotherClientTheWindowCancelsWhatTwsLetsIt() {
    const GuardCase g = GuardNamed(QStringLiteral("trailing stop"));
    QVERIFY(Ready(7));
    f->window->Core().cancelOrdersWhenGuardFires = true;
    g.engage(*f);
    Tick();
    g.cross(*f);
    f->sim.publishAccountUpdates();
    QTRY_VERIFY_WITH_TIMEOUT((Tick(), Sent().size() == 2), kBoundMs);
    QCOMPARE(
        f->CountRows(g.hit,
                     QStringLiteral("Closing All Positions on DU1234567: 0 cancels sent, 2 working "
                                    "orders of other clients left: only client id 0 "
                                    "can cancel them, 2 closing orders sent")),
        1);
    QVERIFY(f->sim.receivedOf<tws::out::CancelOrder>().empty());
    QCOMPARE(f->sim.workingOrders().size(), std::size_t(2));
    // The closing orders have filled: the two resting orders are what is pending.
    QTRY_VERIFY_WITH_TIMEOUT(
        f->window->Link().positions.empty() && f->window->Link().orders.size() == 2, kBoundMs);

    const auto watch = WhenConfirmationOpens(TypeCodeAndConfirm);
    QTest::mouseClick(f->window->findChild<QPushButton*>(QStringLiteral("cancelOrdersButton")),
                      Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f->sim.workingOrders().empty(), kBoundMs);
    QCOMPARE(f->sim.receivedOf<tws::out::ReqGlobalCancel>().size(), std::size_t(1));
    QVERIFY(f->sim.receivedOf<tws::out::CancelOrder>().empty());
    QCOMPARE(f->CountRows(QStringLiteral("Cancel All Pending Orders"),
                          QStringLiteral("Global cancel sent: TWS cancels every working order of "
                                         "the account (2 pending)")),
             1);
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().orders.empty(), kBoundMs);
}

QTEST_MAIN(GuardsTest)
#include "GuardsTest.moc"
