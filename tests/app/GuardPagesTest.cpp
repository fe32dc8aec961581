// The confirmation dialog and the guard pages through their real controls, without a window.

#include "Retype.h"
#include "ScriptedPrompt.h"
#include "TestAccount.h"
#include "TestClock.h"
#include "WhenDialogOpens.h"
#include "app/BlackoutPage.h"
#include "app/CConfirmActionDlg.h"
#include "app/CTabCloseAfter.h"
#include "app/CTabProfitTargetDlg.h"
#include "app/CTabTrailingDlg.h"
#include "app/CooldownPage.h"
#include "app/DrawdownFloorPage.h"
#include "app/LossLimitPage.h"
#include "app/OrderSizePage.h"
#include "app/PositionCapPage.h"
#include "app/TradesPerDayPage.h"
#include "app/TradingHoursPage.h"
#include "rules/BlackoutGuard.h"
#include "rules/CloseAfterGuard.h"
#include "rules/CooldownGuard.h"
#include "rules/DrawdownFloorGuard.h"
#include "rules/LossLimitGuard.h"
#include "rules/OrderSizeGuard.h"
#include "rules/PositionCapGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/TradesPerDayGuard.h"
#include "rules/TradingHoursGuard.h"
#include "rules/TrailingStopGuard.h"
#include "ui/FieldNotice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <tuple>

using namespace broker;
using namespace rules;
using namespace app;
using namespace ui;

// Drives the confirmation dialog and the guard pages by typing into and clicking their real
// widgets, then compares what the page shows, what the scripted prompt was told or asked, and what
// the guard took over. A slot whose name ends in _data fills the table of rows for the slot of the
// same name, and Qt Test runs that slot once per row. The tests build their own prompt, account
// and guard, so they share nothing but the default locale set in initTestCase. Where a guard has
// to be hit, a test hands it a GuardTick made by hand together with an account that has nothing
// open, then tells the page to redraw.
class GuardPagesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void confirmEntry_data();
    void confirmEntry();
    void confirmOkStaysEnabledOnceMatched();
    void confirmCaptionAndCancel();
    void trailingPreview_data();
    void trailingPreview();
    void badEntrySaidBesideTheField_data();
    void badEntrySaidBesideTheField();
    void engageWithABadEntry_data();
    void engageWithABadEntry();
    void trailingEngage_data();
    void trailingEngage();
    void trailingDisengageRestoresControls();
    void profitTarget_data();
    void profitTarget();
    void theQuestionSaysTheLockAndItsBlock();
    void trailingReengagesAtTheEquityOfTheMoment();
    void closeAfterDefaultsAndEngage();
    void dailyLossPreview_data();
    void dailyLossPreview();
    void lossLimitEngage_data();
    void lossLimitEngage();
    void dailyLossDisengagesBehindTheCodeWhileLocked();
    void floorEngage_data();
    void floorEngage();
    void floorResetOnlyForTheEndOfDayMode();
    void floorLockLevelEntry();
    void aFloorArmedWithoutAHighShowsNoneUntilItsFirstCheck();
    void lockOptionsReadIntoTheGuard_data();
    void lockOptionsReadIntoTheGuard();
    void aLockHoldsUntilTheCodeOrRefusesWithBlock_data();
    void aLockHoldsUntilTheCodeOrRefusesWithBlock();
    void positionCapTableReadsAndEngages();
    void orderSizeCapReadsAndEngages();
    void tradesPerDayReadsEngagesAndShowsItsDay();
    void aCooldownRefusesToBeDisengagedWhileItHolds();
    void tradingHoursReadEachDay();
    void blackoutsReadTheirFieldsAndEngage();
};

namespace {

// An account with nothing open, as a guard's check sees it.
struct NothingOpen : GuardActions {
    // Journal entries are dropped, so the tests that use this account say nothing about what a
    // firing guard writes there.
    void AddJournalEntry(const std::string&, const std::string&, bool) override {}
    // No positions here and no pending closing orders below: a guard that is hit finds nothing to
    // wait for, which is why one Check call is enough in these tests to bring it to its lock.
    int PositionsToClose() override { return 0; }
    int ClosingOrdersPending() override { return 0; }
    CloseAllResult CloseAllOpenPositions() override { return {}; }
    std::optional<CancelResult> CancelOrdersBeforeClosing() override { return std::nullopt; }
    std::vector<std::string> PositionsToCloseNames() override { return {}; }
    std::vector<std::string> PositionsClosingNames() override { return {}; }
};

} // namespace

// Qt Test calls this slot once, before the first test function. The expected texts built with a
// default QLocale(), as in lossLimitEngage, follow this setting just as the literal ones do, so
// both kinds depend on it.
void GuardPagesTest::initTestCase() {
    // Amounts on the pages read "77,500.00" whatever the machine's own locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Each row: what is typed (%1 stands for the code), whether OK ends up enabled, and how many
// notices were told.
void GuardPagesTest::confirmEntry_data() {
    // The rows describe the state after the last key. What happens in between can differ, because
    // the entry is judged again as it changes: "%1x" passes through the complete code before its
    // letter arrives.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("okEnabled");
    QTest::addColumn<bool>("notice"); // "Please enter an integer." under the entry at the end
    QTest::newRow("the code") << "%1" << true << false;
    // The entry is matched as a number, not as text: with a code of 004217 this row types
    // 00004217, which still reads as 4217.
    QTest::newRow("leading zeros") << "00%1" << true << false;
    QTest::newRow("leading blanks") << "  %1" << true << false;
    QTest::newRow("another number") << "2000" << false << false;
    // The first key, "-", is not an integer yet, but the finished entry is: a code of 004217 makes
    // it -1004217. It reads, so no notice is left at the end, and being negative it cannot equal
    // the code.
    QTest::newRow("a sign alone first") << "-1%1" << false << false;
    QTest::newRow("text") << "ab" << false << true;
    // OK becomes enabled at the last digit of the code and stays so when the letter follows,
    // although the entry no longer reads and the notice appears. This is the one row where both
    // columns are true.
    QTest::newRow("code then a letter") << "%1x" << true << true;
    QTest::newRow("emptied") << "" << false << true;
}

// The code is taken from the dialog, since a test cannot know it beforehand, and is put into the
// row's text. The state before typing is checked first, so that a change seen afterwards comes
// from the typing.
void GuardPagesTest::confirmEntry() {
    QFETCH(QString, typed);
    QFETCH(bool, okEnabled);
    QFETCH(bool, notice);
    ScriptedPrompt prompt;
    CConfirmActionDlg dialog("Close All Positions", prompt, nullptr,
                             "Close all 6 positions of DU1234567 at market");
    // A child widget counts as visible only while its window is shown, so the isVisible() check on
    // the action label further down needs this.
    dialog.show();
    // Six digits, leading zeros kept; the entry starts empty, with nothing said under it.
    const QString code = dialog.CodeText();
    // The text form has to be checked apart from the number: Code() is an int, and a code such as
    // 004217 would come out of it as 4217, with the zeros the user sees lost.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(code).hasMatch(),
             qPrintable(code));
    QCOMPARE(dialog.Code(), code.toInt());
    QCOMPARE(dialog.codeBox->text(), code);
    QVERIFY(dialog.codeBox->isReadOnly());
    QCOMPARE(dialog.entryBox->text(), QString());
    QCOMPARE(dialog.entryNotice->text(), QString());
    QVERIFY(!dialog.okButton->isEnabled());
    // The action was passed in without a full stop; the dialog adds it, so callers should leave it
    // off.
    QCOMPARE(dialog.actionLabel->text(),
             QStringLiteral("Close all 6 positions of DU1234567 at market."));
    QVERIFY(dialog.actionLabel->isVisible());

    // arg() is applied just to the rows that hold a %1, because Qt prints a warning when the
    // string has no place for the argument.
    const QString text = typed.contains(QLatin1String("%1")) ? typed.arg(code) : typed;
    // Emptied: something typed first, then taken away.
    if (text.isEmpty()) Retype(dialog.entryBox, QStringLiteral("1"));
    Retype(dialog.entryBox, text);
    QCOMPARE(dialog.okButton->isEnabled(), okEnabled);
    // Said beside the field, never in a message box over the code being typed back.
    QVERIFY(prompt.told.empty());
    QCOMPARE(dialog.entryNotice->text(),
             notice ? QStringLiteral("Please enter an integer.") : QString());
}

// Pins down that OK, once enabled by a matching entry, stays enabled. The match is a step the user
// has passed, not a condition tested again when OK is clicked.
void GuardPagesTest::confirmOkStaysEnabledOnceMatched() {
    ScriptedPrompt prompt;
    CConfirmActionDlg dialog("Close All Positions", prompt);
    dialog.show();
    // Built from the int, so leading zeros are missing from what is typed: 004217 is typed as
    // 4217. It matches all the same, because the entry is compared by value.
    const QString code = QString::number(dialog.Code());
    Retype(dialog.entryBox, code);
    QVERIFY(dialog.okButton->isEnabled());
    // A wrong number typed afterwards does not take the confirmation back.
    Retype(dialog.entryBox, QStringLiteral("2000"));
    QVERIFY(dialog.okButton->isEnabled());
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Entry() returns the last number typed, here 2000, and not the code that enabled OK. Whoever
    // opens the dialog learns from result() whether it was confirmed; comparing Entry() with
    // Code() would give the wrong answer here.
    QCOMPARE(dialog.Entry(), 2000);
}

// Covers the ways out of the dialog that must not confirm, and its caption. An empty caption falls
// back to "Confirmation Dialog", any other is shown as given. Each block has its own dialog, gone
// before the next one is built.
void GuardPagesTest::confirmCaptionAndCancel() {
    ScriptedPrompt prompt;
    {
        CConfirmActionDlg dialog("", prompt);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Confirmation Dialog"));
        dialog.show();
        // Enter with OK still disabled does not confirm.
        QTest::keyClick(dialog.entryBox, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        // Sent to the dialog itself and not to the entry: QDialog turns Escape into a reject.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    {
        CConfirmActionDlg dialog("Cancel All Orders", prompt);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Cancel All Orders"));
        dialog.show();
        // The code matches here, so OK is enabled when Cancel is clicked. A matching entry alone
        // must not count as a confirmation.
        Retype(dialog.entryBox, QString::number(dialog.Code()));
        QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
}

// Each row: the equity, what is typed and its unit, then the level and the notice expected. The
// level is the equity less the distance, or less that percentage of the equity, and it stops at 0.
void GuardPagesTest::trailingPreview_data() {
    QTest::addColumn<double>("equity");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("notice");
    QTest::newRow("base currency") << 500.0 << "10" << false << "490.00"
                                   << "";
    // 5 percent of 800 is 40, and 800 less 40 gives the 760.00 shown.
    QTest::newRow("percent") << 800.0 << "5" << true << "760.00"
                             << "";
    QTest::newRow("grouped") << 125000.0 << "2500" << false << "122,500.00"
                             << "";
    // 500 less 600 would be -100; the preview shows 0.00 instead, and no notice is given because
    // the entry itself is in range.
    QTest::newRow("never below 0") << 500.0 << "600" << false << "0.00"
                                   << "";
    // Nothing typed before it could be read, so there is no earlier level to keep and the box
    // stays empty.
    QTest::newRow("not a number") << 500.0 << "x" << false << ""
                                  << "Please enter a number.";
    // Typed key by key: 200000 still previews 0.00, the last key is refused.
    QTest::newRow("above the range") << 500.0 << "2000000" << false << "0.00"
                                     << "Please enter a number between 0 and 1000000.";
}

// The preview comes from editing alone: nothing here clicks Engage, and the account is left at its
// default link state.
void GuardPagesTest::trailingPreview() {
    QFETCH(double, equity);
    QFETCH(QString, typed);
    QFETCH(bool, percent);
    QFETCH(QString, shown);
    QFETCH(QString, notice);
    ScriptedPrompt prompt;
    TestAccount account;
    account.equity = equity;
    TrailingStopGuard guard;
    CTabTrailingDlg page(guard, account, prompt);
    page.show();
    // The unit is chosen before the distance is typed, so the preview made while typing is already
    // the one in percent.
    if (percent) QTest::mouseClick(page.percentRadio, Qt::LeftButton);
    Retype(page.distanceBox, typed);
    QCOMPARE(page.levelBox->text(), shown);
    QCOMPARE(page.distanceNotice->text(), notice);
    // A notice belongs under the field. A message box at this point would interrupt the user
    // between two keys.
    QVERIFY(prompt.told.empty());
}

namespace {

// A guard page under test, whichever it is, through the controls the user types and clicks.
struct PageUnderTest {
    // Declared before the page on purpose. Members are destroyed in reverse order, so the page
    // goes first, while the prompt, the account, the guards and the clock it was built with still
    // exist. Moving the page above them would turn that round.
    ScriptedPrompt prompt;
    TestAccount account;
    // One guard of each kind is built, whatever the name, but the page is connected to just one of
    // them. The others stay in their default state.
    TrailingStopGuard trailing;
    ProfitTargetGuard profit;
    DailyLossGuard dailyLoss;
    WeeklyLossGuard weeklyLoss;
    DrawdownFloorGuard floor;
    TestClock clock;
    // Owns the page, and through Qt's parent and child relation the widgets in it. The raw
    // pointers below own nothing and are good for as long as the page lives.
    std::unique_ptr<QWidget> page;
    // The guard the page was built with, as its base class, so that one test body can call Check,
    // IsEngaged and HoldsLock for whichever page the row names.
    Guard* guard = nullptr;
    QLineEdit* field = nullptr;
    FieldNotice* notice = nullptr;
    QLineEdit* level = nullptr;
    QPushButton* engage = nullptr;
    std::function<bool()> engaged;
    // The lock and its options, on the pages that have them (the floor has no options).
    QLabel* lock = nullptr;
    // This pointer and the two after it stay null on the trailing stop and floor pages, and the
    // options function stays empty there; calling an empty std::function throws. A test that also
    // runs over those pages has to test one of the pointers first, as
    // aLockHoldsUntilTheCodeOrRefusesWithBlock does.
    QTimeEdit* reset = nullptr;
    QCheckBox* flat = nullptr;
    QCheckBox* block = nullptr;
    // The guard's flat-until-the-reset, liquidate-and-block and reset minute.
    std::function<std::tuple<bool, bool, int>()> options;

    // "trailing", "profit", "daily", "weekly" or "floor"; connected, with this equity.
    PageUnderTest(const QString& name, double equity) {
        // Connected by default, because most tests want to reach the question. A test about the
        // link sets it again after construction and before it clicks Engage.
        account.connected = true;
        account.equity = equity;
        // A pointer to a member of this object, and the functions below capture this in the same
        // way. The object must therefore stay where it was built: moved elsewhere, it would still
        // refer to the old place.
        account.clock = &clock;
        if (name == QLatin1String("trailing")) {
            // The typed pointer is needed to reach the page's own controls; the unique_ptr takes
            // ownership on the next line and knows the page just as a QWidget.
            auto* p = new CTabTrailingDlg(trailing, account, prompt);
            page.reset(p);
            guard = &trailing;
            // The fields are named differently from page to page. Mapping them here to one field,
            // notice and level lets a test run over the pages without knowing which one it has.
            field = p->distanceBox, notice = p->distanceNotice, level = p->levelBox;
            engage = p->engageButton;
        } else if (name == QLatin1String("profit")) {
            auto* p = new CTabProfitTargetDlg(profit, account, prompt);
            page.reset(p);
            guard = &profit;
            field = p->distanceBox, notice = p->distanceNotice, level = p->levelBox;
            engage = p->engageButton;
            lock = p->lockLabel, reset = p->resetPicker, flat = p->flatBox, block = p->blockBox;
            options = [this] {
                return std::tuple{profit.flatUntilReset, profit.block, profit.resetMinute};
            };
        } else if (name == QLatin1String("floor")) {
            // The floor page has a reset picker too, but it serves the end-of-day mode and not the
            // lock, so it is not put into the reset pointer. The floor tests cast the page and use
            // the picker directly.
            auto* p = new DrawdownFloorPage(floor, account, prompt);
            page.reset(p);
            guard = &floor;
            field = p->distanceBox, notice = p->distanceNotice, level = p->floorBox;
            engage = p->engageButton;
            lock = p->lockLabel;
        } else {
            // Any name that matched none of the tests above ends here, and anything but "weekly"
            // gives the daily guard, so a misspelt name quietly tests the daily page. Both casts
            // are needed: the conditional operator finds no common type for two different derived
            // classes by itself.
            LossLimitGuard& g = name == QLatin1String("weekly")
                                    ? static_cast<LossLimitGuard&>(weeklyLoss)
                                    : static_cast<LossLimitGuard&>(dailyLoss);
            auto* p = name == QLatin1String("weekly")
                          ? new LossLimitPage(weeklyLoss, account, prompt)
                          : new LossLimitPage(dailyLoss, account, prompt);
            page.reset(p);
            guard = &g;
            field = p->limitBox, notice = p->limitNotice, level = p->levelBox;
            engage = p->engageButton;
            lock = p->lockLabel, reset = p->resetPicker, flat = p->flatBox, block = p->blockBox;
            // g refers to a member of this object and not to a local, so the function may be
            // called after the constructor has returned.
            options = [&g] {
                return std::tuple{g.state.flatUntilReset, g.state.block, g.state.resetMinute};
            };
        }
        // Reads the guard at each call, so the same function serves before and after a click.
        engaged = [this] { return guard->IsEngaged(); };
        page->show();
    }
};

} // namespace

// Each row: a page, a good entry and the level it shows at an equity of 120000, then a bad
// one and what the notice under the field says. The bad entry leaves the level as it was and
// tells nothing in a message box; typing a good one again clears the notice.
void GuardPagesTest::badEntrySaidBesideTheField_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("good");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("accessible"); // the notice's name while it is quiet
    const QString notANumber = QStringLiteral("Please enter a number.");
    // Worked out for an equity of 120000 and an entry of 1000: the profit target lies above the
    // equity, at 121,000.00, the other four levels below it, at 119,000.00. Change the equity in
    // the test or the good entry in the rows and these must change too.
    const struct {
        const char* page;
        const char* level;
        const char* accessible;
    } pages[] = {{"trailing", "119,000.00", "Trailing Stop notice"},
                 {"profit", "121,000.00", "Profit Target notice"},
                 {"daily", "119,000.00", "Loss Limit notice"},
                 {"weekly", "119,000.00", "Loss Limit notice"},
                 {"floor", "119,000.00", "Distance notice"}};
    for (const auto& p : pages) {
        // Adds one row for the current page with 1000 as its good entry. addRow formats the name
        // as printf does, which gives names such as "weekly, letters" and keeps them distinct
        // between pages.
        const auto row = [&](const char* what, const char* bad, const QString& notice) {
            QTest::addRow("%s, %s", p.page, what)
                << QString::fromLatin1(p.page) << "1000" << QString::fromLatin1(p.level)
                << QString::fromLatin1(bad) << notice << QString::fromLatin1(p.accessible);
        };
        row("emptied", "", notANumber);
        row("letters", "abc", notANumber);
        row("a number then a letter", "12x", notANumber);
    }
    // One above the maximum, so it is the seventh key that is refused. The prefix 100000 still
    // reads, and previews 120000 less 100000, or 20,000.00; that is the level which must survive
    // the last key.
    QTest::addRow("trailing, above the maximum") << "trailing"
                                                 << "1000"
                                                 << "119,000.00"
                                                 << "1000001"
                                                 << "Please enter a number between 0 and 1000000."
                                                 << "Trailing Stop notice";
    // Here the prefix "-" is no number either, while the finished -5 reads and is refused for its
    // range. The last key thus changes the wording of the notice.
    QTest::addRow("trailing, below zero") << "trailing"
                                          << "1000"
                                          << "119,000.00"
                                          << "-5"
                                          << "Please enter a number between 0 and 1000000."
                                          << "Trailing Stop notice";
    // The wording differs from the trailing stop's because no upper bound is named for the profit
    // target.
    QTest::addRow("profit, below zero") << "profit"
                                        << "1000"
                                        << "121,000.00"
                                        << "-5"
                                        << "Please enter a number of 0 or more."
                                        << "Profit Target notice";
}

// Three stages on one page: a good entry, a bad one, and the good one again after the equity has
// moved. That shows both that a bad entry leaves the level alone and that it does not freeze the
// preview for good.
void GuardPagesTest::badEntrySaidBesideTheField() {
    QFETCH(QString, page);
    QFETCH(QString, good);
    QFETCH(QString, level);
    QFETCH(QString, bad);
    QFETCH(QString, notice);
    QFETCH(QString, accessible);
    PageUnderTest t(page, 120000);
    QCOMPARE(t.notice->text(), QString());
    QCOMPARE(t.notice->accessibleName(), accessible);
    Retype(t.field, good);
    QCOMPARE(t.level->text(), level);

    // Typed key by key: the level stays what the last key before the bad one made it.
    QString before = level;
    // To know what the last key must leave alone, everything before it is typed first and the
    // level read. For "12x" on the daily page the prefix 12 previews 119,988.00, and the x must
    // not change it. A single character or an empty entry has no such prefix, so there the level
    // of the good entry stands.
    if (bad.size() > 1) {
        Retype(t.field, bad.chopped(1));
        before = t.level->text();
        QTest::keyClick(t.field, bad.back().toLatin1());
    } else {
        Retype(t.field, bad);
    }
    QCOMPARE(t.notice->text(), notice);
    QCOMPARE(t.notice->accessibleName(), notice); // a screen reader hears what is wrong
    QVERIFY(t.notice->isVisible());
    QCOMPARE(t.level->text(), before);
    QCOMPARE(t.field->text(), bad); // nothing typed is taken away
    QVERIFY(t.prompt.told.empty());
    QVERIFY(t.prompt.asked.empty());

    // The equity moved meanwhile: the good entry previews the level of the moment.
    t.account.equity = 130000;
    // Typed again although the same text was used before: the level is worked out on an edit, so
    // the new equity shows through this one.
    Retype(t.field, good);
    QCOMPARE(t.notice->text(), QString());
    QCOMPARE(t.notice->accessibleName(), accessible);
    // Just a difference is asked for, since the direction depends on the page: 129,000.00 for
    // those below the equity, 131,000.00 for the profit target.
    QVERIFY(t.level->text() != level);
    QVERIFY(t.prompt.told.empty());
}

// Engage with a bad entry engages nothing and asks nothing: the notice says why.
void GuardPagesTest::engageWithABadEntry_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("notice");
    // A single letter gives the same notice on each of the five pages, so one loop covers them.
    for (const char* page : {"trailing", "profit", "daily", "weekly", "floor"})
        QTest::addRow("%s", page) << QString::fromLatin1(page) << "x"
                                  << "Please enter a number.";
    QTest::addRow("trailing, above the maximum") << "trailing"
                                                 << "5000000"
                                                 << "Please enter a number between 0 and 1000000.";
}

// Clicks Engage twice on the same page, first with the bad entry and then with a good one, to show
// that the refusal leaves the page usable.
void GuardPagesTest::engageWithABadEntry() {
    QFETCH(QString, page);
    QFETCH(QString, bad);
    QFETCH(QString, notice);
    PageUnderTest t(page, 120000);
    // A Yes is at hand from the start, so if the bad entry did lead to a question, it would be
    // answered with Yes and the guard would engage, which the test would notice.
    t.prompt.answers = {true, true};
    Retype(t.field, bad);
    // Said again at Engage, even when something cleared it in between.
    t.notice->Say(QString());
    // The notice was emptied just before, so the text found below can come from this click alone
    // and not from the typing.
    QTest::mouseClick(t.engage, Qt::LeftButton);
    QVERIFY(!t.engaged());
    QCOMPARE(t.notice->text(), notice);
    QVERIFY(t.prompt.told.empty());
    QVERIFY(t.prompt.asked.empty());
    QCOMPARE(t.engage->text(), QStringLiteral("Engage"));
    QVERIFY(t.field->isEnabled());
    // Once the entry reads, Engage goes ahead.
    Retype(t.field, QStringLiteral("1000"));
    QTest::mouseClick(t.engage, Qt::LeftButton);
    QVERIFY(t.engaged());
    QCOMPARE(t.notice->text(), QString());
    // One question for two clicks: the first click did not use up an answer.
    QCOMPARE(t.prompt.asked.size(), std::size_t(1));
}

// Flat until the reset, and liquidate and block: the question says what a hit leaves, and that
// it cannot be undone before the reset.
void GuardPagesTest::theQuestionSaysTheLockAndItsBlock() {
    ScriptedPrompt prompt;
    TestAccount account;
    account.connected = true;
    account.equity = 120000;
    account.account = "DU1234567";
    // Makes the question end with "Working orders are cancelled first." instead of saying that
    // they are not cancelled.
    account.cancels = true;
    ProfitTargetGuard guard;
    CTabProfitTargetDlg page(guard, account, prompt);
    page.show();
    Retype(page.distanceBox, QStringLiteral("1500"));
    // Clicked near its left edge and not in the middle, which is where mouseClick aims by default.
    // A check box reacts to its indicator and its text alone, so on a box stretched wider than its
    // text the middle can miss.
    QTest::mouseClick(page.flatBox, Qt::LeftButton, {}, QPoint(5, 5));
    page.resetPicker->setTime(QTime(17, 0));
    // Has to come after the flat box: until that one is ticked this box is disabled, and a
    // disabled widget ignores the click. The isChecked() test below makes sure the click took
    // effect.
    QTest::mouseClick(page.blockBox, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(page.blockBox->isChecked());
    QTest::mouseClick(page.engageButton, Qt::LeftButton); // answered No
    // The whole text is compared because it is what the user agrees to. The amounts follow from
    // 120000 and 1500, the 17:00 from the reset picker, and the clause on not disengaging before
    // then from the block box.
    QCOMPARE(prompt.asked,
             std::vector<std::string>{
                 "Engage the profit target at 121,500.00, 1,500.00 above the equity of "
                 "120,000.00? When the equity rises to it, every position of DU1234567 is closed "
                 "at market. Then the account is kept flat until 17:00, and the target cannot be "
                 "disengaged before then. Working orders are cancelled first."});
    // No answer was scripted, and the prompt counts that as No: reading the question must not have
    // engaged anything already.
    QVERIFY(!guard.engaged);
}

// A row has either a refusal or a question, and the other column is empty; the test takes its path
// by whether the refusal is empty.
void GuardPagesTest::trailingEngage_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("distance");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("cancels");
    QTest::addColumn<QString>("question");
    QTest::newRow("disconnected") << false << false << "10"
                                  << "You are not connected to TWS" << false << "";
    // In base currency the distance has just a lower bound here, so the refusal is worded
    // differently from the percent rows.
    QTest::newRow("base 0") << true << false << "0"
                            << "Enter a valid value > 0" << false << "";
    // The outward brackets mean that both ends are excluded. This row and the next stand exactly
    // on them, at 0 and at 100, and both are refused.
    QTest::newRow("percent 0") << true << true << "0"
                               << "Enter a valid value ]0-100[" << false << "";
    QTest::newRow("percent 100") << true << true << "100"
                                 << "Enter a valid value ]0-100[" << false << "";
    // What will happen: the level against the equity, the account, the action and the orders.
    QTest::newRow("percent 5") << true << true << "5"
                               << "" << false
                               << "Engage the trailing stop at 950.00, 50.00 below the equity of "
                                  "1,000.00? When the equity falls to it, every position of "
                                  "DU1234567 is closed at market. Working orders are not "
                                  "cancelled.";
    // 1000 less 10 is 990. The row also turns the account's cancelling on, which changes the last
    // sentence against the percent row.
    QTest::newRow("base 10") << true << false << "10"
                             << "" << true
                             << "Engage the trailing stop at 990.00, 10.00 below the equity of "
                                "1,000.00? When the equity falls to it, every position of "
                                "DU1234567 is closed at market. Working orders are cancelled "
                                "first.";
}

// The refusals come from the click on Engage, not from typing: a distance of 0 is a number and can
// be typed, but the guard does not take it.
void GuardPagesTest::trailingEngage() {
    QFETCH(bool, connected);
    QFETCH(bool, percent);
    QFETCH(QString, distance);
    QFETCH(QString, refusal);
    QFETCH(bool, cancels);
    QFETCH(QString, question);
    ScriptedPrompt prompt;
    prompt.answers = {true};
    TestAccount account;
    account.connected = connected;
    account.equity = 1000;
    account.account = "DU1234567";
    account.cancels = cancels;
    TrailingStopGuard guard;
    CTabTrailingDlg page(guard, account, prompt);
    page.show();
    if (percent) QTest::mouseClick(page.percentRadio, Qt::LeftButton);
    Retype(page.distanceBox, distance);
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    // After a refusal the guard must be untouched and the field still open for correction. Nothing
    // below applies to such a row, hence the early return.
    if (!refusal.isEmpty()) {
        QCOMPARE(prompt.told, std::vector<std::string>{refusal.toStdString()});
        QVERIFY(prompt.asked.empty());
        QVERIFY(!guard.engaged);
        QVERIFY(page.distanceBox->isEnabled());
        return;
    }
    QCOMPARE(prompt.asked, std::vector<std::string>{question.toStdString()});
    QVERIFY(guard.engaged);
    QCOMPARE(page.engageButton->text(), QStringLiteral("Disengage"));
    QCOMPARE(page.engageButton->accessibleName(),
             QStringLiteral("Disengage")); // what a screen reader hears
    QVERIFY(!page.distanceBox->isEnabled());
    QVERIFY(!page.percentRadio->isEnabled());
    QVERIFY(!page.baseCurrencyRadio->isEnabled());
    // The guard stores the unit as a number, 1 for percent and 0 for the base currency.
    QCOMPARE(guard.unit, percent ? 1 : 0);
    // QString::number leaves out trailing zeros, so 10 comes back as "10" and equals what was
    // typed. A new row typed as "2.50" would give "2.5" here and fail, though the guard had read
    // it correctly.
    QCOMPARE(QString::number(double(guard.distance)), distance);
}

void GuardPagesTest::trailingDisengageRestoresControls() {
    ScriptedPrompt prompt;
    // In order: Yes to engaging, No to the first disengage, Yes to the second. The clicks below
    // must keep this order.
    prompt.answers = {true, false, true};
    TestAccount account;
    account.connected = true;
    TrailingStopGuard guard;
    CTabTrailingDlg page(guard, account, prompt);
    page.show();
    Retype(page.distanceBox, QStringLiteral("2.50"));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QVERIFY(guard.engaged);
    // Written straight into the guard, as if a check had moved the stop, and then shown. This
    // separates what the page displays from how the guard works out its level.
    guard.stopLevel = 1234.5;
    page.ShowStopLevel();
    QCOMPARE(page.levelBox->text(), QStringLiteral("1,234.50"));
    // The fields are written back in their normal form.
    QCOMPARE(page.distanceBox->text(), QStringLiteral("2.5"));
    QTest::mouseClick(page.engageButton, Qt::LeftButton); // No
    QVERIFY(guard.engaged);
    QTest::mouseClick(page.engageButton, Qt::LeftButton); // Yes
    QCOMPARE(prompt.asked.back(), std::string("Do you want to disengage the trailing stop?"));
    QVERIFY(!guard.engaged);
    QCOMPARE(page.engageButton->text(), QStringLiteral("Engage"));
    QCOMPARE(page.engageButton->accessibleName(),
             QStringLiteral("Engage")); // what a screen reader hears
    QVERIFY(page.distanceBox->isEnabled());
    QVERIFY(page.percentRadio->isEnabled());
    // Disengaged, the box keeps what it shows.
    guard.stopLevel = 99;
    page.ShowStopLevel();
    QCOMPARE(page.levelBox->text(), QStringLiteral("1,234.50"));
}

// Each row: the equity when the amount is typed, the amount and its unit, the target the box
// shows then; the equity when Engage is pressed, and the target engaged there (or the
// refusal).
void GuardPagesTest::profitTarget_data() {
    QTest::addColumn<double>("equity");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<double>("equityAtEngage");
    QTest::addColumn<QString>("engaged");      // the target engaged
    QTest::addColumn<QString>("engagedShown"); // as the box and the question show it
    QTest::addColumn<QString>("refusal");
    QTest::newRow("base currency") << 1000.0 << "200" << false << "1,200.00" << 1000.0 << "1200.00"
                                   << "1,200.00"
                                   << "";
    // 10 percent of 1000 is 100, added to the equity: the target lies above it, unlike the stop
    // levels.
    QTest::newRow("percent") << 1000.0 << "10" << true << "1,100.00" << 1000.0 << "1100.00"
                             << "1,100.00"
                             << "";
    // The equity rose after the edit: the target is taken from the equity at engaging.
    QTest::newRow("engaged after a rise")
        << 1000.0 << "200" << false << "1,200.00" << 1500.0 << "1700.00"
        << "1,700.00"
        << "";
    // With an equity of 0 the preview is the bare distance, 250.00. Once the equity is known at
    // engaging, the target becomes 1000 plus 250, with no further edit needed.
    QTest::newRow("typed before the equity was known")
        << 0.0 << "250" << false << "250.00" << 1000.0 << "1250.00"
        << "1,250.00"
        << "";
    // The same entry, but the equity is still 0 at the click. Engaging would fix a target of 250,
    // far below any real account value, so it is refused.
    QTest::newRow("engaged before the equity is known")
        << 0.0 << "250" << false << "250.00" << 0.0 << ""
        << ""
        << "The account's equity is not known yet: engage the profit target once the account "
           "value shows.";
    // The refusal says the amounts as the window shows them.
    QTest::newRow("too small to lie above the equity")
        << 120000.0 << "0.001" << false << "120,000.00" << 120000.0 << ""
        << ""
        << "The target 120,000.00 is not above the equity 120,000.00.";
    // The preview still shows 2,000.00 for 100 percent: the limits of the range are applied when
    // Engage is clicked, not while typing.
    QTest::newRow("percent 100") << 1000.0 << "100" << true << "2,000.00" << 1000.0 << ""
                                 << ""
                                 << "Enter a valid value ]0-100[";
    QTest::newRow("base 0") << 1000.0 << "0" << false << "1,000.00" << 1000.0 << ""
                            << ""
                            << "Enter a valid value > 0";
}

// Types at one equity and engages at another, so that the two moments at which the target is
// worked out can be told apart.
void GuardPagesTest::profitTarget() {
    QFETCH(double, equity);
    QFETCH(QString, typed);
    QFETCH(bool, percent);
    QFETCH(QString, shown);
    QFETCH(double, equityAtEngage);
    QFETCH(QString, engaged);
    QFETCH(QString, engagedShown);
    QFETCH(QString, refusal);
    ScriptedPrompt prompt;
    prompt.answers = {true};
    TestAccount account;
    account.connected = true;
    account.equity = equity;
    ProfitTargetGuard guard;
    CTabProfitTargetDlg page(guard, account, prompt);
    page.show();
    if (percent) QTest::mouseClick(page.percentRadio, Qt::LeftButton);
    Retype(page.distanceBox, typed);
    QCOMPARE(page.levelBox->text(), shown);
    // Changed without touching the field again. A page that engaged what its box showed would pass
    // the rows with a steady equity and fail the one where it rises.
    account.equity = equityAtEngage;
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    if (!refusal.isEmpty()) {
        QCOMPARE(prompt.told, std::vector<std::string>{refusal.toStdString()});
        QVERIFY(prompt.asked.empty());
        QVERIFY(!guard.engaged);
        QVERIFY(page.distanceBox->isEnabled());
        return;
    }
    QVERIFY(prompt.told.empty());
    // The question shows the target that engaging takes.
    const auto money = [](double v) { return QLocale().toString(v, 'f', 2).toStdString(); };
    // The distance in the text is derived from the engaged target and the equity at the click. In
    // the row with the rise that is 1700 less 1500, so 200.00, the amount typed.
    QCOMPARE(prompt.asked,
             std::vector<std::string>{"Engage the profit target at " + engagedShown.toStdString() +
                                      ", " + money(engaged.toDouble() - equityAtEngage) +
                                      " above the equity of " + money(equityAtEngage) +
                                      "? When the equity rises to it, every position of the "
                                      "account is closed at market. Working orders are not "
                                      "cancelled."});
    QVERIFY(guard.engaged);
    QVERIFY(!page.distanceBox->isEnabled());
    // Engaging brings the box up to date: in the row with the rise it showed 1,200.00 until the
    // click and must show 1,700.00 after it.
    QCOMPARE(page.levelBox->text(), engagedShown);
    QCOMPARE(QString::number(double(guard.target), 'f', 2), engaged);
}

// Engaging starts the stop at the equity of the moment, whatever an earlier engagement
// reached: engaged at 110000 with 1000, disengaged, engaged again at 105000 with 2000.
void GuardPagesTest::trailingReengagesAtTheEquityOfTheMoment() {
    ScriptedPrompt prompt;
    prompt.answers = {true, true, true};
    TestAccount account;
    account.connected = true;
    account.equity = 110000;
    TrailingStopGuard guard;
    CTabTrailingDlg page(guard, account, prompt);
    page.show();
    Retype(page.distanceBox, QStringLiteral("1000"));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    // 110000 less 1000. This is the value that must not carry over into the second engagement.
    QCOMPARE(guard.stopLevel, 109000.0);
    QTest::mouseClick(page.engageButton, Qt::LeftButton); // disengage
    QVERIFY(!guard.engaged);
    account.equity = 105000;
    Retype(page.distanceBox, QStringLiteral("2000"));
    // 105000 less 2000 gives 103000, so the preview already ignores the old stop.
    QCOMPARE(page.levelBox->text(), QStringLiteral("103,000.00"));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QVERIFY(guard.engaged);
    // Had the stop been kept at 109000, it would now lie above the equity of 105000, and the guard
    // would have been engaged past its own level.
    QCOMPARE(guard.stopLevel, 103000.0);
    QCOMPARE(page.levelBox->text(), QStringLiteral("103,000.00"));
}

// Follows the page through its default time, a refusal without a link, engaging at a chosen time
// and disengaging again.
void GuardPagesTest::closeAfterDefaultsAndEngage() {
    ScriptedPrompt prompt;
    prompt.answers = {true, true};
    TestAccount account;
    CloseAfterGuard guard;
    CTabCloseAfter page(guard, account, prompt);
    QCOMPARE(page.timePicker->text(), QStringLiteral("12:55:00 PM"));
    std::tm tm{};
    // closeTime is a time_t, so it is turned into local time to compare it with what the picker
    // shows. localtime_r returns null when it fails, and then tm would hold nothing worth
    // comparing.
    QVERIFY(localtime_r(&guard.closeTime, &tm) != nullptr);
    // tm_year counts from 1900, so 100 is the year 2000. The default carries a date as well as its
    // 12:55.
    QCOMPARE(tm.tm_year, 100);
    QCOMPARE(tm.tm_hour, 12);
    QCOMPARE(tm.tm_min, 55);

    // Refused before a question is put, so both scripted answers are still there for the two
    // clicks further down.
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QCOMPARE(prompt.told, std::vector<std::string>{"You are not connected to TWS"});
    QVERIFY(!guard.engaged);

    account.connected = true;
    page.timePicker->setTime(QTime(15, 30, 45));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QCOMPARE(prompt.asked.back(),
             std::string("Engage close all after 03:30:45 PM? From 03:30:45 PM until midnight, "
                         "every day, every position of the account is closed at market. Working "
                         "orders are not cancelled."));
    QVERIFY(guard.engaged);
    QVERIFY(!page.timePicker->isEnabled());
    QCOMPARE(page.engageButton->accessibleName(), QStringLiteral("Disengage"));
    // Read again, because engaging wrote the picker's time into the guard and tm still holds the
    // default.
    QVERIFY(localtime_r(&guard.closeTime, &tm) != nullptr);
    // Compared as seconds of the day, 55845 for 15:30:45, so the date part of closeTime plays no
    // role.
    QCOMPARE(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 15 * 3600 + 30 * 60 + 45);
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QCOMPARE(prompt.asked.back(),
             std::string("Do you want to disengage Close All Position After?"));
    QVERIFY(!guard.engaged);
    QVERIFY(page.timePicker->isEnabled());
    QCOMPARE(page.engageButton->accessibleName(), QStringLiteral("Engage"));
}

// Each row: the equity of the moment, the limit typed and its unit; what the page previews
// for the day (or the notice).
void GuardPagesTest::dailyLossPreview_data() {
    // The day has not begun yet in these rows, so the start is the equity of the moment. The level
    // is the start less the limit, and the distance is the equity less the level.
    QTest::addColumn<double>("equity");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("distance");
    QTest::addColumn<QString>("notice");
    QTest::newRow("base currency") << 120000.0 << "1000" << false << "120,000.00"
                                   << "119,000.00"
                                   << "1,000.00"
                                   << "";
    // 2.5 percent of 120000 is 3000, which gives 117,000.00 for the level and 3,000.00 for the
    // distance.
    QTest::newRow("percent") << 120000.0 << "2.5" << true << "120,000.00"
                             << "117,000.00"
                             << "3,000.00"
                             << "";
    // The level stops at 0, and the distance follows the level and not the limit: 500.00, although
    // 1000 was typed.
    QTest::newRow("never below 0") << 500.0 << "1000" << false << "500.00"
                                   << "0.00"
                                   << "500.00"
                                   << "";
    // With no readable limit the start box stays empty as well, although the equity is known.
    QTest::newRow("not a number") << 120000.0 << "x" << false << ""
                                  << ""
                                  << ""
                                  << "Please enter a number.";
}

void GuardPagesTest::dailyLossPreview() {
    QFETCH(double, equity);
    QFETCH(QString, typed);
    QFETCH(bool, percent);
    QFETCH(QString, start);
    QFETCH(QString, level);
    QFETCH(QString, distance);
    QFETCH(QString, notice);
    ScriptedPrompt prompt;
    TestAccount account;
    account.equity = equity;
    DailyLossGuard guard;
    LossLimitPage page(guard, account, prompt);
    page.show();
    if (percent) QTest::mouseClick(page.percentRadio, Qt::LeftButton);
    Retype(page.limitBox, typed);
    QCOMPARE(page.startBox->text(), start);
    QCOMPARE(page.levelBox->text(), level);
    QCOMPARE(page.distanceBox->text(), distance);
    QCOMPARE(page.limitNotice->text(), notice);
    QVERIFY(prompt.told.empty());
}

// Each row: the daily or the weekly page, the link, the equity, the limit and its unit and
// the answer; the refusal told, or the level the question shows.
void GuardPagesTest::lossLimitEngage_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<double>("equity");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("level"); // as the question says it; the box groups its digits
    // The daily and the weekly guard share a page class, so both get the same rows, and the name
    // of the page goes into the expected refusal where the text contains it.
    for (const char* page : {"daily", "weekly"}) {
        const QString p = QString::fromLatin1(page);
        // Returns the row with its first column already filled, so each use below goes on with the
        // link. Columns added ahead of it would have to be streamed here.
        const auto row = [&](const char* what) -> QTestData& {
            return QTest::addRow("%s, %s", page, what) << p;
        };
        row("disconnected") << false << 120000.0 << false << "1000" << true
                            << "You are not connected to TWS"
                            << "";
        row("percent 100") << true << 120000.0 << true << "100" << true
                           << "Enter a valid value ]0-100["
                           << "";
        row("equity not known yet") << true << 0.0 << false << "1000" << true
                                    << "The account's equity is not known yet: engage the " + p +
                                           " loss limit once the account value shows."
                                    << "";
        // Both the refusal and the Yes are missing, so the test runs through the question and then
        // expects the guard to be off.
        row("answered No") << true << 120000.0 << false << "1000" << false << ""
                           << "119000.00";
        row("base 1000") << true << 120000.0 << false << "1000" << true << ""
                         << "119000.00";
        row("percent 2.5") << true << 120000.0 << true << "2.5" << true << ""
                           << "117000.00";
    }
    QTest::newRow("daily, base 0")
        << "daily" << true << 120000.0 << false << "0" << true << "Enter a valid value > 0"
        << "";
}

// Engaging on Wednesday at 10:15:30 with the reset at 17:00 (for the weekly limit, Friday's):
// the period began yesterday (last Friday) at 17:00 and starts from the equity of the moment,
// at the level the question showed.
void GuardPagesTest::lossLimitEngage() {
    QFETCH(QString, page);
    QFETCH(bool, connected);
    QFETCH(double, equity);
    QFETCH(bool, percent);
    QFETCH(QString, limit);
    QFETCH(bool, yes);
    QFETCH(QString, refusal);
    QFETCH(QString, level);
    PageUnderTest t(page, equity);
    // Rows that expect a refusal carry a Yes too, so a question put by mistake would engage the
    // guard and be noticed.
    t.prompt.answers = {yes};
    t.account.connected = connected;
    // The clock has to be set before Engage, because the start of the period is worked out from it
    // at that moment.
    t.clock.Set(TestClock::Local(10, 15, 30));
    auto& p = static_cast<LossLimitPage&>(*t.page);
    auto& guard = static_cast<LossLimitGuard&>(*t.guard);
    const bool weekly = page == QLatin1String("weekly");
    // Just the weekly page has a day to pick; on the daily page the pointer is null, so each later
    // use stands behind the weekly flag.
    QCOMPARE(p.resetDayPicker != nullptr, weekly);
    if (percent) QTest::mouseClick(p.percentRadio, Qt::LeftButton);
    Retype(p.limitBox, limit);
    if (weekly) {
        // Chosen with the keyboard, as a user would: typing into a focused combo box jumps to the
        // entry that begins with these letters.
        p.resetDayPicker->setFocus();
        QTest::keyClicks(p.resetDayPicker, QStringLiteral("Fri"));
        QCOMPARE(p.resetDayPicker->currentText(), QStringLiteral("Friday"));
    }
    p.resetPicker->setTime(QTime(17, 0));
    // Ticked in each row, which is why the expected question has the sentence on keeping the
    // account flat.
    QTest::mouseClick(p.flatBox, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(p.engageButton, Qt::LeftButton);
    if (!refusal.isEmpty()) {
        QCOMPARE(t.prompt.told, std::vector<std::string>{refusal.toStdString()});
        QVERIFY(t.prompt.asked.empty());
        QVERIFY(!guard.state.engaged);
        QVERIFY(p.limitBox->isEnabled());
        return;
    }
    QVERIFY(t.prompt.told.empty());
    // Flat until the reset is ticked: the question says the lock a hit leaves.
    const auto money = [](double v) { return QLocale().toString(v, 'f', 2).toStdString(); };
    QCOMPARE(t.prompt.asked,
             std::vector<std::string>{
                 "Engage the " + page.toStdString() + " loss limit at " + money(level.toDouble()) +
                 ", " + money(equity - level.toDouble()) + " below the equity of " + money(equity) +
                 "? When the equity falls to it, every position of the "
                 "account is closed at market. Then the account is kept "
                 "flat until " +
                 (weekly ? "Friday 17:00" : "17:00") + ". Working orders are not cancelled."});
    QCOMPARE(p.levelBox->text(), QLocale().toString(level.toDouble(), 'f', 2));
    QCOMPARE(guard.state.engaged, yes);
    std::initializer_list<QWidget*> controls{p.limitBox,    p.percentRadio, p.baseCurrencyRadio,
                                             p.resetPicker, p.flatBox,      p.blockBox};
    // One rule for both answers: the controls are held exactly while the guard is engaged. After a
    // No they must still be usable.
    for (QWidget* control : controls)
        QCOMPARE(control->isEnabled(), !yes);
    if (weekly) QCOMPARE(p.resetDayPicker->isEnabled(), !yes);
    if (!yes) return;
    QCOMPARE(p.engageButton->text(), QStringLiteral("Disengage"));
    QCOMPARE(p.engageButton->accessibleName(),
             QStringLiteral("Disengage")); // what a screen reader hears
    // Minutes since midnight, so 17:00 is stored as 1020.
    QCOMPARE(guard.state.resetMinute, 17 * 60);
    // Friday is 5, and -1 stands for no weekday on the daily limit.
    QCOMPARE(guard.state.resetWeekday, weekly ? 5 : -1);
    QVERIFY(guard.state.flatUntilReset);
    QCOMPARE(guard.state.unit, percent ? UNIT_PERCENT : UNIT_BASE_CURRENCY);
    QCOMPARE(guard.state.startingEquity, equity);
    // The period starts at the last reset that has passed. At 10:15:30 today's 17:00 is still
    // ahead, so the daily one is a day earlier; the weekly one is five days back from Wednesday's
    // 17:00, on Friday.
    QCOMPARE(guard.state.day, TestClock::Local(17, 0, 0) - (weekly ? 5 : 1) * 24 * 3600);
    QCOMPARE(p.startBox->text(), QStringLiteral("120,000.00"));
    QCOMPARE(guard.Level(), level.toFloat());
}

// Locked flat after a hit, Disengage asks for the confirmation code: Cancel keeps the guard,
// the code lets it go. Not locked, the usual question is enough.
void GuardPagesTest::dailyLossDisengagesBehindTheCodeWhileLocked() {
    ScriptedPrompt prompt;
    // A single Yes, spent on engaging. Should the locked guard ask the ordinary question, the
    // answer would be No and the question would show up in the count below.
    prompt.answers = {true};
    TestAccount account;
    account.connected = true;
    account.equity = 120000;
    TestClock clock;
    clock.Set(TestClock::Local(10, 15, 30));
    account.clock = &clock;
    DailyLossGuard guard;
    LossLimitPage page(guard, account, prompt);
    page.show();
    Retype(page.limitBox, QStringLiteral("1000"));
    page.resetPicker->setTime(QTime(17, 0));
    QTest::mouseClick(page.flatBox, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QVERIFY(guard.state.engaged);

    // The equity falls to the level with nothing open: the check locks the account.
    GuardTick tick;
    tick.connected = true;
    // One assignment for both, because the guard reads the tick while the page works out its
    // distance from the account. If they differed, the page would not show the state the check
    // saw.
    tick.equity = account.equity = 118500;
    tick.wallTime = TestClock::Local(10, 16, 0);
    NothingOpen actions;
    QVERIFY(guard.Check(tick, actions));
    // The check changes just the guard; the page has to be told to redraw before its labels can be
    // compared.
    page.ShowState();
    QCOMPARE(page.lockLabel->text(), QStringLiteral("Locked until 17:00"));
    QCOMPARE(page.lockLabel->accessibleName(), QStringLiteral("Locked until 17:00"));
    // The level is 120000 less 1000, so an equity of 118500 lies 500 below it. The distance is
    // shown as negative and not cut off at 0.
    QCOMPARE(page.distanceBox->text(), QStringLiteral("-500.00"));

    int codeDialogs = 0;
    {
        // The handler has to be in place before the click, since the click does not return until
        // the dialog it opens has been closed. The block ends its life, so that the next dialog
        // meets the next handler.
        const auto watch = app_test::WhenDialogOpens<CConfirmActionDlg>([&](CConfirmActionDlg& d) {
            ++codeDialogs;
            QCOMPARE(d.windowTitle(), QStringLiteral("Disengage Daily Loss Limit"));
            QTest::mouseClick(d.cancelButton, Qt::LeftButton);
        });
        QTest::mouseClick(page.engageButton, Qt::LeftButton);
    }
    QCOMPARE(codeDialogs, 1);
    // Cancelling must change neither flag: the guard stays engaged, and the account stays locked.
    QVERIFY(guard.state.engaged && guard.state.locked);
    QCOMPARE(page.engageButton->text(), QStringLiteral("Disengage"));
    QCOMPARE(page.engageButton->accessibleName(),
             QStringLiteral("Disengage")); // what a screen reader hears
    {
        const auto watch = app_test::WhenDialogOpens<CConfirmActionDlg>([&](CConfirmActionDlg& d) {
            ++codeDialogs;
            Retype(d.entryBox, QString::number(d.Code()));
            QTest::mouseClick(d.okButton, Qt::LeftButton);
        });
        QTest::mouseClick(page.engageButton, Qt::LeftButton);
    }
    QCOMPARE(codeDialogs, 2);
    // The code lifts the lock together with the guard; a lock left behind would hold an account
    // that has no guard to release it.
    QVERIFY(!guard.state.engaged && !guard.state.locked);
    QCOMPARE(prompt.asked.size(), std::size_t(1)); // only the engage question
    QCOMPARE(page.engageButton->text(), QStringLiteral("Engage"));
    QCOMPARE(page.engageButton->accessibleName(),
             QStringLiteral("Engage")); // what a screen reader hears
    QVERIFY(page.limitBox->isEnabled() && page.flatBox->isEnabled());
    QCOMPARE(page.lockLabel->text(), QString());

    // Engaged again, not locked: a Yes is enough and no code is asked.
    prompt.answers = {true, true};
    // The equity is still 118500, but that does not hit again: the new engagement takes it as its
    // start, which puts the level 1000 lower, at 117500.
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QVERIFY(guard.state.engaged && !guard.state.locked);
    {
        const auto watch = app_test::WhenDialogOpens<CConfirmActionDlg>([&](CConfirmActionDlg& d) {
            ++codeDialogs;
            // No dialog is expected here. Should one open all the same, this closes it, so the
            // test fails on the count below instead of hanging in the dialog.
            d.reject();
        });
        QTest::mouseClick(page.engageButton, Qt::LeftButton);
    }
    QCOMPARE(codeDialogs, 2);
    QCOMPARE(prompt.asked.back(), std::string("Do you want to disengage the daily loss limit?"));
    QVERIFY(!guard.state.engaged);
}

// Each row: the link, the equity, the distance and its unit, the lock level and the mode; the
// refusal told, or the floor the page previews and the question shows.
void GuardPagesTest::floorEngage_data() {
    // As in the other tables, a row with a refusal leaves the floor empty, and the other way
    // round.
    QTest::addColumn<bool>("connected");
    QTest::addColumn<double>("equity");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("distance");
    QTest::addColumn<QString>("lockLevel");
    QTest::addColumn<bool>("endOfDay");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("floor");
    QTest::newRow("disconnected") << false << 120000.0 << false << "1000"
                                  << "" << false << "You are not connected to TWS"
                                  << "";
    QTest::newRow("equity not known yet")
        << true << 0.0 << false << "1000"
        << "" << false
        << "The account's equity is not known yet: engage the drawdown floor once the account "
           "value shows."
        << "";
    QTest::newRow("lock level below 0") << true << 120000.0 << false << "1000"
                                        << "-5" << false << "Enter a lock level of 0 (none) or more"
                                        << "";
    QTest::newRow("intraday, base 1000") << true << 120000.0 << false << "1000"
                                         << "" << false << ""
                                         << "119,000.00";
    // 5 percent of 120000 is 6000, hence 114,000.00. The lock level is typed as 0, which has the
    // same effect as leaving it empty.
    QTest::newRow("intraday, percent 5") << true << 120000.0 << true << "5"
                                         << "0" << false << ""
                                         << "114,000.00";
    // 120000 less 1000 would be 119000, but the lock level caps the floor, so the lower of the
    // two, 118500, is taken.
    QTest::newRow("no higher than the lock level") << true << 120000.0 << false << "1000"
                                                   << "118500" << false << ""
                                                   << "118,500.00";
    QTest::newRow("end of day") << true << 120000.0 << false << "1000"
                                << "" << true << ""
                                << "119,000.00";
}

void GuardPagesTest::floorEngage() {
    QFETCH(bool, connected);
    QFETCH(double, equity);
    QFETCH(bool, percent);
    QFETCH(QString, distance);
    QFETCH(QString, lockLevel);
    QFETCH(bool, endOfDay);
    QFETCH(QString, refusal);
    QFETCH(QString, floor);
    PageUnderTest t(QStringLiteral("floor"), equity);
    t.prompt.answers = {true};
    t.account.connected = connected;
    t.clock.Set(TestClock::Local(10, 15, 30));
    auto& p = static_cast<DrawdownFloorPage&>(*t.page);
    if (percent) QTest::mouseClick(p.percentRadio, Qt::LeftButton);
    // The mode is chosen before the reset is set, in the order a user must follow: the picker is
    // disabled in the intraday mode.
    if (endOfDay) QTest::mouseClick(p.endOfDayRadio, Qt::LeftButton);
    Retype(p.lockLevelBox, lockLevel);
    Retype(p.distanceBox, distance);
    if (endOfDay) p.resetPicker->setTime(QTime(17, 0));
    QTest::mouseClick(p.engageButton, Qt::LeftButton);
    if (!refusal.isEmpty()) {
        QCOMPARE(t.prompt.told, std::vector<std::string>{refusal.toStdString()});
        QVERIFY(t.prompt.asked.empty());
        QVERIFY(!t.floor.state.engaged);
        QVERIFY(p.distanceBox->isEnabled() && p.lockLevelBox->isEnabled());
        return;
    }
    QVERIFY(t.prompt.told.empty());
    // The distance is taken from the floor the guard now has, not from the amount typed. In the
    // row with the lock level it is 120000 less 118500, so 1,500.00, although 1000 was entered.
    QCOMPARE(t.prompt.asked,
             std::vector<std::string>{
                 "Engage the drawdown floor (" + std::string(endOfDay ? "end-of-day" : "intraday") +
                 " trailing) at " + floor.toStdString() + ", " +
                 QLocale().toString(equity - t.floor.state.floor, 'f', 2).toStdString() +
                 " below the equity of " + QLocale().toString(equity, 'f', 2).toStdString() +
                 "? When the equity falls to it, every position of the account is closed at "
                 "market. Then the account is kept flat until the floor is disengaged. Working "
                 "orders are not cancelled."});
    const FloorState& s = t.floor.state;
    QVERIFY(s.engaged);
    QCOMPARE(QLocale().toString(s.floor, 'f', 2), floor);
    // The first high is the equity at engaging; later checks can raise the floor by raising it.
    QCOMPARE(s.high, equity);
    QCOMPARE(s.mode, endOfDay ? FloorMode::EndOfDay : FloorMode::Intraday);
    QCOMPARE(s.unit, percent ? UNIT_PERCENT : UNIT_BASE_CURRENCY);
    // An empty field is stored as 0.0, which means no lock level.
    QCOMPARE(s.lockLevel, lockLevel.isEmpty() ? 0.0 : lockLevel.toDouble());
    if (endOfDay) QCOMPARE(s.resetMinute, 17 * 60);
    QCOMPARE(p.highBox->text(), QStringLiteral("120,000.00"));
    QCOMPARE(p.floorBox->text(), floor);
    QCOMPARE(p.distanceToFloorBox->text(), QLocale().toString(equity - s.floor, 'f', 2));
    QCOMPARE(p.engageButton->text(), QStringLiteral("Disengage"));
    QCOMPARE(p.engageButton->accessibleName(), QStringLiteral("Disengage"));
    for (QWidget* control : std::initializer_list<QWidget*>{
             p.distanceBox, p.baseCurrencyRadio, p.percentRadio, p.intradayRadio, p.endOfDayRadio,
             p.lockLevelBox, p.resetPicker})
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));

    // As checks move it: a new high raises the floor on the page.
    t.floor.state.high = 121000;
    t.floor.state.floor = 120000;
    // The state was changed directly in the guard, so the page shows it just after this call.
    p.ShowChecked();
    QCOMPARE(p.highBox->text(), QStringLiteral("121,000.00"));
    QCOMPARE(p.floorBox->text(), QStringLiteral("120,000.00"));
    // The account still stands at 120000, where the floor has now arrived, so the distance comes
    // out as 0.00.
    QCOMPARE(p.distanceToFloorBox->text(), QLocale().toString(equity - 120000, 'f', 2));
}

// "Reset At:" is the end-of-day mode's alone: usable only with it, and with neither while
// engaged.
void GuardPagesTest::floorResetOnlyForTheEndOfDayMode() {
    PageUnderTest t(QStringLiteral("floor"), 120000);
    t.prompt.answers = {true, true};
    auto& p = static_cast<DrawdownFloorPage&>(*t.page);
    // Intraday is the mode the page starts with, so the reset is disabled before anything is
    // clicked.
    QVERIFY(p.intradayRadio->isChecked());
    QVERIFY(!p.resetPicker->isEnabled());
    QTest::mouseClick(p.endOfDayRadio, Qt::LeftButton);
    QVERIFY(p.resetPicker->isEnabled());
    QTest::mouseClick(p.intradayRadio, Qt::LeftButton);
    QVERIFY(!p.resetPicker->isEnabled());
    QTest::mouseClick(p.endOfDayRadio, Qt::LeftButton);
    Retype(p.distanceBox, QStringLiteral("1000"));
    QTest::mouseClick(p.engageButton, Qt::LeftButton);
    QVERIFY(t.floor.state.engaged);
    // The mode alone would allow the picker here; being engaged overrides it.
    QVERIFY(!p.resetPicker->isEnabled());
    QTest::mouseClick(p.engageButton, Qt::LeftButton);
    QCOMPARE(t.prompt.asked.back(), std::string("Do you want to disengage the drawdown floor?"));
    QVERIFY(!t.floor.state.engaged);
    // Disengaging brings back the state that fits the mode still chosen: with end-of-day ticked,
    // the picker is usable again and not simply reset to disabled.
    QVERIFY(p.resetPicker->isEnabled() && p.endOfDayRadio->isEnabled());
}

// The lock level reads as the distance does, beside its own field; empty is none.
void GuardPagesTest::floorLockLevelEntry() {
    PageUnderTest t(QStringLiteral("floor"), 120000);
    t.prompt.answers = {true};
    auto& p = static_cast<DrawdownFloorPage&>(*t.page);
    QCOMPARE(p.lockLevelBox->text(), QString()); // none
    Retype(p.distanceBox, QStringLiteral("1000"));
    // Typed key by key: 1, 11 and 118 read as lock levels, and the x makes the entry unreadable.
    Retype(p.lockLevelBox, QStringLiteral("118x"));
    QCOMPARE(p.lockLevelNotice->text(), QStringLiteral("Please enter a number."));
    QCOMPARE(p.distanceNotice->text(), QString());
    // As the last edit that read left it: a lock level of 118 keeps the floor there.
    QCOMPARE(p.floorBox->text(), QStringLiteral("118.00"));
    // The distance is good, but an unreadable lock level must stop Engage too. Otherwise the floor
    // would engage at the 118.00 left over from the last readable key.
    QTest::mouseClick(p.engageButton, Qt::LeftButton);
    QVERIFY(!t.floor.state.engaged);
    QVERIFY(t.prompt.asked.empty() && t.prompt.told.empty());

    Retype(p.lockLevelBox, QString());
    QCOMPARE(p.lockLevelNotice->text(), QString());
    QTest::mouseClick(p.engageButton, Qt::LeftButton);
    QVERIFY(t.floor.state.engaged);
    QCOMPARE(t.floor.state.lockLevel, 0.0);
    // None is shown as an empty field, also after engaging has written the fields back; a 0 would
    // look like a level somebody chose.
    QCOMPARE(p.lockLevelBox->text(), QString());
}

// Armed in the settings file, a floor has no high until its first valued check: the page shows
// none rather than a floor of 0.00, then the one the check took.
void GuardPagesTest::aFloorArmedWithoutAHighShowsNoneUntilItsFirstCheck() {
    PageUnderTest t(QStringLiteral("floor"), 120000);
    auto& p = static_cast<DrawdownFloorPage&>(*t.page);
    // Set in the guard's state and not through the page, so that no equity is taken at engaging
    // and the high stays unknown.
    t.floor.state.distance = 1000;
    t.floor.state.engaged = true;
    p.ShowGuard();
    QCOMPARE(p.engageButton->text(), QStringLiteral("Disengage"));
    for (QLineEdit* box : {p.highBox, p.floorBox, p.distanceToFloorBox})
        QCOMPARE(box->text(), QString());

    GuardTick tick;
    tick.connected = true;
    tick.equity = 120000;
    tick.wallTime = TestClock::Local(10, 16, 0);
    NothingOpen actions;
    // The first check with an equity takes 120000 as the high and puts the floor 1000 below it.
    // Nothing is hit, since the equity stands above that floor.
    QVERIFY(t.floor.Check(tick, actions));
    p.ShowChecked();
    QCOMPARE(p.highBox->text(), QStringLiteral("120,000.00"));
    QCOMPARE(p.floorBox->text(), QStringLiteral("119,000.00"));
    QCOMPARE(p.distanceToFloorBox->text(), QStringLiteral("1,000.00"));
}

void GuardPagesTest::lockOptionsReadIntoTheGuard_data() {
    QTest::addColumn<QString>("page");
    // The trailing stop and the floor are left out: they have no lock options, so the pointers the
    // test uses would be null.
    for (const char* page : {"daily", "weekly", "profit"})
        QTest::newRow(page) << QString::fromLatin1(page);
}

// "Liquidate and block" is part of the lock: usable only with "Flat until the reset", and
// unticked with it. On the profit page the reset too serves the lock alone. What the page
// shows at Engage is what the guard takes, locked until Disengage.
void GuardPagesTest::lockOptionsReadIntoTheGuard() {
    QFETCH(QString, page);
    PageUnderTest t(page, 120000);
    t.prompt.answers = {true, true};
    const bool profit = page == QLatin1String("profit");
    // Aims 5 pixels from the left and at half the height, which lands on the indicator however
    // tall or wide the layout has made the box.
    const auto click = [](QCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    };
    QVERIFY(!t.flat->isChecked() && !t.block->isChecked());
    QVERIFY(!t.block->isEnabled());
    // A loss limit needs its reset even without the lock, because its period begins there. The
    // profit target uses it just for the lock, so there the picker waits for the flat box.
    QCOMPARE(t.reset->isEnabled(), !profit);
    click(t.flat);
    QVERIFY(t.block->isEnabled() && t.reset->isEnabled());
    click(t.block);
    QVERIFY(t.block->isChecked());
    // Unticking the flat box has to untick the block box as well as disable it. A block left
    // ticked behind a disabled box would be read into the guard without the lock it belongs to.
    click(t.flat);
    QVERIFY(!t.block->isChecked() && !t.block->isEnabled());
    QCOMPARE(t.reset->isEnabled(), !profit);

    click(t.flat);
    click(t.block);
    t.reset->setTime(QTime(17, 30));
    Retype(t.field, QStringLiteral("1000"));
    QTest::mouseClick(t.engage, Qt::LeftButton);
    QVERIFY(t.engaged());
    // The order is flat, block and reset minute. 17:30 is 17 times 60 plus 30, or 1050.
    QCOMPARE(t.options(), std::tuple(true, true, 17 * 60 + 30));
    for (QWidget* control : std::initializer_list<QWidget*>{t.flat, t.block, t.reset})
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QCOMPARE(t.lock->text(), QString());
    // The label is empty to the eye, but a screen reader needs words, so its accessible name says
    // the state even when there is no lock.
    QCOMPARE(t.lock->accessibleName(), QStringLiteral("Not locked"));

    // Not locked, a Yes lets it go; the options stay as they were, usable again.
    QTest::mouseClick(t.engage, Qt::LeftButton);
    QVERIFY(!t.engaged());
    // The ticks are kept, so engaging again with the same options takes one click.
    QVERIFY(t.flat->isChecked() && t.block->isChecked());
    for (QWidget* control : std::initializer_list<QWidget*>{t.flat, t.block, t.reset})
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
}

// Each row: a page whose guard locks after a hit, and whether it is set to liquidate and block;
// the equity that hits it, the lock the page shows and what disengaging then meets.
void GuardPagesTest::aLockHoldsUntilTheCodeOrRefusesWithBlock_data() {
    // A row with block has a refusal and no caption; one without it has a caption and no refusal.
    // The test branches on the block column.
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("block");
    QTest::addColumn<double>("hit");
    QTest::addColumn<QString>("lock");
    QTest::addColumn<QString>("caption"); // of the code's dialog
    QTest::addColumn<QString>("refusal"); // told instead, with block
    // Builds the sentence from the guard's name and the end of its lock, so the rows differ just
    // in those two parts.
    const auto refusal = [](const char* guard, const char* until) {
        return QStringLiteral("The %1 is locked until %2 and set to liquidate and block: it "
                              "cannot be disengaged before then.")
            .arg(QLatin1String(guard), QLatin1String(until));
    };
    QTest::newRow("daily, block") << "daily" << true << 118500.0 << "Locked until 17:00"
                                  << "" << refusal("daily loss limit", "17:00");
    // The test sets the time but not the weekday, so the Monday here is the day the weekly page
    // starts with.
    QTest::newRow("weekly, code") << "weekly" << false << 118500.0 << "Locked until Monday 17:00"
                                  << "Disengage Weekly Loss Limit"
                                  << "";
    QTest::newRow("weekly, block") << "weekly" << true << 118500.0 << "Locked until Monday 17:00"
                                   << "" << refusal("weekly loss limit", "Monday 17:00");
    // The floor's lock has no reset to wait for, so the text names disengaging as its end.
    QTest::newRow("floor, code") << "floor" << false << 118500.0 << "Locked until disengaged"
                                 << "Disengage Drawdown Floor"
                                 << "";
    // The target is 121000, so this row is hit from below, at 121500; the loss rows and the floor
    // lie at 119000 and are hit at 118500.
    QTest::newRow("profit, code") << "profit" << false << 121500.0 << "Locked until 17:00"
                                  << "Disengage Equity Profit Target"
                                  << "";
    QTest::newRow("profit, block") << "profit" << true << 121500.0 << "Locked until 17:00"
                                   << "" << refusal("profit target", "17:00");
}

// Engaged 1000 away from an equity of 120000 with the lock on (reset at 17:00), then hit by a
// check. The page shows the lock; Disengage asks for the confirmation code (Cancel keeps the
// guard, the code lets it go) or, set to liquidate and block, says why not in a message box and
// leaves the guard engaged and locked without asking anything.
void GuardPagesTest::aLockHoldsUntilTheCodeOrRefusesWithBlock() {
    QFETCH(QString, page);
    QFETCH(bool, block);
    QFETCH(double, hit);
    QFETCH(QString, lock);
    QFETCH(QString, caption);
    QFETCH(QString, refusal);
    PageUnderTest t(page, 120000);
    t.prompt.answers = {true};
    t.clock.Set(TestClock::Local(10, 15, 30));
    Retype(t.field, QStringLiteral("1000"));
    // The floor has no options to tick, and its lock comes with each hit. Without this test the
    // null pointers would be used.
    if (t.flat != nullptr) {
        t.reset->setTime(QTime(17, 0));
        QTest::mouseClick(t.flat, Qt::LeftButton, {}, QPoint(5, t.flat->height() / 2));
        if (block) QTest::mouseClick(t.block, Qt::LeftButton, {}, QPoint(5, t.block->height() / 2));
    }
    QTest::mouseClick(t.engage, Qt::LeftButton);
    QVERIFY(t.engaged());
    // Engaged is not yet locked: the label has to stay empty until a check hits.
    QCOMPARE(t.lock->text(), QString());

    GuardTick tick;
    tick.connected = true;
    // The tick and the account get the same equity, so guard and page judge the same moment.
    tick.equity = t.account.equity = hit;
    tick.wallTime = TestClock::Local(10, 16, 0);
    NothingOpen actions;
    QVERIFY(t.guard->Check(tick, actions));
    QVERIFY(t.guard->HoldsLock());
    // ShowChecked belongs to the common base of the guard pages, which lets one line redraw
    // whichever page this is.
    static_cast<GuardPage&>(*t.page).ShowChecked();
    QCOMPARE(t.lock->text(), lock);
    QCOMPARE(t.lock->accessibleName(), lock);

    QStringList dialogs;
    const auto watch = app_test::WhenDialogOpens<CConfirmActionDlg>([&](CConfirmActionDlg& d) {
        dialogs << d.windowTitle();
        QTest::mouseClick(d.cancelButton, Qt::LeftButton);
    });
    QTest::mouseClick(t.engage, Qt::LeftButton);
    // Whether refused or sent to the code, a locked guard does not put the plain question, so the
    // count stays at the one from engaging.
    QCOMPARE(t.prompt.asked.size(), std::size_t(1)); // only the engage question
    QVERIFY(t.engaged() && t.guard->HoldsLock());
    QCOMPARE(t.engage->text(), QStringLiteral("Disengage"));
    QCOMPARE(t.lock->text(), lock);
    // With block the refusal ends the matter: no dialog was opened, so there is no code that could
    // lift the lock, and the rest does not apply.
    if (block) {
        QCOMPARE(t.prompt.told, std::vector<std::string>{refusal.toStdString()});
        QVERIFY(dialogs.isEmpty());
        return;
    }
    QVERIFY(t.prompt.told.empty());
    QCOMPARE(dialogs, QStringList{caption});

    const auto typeCode = app_test::WhenDialogOpens<CConfirmActionDlg>([&](CConfirmActionDlg& d) {
        dialogs << d.windowTitle();
        Retype(d.entryBox, QString::number(d.Code()));
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    });
    QTest::mouseClick(t.engage, Qt::LeftButton);
    // One title from the cancelled attempt and one from this one.
    QCOMPARE(dialogs.size(), 2);
    QVERIFY(!t.engaged() && !t.guard->HoldsLock());
    QCOMPARE(t.engage->text(), QStringLiteral("Engage"));
    QCOMPARE(t.lock->text(), QString());
    QCOMPARE(t.lock->accessibleName(), QStringLiteral("Not locked"));
    QVERIFY(t.field->isEnabled());
    QCOMPARE(t.prompt.asked.size(), std::size_t(1));
}

// Rows typed into the table become the guard's caps; a row without a quantity is said under
// the table and nothing engages; engaged, the table and the option are locked.
void GuardPagesTest::positionCapTableReadsAndEngages() {
    ScriptedPrompt prompt;
    prompt.answers = {true, true};
    TestAccount account;
    account.connected = true;
    PositionCapGuard guard;
    PositionCapPage page(guard, account, prompt);
    QCOMPARE(page.capTable->accessibleName(),
             QStringLiteral("Largest position per symbol (\"any\" for the others):"));
    // The table is still empty, so this is a refusal in a message box. It asks nothing and leaves
    // both answers for later.
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QCOMPARE(prompt.told, std::vector<std::string>{"Enter a symbol (or \"any\") and its cap."});
    // A symbol without a cap makes the row incomplete, and the notice follows at once, before
    // Engage is clicked.
    page.capTable->item(0, 0)->setText(QStringLiteral("AAPL"));
    QCOMPARE(page.capNotice->text(), QString::fromLatin1(PositionCapPage::kBadRow));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QVERIFY(!guard.engaged);
    page.capTable->item(0, 1)->setText(QStringLiteral("400"));
    // Row 1 stays blank on purpose: a row with nothing in it is passed over and is neither an
    // error nor a cap, so the guard ends up with two caps.
    page.capTable->item(2, 0)->setText(QStringLiteral("any"));
    page.capTable->item(2, 1)->setText(QStringLiteral("1000"));
    QVERIFY(page.capNotice->text().isEmpty());
    page.reduceCheck->setChecked(true);
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QCOMPARE(prompt.asked.back(),
             std::string("Do you want to engage the position cap (AAPL 400, any 1000)?"));
    QVERIFY(guard.engaged);
    QVERIFY(guard.reduceToCap);
    // In the order of the table, without a gap for the blank row. "any" is stored as an ordinary
    // symbol text.
    QCOMPARE(guard.caps, (std::vector<PositionCap>{{"AAPL", 400}, {"any", 1000}}));
    QVERIFY(!page.capTable->isEnabled());
    QVERIFY(!page.reduceCheck->isEnabled());
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QCOMPARE(prompt.asked.back(), std::string("Do you want to disengage the position cap?"));
    QVERIFY(!guard.engaged);
    QVERIFY(page.capTable->isEnabled());
}

// Either box may stay empty (no cap of that kind); both empty refuse, text is said.
void GuardPagesTest::orderSizeCapReadsAndEngages() {
    ScriptedPrompt prompt;
    prompt.answers = {true};
    TestAccount account;
    account.connected = true;
    OrderSizeGuard guard;
    OrderSizePage page(guard, account, prompt);
    // Both boxes are empty, so there would be nothing to check an order against.
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QCOMPARE(prompt.told,
             std::vector<std::string>{"Enter a largest quantity, a largest value, or both."});
    page.quantityBox->setText(QStringLiteral("abc"));
    QCOMPARE(page.quantityNotice->text(), QStringLiteral("Please enter a number."));
    page.quantityBox->setText(QStringLiteral("500"));
    page.valueBox->setText(QStringLiteral("50000"));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    // The question writes the value with two decimals but without grouping, unlike the amounts in
    // the questions of the trailing stop or the loss limits.
    QCOMPARE(prompt.asked.back(),
             std::string("Do you want to engage the order size cap (500, 50000.00)?"));
    QVERIFY(guard.engaged);
    QCOMPARE(guard.quantity, 500.0);
    QCOMPARE(guard.value, 50000.0);
    QVERIFY(!page.quantityBox->isEnabled());
}

// The count reads as a whole number, the reset as a time of day; engaged, the page shows the
// day's count, and its lock once the guard holds one.
void GuardPagesTest::tradesPerDayReadsEngagesAndShowsItsDay() {
    ScriptedPrompt prompt;
    prompt.answers = {true};
    TestAccount account;
    account.connected = true;
    TradesPerDayGuard guard;
    TradesPerDayPage page(guard, account, prompt);
    // 0 is a whole number but not a usable count here: the same notice refuses it at once.
    page.limitBox->setText(QStringLiteral("0"));
    QCOMPARE(page.limitNotice->text(), QString::fromLatin1(TradesPerDayPage::kNotACount));
    page.limitBox->setText(QStringLiteral("6"));
    QVERIFY(page.limitNotice->text().isEmpty());
    page.resetPicker->setTime(QTime(17, 0));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QCOMPARE(prompt.asked.back(),
             std::string("Do you want to engage the trades per day limit at 6 trades a day?"));
    QVERIFY(guard.engaged);
    QCOMPARE(guard.limit, 6);
    QCOMPARE(guard.resetMinute, 17 * 60);
    QVERIFY(!page.limitBox->isEnabled());
    // Nothing has been counted yet, so the first text already shows both the count and the limit
    // read from the box.
    QCOMPARE(page.stateLabel->text(), QStringLiteral("0 of 6 trades today"));
    // Set by hand, as if the limit had been reached, so that the lock's wording can be checked
    // without feeding trades to the guard.
    guard.locked = true;
    page.ShowChecked();
    QCOMPARE(page.stateLabel->text(), QStringLiteral("Locked until 17:00: closing only"));
}

// Cooling down, Disengage says why it cannot and the guard stays, code or not; once the
// cooldown is over it asks as the other pages do.
void GuardPagesTest::aCooldownRefusesToBeDisengagedWhileItHolds() {
    ScriptedPrompt prompt;
    prompt.answers = {true, true};
    TestAccount account;
    account.connected = true;
    CooldownGuard guard;
    CooldownPage page(guard, account, prompt);
    // A cooldown of 0 minutes would not hold anything and is refused beside the field.
    page.coolMinutesBox->setText(QStringLiteral("0"));
    QVERIFY(!page.coolMinutesNotice->text().isEmpty());
    page.coolMinutesBox->setText(QStringLiteral("45"));
    page.lossBox->setText(QStringLiteral("750"));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    // Just 45 and 750 were typed. The 3 losing round trips and the 30 minutes are the page's
    // starting values, so a change of those defaults has to be made here as well.
    QCOMPARE(prompt.asked.back(),
             std::string("Do you want to engage the cooldown of 45 minutes after 3 losing round "
                         "trips in a row or a realized loss of 750.00 within 30 minutes?"));
    QVERIFY(guard.engaged);
    guard.locked = true;
    // Ten minutes ahead of the machine's real time, so the cooldown cannot run out while the test
    // is at work.
    guard.until = std::time(nullptr) + 600;
    page.ShowChecked();
    QCOMPARE(page.stateLabel->text(), QString::fromStdString(guard.CoolingText()));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    // The expected time is asked from the guard itself, since it depends on when the test runs.
    QCOMPARE(prompt.told.back(), "The cooldown holds until " + guard.LockEndText() +
                                     ": it cannot be shortened, code or not.");
    QVERIFY(guard.engaged);
    // Only the flag is cleared; the end time still lies ahead. The page therefore goes by the
    // flag, and asks the ordinary question again.
    guard.locked = false;
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QCOMPARE(prompt.asked.back(), std::string("Do you want to disengage the cooldown?"));
    QVERIFY(!guard.engaged);
}

// The page starts with Monday to Friday 09:30 to 16:00; hours that end before they start are
// said and engage nothing; a day ticked or not is read as shown.
void GuardPagesTest::tradingHoursReadEachDay() {
    ScriptedPrompt prompt;
    prompt.answers = {true};
    TestAccount account;
    account.connected = true;
    TradingHoursGuard guard;
    TradingHoursPage page(guard, account, prompt);
    // The arrays begin with Sunday: index 1 is Monday and index 0 is unticked at the start, like
    // Saturday.
    QVERIFY(page.dayChecks[1]->isChecked());
    QVERIFY(!page.dayChecks[0]->isChecked());
    QCOMPARE(page.startPickers[1]->accessibleName(), QStringLiteral("Monday from"));
    // Index 3 is Wednesday. An end of 09:00 lies before its start of 09:30, so the notice appears
    // even though the other days are in order.
    page.endPickers[3]->setTime(QTime(9, 0));
    QCOMPARE(page.hoursNotice->text(), QString::fromLatin1(TradingHoursPage::kBadHours));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QVERIFY(!guard.engaged);
    page.endPickers[3]->setTime(QTime(12, 0));
    // Index 5 is Friday. An unticked day drops out of the week read, whatever its pickers still
    // show.
    page.dayChecks[5]->setChecked(false);
    page.closeCheck->setChecked(true);
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QCOMPARE(prompt.asked.back(), std::string("Do you want to engage the trading hours?"));
    QVERIFY(guard.engaged);
    QVERIFY(guard.closeAtEnd);
    // Wednesday has the shortened end, and Friday is missing: the text lists just the days that
    // are ticked.
    QCOMPARE(TradingWeekText(guard.week),
             std::string("Mon 09:30-16:00|Tue 09:30-16:00|Wed 09:30-12:00|Thu 09:30-16:00"));
    QVERIFY(!page.dayChecks[1]->isEnabled());
}

// Minutes out of range and a URL that would go out unencrypted are said beside their fields
// and engage nothing; an events file that cannot be read is the guard's refusal; the fields
// read as shown engage it, and are held while it is.
void GuardPagesTest::blackoutsReadTheirFieldsAndEngage() {
    ScriptedPrompt prompt;
    prompt.answers = {true};
    TestAccount account;
    account.connected = true;
    BlackoutGuard guard;
    BlackoutPage page(guard, account, prompt);
    QCOMPARE(page.beforeBox->text(), QStringLiteral("5"));
    QCOMPARE(page.urlBox->accessibleName(), QStringLiteral("Calendar's URL (empty for none):"));
    QCOMPARE(page.closeCheck->accessibleName(), page.closeCheck->text());
    // One more than the 1440 minutes of a day, so it is the first whole number past that bound.
    page.afterBox->setText(QStringLiteral("1441"));
    QCOMPARE(page.afterNotice->text(), QString::fromLatin1(BlackoutPage::kNotMinutes));
    page.afterBox->setText(QStringLiteral("30"));
    QVERIFY(page.afterNotice->text().isEmpty());
    // The scheme decides: an address with http instead of https is refused while it is being
    // entered, before anything is fetched.
    page.urlBox->setText(QStringLiteral("http://calendar.example.com/feed.ics"));
    QCOMPARE(page.urlNotice->text(), QString::fromLatin1(BlackoutPage::kNotHttps));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QVERIFY(!guard.engaged);
    // Empty means no calendar, so the events file is the one source left for the steps below.
    page.urlBox->setText(QString());
    // The directory and what is in it are removed when the test ends, also when a check fails on
    // the way.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("events.txt"));
    // The path is valid but the file does not exist yet. The page cannot tell this from the text,
    // so the refusal comes when Engage is clicked, in a message box.
    page.fileBox->setText(file);
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QVERIFY(!guard.engaged);
    QCOMPARE(prompt.told.back(), "The events file " + file.toStdString() + " cannot be read.");
    QFile events(file);
    QVERIFY(events.open(QIODevice::WriteOnly));
    events.write("2027-01-08 08:30 America/New_York Nonfarm payrolls\n");
    // Closed before Engage is clicked, because the write is buffered: the guard could otherwise
    // find an empty file.
    events.close();
    page.beforeBox->setText(QStringLiteral("2"));
    page.closeCheck->setChecked(true);
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    // Both amounts of minutes, the file and the ticked option appear in the question, so it covers
    // what the guard is about to take from the fields.
    QCOMPARE(prompt.asked.back(),
             "Do you want to engage the blackouts, 2 minutes before and 30 after each event of " +
                 file.toStdString() + ", closing at the start?");
    QVERIFY(guard.engaged);
    QCOMPARE(guard.minutesBefore, 2);
    QCOMPARE(guard.minutesAfter, 30);
    QCOMPARE(guard.eventsFile, file.toStdString());
    QVERIFY(guard.url.empty());
    QVERIFY(guard.closeAtStart);
    QVERIFY(!page.fileBox->isEnabled());
    QVERIFY(!page.closeCheck->isEnabled());
}

// Supplies a main() with the QApplication that widgets need, and runs the slots. The .moc include
// after it is required because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(GuardPagesTest)
#include "GuardPagesTest.moc"
