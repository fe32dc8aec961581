// The widgets the window is made of, on their own: the tab host, the Logs page, the guard
// pages' controls and the notification-area icon.

#include "Retype.h"
#include "ScriptedPrompt.h"
#include "TestAccount.h"
#include "TestClock.h"
#include "TextWhole.h"
#include "app/CConfirmActionDlg.h"
#include "app/CPageTabCtrl.h"
#include "app/CTabLogsDlg.h"

#include "app/CTabCloseAfter.h"
#include "app/CTabProfitTargetDlg.h"
#include "app/CTabTrailingDlg.h"
#include "app/DrawdownFloorPage.h"
#include "app/LossLimitPage.h"
#include "rules/CloseAfterGuard.h"
#include "rules/DrawdownFloorGuard.h"
#include "rules/LossLimitGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/TrailingStopGuard.h"
#include "tray/CTrayIcon.h"
#include "ui/FieldNotice.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <memory>
#include <utility>

using namespace rules;
using namespace app;
using namespace ui;
using namespace tray;

// Builds single widgets without the program's main window, gives them a test account, prompt and
// clock, and reads their child controls to see what a user would see. PageSet makes any page by
// its name, which lets the size, text and control tests run one check over many pages, alone or
// inside the tab host. Where layout matters the widget is shown and waited for first, since sizes
// and visibility count only then. The tray tests pass a lambda that says whether there is a
// notification area, so both answers can be tried on any machine.
class PagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void logRowsAreNewestFirst();
    void aLongLogRowCanBeReadWholeAndCopied();
    void logRowsSplitAtTabs_data();
    void logRowsSplitAtTabs();
    void tabHostShowsOnlyTheCurrentPage();
    void tabHostAsksRoomForItsLargestPage();
    void textsShowWhole_data();
    void textsShowWhole();
    void guardPagesShowTheirControls_data();
    void guardPagesShowTheirControls();
    void trayMenuHasItsItemsAndDefault();
    void trayWithoutHostDoesNothing();
    void trayNoticesAreCut();
};

// Runs once, before the first test. The default locale counts only for what picks it up
// afterwards, so it must be set before any page is made.
void PagesTest::initTestCase() {
    // Amounts on the pages read "77,500.00" whatever the machine's own locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void PagesTest::logRowsAreNewestFirst() {
    TestClock clock;
    // One second before midnight, so that advancing by 1 changes both the date and the time:
    // 12/16/26 23:59:59 becomes 12/17/26 00:00:00.
    clock.Set(TestClock::Local(23, 59, 59));
    CTabLogsDlg page(clock);
    QTreeWidget* list = page.LogList();
    QCOMPARE(list->columnCount(), 3);
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("Time"));
    QCOMPARE(list->headerItem()->text(1), QStringLiteral("Operation"));
    QCOMPARE(list->headerItem()->text(2), QStringLiteral("Status"));
    page.resize(page.sizeHint());
    page.show();
    // The columns get their real widths only once the page is laid out on screen, so nothing is
    // measured before this.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The list fills the page, the time shows whole, and the three columns fit the list;
    // so they do once the page has grown.
    int operationWidth = 0;
    // The first pass compares with an operation width of 0 and so passes easily; the second, at
    // twice the size, must beat the width the first one stored.
    for (const QSize size : {page.sizeHint(), page.sizeHint() * 2}) {
        page.resize(size);
        // The window system may apply a resize later than it was asked for, so the test waits
        // until the list has the page's size.
        QVERIFY(QTest::qWaitFor([&] { return list->size() == page.size(); }, 5000));
        QVERIFY(list->columnWidth(0) >
                list->fontMetrics().horizontalAdvance(QStringLiteral("12/16/26 23:59:59")));
        const int widths = list->columnWidth(0) + list->columnWidth(1) + list->columnWidth(2);
        // Measured against the viewport, which leaves out the frame and any scroll bar. Wider
        // columns would push part of a row out of sight.
        QVERIFY2(widths <= list->viewport()->width(), qPrintable(QString::number(widths)));
        // Neither text column starves the other, and little of the list stays empty.
        QVERIFY(list->columnWidth(2) >= list->columnWidth(1));
        // At least three quarters must be in use: in a viewport 600 wide, the columns together
        // have to exceed 450.
        QVERIFY(widths > list->viewport()->width() * 3 / 4);
        // The room a larger page brings goes to both text columns.
        QVERIFY(list->columnWidth(1) > operationWidth);
        operationWidth = list->columnWidth(1);
    }

    page.AddLogRow("first", "1");
    // With equal time stamps the order can't come from the time, only from each new row going in
    // at the top.
    page.AddLogRow("second", "2"); // the same second
    clock.Advance(1);
    page.AddLogRow("third", "3");
    QCOMPARE(list->topLevelItemCount(), 3);
    // The index counts from the top, so the row added last is item 0 and the first one has moved
    // down to item 2.
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("third"));
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("12/17/26 00:00:00"));
    QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("second"));
    QCOMPARE(list->topLevelItem(2)->text(1), QStringLiteral("first"));
    QCOMPARE(list->topLevelItem(2)->text(0), QStringLiteral("12/16/26 23:59:59"));
}

void PagesTest::aLongLogRowCanBeReadWholeAndCopied() {
    TestClock clock;
    clock.Set(TestClock::Local(10, 15, 30));
    CTabLogsDlg page(clock);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const std::string status =
        "Id: -1 | Error Code: 502 | Error Msg: Couldn't connect to TWS at 127.0.0.1:7496: "
        "Connection refused. Confirm that TWS or IB Gateway is running.";
    page.AddLogRow("API Msg", status);
    QTreeWidget* list = page.LogList();
    QTreeWidgetItem* row = list->topLevelItem(0);
    // The cell may show only part of so long a text; the tool tip must hold all of it.
    QCOMPARE(row->toolTip(2), QString::fromStdString(status));
    // Interactive lets the user drag the Status column wider. A stretched or fixed section
    // couldn't be dragged.
    QCOMPARE(list->header()->sectionResizeMode(2), QHeaderView::Interactive);

    // Emptied first, so that text left from before can't pass for the copied row.
    QGuiApplication::clipboard()->clear();
    // The rectangle is in the viewport's coordinates, so the clicks below go to the viewport and
    // not to the list around it.
    const QRect cell = list->visualItemRect(row);
    // A double click as the desktop delivers it: press, release, then the double press.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    // The copied line is the three columns joined by tabs, with the status in full and not as cut
    // in the cell.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("12/16/26 10:15:30\tAPI Msg\t") + QString::fromStdString(status));
}

// The expected columns are the first two pieces of operation, tab and status, cut at every tab;
// later pieces are dropped. The time column is not affected.
void PagesTest::logRowsSplitAtTabs_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("operationColumn");
    QTest::addColumn<QString>("statusColumn");
    QTest::newRow("plain") << "Connection to TWS"
                           << "Lost"
                           << "Connection to TWS"
                           << "Lost";
    QTest::newRow("empty status") << "Close All After"
                                  << ""
                                  << "Close All After"
                                  << "";
    // The pieces are a, b and c. The operation's own second piece takes the Status column, and the
    // real status c isn't shown.
    QTest::newRow("tab in the operation") << "a\tb"
                                          << "c"
                                          << "a"
                                          << "b";
    // The pieces are API Msg, x, y and z, so the status ends at its first tab.
    QTest::newRow("tab in the status") << "API Msg"
                                       << "x\ty\tz"
                                       << "API Msg"
                                       << "x";
    QTest::newRow("tab, no status") << "a\tb"
                                    << ""
                                    << "a"
                                    << "b";
    // An empty piece still counts as a column, so nothing moves up to fill the Status cell.
    QTest::newRow("trailing tab") << "a\t"
                                  << ""
                                  << "a"
                                  << "";
}

void PagesTest::logRowsSplitAtTabs() {
    QFETCH(QString, operation);
    QFETCH(QString, status);
    QFETCH(QString, operationColumn);
    QFETCH(QString, statusColumn);
    TestClock clock;
    // One-digit hours, minutes and seconds, to show that each is padded: 8, 5, 9 reads 08:05:09.
    clock.Set(TestClock::Local(8, 5, 9));
    CTabLogsDlg page(clock);
    page.AddLogRow(operation.toStdString(), status.toStdString());
    const QTreeWidgetItem* row = page.LogList()->topLevelItem(0);
    QCOMPARE(row->text(0), QStringLiteral("12/16/26 08:05:09"));
    QCOMPARE(row->text(1), operationColumn);
    QCOMPARE(row->text(2), statusColumn);
}

void PagesTest::tabHostShowsOnlyTheCurrentPage() {
    QWidget window;
    auto* tabs = new CPageTabCtrl(&window);
    tabs->setGeometry(0, 0, 400, 140);
    QList<QWidget*> pages;
    for (const char* caption :
         {"Close All After", "Equity Trailing Stop", "Equity Profit Target", "Logs"}) {
        auto* page = new QWidget(tabs);
        // Deliberately not the size of the host's page area; the host has to fit each page itself
        // for the places compared below to be equal.
        page->resize(300, 80);
        tabs->InsertPage(page, QString::fromLatin1(caption));
        pages << page;
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Gives the indexes of all visible pages, so comparing with a list of one proves that the page
    // is shown and that the others are hidden.
    auto visible = [&] {
        QList<int> shown;
        for (int k = 0; k < pages.size(); ++k)
            if (pages[k]->isVisible()) shown << k;
        return shown;
    };
    // The first inserted page shows first; every page has the same place below the tabs.
    QCOMPARE(visible(), QList<int>{0});
    QTabBar* bar = tabs->TabBar();
    // Mapped to the host's coordinates, because geometry() would be relative to whatever widget
    // the page sits in.
    const auto area = [&](QWidget* page) {
        return QRect(page->mapTo(tabs, QPoint(0, 0)), page->size());
    };
    for (QWidget* page : pages) {
        // A page is made current before it is measured, so the test relies only on the place it
        // has while shown.
        QVERIFY(tabs->ActivatePage(int(pages.indexOf(page))));
        QVERIFY(area(page).top() >= bar->geometry().bottom());
        QVERIFY(tabs->rect().contains(area(page)));
        QCOMPARE(area(page), area(pages[0]));
    }
    QVERIFY(tabs->ActivatePage(0));
    QCOMPARE(visible(), QList<int>{0});

    QVERIFY(tabs->ActivatePage(3));
    QCOMPARE(visible(), QList<int>{3});
    // Asking for the page that is already current succeeds and leaves it shown.
    QVERIFY(tabs->ActivatePage(3));
    QCOMPARE(visible(), QList<int>{3});
    // Four pages have the indexes 0 to 3, so 4 is refused with false.
    QVERIFY(!tabs->ActivatePage(4));

    // The same switch by way of the tab bar: a click must move both the current index and the
    // visible page, as ActivatePage does.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QCOMPARE(tabs->CurrentIndex(), 1);
    QCOMPARE(visible(), QList<int>{1});
    // Clicking the current tab changes nothing.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QCOMPARE(visible(), QList<int>{1});
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    QCOMPARE(visible(), QList<int>{0});
    // Each tab is as wide as its own label needs, however long.
    for (int k = 0; k < bar->count(); ++k)
        QVERIFY(bar->tabRect(k).width() > bar->fontMetrics().horizontalAdvance(bar->tabText(k)));
    // Equity Trailing Stop needs more room than Logs. Tabs sharing one common width would pass the
    // check above but fail here.
    QVERIFY(bar->tabRect(1).width() > bar->tabRect(3).width());
}

namespace {

// The pages of the window with what they stand for, made on demand.
struct PageSet {
    // The pages are built on these members, and a test changes the account after its page exists.
    // Declare a PageSet before the widgets it makes, as the tests here do, so that the widgets are
    // destroyed first.
    ScriptedPrompt prompt;
    TestAccount account;
    TrailingStopGuard trailing;
    ProfitTargetGuard profit;
    CloseAfterGuard closeAfter;
    DailyLossGuard dailyLoss;
    WeeklyLossGuard weeklyLoss;
    DrawdownFloorGuard floor;
    // Used by the Logs page alone; the guard pages take the account and the prompt instead.
    TestClock clock;

    // "close", "trailing", "profit", "daily", "weekly", "floor" or "logs"; "tabs" for a tab
    // control holding them all;
    // "confirm" for the confirmation dialog that stands before the emergency actions.
    std::unique_ptr<QWidget> Make(const QString& name) {
        if (name == QLatin1String("close"))
            return std::make_unique<CTabCloseAfter>(closeAfter, account, prompt);
        if (name == QLatin1String("trailing"))
            return std::make_unique<CTabTrailingDlg>(trailing, account, prompt);
        if (name == QLatin1String("profit"))
            return std::make_unique<CTabProfitTargetDlg>(profit, account, prompt);
        if (name == QLatin1String("daily"))
            return std::make_unique<LossLimitPage>(dailyLoss, account, prompt);
        // The same page class as for the daily limit; the guard passed in decides which of the two
        // it becomes.
        if (name == QLatin1String("weekly"))
            return std::make_unique<LossLimitPage>(weeklyLoss, account, prompt);
        if (name == QLatin1String("floor"))
            return std::make_unique<DrawdownFloorPage>(floor, account, prompt);
        if (name == QLatin1String("logs")) return std::make_unique<CTabLogsDlg>(clock);
        if (name == QLatin1String("confirm"))
            return std::make_unique<CConfirmActionDlg>("Close All Positions", prompt);
        // Reached by "tabs" and by any name not matched above. The names in the loop below all
        // match an earlier branch, so Make calls itself only one level deep.
        auto tabs = std::make_unique<CPageTabCtrl>();
        // Fixes the order of the tabs. release() gives each page over to the host, so the
        // temporary pointer no longer deletes it.
        for (const auto& [page, caption] :
             {std::pair{"close", "Close All After"}, std::pair{"trailing", "Equity Trailing Stop"},
              std::pair{"profit", "Equity Profit Target"}, std::pair{"daily", "Daily Loss Limit"},
              std::pair{"weekly", "Weekly Loss Limit"}, std::pair{"floor", "Drawdown Floor"},
              std::pair{"logs", "Logs"}})
            tabs->InsertPage(Make(QLatin1String(page)).release(), QLatin1String(caption));
        return tabs;
    }
};

// Types `text` into every field of `page` that the user types into.
void TypeEverywhere(QWidget* page, const QString& text) {
    for (auto* box : page->findChildren<QLineEdit*>()) {
        // Read-only boxes hold figures the page works out itself. A spin box, which a time picker
        // is too, keeps its editor as a child line edit, and that one is passed over as well
        // because it takes times and not amounts.
        if (box->isReadOnly() || qobject_cast<QAbstractSpinBox*>(box->parentWidget())) continue;
        Retype(box, text);
    }
}

// Fails with the controls that are cut, by name.
void NothingCut(const QWidget* root) {
    // Collects every cut text before failing, so one run names them all.
    const QStringList cut = app_test::CutTexts(root);
    // A failure is recorded for the test but returns only from this helper, so the caller's loop
    // goes on to the next page.
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("; "))));
}

} // namespace

void PagesTest::tabHostAsksRoomForItsLargestPage() {
    PageSet set;
    CPageTabCtrl tabs;
    QSize largest;
    QSize largestMinimum;
    for (const char* name : {"close", "trailing", "profit", "daily", "weekly", "floor", "logs"}) {
        std::unique_ptr<QWidget> page = set.Make(QLatin1String(name));
        // expandedTo takes the larger width and the larger height separately: 400 x 100 and 300 x
        // 200 give 400 x 200, which may be the size of no single page. It also works from the
        // invalid size that `largest` starts with.
        largest = largest.expandedTo(page->sizeHint());
        largestMinimum = largestMinimum.expandedTo(page->minimumSizeHint());
        // The page is measured before this call, as release() leaves `page` empty.
        tabs.InsertPage(page.release(), QLatin1String(name));
    }
    const QSize bar = tabs.TabBar()->sizeHint();
    // The bar stands above the page, so widths compare while heights add up. A page of 400 x 200
    // with a bar of 500 x 30 needs at least 500 x 230.
    QVERIFY(tabs.sizeHint().width() >= std::max(largest.width(), bar.width()));
    QVERIFY(tabs.sizeHint().height() >= largest.height() + bar.height());
    // The same sum for the smallest size, so that shrinking the window can't squeeze the largest
    // page.
    QVERIFY(tabs.minimumSizeHint().width() >= std::max(largestMinimum.width(), bar.width()));
    QVERIFY(tabs.minimumSizeHint().height() >= largestMinimum.height() + bar.height());
    // Every page gets the room it asks for, the current one and any other made current.
    tabs.resize(tabs.sizeHint());
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    // Positions are relative to the page, so they can be compared before and after it is shown.
    const auto places = [](const QWidget* page) {
        QList<QRect> rects;
        // The page's own controls; a spin box places its editor itself once shown.
        for (const QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            rects << control->geometry();
        return rects;
    };
    for (int k = 0; k < tabs.PageCount(); ++k) {
        QWidget* page = tabs.Page(k);
        // Its controls are in their places before its tab is picked: the window reaches them.
        const QList<QRect> hidden = places(page);
        QVERIFY(tabs.ActivatePage(k));
        QVERIFY(QTest::qWaitFor([&] { return page->isVisible(); }, 5000));
        // Switching tabs must not be what lays the page out. If it were, the controls would have
        // other places while hidden than after activation.
        QCOMPARE(places(page), hidden);
        // The page that needs the most room sets the host's size, and each smaller one must get at
        // least its own hint out of it.
        QVERIFY2(page->width() >= page->sizeHint().width() &&
                     page->height() >= page->sizeHint().height(),
                 qPrintable(page->objectName()));
    }
}

// Each row: a page (or the tab control with all five), the font scale, and whether it is
// shown at its smallest or with room to spare. Nothing is cut: not at first, not with large
// amounts in the boxes, not with every notice said.
void PagesTest::textsShowWhole_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("smallest");
    // Nine names by two scales by two sizes make 36 rows; the two larger ones for the confirm
    // dialog are left out, which leaves 34.
    for (const char* page :
         {"close", "trailing", "profit", "daily", "weekly", "floor", "logs", "tabs", "confirm"})
        for (const int scale : {1, 2})
            for (const bool smallest : {true, false}) {
                // The dialog keeps the one size its texts need.
                if (!smallest && QLatin1String(page) == QLatin1String("confirm")) continue;
                QTest::addRow("%s, font x%d, %s", page, scale, smallest ? "smallest" : "larger")
                    << QString::fromLatin1(page) << scale << smallest;
            }
}

void PagesTest::textsShowWhole() {
    QFETCH(QString, page);
    QFETCH(int, scale);
    QFETCH(bool, smallest);
    PageSet set;
    std::unique_ptr<QWidget> widget = set.Make(page);
    QFont font = QApplication::font();
    // A font is sized either in points or in pixels, and pointSizeF() is not positive for the
    // second kind. Scaling the unit that isn't set would give no usable size.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * scale);
    else
        font.setPixelSize(font.pixelSize() * scale);
    // Must come before the hints are read, since they grow with the font and the child controls
    // inherit it.
    widget->setFont(font);
    const QSize size = smallest ? widget->minimumSizeHint() : widget->sizeHint() + QSize(200, 150);
    widget->resize(size);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    // The exact size has to be reached. If the system gave the window more room, the smallest case
    // would prove nothing.
    QVERIFY(QTest::qWaitFor([&] { return widget->size() == size; }, 5000));
    // Gives the pages of the tab host, or the widget itself when it is a single page, so the loops
    // below treat both alike. The test for null in the loop condition keeps PageCount() from being
    // called on a single page.
    const auto pagesOf = [&] {
        auto* tabs = qobject_cast<CPageTabCtrl*>(widget.get());
        QList<QWidget*> pages;
        for (int k = 0; tabs != nullptr && k < tabs->PageCount(); ++k)
            pages << tabs->Page(k);
        if (tabs == nullptr) pages << widget.get();
        return pages;
    };
    const QList<QWidget*> pages = pagesOf();
    for (int k = 0; k < pages.size(); ++k) {
        // Only the current page is on view, so each one is brought to the front before its texts
        // are checked.
        if (auto* tabs = qobject_cast<CPageTabCtrl*>(widget.get())) tabs->ActivatePage(k);
        NothingCut(widget.get());
    }
    // Large amounts in the boxes, then every notice there is to say: a distance out of range
    // (the trailing stop's), and one that is no number.
    set.account.equity = 12345678;
    // The order matters: the boxes first hold amounts, then text that is no number, and each value
    // replaces the last one. The layout is checked after each, since a notice that appears may
    // take room from its neighbours.
    for (const char* typed : {"1000", "2000000", "x"}) {
        for (int k = 0; k < pages.size(); ++k) {
            if (auto* tabs = qobject_cast<CPageTabCtrl*>(widget.get())) tabs->ActivatePage(k);
            TypeEverywhere(pages[k], QLatin1String(typed));
            // Every notice must have spoken, which also proves that the typed text reached its
            // box. The confirm dialog takes whole numbers only and so words its notice
            // differently.
            if (QLatin1String(typed) == QLatin1String("x"))
                for (const FieldNotice* notice : pages[k]->findChildren<FieldNotice*>())
                    QCOMPARE(notice->text(), page == QLatin1String("confirm")
                                                 ? QStringLiteral("Please enter an integer.")
                                                 : QStringLiteral("Please enter a number."));
            NothingCut(widget.get());
        }
    }
    // Wrong input is reported beside the field only; nothing may have gone through the prompt.
    QVERIFY(set.prompt.told.empty());
}

// Each row gives a page for PageSet, the object name to look up, the controlId property, the text
// at start and the name a screen reader gets.
void PagesTest::guardPagesShowTheirControls_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("accessible");
    QTest::newRow("trailing distance") << "trailing"
                                       << "trailingDistanceBox" << 1004 << "0"
                                       << "Trailing Stop:";
    QTest::newRow("trailing base") << "trailing"
                                   << "trailingBaseCurrencyRadio" << 1006 << "Base Currency"
                                   << "Base Currency";
    QTest::newRow("trailing percent") << "trailing"
                                      << "trailingPercentRadio" << 1007 << "Percent"
                                      << "Percent";
    // A level has nothing to show on a new page, so the box is empty, but its accessible name
    // still says what it is for.
    QTest::newRow("trailing stop") << "trailing"
                                   << "trailingStopLevelBox" << 1014 << ""
                                   << "Acct Stop:";
    QTest::newRow("trailing engage") << "trailing"
                                     << "trailingEngageButton" << 1005 << "Engage"
                                     << "Engage";
    QTest::newRow("profit amount") << "profit"
                                   << "profitAmountBox" << 1010 << "0"
                                   << "Profit Target:";
    // The same numbers as on the trailing page: a controlId is unique within its page only, so a
    // lookup needs the page too.
    QTest::newRow("profit base") << "profit"
                                 << "profitBaseCurrencyRadio" << 1006 << "Base Currency"
                                 << "Base Currency";
    QTest::newRow("profit percent") << "profit"
                                    << "profitPercentRadio" << 1007 << "Percent"
                                    << "Percent";
    QTest::newRow("profit target") << "profit"
                                   << "profitTargetLevelBox" << 1012 << ""
                                   << "Acct Target:";
    QTest::newRow("profit engage") << "profit"
                                   << "profitEngageButton" << 1011 << "Engage"
                                   << "Engage";
    // 0 is also what toInt() gives when a control has no controlId property. A notice is silent
    // until there is something to say, hence the empty text.
    QTest::newRow("trailing notice") << "trailing"
                                     << "trailingDistanceNotice" << 0 << ""
                                     << "Trailing Stop notice";
    QTest::newRow("profit notice") << "profit"
                                   << "profitDistanceNotice" << 0 << ""
                                   << "Profit Target notice";
    QTest::newRow("daily notice") << "daily"
                                  << "dailyLossLimitNotice" << 0 << ""
                                  << "Loss Limit notice";
    // This picker shows seconds and AM or PM, while the reset pickers further down show only hours
    // and minutes on a 24-hour clock.
    QTest::newRow("close time") << "close"
                                << "closeTimePicker" << 1015 << "12:55:00 PM"
                                << "Close All Positions After: (local time)";
    QTest::newRow("close engage") << "close"
                                  << "closeAfterEngageButton" << 1016 << "Engage"
                                  << "Engage";
    QTest::newRow("daily limit") << "daily"
                                 << "dailyLossLimitBox" << 1030 << "0"
                                 << "Loss Limit:";
    QTest::newRow("daily base") << "daily"
                                << "dailyLossBaseCurrencyRadio" << 1031 << "Base Currency"
                                << "Base Currency";
    QTest::newRow("daily percent") << "daily"
                                   << "dailyLossPercentRadio" << 1032 << "Percent"
                                   << "Percent";
    QTest::newRow("daily reset") << "daily"
                                 << "dailyLossResetPicker" << 1033 << "00:00"
                                 << "Reset At:";
    QTest::newRow("daily flat") << "daily"
                                << "dailyLossFlatBox" << 1034 << "Flat until the reset"
                                << "Flat until the reset";
    QTest::newRow("daily start") << "daily"
                                 << "dailyLossStartBox" << 1035 << ""
                                 << "Day Start:";
    QTest::newRow("daily level") << "daily"
                                 << "dailyLossLevelBox" << 1036 << ""
                                 << "Level:";
    QTest::newRow("daily distance") << "daily"
                                    << "dailyLossDistanceBox" << 1037 << ""
                                    << "Distance:";
    // Nothing is drawn while there is no lock, yet the accessible name states it, so a screen
    // reader doesn't meet a nameless blank.
    QTest::newRow("daily lock") << "daily"
                                << "dailyLossLockLabel" << 1038 << ""
                                << "Not locked";
    QTest::newRow("daily engage") << "daily"
                                  << "dailyLossEngageButton" << 1039 << "Engage"
                                  << "Engage";
    QTest::newRow("daily block") << "daily"
                                 << "dailyLossBlockBox" << 1040 << "Liquidate and block"
                                 << "Liquidate and block";
    QTest::newRow("profit reset") << "profit"
                                  << "profitResetPicker" << 1021 << "00:00"
                                  << "Reset At:";
    QTest::newRow("profit flat") << "profit"
                                 << "profitFlatBox" << 1022 << "Flat until the reset"
                                 << "Flat until the reset";
    QTest::newRow("profit block") << "profit"
                                  << "profitBlockBox" << 1023 << "Liquidate and block"
                                  << "Liquidate and block";
    QTest::newRow("profit lock") << "profit"
                                 << "profitLockLabel" << 1024 << ""
                                 << "Not locked";
    // The weekly page numbers its controls as the daily one does, and adds the weekday.
    const struct {
        // The fields follow the order of the data columns after the page, so the loop below can
        // stream them straight into a row.
        const char* name;
        int id;
        const char* text;
        const char* accessible;
    } weekly[] = {{"weeklyLossLimitBox", 1030, "0", "Loss Limit:"},
                  {"weeklyLossBaseCurrencyRadio", 1031, "Base Currency", "Base Currency"},
                  {"weeklyLossPercentRadio", 1032, "Percent", "Percent"},
                  {"weeklyLossResetPicker", 1033, "00:00", "Reset At:"},
                  {"weeklyLossFlatBox", 1034, "Flat until the reset", "Flat until the reset"},
                  {"weeklyLossStartBox", 1035, "", "Week Start:"},
                  {"weeklyLossLevelBox", 1036, "", "Level:"},
                  {"weeklyLossDistanceBox", 1037, "", "Distance:"},
                  {"weeklyLossLockLabel", 1038, "", "Not locked"},
                  {"weeklyLossEngageButton", 1039, "Engage", "Engage"},
                  {"weeklyLossBlockBox", 1040, "Liquidate and block", "Liquidate and block"},
                  {"weeklyLossResetDayPicker", 1041, "Monday", "Reset Day:"},
                  {"weeklyLossLimitNotice", 0, "", "Loss Limit notice"}};
    // c.name serves both as the row's label and as the object name to find. Streaming a const
    // char* stores a QString, which is the type of those columns.
    for (const auto& c : weekly)
        QTest::addRow("weekly, %s", c.name) << "weekly" << c.name << c.id << c.text << c.accessible;
    const struct {
        const char* name;
        int id;
        const char* text;
        const char* accessible;
    } floor[] = {{"floorDistanceBox", 1050, "0", "Distance:"},
                 {"floorBaseCurrencyRadio", 1051, "Base Currency", "Base Currency"},
                 {"floorPercentRadio", 1052, "Percent", "Percent"},
                 {"floorIntradayRadio", 1053, "Intraday trailing", "Intraday trailing"},
                 {"floorEndOfDayRadio", 1054, "End-of-day trailing", "End-of-day trailing"},
                 {"floorLockLevelBox", 1055, "", "Lock Level:"},
                 {"floorResetPicker", 1056, "00:00", "Reset At:"},
                 {"floorHighBox", 1057, "", "High:"},
                 {"floorLevelBox", 1058, "", "Floor:"},
                 {"floorDistanceToFloorBox", 1059, "", "Distance to floor:"},
                 {"floorLockLabel", 1060, "", "Not locked"},
                 {"floorEngageButton", 1061, "Engage", "Engage"},
                 {"floorDistanceNotice", 0, "", "Distance notice"},
                 {"floorLockLevelNotice", 0, "", "Lock Level notice"}};
    // The floor page has its own id range, 1050 to 1061, and two notices, one for the distance and
    // one for the lock level.
    for (const auto& c : floor)
        QTest::addRow("floor, %s", c.name) << "floor" << c.name << c.id << c.text << c.accessible;
}

void PagesTest::guardPagesShowTheirControls() {
    QFETCH(QString, page);
    QFETCH(QString, name);
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(QString, accessible);
    PageSet set;
    const std::unique_ptr<QWidget> widget = set.Make(page);
    // Searches by object name at any depth. Null means the name is gone from the page, and the
    // test stops before using the pointer.
    auto* control = widget->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->property("controlId").toInt(), id);
    QCOMPARE(control->accessibleName(), accessible);
    // The casts choose the checks that fit the control's class, and more than one may apply: a
    // radio button is also an abstract button, so both its text and its state are compared.
    if (auto* edit = qobject_cast<QLineEdit*>(control)) QCOMPARE(edit->text(), text);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) QCOMPARE(button->text(), text);
    // A time picker is no line edit, so it needs its own check; text() is the time as formatted on
    // screen.
    if (auto* picker = qobject_cast<QTimeEdit*>(control)) QCOMPARE(picker->text(), text);
    if (auto* combo = qobject_cast<QComboBox*>(control)) QCOMPARE(combo->currentText(), text);
    // The first of each group is picked.
    if (auto* radio = qobject_cast<QRadioButton*>(control))
        QCOMPARE(radio->isChecked(), text == QLatin1String("Base Currency") ||
                                         text == QLatin1String("Intraday trailing"));
    // Both kinds of check box on these pages, Flat until the reset and Liquidate and block, start
    // switched off.
    if (auto* check = qobject_cast<QCheckBox*>(control)) QVERIFY(!check->isChecked());
    if (auto* label = qobject_cast<QLabel*>(control)) QCOMPARE(label->text(), text);
    // geometry() is in the parent's coordinates, so this check relies on the control being a
    // direct child of the page.
    QVERIFY(widget->rect().contains(control->geometry()));
}

namespace {

// Each entry is a command number, a text and an object name; number 0 with empty texts makes a
// separator. Nine entries with three separators leave six commands, the count the menu test
// expects.
std::vector<CTrayIcon::MenuItem> Menu252() {
    return {{32771, "About Tervalo...", "trayAbout"},
            {0, {}, {}},
            {32772, "Maximize", "trayMaximize"},
            {32773, "Minimize", "trayMinimize"},
            {0, {}, {}},
            {32774, "Cancel All Pending Orders", "trayCancelOrders"},
            {32775, "Close All Open Positions", "trayClosePositions"},
            {0, {}, {}},
            {1, "Exit", "trayExit"}};
}

// Painted in memory, so the tray gets an icon that isn't null without reading any image file.
QIcon Icon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkBlue);
    return QIcon(pixmap);
}

} // namespace

void PagesTest::trayMenuHasItsItemsAndDefault() {
    // The lambda answers whether there is a notification area. With true, the menu can be tested
    // even where the desktop has none.
    CTrayIcon tray(Menu252(), [] { return true; });
    QVERIFY(tray.AddToTray(Icon()));
    QCOMPARE(tray.ToolTip(), QStringLiteral("Tervalo"));
    // Before a default is set, the first item is the default, by position.
    QCOMPARE(tray.DefaultCommand(), 32771);
    QCOMPARE(tray.Menu()->defaultAction()->objectName(), QStringLiteral("trayAbout"));
    QVERIFY(tray.SetDefaultCommand(32775));
    QCOMPARE(tray.DefaultCommand(), 32775);
    // A number that no menu item carries is refused with false.
    QVERIFY(!tray.SetDefaultCommand(4711)); // no such item

    // Every item sends its command, queued.
    QSignalSpy commands(&tray, &CTrayIcon::command);
    QList<int> sent;
    for (QAction* a : tray.Menu()->actions()) {
        // Separators are actions in the menu too, but they carry no command.
        if (a->isSeparator()) continue;
        a->trigger();
        sent << a->data().toInt();
    }
    // Still 0 although every item was triggered: the signal is queued and goes out only when the
    // event loop runs, which the next line's wait allows.
    QCOMPARE(commands.count(), 0);
    QTRY_COMPARE(commands.count(), 6);
    QList<int> received;
    for (const auto& c : commands)
        received << c.at(0).toInt();
    // The queue keeps the order of the triggers, and the commands carry the numbers from the menu
    // table, not positions.
    QCOMPARE(received, (QList<int>{32771, 32772, 32773, 32774, 32775, 1}));
    QCOMPARE(sent, received);

    QVERIFY(tray.RemoveFromTray());
    QVERIFY(!tray.IsShown());
    // Once the icon is gone there is nothing to attach a notice to, so the call reports false.
    QVERIFY(!tray.ShowNotice("after removal", 1, 10));
}

void PagesTest::trayWithoutHostDoesNothing() {
    CTrayIcon tray(Menu252(), [] { return false; });
    QVERIFY(!tray.AddToTray(Icon()));
    QVERIFY(!tray.IsShown());
    // A notice needs the icon, which was never added, so the refusal is passed on to the caller
    // and nothing is shown.
    QVERIFY(!tray.ShowNotice("Application Started OK", 1, 10));
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Without an icon the user would have no way to bring the window back, so hiding is refused
    // and the window stays visible.
    QVERIFY(!tray.HideToTray(&window));
    QVERIFY(window.isVisible());
    // Removing an icon that was never added counts as success, so a caller needn't keep track of
    // whether adding worked.
    QVERIFY(tray.RemoveFromTray());
}

void PagesTest::trayNoticesAreCut() {
    CTrayIcon tray(Menu252(), [] { return true; });
    QVERIFY(tray.AddToTray(Icon()));
    // The lambda speaks only for the notification area. Whether notices can be shown is asked of
    // the platform, so the test is skipped where they can't.
    if (!tray.BalloonsSupported()) QSKIP("this platform shows no notices");
    QSignalSpy notices(&tray, &CTrayIcon::noticeShown);
    QVERIFY(tray.ShowNotice(std::string(300, 'x'), 1, 10));
    QVERIFY(tray.ShowNotice("Close All After ", 1, 10));
    // Counted without a wait, unlike the menu commands: noticeShown has already been emitted when
    // ShowNotice returns.
    QCOMPARE(notices.count(), 2);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Tervalo"));
    // Of 300 characters the first 255 are kept. The notice is still shown and the call still
    // returns true.
    QCOMPARE(notices.at(0).at(1).toString(), QString(255, QLatin1Char('x')));
    // A short text passes unchanged, even with the space at its end: notices are cut by length but
    // not trimmed.
    QCOMPARE(notices.at(1).at(1).toString(), QStringLiteral("Close All After "));
}

QTEST_MAIN(PagesTest)
#include "PagesTest.moc"
