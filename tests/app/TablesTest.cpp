// The positions and orders tables on their own, fed as the window feeds them: what each cell
// shows, the first order (the lines' text order), sorting by a clicked column, a refresh
// that keeps the sort and the selection, and copying rows.

#include "app/OrdersTable.h"
#include "app/PositionsTable.h"
#include "broker/AccountSummary.h"
#include "tws/TwsTypes.h"
#include "ui/MoneyText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <list>
#include <mutex>

using namespace broker;
using namespace app;
using namespace ui;

namespace {

// Upper limit on waiting for a window to be exposed; the wait ends as soon as that happens, so the
// full time is spent only when the test is going to fail.
constexpr int kBoundMs = 20000;

// The figures are stored as given and never worked out from each other, so a caller has to pass
// numbers that agree. For ES, -2 at 5810 is valued at -581000, which is 50 times the plain
// product. Neither the delayed nor the revalued flag is set here, and the tables show such a
// position's price source as "portfolio". The currency is USD throughout.
OpenPosition Held(const char* account, const char* symbol, const char* type, double quantity,
                  double averageCost, double price, double value, double pnl) {
    OpenPosition p;
    p.accountName = account;
    p.contract.symbol = symbol;
    p.contract.secType = type;
    p.contract.currency = "USD";
    p.position = quantity;
    p.averageCost = averageCost;
    p.marketPrice = price;
    p.marketValue = value;
    p.unrealizedPNL = pnl;
    return p;
}

// Takes and returns the position by value, as Live and Delayed do, so the helpers nest around
// Held: Live(Dated(Held(...), "ESZ6")).
OpenPosition Dated(OpenPosition p, const char* localSymbol) {
    p.contract.localSymbol = localSymbol;
    return p;
}

// The flag set here is what turns the price source cell from "portfolio" to "live".
OpenPosition Live(OpenPosition p) {
    p.revaluedSinceUpdate = true;
    return p;
}

// Sets both flags on purpose: the expected cell is "delayed", so a row built from this also checks
// that delayed prices take precedence over having been revalued.
OpenPosition Delayed(OpenPosition p) {
    p.delayed = true;
    p.revaluedSinceUpdate = true;
    return p;
}

// Long and short stock, a future and an option by their local symbols, a fractional holding
// and one on delayed prices, in two accounts; given out of the tables' first order.
std::list<OpenPosition> Account() {
    // Several tests rely on these exact numbers. The six symbols as displayed are all different,
    // so a list of symbols identifies the rows in a sort result, and three sources occur: live for
    // three rows, portfolio for two and delayed for one. A changed quantity, cost or flag means
    // reworking the expected orders in the sort and refresh tests.
    return {
        Live(Held("DU1", "AAPL", "STK", 100, 200, 210, 21000, 1000)),
        Live(Dated(Held("DU2", "ES", "FUT", -2, 290000, 5810, -581000, -1000), "ESZ6")),
        Held("DU1", "MSFT", "STK", -50, 400, 410.5, -20525, -525),
        Dated(Held("DU1", "AAPL", "OPT", 3, 950, 9.5, 2850, 0), "AAPL  261218C00200000"),
        Delayed(Held("DU2", "SAP", "STK", 7, 120, 118, 826, -14)),
        Live(Held("DU1", "VTI", "STK", 10.5, 250.25, 260, 2730, 102.375)),
    };
}

// The rows as the window builds them from the account model.
AccountSummary Summary(const std::list<OpenPosition>& positions,
                       const std::list<OpenOrder>& orders = {}) {
    // ComputeAccountSummary wants the mutex that goes with the orders. Here the list belongs to
    // the calling test and no other thread touches it, so a local mutex is enough.
    std::recursive_mutex ordersLock;
    broker::AccountModel model;
    model.positions = positions;
    return ComputeAccountSummary(model, orders, ordersLock);
}

// The type is STK for every order made here; a caller that needs another type overwrites it on the
// result, as Orders does for the future.
OpenOrder Order(int id, const char* action, double quantity, const char* symbol, const char* type,
                double limit, const char* status) {
    OpenOrder o;
    o.orderId = id;
    o.order.action = action;
    o.order.totalQuantity = quantity;
    o.contract.symbol = symbol;
    o.contract.secType = "STK";
    o.order.orderType = type;
    o.order.lmtPrice = limit;
    o.status = status;
    return o;
}

// Listed with ids 100, 12 and 7, which is neither ascending id order nor the order of the lines'
// text, so a view that merely kept the input order would fail. The market order carries the unset
// value as its limit, which has to appear as an empty cell.
std::list<OpenOrder> Orders() {
    OpenOrder future = Order(100, "SELL", 2, "ES", "LMT", 5850.25, "Submitted");
    future.contract.secType = "FUT";
    future.contract.localSymbol = "ESZ6";
    return {future, Order(12, "BUY", 10, "AAPL", "LMT", 205, "Submitted"),
            Order(7, "SELL", 0.4, "VTI", "MKT", tws::UNSET_DOUBLE, "PreSubmitted")};
}

// Reads the display text in column order, so an expected list also fixes the number and sequence
// of the columns.
QStringList Cells(const QAbstractItemModel& model, int row) {
    QStringList cells;
    for (int c = 0; c < model.columnCount(); ++c)
        cells << model.index(row, c).data().toString();
    return cells;
}

// One column's text, row by row as the view shows them.
QStringList Column(const QTableView& view, int column) {
    // Goes through the view's own model, so after a header click the rows come back in their
    // sorted order.
    QStringList texts;
    for (int r = 0; r < view.model()->rowCount(); ++r)
        texts << view.model()->index(r, column).data().toString();
    return texts;
}

// Rows as the summary gives them, each in its contract's currency and valued its own way: a
// German stock on its ticks, a Japanese one by TWS's portfolio updates alone (no market data),
// a currency pair as the cash balance, and a US stock.
std::vector<PositionRow> InCurrencies() {
    const auto row = [](const char* symbol, const char* type, const char* currency,
                        const char* valuedBy) {
        // Fills the row directly instead of going through Summary. Cost, price, value and P/L are
        // left alone and show as 0.00. The line decides the first order: "DU1: 1 7203", then AAPL,
        // EUR.USD and SAP.
        PositionRow r;
        r.key = symbol;
        r.account = "DU1";
        r.symbol = symbol;
        r.type = type;
        r.quantity = 1;
        r.source = "live";
        r.line = std::string("DU1: 1 ") + symbol;
        r.currency = currency;
        r.valuedBy = valuedBy;
        return r;
    };
    return {row("SAP", "STK", "EUR", "ticks"), row("7203", "STK", "JPY", "TWS updates"),
            row("EUR.USD", "CASH", "USD", "cash balance"), row("AAPL", "STK", "USD", "ticks")};
}

// The accessible text of a row's first cell is the whole line for that position or order, which is
// also the text the first order is based on.
QStringList Lines(const QTableView& view) {
    QStringList lines;
    for (int r = 0; r < view.model()->rowCount(); ++r)
        lines << view.model()->index(r, 0).data(Qt::AccessibleTextRole).toString();
    return lines;
}

// selectedRows returns only rows selected across their whole width. The result is sorted because
// the selection model reports rows in no order a test should depend on; expected lists must
// therefore be alphabetical.
QStringList SelectedSymbols(const QTableView& view, int symbolColumn) {
    QStringList symbols;
    for (const QModelIndex& row : view.selectionModel()->selectedRows(symbolColumn))
        symbols << row.data().toString();
    symbols.sort();
    return symbols;
}

// Matches the whole cell, so "AAPL" finds the stock and not the option "AAPL  261218C00200000".
// Gives -1 when no row has the text.
int RowOf(const QTableView& view, int column, const QString& text) {
    return Column(view, column).indexOf(text);
}

// Sends a real click to the header's viewport, so that sorting runs the way it does for a user.
// The middle of the section is used because a press near its edge can start a column resize. The
// view must be shown and wide enough for the column to be visible, which is why the tests resize
// their panels first.
void ClickHeader(QTableView& view, int column) {
    QHeaderView* header = view.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// The click lands on the first column's cell in viewport coordinates, so the row must be scrolled
// into view. Without modifiers it replaces the selection; with Control it adds the row to it.
void ClickRow(QTableView& view, int row, Qt::KeyboardModifiers modifiers = {}) {
    const QRect cell = view.visualRect(view.model()->index(row, 0));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, cell.center());
}

// Opens the view's context menu as a right click does and picks `text` on it; false when the
// menu never opened or had no such entry enabled.
bool PickFromContextMenu(QTableView& view, const QString& text) {
    // The timer can act only while sendEvent below is still running, that is, from inside the
    // menu's own event loop. Once sendEvent returns, polling stops and the result stands.
    bool picked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // The menu is not up yet, so the next tick looks again.
        if (menu == nullptr) return;
        // Stopped before any key is sent, since handling the key may process events and let
        // another tick in.
        poll.stop();
        for (QAction* action : menu->actions()) {
            if (action->text() != text || !action->isEnabled()) continue;
            // Return triggers whichever entry is active, so the wanted one is made active first.
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
            picked = true;
            return;
        }
        // Without this a missing or disabled entry would leave the menu open and sendEvent waiting
        // on it, and the test would hang instead of failing.
        menu->close();
    });
    poll.start(10);
    // Aims at the first row. Only the context menu event is sent, with no mouse press before it,
    // so the selection made by the test is not disturbed by a press.
    const QPoint at = view.visualRect(view.model()->index(0, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &event);
    poll.stop();
    return picked;
}

} // namespace

// Qt Test runs each private slot as a test, apart from init and cleanup, which run around every
// test and every data row. A slot ending in _data fills the table that the test of the same name
// reads with QFETCH, running once per row; the column names in both must match.
class TablesTest : public QObject {
    Q_OBJECT

private slots:
    // The expected texts, such as "21,000.00", use US grouping and decimal marks, so the default
    // locale is pinned whatever the machine is set to.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void cleanup() { QLocale::setDefault(previous_); }

    void aPositionShowsItsCells();
    void theFirstOrderIsTheLinesTextOrder();
    void theTotalIsColouredAsTheCellsAre_data();
    void theTotalIsColouredAsTheCellsAre();
    void aHeaderClickSortsByTheColumnAndAgainBack_data();
    void aHeaderClickSortsByTheColumnAndAgainBack();
    void aRefreshKeepsTheSortAndTheSelection();
    void copyPutsTheSelectedRowsUnderAHeader();
    void theCurrencyAndWhatValuesAPositionAreColumnsOfTheirOwn_data();
    void theCurrencyAndWhatValuesAPositionAreColumnsOfTheirOwn();
    void anOrderShowsItsCellsAndItsStatus();
    void ordersSortByIdAndLimitAsNumbers();

private:
    // A default-constructed QLocale copies the current default. The test object is built before
    // the first init runs, so this holds the locale from before the tests changed it.
    QLocale previous_;
};

// Works on the model without a view. One model serves all the cases, so each SetPositions call
// must replace the previous row rather than add to it.
void TablesTest::aPositionShowsItsCells() {
    struct Case {
        const char* name;
        OpenPosition position;
        QStringList cells;
        QColor pnlColour; // invalid: the view's own
    };
    // The edge cases: a future without a local symbol falls back to its symbol, and a stock
    // ignores its local symbol, so "BRK B" stays although "BRK.B" is set. A P/L of 102.375 rounds
    // to "102.38". A P/L of -0.004 rounds to "0.00", shown without a minus sign and without the
    // loss colour, so text and colour agree.
    const std::vector<Case> cases = {
        {"long stock",
         Live(Held("DU1", "AAPL", "STK", 100, 200, 210, 21000, 1000)),
         {"DU1", "AAPL", "STK", "100", "200.00", "210.00", "21,000.00", "1,000.00", "live", "USD",
          "ticks"},
         GainColour()},
        {"short stock",
         Held("DU1", "MSFT", "STK", -50, 400, 410.5, -20525, -525),
         {"DU1", "MSFT", "STK", "-50", "400.00", "410.50", "-20,525.00", "-525.00", "portfolio",
          "USD", "ticks"},
         LossColour()},
        {"future by its local symbol",
         Live(Dated(Held("DU2", "ES", "FUT", -2, 290000, 5810, -581000, -1000), "ESZ6")),
         {"DU2", "ESZ6", "FUT", "-2", "290,000.00", "5,810.00", "-581,000.00", "-1,000.00", "live",
          "USD", "ticks"},
         LossColour()},
        {"future without a local symbol",
         Held("DU2", "ES", "FUT", 1, 290000, 5810, 290500, 500),
         {"DU2", "ES", "FUT", "1", "290,000.00", "5,810.00", "290,500.00", "500.00", "portfolio",
          "USD", "ticks"},
         GainColour()},
        {"option by its local symbol",
         Dated(Held("DU1", "AAPL", "OPT", 3, 950, 9.5, 2850, 0), "AAPL  261218C00200000"),
         {"DU1", "AAPL  261218C00200000", "OPT", "3", "950.00", "9.50", "2,850.00", "0.00",
          "portfolio", "USD", "ticks"},
         QColor()},
        {"stock keeps its symbol",
         Dated(Held("DU1", "BRK B", "STK", 1, 400, 410, 410, 10), "BRK.B"),
         {"DU1", "BRK B", "STK", "1", "400.00", "410.00", "410.00", "10.00", "portfolio", "USD",
          "ticks"},
         GainColour()},
        {"fractional",
         Live(Held("DU1", "VTI", "STK", 10.5, 250.25, 260, 2730, 102.375)),
         {"DU1", "VTI", "STK", "10.5", "250.25", "260.00", "2,730.00", "102.38", "live", "USD",
          "ticks"},
         GainColour()},
        {"delayed, though revalued",
         Delayed(Held("DU2", "SAP", "STK", 7, 120, 118, 826, -14)),
         {"DU2", "SAP", "STK", "7", "120.00", "118.00", "826.00", "-14.00", "delayed", "USD",
          "ticks"},
         LossColour()},
        {"a loss that shows as 0.00",
         Held("DU1", "T", "STK", 1, 17, 17, 17, -0.004),
         {"DU1", "T", "STK", "1", "17.00", "17.00", "17.00", "0.00", "portfolio", "USD", "ticks"},
         QColor()},
    };
    // The columns that must be right-aligned; the loop below also checks that no other column is.
    const QList<int> numbers = {PositionsModel::kQuantity, PositionsModel::kAvgCost,
                                PositionsModel::kPrice, PositionsModel::kMarketValue,
                                PositionsModel::kUnrealizedPnL};
    PositionsModel model;
    for (const Case& c : cases) {
        model.SetPositions(Summary({c.position}).positions);
        QVERIFY2(model.rowCount() == 1, c.name);
        QCOMPARE(Cells(model, 0), c.cells);
        QCOMPARE(model.index(0, 0).data(Qt::AccessibleTextRole).toString(),
                 QString::fromStdString(PositionLine(c.position)));
        const QVariant pnl =
            model.index(0, PositionsModel::kUnrealizedPnL).data(Qt::ForegroundRole);
        // For a zero P/L the model must return no foreground at all, so that the view's own text
        // colour applies, rather than some neutral colour.
        QVERIFY2(pnl.isValid() == c.pnlColour.isValid(), c.name);
        if (c.pnlColour.isValid()) QCOMPARE(pnl.value<QBrush>().color(), c.pnlColour);
        for (int column = 0; column < model.columnCount(); ++column) {
            const auto align = model.index(0, column).data(Qt::TextAlignmentRole).toInt();
            QVERIFY2(bool(align & Qt::AlignRight) == numbers.contains(column), c.name);
            // Only the P/L column may carry a colour.
            if (column != PositionsModel::kUnrealizedPnL)
                QVERIFY2(!model.index(0, column).data(Qt::ForegroundRole).isValid(), c.name);
        }
    }
    // A flat position is not shown.
    model.SetPositions(Summary({Held("DU1", "AAPL", "STK", 0, 200, 210, 0, 0)}).positions);
    QCOMPARE(model.rowCount(), 0);
}

void TablesTest::theFirstOrderIsTheLinesTextOrder() {
    // IBM is added with a quantity of zero: it must appear neither in the panel nor in the
    // expected lines.
    std::list<OpenPosition> positions = Account();
    positions.push_back(Held("DU1", "IBM", "STK", 0, 150, 151, 0, 0));
    PositionsPanel panel(nullptr);
    panel.Show(Summary(positions).positions, 0);

    QStringList lines;
    // The expected order is derived from the same PositionLine text the rows expose, then sorted
    // by character code. The list of symbols further down is written out by hand, so it does not
    // depend on that function.
    for (const OpenPosition& p : positions)
        if (p.position != 0) lines << QString::fromStdString(PositionLine(p));
    lines.sort(Qt::CaseSensitive);
    QCOMPARE(Lines(*panel.View()), lines);
    // "-" sorts before the digits, "." before "0", and the accounts come first.
    QCOMPARE(Column(*panel.View(), PositionsModel::kSymbol),
             QStringList({"MSFT", "VTI", "AAPL", "AAPL  261218C00200000", "ESZ6", "SAP"}));
    // No column is marked as sorted until the user clicks one.
    QCOMPARE(panel.View()->horizontalHeader()->sortIndicatorSection(), -1);

    OrdersView orders(nullptr);
    orders.Show(Summary({}, Orders()).orders);
    // The line and the cells differ for the same order: the line gives the market order a limit of
    // 0.00 and the future its plain symbol 'ES', while the cells show an empty limit and "ESZ6".
    QCOMPARE(Lines(orders), QStringList({"BUY 10 'AAPL' LMT @ 205.00 (id = 12)",
                                         "SELL 0.4 'VTI' MKT @ 0.00 (id = 7)",
                                         "SELL 2 'ES' LMT @ 5850.25 (id = 100)"}));
}

// An invalid colour stands for the label's plain text colour.
void TablesTest::theTotalIsColouredAsTheCellsAre_data() {
    QTest::addColumn<double>("total");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("gain") << 1234.5 << "Total Unrealized P/L: 1,234.50" << GainColour();
    QTest::newRow("loss") << -0.5 << "Total Unrealized P/L: -0.50" << LossColour();
    QTest::newRow("shows as zero") << -0.004 << "Total Unrealized P/L: 0.00" << QColor();
}

void TablesTest::theTotalIsColouredAsTheCellsAre() {
    QFETCH(double, total);
    QFETCH(QString, text);
    QFETCH(QColor, colour);
    QWidget window;
    PositionsPanel panel(&window);
    // Read before the first Show, while the label still has its untouched palette.
    const QColor plain = panel.TotalLabel()->palette().color(QPalette::WindowText);
    // If the theme's text colour equalled the gain or loss colour, the comparisons below could not
    // tell a coloured label from a plain one.
    QVERIFY(plain != GainColour() && plain != LossColour());
    // From the opposite colour, so that a total left coloured shows.
    panel.Show({}, colour == GainColour() ? -1 : 1);
    panel.Show({}, total);
    QLabel* label = panel.TotalLabel();
    QCOMPARE(label->objectName(), QStringLiteral("totalPnLLabel"));
    QCOMPARE(label->text(), text);
    QCOMPARE(label->accessibleName(), text);
    QCOMPARE(label->palette().color(QPalette::WindowText), colour.isValid() ? colour : plain);
}

void TablesTest::aHeaderClickSortsByTheColumnAndAgainBack_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("upwards"); // the symbols
    // Where the numbers sort otherwise as text: "-2" < "-50", "10.5" < "3", "-20,525.00" <
    // "-581,000.00", "290,000.00" < "400.00".
    QTest::newRow("quantity") << int(PositionsModel::kQuantity)
                              << QStringList{"MSFT", "ESZ6", "AAPL  261218C00200000",
                                             "SAP",  "VTI",  "AAPL"};
    // The costs behind this order are 120, 200, 250.25, 400, 950 and 290000.
    QTest::newRow("avg cost") << int(PositionsModel::kAvgCost)
                              << QStringList{"SAP", "AAPL", "VTI", "MSFT", "AAPL  261218C00200000",
                                             "ESZ6"};
    // The values behind this order are -581000, -20525, 826, 2730, 2850 and 21000.
    QTest::newRow("market value") << int(PositionsModel::kMarketValue)
                                  << QStringList{
                                         "ESZ6", "MSFT", "SAP", "VTI", "AAPL  261218C00200000",
                                         "AAPL"};
    // The P/L behind this order is -1000, -525, -14, 0, 102.375 and 1000.
    QTest::newRow("unrealized") << int(PositionsModel::kUnrealizedPnL)
                                << QStringList{"ESZ6", "MSFT", "SAP", "AAPL  261218C00200000",
                                               "VTI",  "AAPL"};
    QTest::newRow("symbol") << int(PositionsModel::kSymbol)
                            << QStringList{"AAPL", "AAPL  261218C00200000", "ESZ6", "MSFT", "SAP",
                                           "VTI"};
    // Equal cells keep the lines' order among them.
    QTest::newRow("source") << int(PositionsModel::kSource)
                            << QStringList{"SAP",  "VTI",  "AAPL",
                                           "ESZ6", "MSFT", "AAPL  261218C00200000"};
}

void TablesTest::aHeaderClickSortsByTheColumnAndAgainBack() {
    QFETCH(int, column);
    QFETCH(QStringList, upwards);
    PositionsPanel panel(nullptr);
    // Wide enough for every column header to be clickable without scrolling.
    panel.resize(1400, 400);
    panel.Show(Summary(Account()).positions, 0);
    panel.show();
    // Section positions and row rectangles are dependable only once the window has been laid out
    // and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&panel, kBoundMs));
    QTableView& view = *panel.View();

    ClickHeader(view, column);
    QCOMPARE(view.horizontalHeader()->sortIndicatorSection(), column);
    QCOMPARE(Column(view, PositionsModel::kSymbol), upwards);
    ClickHeader(view, column);
    QCOMPARE(view.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // The second click must give the exact reverse, ties included: for the source column the three
    // live rows come back as ESZ6, AAPL, VTI instead of VTI, AAPL, ESZ6.
    QStringList downwards(upwards.rbegin(), upwards.rend());
    QCOMPARE(Column(view, PositionsModel::kSymbol), downwards);
}

void TablesTest::aRefreshKeepsTheSortAndTheSelection() {
    PositionsPanel panel(nullptr);
    panel.resize(1400, 400);
    std::list<OpenPosition> positions = Account();
    panel.Show(Summary(positions).positions, 0);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel, kBoundMs));
    QTableView& view = *panel.View();
    ClickHeader(view, PositionsModel::kQuantity);
    // The row is looked up after the sort, since the click on the header has moved it: by quantity
    // AAPL is last and ESZ6 second.
    ClickRow(view, RowOf(view, PositionsModel::kSymbol, "AAPL"));
    ClickRow(view, RowOf(view, PositionsModel::kSymbol, "ESZ6"), Qt::ControlModifier);
    const QStringList selected = {"AAPL", "ESZ6"};
    QCOMPARE(SelectedSymbols(view, PositionsModel::kSymbol), selected);

    // The same account again tells the view nothing: no repaint, no re-sort.
    QSignalSpy changed(view.model(), &QAbstractItemModel::dataChanged);
    // Together with the spy above, this shows whether an unchanged refresh still signals the view.
    QSignalSpy moved(view.model(), &QAbstractItemModel::layoutChanged);
    panel.Show(Summary(positions).positions, 0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(moved.count(), 0);

    // A second later: AAPL turned short (so it moves), MSFT was closed, NVDA bought, and
    // every price moved.
    for (OpenPosition& p : positions) {
        // Value and P/L move by the old quantity, so the quantity itself is changed last. The
        // check on the type keeps the AAPL option, which has the same symbol, out of that change.
        p.marketPrice += 1;
        p.marketValue += p.position;
        p.unrealizedPNL += p.position;
        if (p.contract.symbol == "AAPL" && p.contract.secType == "STK") p.position = -60;
    }
    positions.remove_if([](const OpenPosition& p) { return p.contract.symbol == "MSFT"; });
    positions.push_back(Live(Held("DU1", "NVDA", "STK", 20, 100, 120, 2400, 400)));
    panel.Show(Summary(positions).positions, 0);

    QCOMPARE(view.horizontalHeader()->sortIndicatorSection(), int(PositionsModel::kQuantity));
    // The quantities are now -60, -2, 3, 7, 10.5 and 20: AAPL has gone from last to first and the
    // new NVDA row is sorted into place without another click.
    QCOMPARE(Column(view, PositionsModel::kSymbol),
             QStringList({"AAPL", "ESZ6", "AAPL  261218C00200000", "SAP", "VTI", "NVDA"}));
    QCOMPARE(Column(view, PositionsModel::kPrice).first(), QStringLiteral("211.00"));
    // The selection has to follow the positions, not the row numbers: AAPL was selected in the
    // last row and is now in the first.
    QCOMPARE(SelectedSymbols(view, PositionsModel::kSymbol), selected);
}

void TablesTest::copyPutsTheSelectedRowsUnderAHeader() {
    PositionsPanel panel(nullptr);
    panel.resize(1400, 400);
    panel.Show(Summary(Account()).positions, 0);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel, kBoundMs));
    QTableView& view = *panel.View();
    // The copy action is not part of QTableView. The cast is unchecked, so it relies on the
    // panel's view being an AccountTableView.
    auto* table = static_cast<AccountTableView*>(&view);
    // With nothing selected there is nothing to copy.
    QVERIFY(!table->CopyAction()->isEnabled());

    // MSFT and AAPL, first and third in the first order.
    ClickRow(view, 0);
    ClickRow(view, 2, Qt::ControlModifier);
    // Cells are separated by tabs, every row including the last ends in a newline, and the numbers
    // are copied as displayed, with their grouping commas. The rows follow the order on screen.
    const QString rows =
        "Account\tSymbol\tType\tQuantity\tAvg Cost\tPrice\tMarket Value\tUnrealized P/L\t"
        "Price source\tCurrency\tValued by\n"
        "DU1\tMSFT\tSTK\t-50\t400.00\t410.50\t-20,525.00\t-525.00\tportfolio\tUSD\tticks\n"
        "DU1\tAAPL\tSTK\t100\t200.00\t210.00\t21,000.00\t1,000.00\tlive\tUSD\tticks\n";
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Emptied so that text left from earlier cannot make the comparison pass.
    clipboard->clear();
    // The copy shortcut is meant for the focused view.
    view.setFocus();
    QTest::keySequence(&view, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), rows);

    // Cleared again, otherwise the text copied by the shortcut would satisfy the check on the menu
    // entry.
    clipboard->clear();
    QVERIFY(PickFromContextMenu(view, QStringLiteral("Copy")));
    QCOMPARE(clipboard->text(), rows);
}

void TablesTest::theCurrencyAndWhatValuesAPositionAreColumnsOfTheirOwn_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("cells");   // in the first order (the lines')
    QTest::addColumn<QStringList>("upwards"); // the symbols once the column is clicked
    // Ties keep the lines' order; text sorts by character code ("T" before "c").
    QTest::newRow("currency") << int(PositionsModel::kCurrency)
                              << QStringList{"JPY", "USD", "USD", "EUR"}
                              << QStringList{"SAP", "7203", "AAPL", "EUR.USD"};
    // By character code "TWS updates" comes before "cash balance", and that before "ticks". The
    // two rows on ticks, AAPL and SAP, keep the order of their lines.
    QTest::newRow("valued by") << int(PositionsModel::kValuedBy)
                               << QStringList{"TWS updates", "ticks", "cash balance", "ticks"}
                               << QStringList{"7203", "EUR.USD", "AAPL", "SAP"};
}

// After "Price source": the contract's currency and what moves its value, shown, sorted and
// copied as the other columns are.
void TablesTest::theCurrencyAndWhatValuesAPositionAreColumnsOfTheirOwn() {
    QFETCH(int, column);
    QFETCH(QStringList, cells);
    QFETCH(QStringList, upwards);
    PositionsPanel panel(nullptr);
    panel.resize(1600, 400);
    panel.Show(InCurrencies(), 0);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel, kBoundMs));
    QTableView& view = *panel.View();
    const QAbstractItemModel& model = *view.model();
    // What values a position is the last column; a column added after it would break this count
    // and the copied text below.
    QCOMPARE(model.columnCount(), int(PositionsModel::kValuedBy) + 1);
    QCOMPARE(model.headerData(PositionsModel::kSource + 1, Qt::Horizontal).toString(),
             QStringLiteral("Currency"));
    QCOMPARE(model.headerData(PositionsModel::kSource + 2, Qt::Horizontal).toString(),
             QStringLiteral("Valued by"));
    QCOMPARE(Column(view, PositionsModel::kSymbol),
             QStringList({"7203", "AAPL", "EUR.USD", "SAP"}));
    QCOMPARE(Column(view, column), cells);
    QVERIFY(model.index(0, column).data(Qt::TextAlignmentRole).toInt() & Qt::AlignLeft);

    ClickHeader(view, column);
    QCOMPARE(view.horizontalHeader()->sortIndicatorSection(), column);
    QCOMPARE(Column(view, PositionsModel::kSymbol), upwards);
    ClickHeader(view, column);
    QCOMPARE(view.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(Column(view, PositionsModel::kSymbol), QStringList(upwards.rbegin(), upwards.rend()));

    // Copying is checked while the table is sorted downwards, so the row has to be looked up again
    // and the copied line must belong to the row as shown.
    ClickRow(view, RowOf(view, PositionsModel::kSymbol, "7203"));
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    view.setFocus();
    QTest::keySequence(&view, QKeySequence::Copy);
    // The four amounts read 0.00 because InCurrencies sets none of them.
    QCOMPARE(clipboard->text(),
             QStringLiteral("Account\tSymbol\tType\tQuantity\tAvg Cost\tPrice\tMarket Value\t"
                            "Unrealized P/L\tPrice source\tCurrency\tValued by\n"
                            "DU1\t7203\tSTK\t1\t0.00\t0.00\t0.00\t0.00\tlive\tJPY\tTWS updates\n"));
}

void TablesTest::anOrderShowsItsCellsAndItsStatus() {
    OrdersView view(nullptr);
    view.resize(1000, 300);
    const std::list<OpenOrder> orders = Orders();
    view.Show(Summary({}, orders).orders);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, kBoundMs));
    // Taken once and read again after the second Show, so the view must keep the same model and
    // update it in place.
    const QAbstractItemModel& rows = *view.model();
    QCOMPARE(rows.rowCount(), 3);
    QCOMPARE(Cells(rows, 0),
             QStringList({"12", "BUY", "10", "AAPL", "LMT", "205.00", "Submitted"}));
    // An unset limit gives an empty cell rather than a number.
    QCOMPARE(Cells(rows, 1), QStringList({"7", "SELL", "0.4", "VTI", "MKT", "", "PreSubmitted"}));
    QCOMPARE(Cells(rows, 2),
             QStringList({"100", "SELL", "2", "ESZ6", "LMT", "5,850.25", "Submitted"}));
    for (int column : {OrdersModel::kId, OrdersModel::kQuantity, OrdersModel::kLimitPrice})
        QVERIFY(rows.index(0, column).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
    QVERIFY(rows.index(0, OrdersModel::kStatus).data(Qt::TextAlignmentRole).toInt() &
            Qt::AlignLeft);

    // TWS submits the market order: its row says so and stays selected.
    ClickRow(view, 1);
    std::list<OpenOrder> later = orders;
    // Only the status changes. It is not part of the order's line, so the row keeps its place and
    // can still be read at index 1 below.
    for (OpenOrder& o : later)
        if (o.orderId == 7) o.status = "Submitted";
    view.Show(Summary({}, later).orders);
    QCOMPARE(Cells(rows, 1).last(), QStringLiteral("Submitted"));
    QCOMPARE(SelectedSymbols(view, OrdersModel::kSymbol), QStringList{"VTI"});
}

void TablesTest::ordersSortByIdAndLimitAsNumbers() {
    OrdersView view(nullptr);
    view.resize(1000, 300);
    view.Show(Summary({}, Orders()).orders);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, kBoundMs));
    ClickHeader(view, OrdersModel::kId);
    // Sorted as text the ids would come out as 100, 12, 7, which is what the second click must
    // give only because it reverses the order.
    QCOMPARE(Column(view, OrdersModel::kId), QStringList({"7", "12", "100"}));
    ClickHeader(view, OrdersModel::kId);
    QCOMPARE(Column(view, OrdersModel::kId), QStringList({"100", "12", "7"}));
    // No limit sorts below any limit.
    ClickHeader(view, OrdersModel::kLimitPrice);
    // Clicking a different column starts upwards again even though the id column was last sorted
    // downwards, so the market order's empty limit comes first.
    QCOMPARE(Column(view, OrdersModel::kLimitPrice), QStringList({"", "205.00", "5,850.25"}));
}

// Supplies main with a QApplication, which the widgets need. The include that follows is required
// because a class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_MAIN(TablesTest)
#include "TablesTest.moc"
