// The main window against the simulator: start-up, connecting, a lost link, the timers,
// quitting from every source, the icon's menu, the lamps and a dialog inside a callback.

#include "WindowFixture.h"
#include "app/BlackoutPage.h"
#include "app/CFAAcctNbrDlg.h"
#include "app/CPageTabCtrl.h"
#include "app/CTabCloseAfter.h"
#include "app/CTabLogsDlg.h"
#include "app/CTabProfitTargetDlg.h"
#include "app/CTabTrailingDlg.h"
#include "app/CooldownPage.h"
#include "app/DrawdownFloorPage.h"
#include "app/LossLimitPage.h"
#include "app/OrderSizePage.h"
#include "app/PositionCapPage.h"
#include "app/TervaloIds.h"
#include "app/TradesPerDayPage.h"
#include "app/TradingHoursPage.h"
#include "tws/Messages.h"
#include "ui/MessageBoxPrompt.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <initializer_list>

using namespace app;
using namespace tray;

using namespace app_test;

namespace {

// The question when no guard is engaged; with one engaged the window asks a longer one.
const char* const kQuit = "Do you want to quit Tervalo?";

// The label carries the id of the picture it shows in its "bitmap" property, so tests compare ids
// such as ids::kLampGreen and not pixels.
int Lamp(const CTervaloDlg& window, const char* name) {
    return window.findChild<QLabel*>(QString::fromLatin1(name))->property("bitmap").toInt();
}

// Finds a menu entry by its object name, which stays the same if the caption changes.
QAction* TrayAction(CTervaloDlg& window, const char* name) {
    return window.Tray().Menu()->findChild<QAction*>(QString::fromLatin1(name));
}

// An empty name means that the menu has no default item.
QString DefaultItem(CTervaloDlg& window) {
    QAction* a = window.Tray().Menu()->defaultAction();
    return a ? a->objectName() : QString();
}

// The cells of the row whose `column` reads `text`, as the table shows them; none when no
// row does.
QStringList RowWith(const QTableView* table, int column, const QString& text) {
    // Compares the displayed text, formatting included, so a caller must pass a number as the
    // table writes it. The first matching row wins.
    const QAbstractItemModel* rows = table->model();
    for (int r = 0; r < rows->rowCount(); ++r) {
        if (rows->index(r, column).data().toString() != text) continue;
        QStringList cells;
        for (int c = 0; c < rows->columnCount(); ++c)
            cells << rows->index(r, c).data().toString();
        return cells;
    }
    return {};
}

// What a double click on the icon sends.
void DoubleClickIcon(CTervaloDlg& window) {
    // Emits the icon's own signal, so the test needs no real notification area to deliver a click.
    auto* icon = window.Tray().findChild<QSystemTrayIcon*>();
    QVERIFY(icon != nullptr);
    emit icon->activated(QSystemTrayIcon::DoubleClick);
}

// A face that answers the FA master account question with a real modal dialog, opened from
// inside the pump (the question comes from inside managedAccounts), that stays open until timer
// 2 has fired twice meanwhile. While it is open the pump is tried every 50 ms, as timer 1
// would; TWS's reports dispatched meanwhile (an "API Msg" each) are counted.
class DialogInThePump : public supervisor::Observer, public journal::JournalSink {
public:
    // Registers with the core as observer and as journal sink. The destructor undoes both through
    // the window, so this object must be destroyed before the window is.
    explicit DialogInThePump(CTervaloDlg& window) : w(window) {
        w.Core().AddObserver(this);
        w.Core().Journal().AddSink(this);
    }
    ~DialogInThePump() override {
        w.Core().RemoveObserver(this);
        w.Core().Journal().RemoveSink(this);
    }

    CTervaloDlg& w;
    // True only while the dialog's event loop runs; Write counts nothing outside that span.
    bool inDialog = false;
    int callbacksInDialog = 0;
    int pumpsInDialog = 0;
    int ticksInDialog = 0;
    bool pumpTimerRanInDialog = false;
    // Runs just before the dialog's event loop starts, so whatever it sends can only arrive while
    // the dialog is open.
    std::function<void()> onOpen;

    void Write(const journal::JournalEntry& entry) override {
        if (inDialog && entry.operation == "API Msg") ++callbacksInDialog;
    }
    // Called from inside the pump, so the pump has not returned while exec runs its nested event
    // loop. That loop keeps the window's timers firing, and the local timer calls the pump again
    // from there. The account is chosen only after the dialog has closed.
    void MasterAccountWanted() override {
        QDialog dialog(&w);
        dialog.setWindowTitle(QStringLiteral("FA"));
        QSignalSpy ticks(&w.Timer(2), &QTimer::timeout);
        QTimer pump;
        int waited = 0;
        QObject::connect(&pump, &QTimer::timeout, &dialog, [&] {
            waited += 50;
            // Read before the pump is tried, and kept once true: it shows that timer 1 stayed
            // active, so only the pump itself can be what holds messages back.
            pumpTimerRanInDialog = pumpTimerRanInDialog || w.Timer(1).isActive();
            w.OnTimer(1);
            ++pumpsInDialog;
            // Timer 2 fires once a second, so the dialog normally stays open for about two
            // seconds. The bound counts 50 ms for each firing and ends the wait at the 401st, at
            // 20050 ms, so a stopped timer 2 fails the test instead of hanging it.
            if ((pumpsInDialog >= 2 && ticks.count() >= 2) || waited > kBoundMs) dialog.accept();
        });
        pump.start(50);
        inDialog = true;
        if (onOpen) onOpen();
        dialog.exec();
        inDialog = false;
        ticksInDialog = static_cast<int>(ticks.count());
        w.Core().ChooseMasterAccount("DF1234567");
    }
};

} // namespace

// Qt Test runs the private slots in their order here, and a slot ending in _data supplies the rows
// for the slot of the same name. Each row gets its own fixture, simulator and temporary folder
// through init and cleanup, so no test sees another's journal or settings.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first fixture is built, so the locale each fixture saves and later
    // gives back is already this one.
    void initTestCase() {
        // Amounts on the pages read "77,500.00" whatever the machine's own locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void init() { f = std::make_unique<WindowFixture>(); }
    // Qt Test calls this after a failed test too, so the window and the simulator never reach the
    // next one.
    void cleanup() { f.reset(); }

    void startsOnTheLogsPageWithOneEntry();
    void aDemoRunSaysSoInTheTitle();
    void hasTheControlsOfItsTemplate_data();
    void hasTheControlsOfItsTemplate();
    void connectFillsTheValueAndBothSortedLists();
    void theTablesShowTheAccountAndFollowAnOrdersStatus();
    void aDroppedLinkStopsThePumpAndKeepsTheLists();
    void whileTwsReportsTheLinkLostTheSummaryStays();
    void connectAgainRestartsTheTimers_data();
    void connectAgainRestartsTheTimers();
    void brokerMessagesBecomeApiMsgEntries();
    void aJournalEntryGoesToAllThreePlaces();
    void quitAsksFromEverySource_data();
    void quitAsksFromEverySource();
    void quitWithAGuardEngagedSaysTheAccountIsUnguarded();
    void aWarningKeepsTervaloRunningByDefault();
    void theIconsDefaultItemFollowsHidingAndRestoring();
    void withoutANotificationAreaMinimisingKeepsTheWindowReachable();
    void lampsFollowTheirSources_data();
    void lampsFollowTheirSources();
    void aboutBoxKeepsTheTimersRunning();
    void graphTimerSamplesTheEquity_data();
    void graphTimerSamplesTheEquity();
    void aDialogInsideACallbackKeepsTimersButNotThePump();

private:
    std::unique_ptr<WindowFixture> f;
};

void WindowTest::startsOnTheLogsPageWithOneEntry() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;

    CPageTabCtrl* tabs = w.TabCtrl();
    const QStringList captions{"Close All After",
                               "Equity Trailing Stop",
                               "Equity Profit Target",
                               "Daily Loss Limit",
                               "Weekly Loss Limit",
                               "Drawdown Floor",
                               "Position Cap",
                               "Order Size Cap",
                               "Trades Per Day",
                               "Cooldown",
                               "Trading Hours",
                               "Blackouts",
                               "Logs"};
    QCOMPARE(tabs->PageCount(), captions.size());
    for (int k = 0; k < tabs->PageCount(); ++k)
        QCOMPARE(tabs->TabBar()->tabText(k), captions[k]);
    // Counted from zero, so this is the last of the thirteen captions: Logs.
    QCOMPARE(tabs->CurrentIndex(), 12);
    QVERIFY(w.logsPage->isVisible());
    for (QWidget* page : std::initializer_list<QWidget*>{
             w.closeAfterPage, w.trailingPage, w.profitPage, w.dailyLossPage, w.weeklyLossPage,
             w.floorPage, w.positionCapPage, w.orderSizePage, w.tradesPerDayPage, w.cooldownPage,
             w.tradingHoursPage, w.blackoutPage})
        QVERIFY(!page->isVisible());

    const std::vector<Row> rows = f->Rows();
    // Opening the window writes a single entry; later tests count their rows on top of it.
    QCOMPARE(rows.size(), 1u);
    // The time comes from the fixture's clock, not the machine's, so the text can be compared
    // exactly.
    QCOMPARE(rows[0].time, QStringLiteral("12/16/26 10:15:30"));
    QCOMPARE(rows[0].operation, QStringLiteral("Application Started"));
    QCOMPARE(rows[0].status, QStringLiteral("OK"));
    // The log file puts tabs between time, operation and status, and ends each entry with a
    // newline.
    QCOMPARE(f->LogFileText(), std::string("12/16/26 10:15:30\tApplication Started\tOK\n"));

    // Before connecting only timer 2 runs, every second.
    QVERIFY(w.Timer(2).isActive());
    QCOMPARE(w.Timer(2).interval(), 1000);
    QVERIFY(!w.Timer(1).isActive());
    QVERIFY(!w.Timer(4).isActive());
    QVERIFY(!w.Timer(5).isActive());
    // The monitor starts when the window opens, without waiting for a connection.
    QCOMPARE(f->monitorStarts, 1);

    QVERIFY(w.Tray().IsShown());
    QCOMPARE(w.Tray().ToolTip(), QStringLiteral("Tervalo"));
    QCOMPARE(DefaultItem(w), QStringLiteral("trayMinimize"));
    QVERIFY(f->ValueBox()->text().isEmpty());
    QCOMPARE(f->PositionsList()->model()->rowCount(), 0);

    // The clock box shows the clock at the next tick.
    QTRY_COMPARE_WITH_TIMEOUT(w.findChild<QLineEdit*>(QStringLiteral("clockBox"))->text(),
                              QStringLiteral("12/16/26 10:15:30"), kBoundMs);
}

void WindowTest::aDemoRunSaysSoInTheTitle() {
    QVERIFY(f->Open());
    QCOMPARE(f->window->windowTitle(), QStringLiteral("Tervalo"));
    // The first window must be gone before the second is built, as both use the same log and
    // settings files.
    f->window.reset();
    app::TervaloSettings settings = f->Settings();
    settings.demo = true;
    f->window = std::make_unique<CTervaloDlg>(settings);
    // Open builds its own settings, so a window with changed ones is made by hand and passed
    // through Show, which still applies the connect timeout and the option on working orders.
    QVERIFY(f->Show());
    QCOMPARE(f->window->windowTitle(), QStringLiteral("Tervalo \u2014 Demo (simulator)"));
    // Connected, it names the account and the endpoint, and still the simulator.
    f->Connect();
    QVERIFY(f->WaitForAccount());
    QTRY_COMPARE_WITH_TIMEOUT(f->window->windowTitle(),
                              QStringLiteral("Tervalo \u2014 Demo (simulator) \u2014 DU1234567 on "
                                             "127.0.0.1:%1")
                                  .arg(f->sim.port()),
                              kBoundMs);
}

// The text column is compared only for push buttons; the other rows leave it empty.
void WindowTest::hasTheControlsOfItsTemplate_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("clock") << "clockBox" << ids::kClockBox << "";
    QTest::newRow("value") << "accountValueBox" << ids::kAccountValueBox << "";
    QTest::newRow("combo") << "accountCombo" << ids::kAccountCombo << "";
    QTest::newRow("internet lamp") << "internetLamp" << ids::kInternetLamp << "";
    QTest::newRow("status lamp") << "supervisorLamp" << ids::kSupervisorLamp << "";
    QTest::newRow("tws lamp") << "twsLamp" << ids::kTwsLamp << "";
    QTest::newRow("graph") << "equityGraph" << ids::kGraph << "";
    QTest::newRow("tabs") << "tabControl" << ids::kTabControl << "";
    QTest::newRow("connect") << "connectButton" << ids::kConnectButton << "Connect to TWS";
    QTest::newRow("cancel") << "cancelOrdersButton" << ids::kCancelOrdersButton
                            << "Cancel All Orders";
    QTest::newRow("close all") << "closePositionsButton" << ids::kClosePositionsButton
                               << "Close All Positions";
    QTest::newRow("positions") << "positionsList" << ids::kPositionsList << "";
    QTest::newRow("orders") << "ordersList" << ids::kOrdersList << "";
    QTest::newRow("options") << "optionsButton" << ids::kOptionsButton << "Options";
    QTest::newRow("close") << "closeButton" << ids::kCloseButton << "Close";
}

void WindowTest::hasTheControlsOfItsTemplate() {
    QFETCH(QString, name);
    QFETCH(int, id);
    QFETCH(QString, text);
    QVERIFY(f->Open());
    auto* control = f->window->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    // The id is stored as a property on the widget, apart from the object name that finds it.
    QCOMPARE(control->property("controlId").toInt(), id);
    QVERIFY(!control->accessibleName().isEmpty());
    if (auto* button = qobject_cast<QPushButton*>(control)) QCOMPARE(button->text(), text);
    // Nothing is connected here, so there is no account to choose yet.
    if (name == QLatin1String("accountCombo")) QVERIFY(!control->isEnabled());
    if (name == QLatin1String("closeButton"))
        QVERIFY(qobject_cast<QPushButton*>(control)->isDefault());
    if (name == QLatin1String("positionsList") || name == QLatin1String("ordersList"))
        QVERIFY(qobject_cast<QTableView*>(control)->isSortingEnabled());
    // The control lies inside the window (the positions table inside the panel it shares
    // with the total).
    const QRect place(control->mapTo(f->window.get(), QPoint()), control->size());
    // A widget's own rectangle is relative to its parent, so its corner is first mapped to the
    // window. This catches a control that a layout has pushed beyond the edge.
    QVERIFY(f->window->rect().contains(place));
}

void WindowTest::connectFillsTheValueAndBothSortedLists() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    // Set up before connecting, so the balloon for the link's first entry is caught.
    QSignalSpy notices(&w.Tray(), &CTrayIcon::noticeShown);
    f->Connect();
    // The link is already up when Connect returns; only the account's data needs waiting for.
    QVERIFY(w.Link().twsConnected);
    QCOMPARE(w.Timer(1).interval(), 1000);
    QCOMPARE(w.Timer(4).interval(), 10000);
    QCOMPARE(w.Timer(5).interval(), 1000);
    QVERIFY(w.Timer(1).isActive() && w.Timer(4).isActive() && w.Timer(5).isActive());

    // On failure the message prints what the window showed, which tells the part that never
    // arrived.
    QVERIFY2(f->WaitForAccount(),
             qPrintable(f->ValueBox()->text() + " | " + f->Lines(f->PositionsList()).join(" | ") +
                        " | " + f->Lines(f->OrdersList()).join(" | ")));
    QCOMPARE(w.Link().equity, 120000.0);

    // The next tick's paint turns the TWS lamp green with one journal entry.
    QTRY_COMPARE_WITH_TIMEOUT(Lamp(w, "twsLamp"), ids::kLampGreen, kBoundMs);
    // The guard pages work out their levels from the account's equity.
    Retype(w.trailingPage->distanceBox, QStringLiteral("1000"));
    // The stop lies below the equity: 120000 - 1000 = 119000.
    QCOMPARE(w.trailingPage->levelBox->text(), QStringLiteral("119,000.00"));
    Retype(w.profitPage->distanceBox, QStringLiteral("1000"));
    // The target lies above it: 120000 + 1000 = 121000.
    QCOMPARE(w.profitPage->levelBox->text(), QStringLiteral("121,000.00"));
    QCOMPARE(f->CountLink("OK"), 1);
    // The list shows the newest entry first, so the last row is the oldest one.
    QCOMPARE(f->Rows().back().operation, QStringLiteral("Application Started"));
    // The link's entry names the endpoint and the client id (and the account, once TWS has
    // named it: the supervisor's tests see it).
    const std::string ok = "OK: 127.0.0.1:" + std::to_string(f->sim.port()) + ", client id 0";
    // Whether balloons exist depends on the platform; the log file is checked either way.
    if (w.Tray().BalloonsSupported()) {
        QCOMPARE(notices.count(), 1);
        QVERIFY(notices.at(0).at(1).toString().startsWith(
            QString::fromStdString("Connection to TWS " + ok)));
    }
    QVERIFY(f->LogFileText().find("\tConnection to TWS\t" + ok) != std::string::npos);

    // Timer 4's renewal went out: ids, then the account subscription.
    const auto ids = f->sim.receivedOf<tws::out::ReqIds>();
    // The simulator keeps the requests it received, so these checks see what really went over the
    // socket.
    QVERIFY(!ids.empty());
    QCOMPARE(ids.back().numIds, 20);
    const auto subs = f->sim.receivedOf<tws::out::ReqAcctData>();
    QVERIFY(!subs.empty());
    QVERIFY(subs.back().subscribe);
    QCOMPARE(subs.back().acctCode, std::string());

    // A price move shows at once.
    f->sim.setPrice(kAapl, 220);
    // 100 shares at 10 more each add 1000 to the 120000.
    QTRY_COMPARE_WITH_TIMEOUT(f->ValueBox()->text(), QStringLiteral("121,000.00"), kBoundMs);
}

// The tables against TWS: the future by its local symbol, positions valued by live ticks in
// their contracts' currency, and an order's status as TWS reports it.
void WindowTest::theTablesShowTheAccountAndFollowAnOrdersStatus() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    f->Connect();
    QVERIFY(f->WaitForAccount());
    // A renewal would deliver the orders again with TWS's own status, and the portfolio with
    // its own prices.
    w.Timer(ids::kRenewTimer).stop();
    // These are the prices the account began with, so the sums stay as they were while the rows
    // come to name ticks as their source.
    f->sim.setPrice(kEs, 5810);
    f->sim.setPrice(kAapl, 210);

    const QString account = QString::fromLatin1(kAccount);
    QTRY_COMPARE_WITH_TIMEOUT(RowWith(f->PositionsList(), 1, QStringLiteral("ESZ6")),
                              QStringList({account, "ESZ6", "FUT", "-2", "290,000.00", "5,810.00",
                                           "-581,000.00", "-1,000.00", "live", "USD", "ticks"}),
                              kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(RowWith(f->PositionsList(), 1, QStringLiteral("AAPL")),
                              QStringList({account, "AAPL", "STK", "100", "200.00", "210.00",
                                           "21,000.00", "1,000.00", "live", "USD", "ticks"}),
                              kBoundMs);

    int buyId = 0;
    // The ids are the simulator's, so each row is found by its id and the expected cells are
    // chosen by the order's side.
    for (const sim::WorkingOrder& o : f->sim.workingOrders()) {
        const QString id = QString::number(o.order.orderId);
        if (o.order.action == "BUY") {
            buyId = o.order.orderId;
            QCOMPARE(RowWith(f->OrdersList(), 0, id),
                     QStringList({id, "BUY", "10", "AAPL", "LMT", "205.00", "Submitted"}));
        } else {
            QCOMPARE(RowWith(f->OrdersList(), 0, id),
                     QStringList({id, "SELL", "5", "MSFT", "LMT", "450.00", "Submitted"}));
        }
    }
    // Without the BUY's id the reports below would concern no order in the table.
    QVERIFY(buyId != 0);
    // The row already reads Submitted, so PreSubmitted comes first; the second report then has a
    // change to show as well.
    for (const char* status : {"PreSubmitted", "Submitted"}) {
        tws::in::OrderStatus report;
        report.orderId = buyId;
        report.status = status;
        // The order's whole quantity of 10 is still open, so the report tells of no fill.
        report.remaining = 10;
        f->sim.sendRaw(tws::encode(report));
        // A missing row gives an empty list, and value(6) is then an empty string, so the
        // comparison goes on waiting instead of reading out of range.
        QTRY_COMPARE_WITH_TIMEOUT(RowWith(f->OrdersList(), 0, QString::number(buyId)).value(6),
                                  QString::fromLatin1(status), kBoundMs);
    }
    // The accessible lines carry no status, so they must come out of both reports unchanged.
    QCOMPARE(f->Lines(f->OrdersList()), ExpectedOrderLines(f->sim));
}

void WindowTest::aDroppedLinkStopsThePumpAndKeepsTheLists() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    f->Connect();
    QVERIFY(f->WaitForAccount());
    // The link's entry is written by a tick of timer 2 and may come after the account. Waiting for
    // it gives the counts below a known start.
    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("OK"), 1, kBoundMs);

    f->sim.dropConnections();
    QTRY_VERIFY_WITH_TIMEOUT(!w.Link().twsConnected, kBoundMs);
    // With the socket gone there is nothing to pump or renew. The clock and the graph carry on.
    QVERIFY(!w.Timer(1).isActive());
    QVERIFY(!w.Timer(4).isActive());
    QVERIFY(w.Timer(2).isActive());
    QVERIFY(w.Timer(5).isActive());

    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("Lost"), 1, kBoundMs);
    // Newest first: the loss, then the reconnect it starts.
    QVERIFY(f->Rows().size() >= 2);
    QCOMPARE(f->Rows()[0].status,
             QStringLiteral("Connecting again automatically (127.0.0.1:%1, client id 0, DU1234567)")
                 .arg(f->sim.port()));
    QCOMPARE(f->Rows()[1].status,
             QStringLiteral("Lost: 127.0.0.1:%1, client id 0, DU1234567").arg(f->sim.port()));
    QCOMPARE(Lamp(w, "twsLamp"), ids::kLampRed);

    // Two more ticks: the summary keeps what it showed.
    QSignalSpy ticks(&w.Timer(2), &QTimer::timeout);
    // The window repaints on timer 2, so two more ticks would show a summary that a repaint had
    // cleared.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, kBoundMs);
    QCOMPARE(f->ValueBox()->text(), QLatin1String(kEquityText));
    QCOMPARE(f->Lines(f->PositionsList()), ExpectedPositionLines());
    QCOMPARE(f->TotalText(), QLatin1String(kTotalText));
    QCOMPARE(f->Lines(f->OrdersList()), ExpectedOrderLines(f->sim));
    // The loss is journalled once, not again at each tick that finds the link down.
    QCOMPARE(f->CountLink("Lost"), 1);
}

// Separates the two ways a link is lost: here the socket still works and data still arrives, but
// the window must not present it as current until TWS reports the link restored.
void WindowTest::whileTwsReportsTheLinkLostTheSummaryStays() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    f->Connect();
    QVERIFY(f->WaitForAccount());

    // TWS lost its own connectivity: the socket stays up and the pump goes on.
    f->sim.sendError(1100);
    // The flag turns false although the socket is open, so it tells whether TWS is usable, not
    // whether the client is connected.
    QTRY_VERIFY_WITH_TIMEOUT(!w.Link().twsConnected, kBoundMs);
    QVERIFY(w.Timer(1).isActive() && w.Timer(4).isActive());
    f->sim.setCash(kAccount, 50000);
    // Proves that the new cash has arrived, so the unchanged box below is being held back and is
    // not merely waiting for data.
    QTRY_COMPARE_WITH_TIMEOUT(w.Link().totalCashValue, 50000.0, kBoundMs);
    QSignalSpy ticks(&w.Timer(2), &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, kBoundMs);
    QCOMPARE(f->ValueBox()->text(), QLatin1String(kEquityText));
    QCOMPARE(w.Link().equity, 120000.0);
    QCOMPARE(f->CountLink("Lost"), 1);

    // Restored: the summary catches up.
    f->sim.sendError(1102);
    // 50000 cash + 21000 in shares - 1000 on the future = 70000, the change that came in during
    // the outage.
    QTRY_COMPARE_WITH_TIMEOUT(f->ValueBox()->text(), QStringLiteral("70,000.00"), kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("OK"), 2, kBoundMs);
}

void WindowTest::connectAgainRestartsTheTimers_data() {
    QTest::addColumn<bool>("dropFirst");
    QTest::newRow("after the link was lost") << true;
    QTest::newRow("while connected") << false;
}

// Pressing Connect a second time must give a full session again, whether the first was lost or is
// still up.
void WindowTest::connectAgainRestartsTheTimers() {
    QFETCH(bool, dropFirst);
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    f->Connect();
    QVERIFY(f->WaitForAccount());
    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("OK"), 1, kBoundMs);
    if (dropFirst) {
        f->sim.dropConnections();
        QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("Lost"), 1, kBoundMs);
    }
    // As the Options dialog would leave it: the graph at the slow speed.
    w.Timer(5).start(5000);

    f->Connect();
    QVERIFY(w.Link().twsConnected);
    QVERIFY(w.Timer(1).isActive());
    QVERIFY(w.Timer(4).isActive());
    QVERIFY(w.Timer(5).isActive());
    // Connecting sets the graph timer back to one second, over the 5000 ms given above.
    QCOMPARE(w.Timer(5).interval(), 1000);
    QVERIFY(f->WaitForAccount());
    // A lost link gives a second OK entry. Connecting again while connected is no change of state
    // and adds none.
    QTRY_COMPARE_WITH_TIMEOUT(f->CountLink("OK"), dropFirst ? 2 : 1, kBoundMs);
    // The positions of the new session replace nothing twice.
    QCOMPARE(w.Link().positions.size(), 2u);
}

void WindowTest::brokerMessagesBecomeApiMsgEntries() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    QSignalSpy notices(&w.Tray(), &CTrayIcon::noticeShown);
    f->Connect();
    // The message has to become one row with id, code and text joined by bars, and the same status
    // in the file.
    f->sim.sendError(-1, 2105, "HMDS data farm connection is broken:euhmds");
    const QString status =
        QStringLiteral("Id: -1 | Error Code: 2105 | Error Msg: HMDS data farm connection is "
                       "broken:euhmds");
    QTRY_COMPARE_WITH_TIMEOUT(f->CountRows("API Msg", status), 1, kBoundMs);
    QVERIFY(f->LogFileText().find("\tAPI Msg\t" + status.toStdString() + "\n") !=
            std::string::npos);
    // A filtered message (2104) leaves no row.
    f->sim.sendError(-1, 2104, "Market data farm connection is OK:usfarm");
    // A filtered message gives no row to wait for, so the test waits for it in the file. Only then
    // does its absence from the list mean anything.
    QVERIFY(QTest::qWaitFor([&] { return f->LogFileText().find("OK:usfarm") != std::string::npos; },
                            kBoundMs));
    for (const Row& r : f->Rows())
        QVERIFY(!r.status.contains(QLatin1String("usfarm")));
    // It names what it is about: no line of the file has a blank operation.
    QVERIFY(
        f->LogFileText().find("\tMarket Data Farm\tMarket data farm connection is OK:usfarm\n") !=
        std::string::npos);
    // A tab, a blank and a tab would be an entry with an empty operation.
    QVERIFY(f->LogFileText().find("\t \t") == std::string::npos);
    // Broker messages come without a balloon.
    for (const QList<QVariant>& n : notices)
        QVERIFY(!n.at(1).toString().startsWith(QLatin1String("API Msg")));
}

void WindowTest::aJournalEntryGoesToAllThreePlaces() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    if (!w.Tray().BalloonsSupported()) QSKIP("this platform shows no notices");
    // Created after the window has opened, so the start-up entry's balloon is not counted.
    QSignalSpy notices(&w.Tray(), &CTrayIcon::noticeShown);
    f->clock.Set(TestClock::Local(15, 30, 0));
    // The third argument asks for a balloon, which this call wants and the next one does not. The
    // empty status tests how each place shows an entry without one.
    w.AddJournalEntry("Close All After", "", true, 1, 10);
    w.AddJournalEntry("Equity Trailing Stop", "Engaged", false, 1, 10);

    const std::vector<Row> rows = f->Rows();
    // The start-up entry and the two added here.
    QCOMPARE(rows.size(), 3u);
    QCOMPARE(rows[0].operation, QStringLiteral("Equity Trailing Stop"));
    QCOMPARE(rows[1].operation, QStringLiteral("Close All After"));
    QCOMPARE(rows[1].status, QString());
    QCOMPARE(rows[1].time, QStringLiteral("12/16/26 15:30:00"));
    // rfind with position 0 matches only at the start of the text, so the file too has its newest
    // entry first. The entry with an empty status ends right after its operation, with no trailing
    // tab.
    QVERIFY(f->LogFileText().rfind("12/16/26 15:30:00\tEquity Trailing Stop\tEngaged\n"
                                   "12/16/26 15:30:00\tClose All After\n",
                                   0) == 0);
    // Only the first asked for a balloon: the operation, one blank, the empty status.
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Tervalo"));
    QCOMPARE(notices.at(0).at(1).toString(), QStringLiteral("Close All After "));
}

// With a guard engaged the question says what quitting leaves unguarded; Quit journals it.
void WindowTest::quitWithAGuardEngagedSaysTheAccountIsUnguarded() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    f->Connect();
    QVERIFY(f->WaitForAccount());
    // With the equity at 120000 this puts the stop at 119000, so the guard can engage without
    // firing at once.
    w.Core().trailingGuard.distance = 1000;
    // Engage gives back something that tests false when it succeeds, hence the negation.
    QVERIFY(!w.Core().trailingGuard.Engage(w.Core().EngageContextNow(), std::nullopt));
    w.Core().GuardsEdited();
    const std::string asked = "Quit Tervalo? The trailing stop is engaged: once Tervalo has quit, "
                              "nothing guards DU1234567 until it runs again.";
    // The scripted prompt answers the next question with No, so no real dialog opens.
    f->prompt.answers = {false};
    w.OnQuit();
    // The whole wording is compared, because it must name both the guard and the account that is
    // left without one.
    QCOMPARE(f->prompt.asked, std::vector<std::string>{asked});
    QCOMPARE(f->prompt.warned,
             (std::vector<std::pair<std::string, std::string>>{{"Quit", "Keep Tervalo running"}}));
    QVERIFY(w.isVisible());
    QVERIFY(!w.HasQuit());
    // Being asked is not quitting: the entry may appear only after the answer Yes.
    QCOMPARE(f->CountRows(QStringLiteral("Guards"), QStringLiteral("Quit: the guards stop")), 0);

    f->prompt.answers = {true};
    w.OnQuit();
    QVERIFY(w.HasQuit());
    // Read from the file, as quitting deletes the page that shows the list.
    QVERIFY(f->LogFileText().find("\tGuards\tQuit: the guards stop\n") != std::string::npos);
}

// The warning's default button, for Enter and Esc alike, is the one that keeps Tervalo running.
void WindowTest::aWarningKeepsTervaloRunningByDefault() {
    ui::MessageBoxPrompt prompt;
    // The real message box is used here, not the scripted prompt. Each key gets a box of its own,
    // because pressing it closes the box.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
        QString defaultText, escapeText;
        // Warn blocks until the box is answered, so the watch is set up first. It notes both
        // captions before the key closes the box.
        const auto watch = WhenDialogOpens<QMessageBox>([&](QMessageBox& box) {
            defaultText = box.defaultButton()->text();
            escapeText = qobject_cast<QPushButton*>(box.escapeButton())->text();
            QTest::keyClick(&box, Qt::Key(key));
        });
        QVERIFY(!prompt.Warn("Quit Tervalo?", "Quit", "Keep Tervalo running"));
        QCOMPARE(defaultText, QStringLiteral("Keep Tervalo running"));
        QCOMPARE(escapeText, QStringLiteral("Keep Tervalo running"));
    }
    // The button is found by its caption, as the order of a message box's buttons differs between
    // platforms.
    const auto watch = WhenDialogOpens<QMessageBox>([](QMessageBox& box) {
        for (QAbstractButton* b : box.buttons())
            if (b->text() == QLatin1String("Quit")) b->click();
    });
    QVERIFY(prompt.Warn("Quit Tervalo?", "Quit", "Keep Tervalo running"));
}

// The sources alternate between a connected and an unconnected window, so quitting is tried with
// and without a link to close.
void WindowTest::quitAsksFromEverySource_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("connectFirst");
    QTest::newRow("Close button") << "close" << true;
    QTest::newRow("Esc") << "esc" << false;
    QTest::newRow("title bar") << "titlebar" << true;
    QTest::newRow("icon's Exit") << "exit" << false;
}

void WindowTest::quitAsksFromEverySource() {
    QFETCH(QString, source);
    QFETCH(bool, connectFirst);
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    if (connectFirst) {
        f->Connect();
        QVERIFY(w.Link().twsConnected);
    }
    QSignalSpy finished(&w, &QDialog::finished);
    // Sends the same wish to quit by the route the row names, and is called three times: for No,
    // for Yes and once after the window has quit.
    auto quit = [&] {
        if (source == QLatin1String("close")) {
            QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("closeButton")),
                              Qt::LeftButton);
        } else if (source == QLatin1String("esc")) {
            QTest::keyClick(&w, Qt::Key_Escape);
        } else if (source == QLatin1String("titlebar")) {
            w.close();
        } else {
            TrayAction(w, "trayExit")->trigger();
            QCoreApplication::processEvents(); // the command arrives queued
        }
    };

    // No: everything stays as it was.
    f->prompt.answers = {false};
    quit();
    QCOMPARE(f->prompt.asked, std::vector<std::string>{kQuit});
    QVERIFY(w.isVisible());
    QCOMPARE(finished.count(), 0);
    // After No the link is what it was before, so the row's own flag is the expected value here
    // and for the client and timer 1 below.
    QCOMPARE(w.Link().twsConnected, connectFirst);
    QCOMPARE(w.Link().client->isConnected(), connectFirst);
    QCOMPARE(w.Timer(1).isActive(), connectFirst);
    QVERIFY(w.Timer(2).isActive());
    QVERIFY(w.Tray().IsShown());
    QVERIFY(w.logsPage != nullptr && w.trailingPage != nullptr);
    QCOMPARE(f->monitorStops, 0);

    // Yes: disconnect, the icon goes, the run ends, the pages go.
    QPointer<CTabLogsDlg> logs = w.logsPage;
    f->prompt.answers = {true};
    quit();
    // The prompt keeps every question, so two in all means one for each attempt.
    QCOMPARE(f->prompt.asked.size(), 2u);
    QCOMPARE(finished.count(), 1);
    // Every source ends the dialog with the same result, Esc and the title bar included, although
    // a plain QDialog gives Rejected for those.
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    QVERIFY(!w.isVisible());
    QVERIFY(!w.Link().client->isConnected());
    QVERIFY(!w.Timer(1).isActive());
    QVERIFY(!w.Timer(4).isActive());
    QVERIFY(!w.Tray().IsShown());
    // The guarded pointer turns null when the page is really deleted; the next check sees that the
    // window's own pointers were cleared too.
    QVERIFY(logs.isNull());
    QVERIFY(w.logsPage == nullptr && w.trailingPage == nullptr && w.profitPage == nullptr &&
            w.closeAfterPage == nullptr && w.dailyLossPage == nullptr);
    QCOMPARE(f->monitorStops, 1);

    // Nothing is asked or done any more, and the window goes quietly.
    quit();
    QCOMPARE(f->prompt.asked.size(), 2u);
    // Longer than timer 2's period of 1000 ms, so a tick that was still running would strike the
    // window after its pages are gone.
    QTest::qWait(1200);
    f->window.reset();
    // Destroying a window that has quit must not stop the monitor a second time.
    QCOMPARE(f->monitorStops, 1);
}

void WindowTest::theIconsDefaultItemFollowsHidingAndRestoring() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    QCOMPARE(DefaultItem(w), QStringLiteral("trayMinimize"));
    // Bold type is how the menu shows the user which entry a double click runs, so it must move
    // together with the default action.
    QVERIFY(TrayAction(w, "trayMinimize")->font().bold());
    QVERIFY(!TrayAction(w, "trayMaximize")->font().bold());

    // "Maximize" while shown is not available.
    TrayAction(w, "trayMaximize")->trigger();
    // The icon's commands arrive queued, so the events must run before the test can say that
    // nothing changed.
    QCoreApplication::processEvents();
    QVERIFY(w.isVisible());
    QCOMPARE(DefaultItem(w), QStringLiteral("trayMinimize"));

    TrayAction(w, "trayMinimize")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), kBoundMs);
    QCOMPARE(DefaultItem(w), QStringLiteral("trayMaximize"));
    QVERIFY(TrayAction(w, "trayMaximize")->font().bold());
    QVERIFY(!TrayAction(w, "trayMinimize")->font().bold());

    // A double click runs the default item: back it comes.
    DoubleClickIcon(w);
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), kBoundMs);
    QCOMPARE(DefaultItem(w), QStringLiteral("trayMinimize"));

    // Minimising by the title bar hides the window too; a double click restores it.
    w.showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), kBoundMs);
    QCOMPARE(DefaultItem(w), QStringLiteral("trayMaximize"));
    DoubleClickIcon(w);
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), kBoundMs);
    // Visible is not enough: a window brought back while still minimised would leave the user with
    // nothing to see.
    QVERIFY(!w.isMinimized());
    QCOMPARE(DefaultItem(w), QStringLiteral("trayMinimize"));
}

void WindowTest::withoutANotificationAreaMinimisingKeepsTheWindowReachable() {
    // The argument reports that no notification area exists, whatever the machine really has.
    QVERIFY(f->Open(false));
    CTervaloDlg& w = *f->window;
    QVERIFY(!w.Tray().IsShown());
    // The journal does without its balloon.
    QCOMPARE(f->CountRows("Application Started", "OK"), 1);

    w.showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(w.isMinimized(), kBoundMs);
    QTest::qWait(300); // the hiding would have come by now
    // Qt counts a minimised window as visible, so this fails only if it was hidden, and without an
    // icon there would be no way to bring a hidden one back.
    QVERIFY(w.isVisible());
    QCOMPARE(DefaultItem(w), QStringLiteral("trayMinimize"));
}

// The heartbeat follows the parity of the clock's second: 30 gives bright green, 31 and 59 dark
// green. With no monitor the internet lamp is red, the same as offline.
void WindowTest::lampsFollowTheirSources_data() {
    QTest::addColumn<int>("internet"); // -1: no monitor at all
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("internetLamp");
    QTest::addColumn<int>("heartbeat");
    QTest::newRow("online, even second") << 1 << 30 << ids::kLampGreen << ids::kLampGreen;
    QTest::newRow("offline, odd second") << 0 << 31 << ids::kLampRed << ids::kLampDarkGreen;
    QTest::newRow("no monitor") << -1 << 59 << ids::kLampRed << ids::kLampDarkGreen;
}

void WindowTest::lampsFollowTheirSources() {
    QFETCH(int, internet);
    QFETCH(int, second);
    QFETCH(int, internetLamp);
    QFETCH(int, heartbeat);
    if (internet < 0) {
        TervaloSettings s = f->Settings();
        // Open always passes the fixture's status on, so the case without a monitor builds its
        // window by hand.
        s.internetStatus = nullptr;
        f->window = std::make_unique<CTervaloDlg>(s);
        QVERIFY(f->Show());
    } else {
        QVERIFY(f->Open());
        // The window shares this atomic with the fixture, so a value stored after opening is seen
        // at the next tick.
        f->internet->store(internet);
    }
    f->clock.Set(TestClock::Local(9, 0, second));
    // Runs the tick directly instead of waiting for it. A real tick in between does no harm, as
    // the clock stands still.
    f->window->OnTimer(2);
    QCOMPARE(Lamp(*f->window, "internetLamp"), internetLamp);
    QCOMPARE(Lamp(*f->window, "supervisorLamp"), heartbeat);
    // No row connects, so the TWS lamp stays red whatever the internet lamp says.
    QCOMPARE(Lamp(*f->window, "twsLamp"), ids::kLampRed);
}

void WindowTest::aboutBoxKeepsTheTimersRunning() {
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    QSignalSpy ticks(&w.Timer(2), &QTimer::timeout);
    QString title, version;
    int ticksWhileOpen = 0;
    bool closed = false;
    // Plays the user: reads the box, waits for two ticks of the clock, presses OK.
    QTimer user;
    // WhenDialogOpens would act as soon as the box is open; this one must also see two ticks
    // first, so it polls by itself.
    connect(&user, &QTimer::timeout, this, [&] {
        QWidget* about = QApplication::activeModalWidget();
        // Ticks that fired before the box opened count as well, but with the spy this fresh the
        // wait still falls mostly within the box's run.
        if (about == nullptr || ticks.count() < 2) return;
        title = about->windowTitle();
        if (auto* label = about->findChild<QLabel*>(QStringLiteral("aboutVersion")))
            version = label->text();
        ticksWhileOpen = static_cast<int>(ticks.count());
        // Stopped before the click, so that it cannot fire again while the box is closing.
        user.stop();
        QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("aboutOkButton")),
                          Qt::LeftButton);
        closed = true;
    });
    user.start(50);
    TrayAction(w, "trayAbout")->trigger();
    // Processes events while it waits, so the queued About command can open the box and the timer
    // above can answer it.
    QTRY_VERIFY_WITH_TIMEOUT(closed, kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, kBoundMs);
    QCOMPARE(title, QStringLiteral("About Tervalo"));
    QCOMPARE(version, QStringLiteral("Tervalo Version 1.0"));
    QVERIFY(ticksWhileOpen >= 2);
}

// A sample is a whole number with its fraction cut off, not rounded: 12345.99 gives 12345 and
// -250.75 gives -250. An equity of 3000000000 exceeds a 32-bit int and is held at its largest
// value, 2147483647.
void WindowTest::graphTimerSamplesTheEquity_data() {
    QTest::addColumn<double>("equity");
    QTest::addColumn<int>("sample");
    QTest::newRow("cents dropped") << 12345.99 << 12345;
    QTest::newRow("toward zero") << -0.5 << 0;
    QTest::newRow("negative") << -250.75 << -250;
    QTest::newRow("beyond 32 bits") << 3.0e9 << 2147483647;
}

void WindowTest::graphTimerSamplesTheEquity() {
    QFETCH(double, equity);
    QFETCH(int, sample);
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    // A first sample of 7 marks its place, so the test can see the second one push it along. Timer
    // 5 does not run before a connection, so these two calls take the only samples.
    w.Link().equity = 7.0;
    w.OnTimer(5);
    w.Link().equity = equity;
    w.OnTimer(5);
    // Oldest first: zeros, then the two samples.
    QCOMPARE(w.Core().History().equityHistory[97], 0);
    // The 7 entered at index 99 and moved down to 98 when the next sample took the newest place.
    QCOMPARE(w.Core().History().equityHistory[98], 7);
    QCOMPARE(w.Core().History().equityHistory[99], sample);
}

void WindowTest::aDialogInsideACallbackKeepsTimersButNotThePump() {
    // Set before connecting, since the simulator names its accounts as part of the log-in and that
    // is what raises the question.
    f->sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
    QVERIFY(f->Open());
    // Built after the window, which it registers with, and destroyed when the test returns, before
    // cleanup destroys the window.
    DialogInThePump face(*f->window);
    CTervaloDlg& w = *f->window;
    // The window asks too, once the pump has returned; the face answers first.
    auto windowAsks = WhenDialogOpens<CFAAcctNbrDlg>([](CFAAcctNbrDlg& d) { d.reject(); });
    // A broker message that arrives while the dialog is open must wait for it to close.
    face.onOpen = [&] { f->sim.sendError(-1, 2105, "HMDS data farm connection is broken:euhmds"); };
    f->Connect();
    // The face chooses this account only after its dialog has closed, so from here on its counters
    // are final.
    QTRY_VERIFY_WITH_TIMEOUT(w.Link().selectedAccount == "DF1234567", kBoundMs);
    // The count of 0 below means something only if the pump was really tried while the dialog was
    // open; these checks make sure of it.
    QVERIFY(face.pumpsInDialog >= 2);
    QVERIFY(face.ticksInDialog >= 2);
    QVERIFY(face.pumpTimerRanInDialog);
    // No broker message was dispatched inside the dialog, although one had been sent and the pump
    // was called repeatedly.
    QCOMPARE(face.callbacksInDialog, 0);
    QVERIFY(w.Link().faMode);
    // The message was held back and not lost: it reaches the journal once the pump runs again.
    QTRY_VERIFY_WITH_TIMEOUT(f->LogFileText().find("Error Code: 2105") != std::string::npos,
                             kBoundMs);
}

// Supplies main with a QApplication, which the widgets need. The moc output is included below
// because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
