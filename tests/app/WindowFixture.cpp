/*
 * Sets up a simulated account, builds the window's settings around the simulator, and reads back
 * what the window shows. The constructor fixes the locale, the clock and the account and starts
 * the simulator. Settings then takes the simulator's port and pointers into the fixture, and Show
 * displays the window built from them. Connect and RunOptions act on its buttons as a user would,
 * and the Wait methods run the event loop until the screen or the window's state agrees, or
 * kBoundMs has passed. The readers find widgets by object name, so renaming a widget in the window
 * breaks them.
 */
#include "WindowFixture.h"

#include "app/COptionsDlg.h"
#include "app/CPageTabCtrl.h"
#include "sim/Instruments.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

using namespace broker;
using namespace app;

namespace app_test {

namespace {

// The order id is left unset here; ExpectedOrderLines reads the ids from the simulator's working
// orders instead.
tws::Order Limit(const std::string& action, double quantity, double price) {
    tws::Order o;
    o.action = action;
    o.totalQuantity = quantity;
    o.orderType = "LMT";
    o.lmtPrice = price;
    o.account = kAccount;
    o.eTradeOnly = false;
    o.firmQuoteOnly = false;
    return o;
}

tws::Contract ById(int conId) {
    tws::Contract c;
    c.conId = conId;
    c.exchange = "SMART";
    return c;
}

} // namespace

void InstallAccount(sim::TwsSimulator& sim) {
    sim.addInstrument(sim::stock({.conId = kAapl, .symbol = "AAPL"}), sim::quoteAt(210, 210, 0.01));
    sim.addInstrument(sim::stock({.conId = kMsft, .symbol = "MSFT"}), sim::quoteAt(400, 400, 0.01));
    sim.addInstrument(sim::future({.conId = kEs}), sim::quoteAt(5810, 5810, 0.25));
    sim.setSingleAccount(kAccount);
    sim.setCash(kAccount, 100000);
    sim.setPosition(kAccount, kAapl, 100, 200);
    // The cost is for one contract, with 50 dollars to the point: 5800 * 50 = 290000, the Avg Cost
    // the expected line shows.
    sim.setPosition(kAccount, kEs, -2, 5800 * 50);
    sim.addWorkingOrder(0, ById(kMsft), Limit("SELL", 5, 450));
    sim.addWorkingOrder(0, ById(kAapl), Limit("BUY", 10, 205));
}

// AAPL: 100 * 210 = 21000 against a cost of 20000, a gain of 1000. ES: -2 * 5810 * 50 = -581000
// against -580000, a loss of 1000. The two cancel, hence the total of 0.00.
QStringList ExpectedPositionLines() {
    // In text order: "-" sorts before the digits.
    return {"DU1234567: -2 ES Avg Cost:290000.00 Mkt Value:-581000.00 P/L:-1000.00",
            "DU1234567: 100 AAPL Avg Cost:200.00 Mkt Value:21000.00 P/L:1000.00"};
}

// Only the side and the id are read from each order; quantity, symbol and price are fixed text.
// The lines therefore fit InstallAccount's two orders alone, and a change there must be repeated
// here.
QStringList ExpectedOrderLines(const sim::TwsSimulator& sim) {
    QStringList lines;
    for (const sim::WorkingOrder& w : sim.workingOrders()) {
        const bool sell = w.order.action == "SELL";
        lines << (sell ? QStringLiteral("SELL 5 'MSFT' LMT @ 450.00 (id = %1)")
                       : QStringLiteral("BUY 10 'AAPL' LMT @ 205.00 (id = %1)"))
                     .arg(w.order.orderId);
    }
    // The simulator holds the SELL first, while the table starts in text order with the BUY on
    // top.
    lines.sort();
    return lines;
}

// previousLocale_ is built before this body runs, so it holds the default locale as it was before
// the change below.
WindowFixture::WindowFixture() {
    // Money on screen follows the locale; the tests read it in one.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 10:15:30 on an even second: the heartbeat lamp is bright green.
    clock.Set(TestClock::Local(10, 15, 30));
    InstallAccount(sim);
    // Started here so that Settings can hand out the port the simulator listens on.
    sim.start();
}

// The window goes first: it holds pointers to the clock and the prompt and callbacks into this
// fixture, and it may still be connected to the simulator.
WindowFixture::~WindowFixture() {
    window.reset();
    sim.stop();
    QLocale::setDefault(previousLocale_);
}

// The pauses and the account wait are copied now, so a test that changes those fields must do so
// before Open. The callbacks capture this fixture, which must outlive every window built from the
// result.
TervaloSettings WindowFixture::Settings(bool trayHost) {
    TervaloSettings s;
    s.broker.host = "127.0.0.1";
    s.broker.port = sim.port();
    s.broker.logFileName = LogFileName();
    s.clock = &clock;
    s.guardPauseMs = guardPauseMs;
    s.reconnectFirstPauseMs = reconnectFirstPauseMs;
    s.reconnectLongestPauseMs = reconnectLongestPauseMs;
    s.accountWaitMs = accountWaitMs;
    s.prompt = &prompt;
    s.internetStatus = internet;
    s.startInternetMonitor = [this] { ++monitorStarts; };
    s.stopInternetMonitor = [this] { ++monitorStops; };
    s.trayHostAvailable = [trayHost] { return trayHost; };
    s.settingsFile = SettingsFileName();
    return s;
}

bool WindowFixture::Show() {
    // This tests whether the option holds a value, not what the value is: the fixture's own false
    // is applied too, and only an empty option leaves the window's setting alone.
    if (cancelOrdersOnFire) window->Core().cancelOrdersWhenGuardFires = *cancelOrdersOnFire;
    window->Link().client->setConnectTimeout(std::chrono::milliseconds(kBoundMs));
    window->show();
    return QTest::qWaitForWindowExposed(window.get(), kBoundMs);
}

// Returns without waiting for the account; follow it with WaitForAccount when a test needs the
// figures.
void WindowFixture::Connect() {
    auto* button = window->findChild<QPushButton*>(QStringLiteral("connectButton"));
    QTest::mouseClick(button, Qt::LeftButton);
    window->OnTimer(4);
}

// The click blocks while the dialog runs, so the watch is set up beforehand and fires from the
// dialog's own event loop. It must live until the click returns, as its callback refers to locals
// of this method.
void WindowFixture::RunOptions(const std::function<void(COptionsDlg&)>& act) {
    bool opened = false;
    auto watch = WhenDialogOpens<COptionsDlg>([&](COptionsDlg& dialog) {
        opened = true;
        act(dialog);
    });
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("optionsButton")),
                      Qt::LeftButton);
    // A failed check leaves only this method; the calling test goes on, already marked as failed.
    QVERIFY(opened);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// Checks the whole summary again while events are processed, since its parts arrive in separate
// messages. Gives false after kBoundMs, so callers must check the result.
bool WindowFixture::WaitForAccount() {
    return QTest::qWaitFor(
        [&] {
            // Routed too: a position closes only once its contract details have come.
            return ValueBox()->text() == QLatin1String(kEquityText) &&
                   Lines(PositionsList()) == ExpectedPositionLines() &&
                   TotalText() == QLatin1String(kTotalText) &&
                   Lines(OrdersList()) == ExpectedOrderLines(sim) &&
                   std::all_of(window->Link().positions.begin(), window->Link().positions.end(),
                               [](const OpenPosition& p) { return p.tickerId >= 0; });
        },
        kBoundMs);
}

bool WindowFixture::WaitWhileAccountComes() {
    return QTest::qWaitFor([&] { return !window->WaitingForAccount(); }, kBoundMs);
}

QLineEdit* WindowFixture::ValueBox() const {
    return window->findChild<QLineEdit*>(QStringLiteral("accountValueBox"));
}

QTableView* WindowFixture::PositionsList() const {
    return window->findChild<QTableView*>(QStringLiteral("positionsList"));
}

QTableView* WindowFixture::OrdersList() const {
    return window->findChild<QTableView*>(QStringLiteral("ordersList"));
}

QTreeWidget* WindowFixture::LogList() const {
    return window->findChild<QTreeWidget*>(QStringLiteral("logList"));
}

// Reads the accessible text of the first column, which describes the whole row, not only that
// cell.
QStringList WindowFixture::Lines(const QTableView* table) const {
    QStringList lines;
    const QAbstractItemModel* rows = table->model();
    for (int k = 0; k < rows->rowCount(); ++k)
        lines << rows->index(k, 0).data(Qt::AccessibleTextRole).toString();
    return lines;
}

QString WindowFixture::TotalText() const {
    return window->findChild<QLabel*>(QStringLiteral("totalPnLLabel"))->text();
}

std::vector<Row> WindowFixture::Rows() const {
    std::vector<Row> rows;
    const QTreeWidget* list = LogList();
    // Quitting deletes the logs page, so the list may be gone; the result is then empty and the
    // counts below are 0.
    if (list == nullptr) return rows;
    for (int k = 0; k < list->topLevelItemCount(); ++k) {
        const QTreeWidgetItem* item = list->topLevelItem(k);
        rows.push_back({item->text(0), item->text(1), item->text(2)});
    }
    return rows;
}

int WindowFixture::CountRows(const QString& operation, const QString& status) const {
    int n = 0;
    for (const Row& r : Rows())
        if (r.operation == operation && r.status == status) ++n;
    return n;
}

int WindowFixture::CountRowsStarting(const QString& operation, const QString& start) const {
    int n = 0;
    for (const Row& r : Rows())
        if (r.operation == operation && r.status.startsWith(start)) ++n;
    return n;
}

// The word must open the status and be followed by a colon and the loopback address. A "Connecting
// again automatically (...)" row thus counts neither as "OK" nor as "Lost".
int WindowFixture::CountLink(const QString& word) const {
    int n = 0;
    for (const Row& r : Rows())
        if (r.operation == QLatin1String("Connection to TWS") &&
            r.status.startsWith(word + QStringLiteral(": 127.0.0.1:")))
            ++n;
    return n;
}

std::string WindowFixture::LogFileName() const {
    return (dir.path() + QStringLiteral("/Tervalo.log")).toStdString();
}

std::string WindowFixture::SettingsFileName() const {
    return (dir.path() + QStringLiteral("/Tervalo.conf")).toStdString();
}

// Opens the file afresh on each call, so it sees what has reached the disk by then. A missing file
// reads as an empty string.
std::string WindowFixture::LogFileText() const {
    std::ifstream in(LogFileName());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace app_test
