// The confirmation dialog and the guard pages through their real controls, without a window.

#include "Retype.h"
#include "ScriptedPrompt.h"
#include "TestAccount.h"
#include "TestClock.h"
#include "WhenDialogOpens.h"
#include "app/CConfirmActionDlg.h"
#include "app/CTabCloseAfter.h"
#include "app/CTabProfitTargetDlg.h"
#include "app/CTabTrailingDlg.h"
#include "app/LossLimitPage.h"
#include "rules/CloseAfterGuard.h"
#include "rules/LossLimitGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/TrailingStopGuard.h"
#include "ui/FieldNotice.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace broker;
using namespace rules;
using namespace app;
using namespace ui;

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
    void trailingReengagesAtTheEquityOfTheMoment();
    void closeAfterDefaultsAndEngage();
    void dailyLossPreview_data();
    void dailyLossPreview();
    void dailyLossEngage_data();
    void dailyLossEngage();
    void dailyLossDisengagesBehindTheCodeWhileLocked();
};

namespace {

// An account with nothing open, as a guard's check sees it.
struct NothingOpen : GuardActions {
    void AddJournalEntry(const std::string&, const std::string&, bool) override {}
    int PositionsToClose() override { return 0; }
    int ClosingOrdersPending() override { return 0; }
    CloseAllResult CloseAllOpenPositions() override { return {}; }
    std::optional<CancelResult> CancelOrdersBeforeClosing() override { return std::nullopt; }
    std::vector<std::string> PositionsToCloseNames() override { return {}; }
};

} // namespace

void GuardPagesTest::initTestCase() {
    // Amounts on the pages read "77,500.00" whatever the machine's own locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Each row: what is typed (%1 stands for the code), whether OK ends up enabled, and how many
// notices were told.
void GuardPagesTest::confirmEntry_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("okEnabled");
    QTest::addColumn<bool>("notice"); // "Please enter an integer." under the entry at the end
    QTest::newRow("the code") << "%1" << true << false;
    QTest::newRow("leading zeros") << "00%1" << true << false;
    QTest::newRow("leading blanks") << "  %1" << true << false;
    QTest::newRow("another number") << "2000" << false << false;
    QTest::newRow("a sign alone first") << "-1%1" << false << false;
    QTest::newRow("text") << "ab" << false << true;
    QTest::newRow("code then a letter") << "%1x" << true << true;
    QTest::newRow("emptied") << "" << false << true;
}

void GuardPagesTest::confirmEntry() {
    QFETCH(QString, typed);
    QFETCH(bool, okEnabled);
    QFETCH(bool, notice);
    std::srand(7);
    ScriptedPrompt prompt;
    CConfirmActionDlg dialog("Close All Positions", prompt);
    dialog.show();
    const int code = dialog.Code();
    QVERIFY(code >= 0 && code <= 1000);
    QCOMPARE(dialog.codeBox->text(), QString::number(code));
    QVERIFY(dialog.codeBox->isReadOnly());
    QCOMPARE(dialog.entryBox->text(), QStringLiteral("0"));
    QVERIFY(!dialog.okButton->isEnabled());

    const QString text = typed.contains(QLatin1String("%1")) ? typed.arg(code) : typed;
    Retype(dialog.entryBox, text);
    QCOMPARE(dialog.okButton->isEnabled(), okEnabled);
    // Said beside the field, never in a message box over the code being typed back.
    QVERIFY(prompt.told.empty());
    QCOMPARE(dialog.entryNotice->text(),
             notice ? QStringLiteral("Please enter an integer.") : QString());
}

void GuardPagesTest::confirmOkStaysEnabledOnceMatched() {
    ScriptedPrompt prompt;
    CConfirmActionDlg dialog("Close All Positions", prompt);
    dialog.show();
    const QString code = QString::number(dialog.Code());
    Retype(dialog.entryBox, code);
    QVERIFY(dialog.okButton->isEnabled());
    // A wrong number typed afterwards does not take the confirmation back.
    Retype(dialog.entryBox, QStringLiteral("2000"));
    QVERIFY(dialog.okButton->isEnabled());
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.Entry(), 2000);
}

void GuardPagesTest::confirmCaptionAndCancel() {
    ScriptedPrompt prompt;
    {
        CConfirmActionDlg dialog("", prompt);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Confirmation Dialog"));
        dialog.show();
        // Enter with OK still disabled does not confirm.
        QTest::keyClick(dialog.entryBox, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    {
        CConfirmActionDlg dialog("Cancel All Orders", prompt);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Cancel All Orders"));
        dialog.show();
        Retype(dialog.entryBox, QString::number(dialog.Code()));
        QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
}

void GuardPagesTest::trailingPreview_data() {
    QTest::addColumn<double>("equity");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("notice");
    QTest::newRow("base currency") << 500.0 << "10" << false << "490.00"
                                   << "";
    QTest::newRow("percent") << 800.0 << "5" << true << "760.00"
                             << "";
    QTest::newRow("grouped") << 125000.0 << "2500" << false << "122,500.00"
                             << "";
    QTest::newRow("never below 0") << 500.0 << "600" << false << "0.00"
                                   << "";
    QTest::newRow("not a number") << 500.0 << "x" << false << ""
                                  << "Please enter a number.";
    // Typed key by key: 200000 still previews 0.00, the last key is refused.
    QTest::newRow("above the range") << 500.0 << "2000000" << false << "0.00"
                                     << "Please enter a number between 0 and 1000000.";
}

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
    if (percent) QTest::mouseClick(page.percentRadio, Qt::LeftButton);
    Retype(page.distanceBox, typed);
    QCOMPARE(page.levelBox->text(), shown);
    QCOMPARE(page.distanceNotice->text(), notice);
    QVERIFY(prompt.told.empty());
}

namespace {

// A guard page under test, whichever it is, through the controls the user types and clicks.
struct PageUnderTest {
    ScriptedPrompt prompt;
    TestAccount account;
    TrailingStopGuard trailing;
    ProfitTargetGuard profit;
    DailyLossGuard dailyLoss;
    TestClock clock;
    std::unique_ptr<QWidget> page;
    QLineEdit* field = nullptr;
    FieldNotice* notice = nullptr;
    QLineEdit* level = nullptr;
    QPushButton* engage = nullptr;
    std::function<bool()> engaged;

    // "trailing", "profit" or "daily"; connected, with this equity.
    PageUnderTest(const QString& name, double equity) {
        account.connected = true;
        account.equity = equity;
        account.clock = &clock;
        if (name == QLatin1String("trailing")) {
            auto* p = new CTabTrailingDlg(trailing, account, prompt);
            page.reset(p);
            field = p->distanceBox, notice = p->distanceNotice, level = p->levelBox;
            engage = p->engageButton;
            engaged = [this] { return trailing.engaged; };
        } else if (name == QLatin1String("profit")) {
            auto* p = new CTabProfitTargetDlg(profit, account, prompt);
            page.reset(p);
            field = p->distanceBox, notice = p->distanceNotice, level = p->levelBox;
            engage = p->engageButton;
            engaged = [this] { return profit.engaged; };
        } else {
            auto* p = new LossLimitPage(dailyLoss, account, prompt);
            page.reset(p);
            field = p->limitBox, notice = p->limitNotice, level = p->levelBox;
            engage = p->engageButton;
            engaged = [this] { return dailyLoss.state.engaged; };
        }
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
    const struct {
        const char* page;
        const char* level;
        const char* accessible;
    } pages[] = {{"trailing", "119,000.00", "Trailing Stop notice"},
                 {"profit", "121,000.00", "Profit Target notice"},
                 {"daily", "119,000.00", "Loss Limit notice"}};
    for (const auto& p : pages) {
        const auto row = [&](const char* what, const char* bad, const QString& notice) {
            QTest::addRow("%s, %s", p.page, what)
                << QString::fromLatin1(p.page) << "1000" << QString::fromLatin1(p.level)
                << QString::fromLatin1(bad) << notice << QString::fromLatin1(p.accessible);
        };
        row("emptied", "", notANumber);
        row("letters", "abc", notANumber);
        row("a number then a letter", "12x", notANumber);
    }
    QTest::addRow("trailing, above the maximum") << "trailing"
                                                 << "1000"
                                                 << "119,000.00"
                                                 << "1000001"
                                                 << "Please enter a number between 0 and 1000000."
                                                 << "Trailing Stop notice";
    QTest::addRow("trailing, below zero") << "trailing"
                                          << "1000"
                                          << "119,000.00"
                                          << "-5"
                                          << "Please enter a number between 0 and 1000000."
                                          << "Trailing Stop notice";
    QTest::addRow("profit, below zero") << "profit"
                                        << "1000"
                                        << "121,000.00"
                                        << "-5"
                                        << "Please enter a number of 0 or more."
                                        << "Profit Target notice";
}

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
    Retype(t.field, good);
    QCOMPARE(t.notice->text(), QString());
    QCOMPARE(t.notice->accessibleName(), accessible);
    QVERIFY(t.level->text() != level);
    QVERIFY(t.prompt.told.empty());
}

// Engage with a bad entry engages nothing and asks nothing: the notice says why.
void GuardPagesTest::engageWithABadEntry_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("notice");
    for (const char* page : {"trailing", "profit", "daily"})
        QTest::addRow("%s", page) << QString::fromLatin1(page) << "x"
                                  << "Please enter a number.";
    QTest::addRow("trailing, above the maximum") << "trailing"
                                                 << "5000000"
                                                 << "Please enter a number between 0 and 1000000.";
}

void GuardPagesTest::engageWithABadEntry() {
    QFETCH(QString, page);
    QFETCH(QString, bad);
    QFETCH(QString, notice);
    PageUnderTest t(page, 120000);
    t.prompt.answers = {true, true};
    Retype(t.field, bad);
    // Said again at Engage, even when something cleared it in between.
    t.notice->Say(QString());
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
    QCOMPARE(t.prompt.asked.size(), std::size_t(1));
}

void GuardPagesTest::trailingEngage_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("distance");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("disconnected") << false << false << "10"
                                  << "You are not connected to TWS";
    QTest::newRow("base 0") << true << false << "0"
                            << "Enter a valid value > 0";
    QTest::newRow("percent 0") << true << true << "0"
                               << "Enter a valid value ]0-100[";
    QTest::newRow("percent 100") << true << true << "100"
                                 << "Enter a valid value ]0-100[";
    QTest::newRow("percent 5") << true << true << "5"
                               << "";
    QTest::newRow("base 10") << true << false << "10"
                             << "";
}

void GuardPagesTest::trailingEngage() {
    QFETCH(bool, connected);
    QFETCH(bool, percent);
    QFETCH(QString, distance);
    QFETCH(QString, refusal);
    ScriptedPrompt prompt;
    prompt.answers = {true};
    TestAccount account;
    account.connected = connected;
    account.equity = 1000;
    TrailingStopGuard guard;
    CTabTrailingDlg page(guard, account, prompt);
    page.show();
    if (percent) QTest::mouseClick(page.percentRadio, Qt::LeftButton);
    Retype(page.distanceBox, distance);
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    if (!refusal.isEmpty()) {
        QCOMPARE(prompt.told, std::vector<std::string>{refusal.toStdString()});
        QVERIFY(prompt.asked.empty());
        QVERIFY(!guard.engaged);
        QVERIFY(page.distanceBox->isEnabled());
        return;
    }
    QCOMPARE(prompt.asked, std::vector<std::string>{"Do you want to engage the trailing stop?"});
    QVERIFY(guard.engaged);
    QCOMPARE(page.engageButton->text(), QStringLiteral("Disengage"));
    QCOMPARE(page.engageButton->accessibleName(),
             QStringLiteral("Disengage")); // what a screen reader hears
    QVERIFY(!page.distanceBox->isEnabled());
    QVERIFY(!page.percentRadio->isEnabled());
    QVERIFY(!page.baseCurrencyRadio->isEnabled());
    QCOMPARE(guard.unit, percent ? 1 : 0);
    QCOMPARE(QString::number(double(guard.distance)), distance);
}

void GuardPagesTest::trailingDisengageRestoresControls() {
    ScriptedPrompt prompt;
    prompt.answers = {true, false, true};
    TestAccount account;
    account.connected = true;
    TrailingStopGuard guard;
    CTabTrailingDlg page(guard, account, prompt);
    page.show();
    Retype(page.distanceBox, QStringLiteral("2.50"));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QVERIFY(guard.engaged);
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
    QTest::newRow("percent") << 1000.0 << "10" << true << "1,100.00" << 1000.0 << "1100.00"
                             << "1,100.00"
                             << "";
    // The equity rose after the edit: the target is taken from the equity at engaging.
    QTest::newRow("engaged after a rise")
        << 1000.0 << "200" << false << "1,200.00" << 1500.0 << "1700.00"
        << "1,700.00"
        << "";
    QTest::newRow("typed before the equity was known")
        << 0.0 << "250" << false << "250.00" << 1000.0 << "1250.00"
        << "1,250.00"
        << "";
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
    QTest::newRow("percent 100") << 1000.0 << "100" << true << "2,000.00" << 1000.0 << ""
                                 << ""
                                 << "Enter a valid value ]0-100[";
    QTest::newRow("base 0") << 1000.0 << "0" << false << "1,000.00" << 1000.0 << ""
                            << ""
                            << "Enter a valid value > 0";
}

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
    QCOMPARE(prompt.asked, std::vector<std::string>{"Do you want to engage the equity profit "
                                                    "target at " +
                                                    engagedShown.toStdString() + "?"});
    QVERIFY(guard.engaged);
    QVERIFY(!page.distanceBox->isEnabled());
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
    QCOMPARE(guard.stopLevel, 109000.0);
    QTest::mouseClick(page.engageButton, Qt::LeftButton); // disengage
    QVERIFY(!guard.engaged);
    account.equity = 105000;
    Retype(page.distanceBox, QStringLiteral("2000"));
    QCOMPARE(page.levelBox->text(), QStringLiteral("103,000.00"));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QVERIFY(guard.engaged);
    QCOMPARE(guard.stopLevel, 103000.0);
    QCOMPARE(page.levelBox->text(), QStringLiteral("103,000.00"));
}

void GuardPagesTest::closeAfterDefaultsAndEngage() {
    ScriptedPrompt prompt;
    prompt.answers = {true, true};
    TestAccount account;
    CloseAfterGuard guard;
    CTabCloseAfter page(guard, account, prompt);
    QCOMPARE(page.timePicker->text(), QStringLiteral("12:55:00 PM"));
    std::tm tm{};
    QVERIFY(localtime_r(&guard.closeTime, &tm) != nullptr);
    QCOMPARE(tm.tm_year, 100);
    QCOMPARE(tm.tm_hour, 12);
    QCOMPARE(tm.tm_min, 55);

    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QCOMPARE(prompt.told, std::vector<std::string>{"You are not connected to TWS"});
    QVERIFY(!guard.engaged);

    account.connected = true;
    page.timePicker->setTime(QTime(15, 30, 45));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QCOMPARE(prompt.asked.back(), std::string("Do you want to engage Close All Position After?"));
    QVERIFY(guard.engaged);
    QVERIFY(!page.timePicker->isEnabled());
    QCOMPARE(page.engageButton->accessibleName(), QStringLiteral("Disengage"));
    QVERIFY(localtime_r(&guard.closeTime, &tm) != nullptr);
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
    QTest::newRow("percent") << 120000.0 << "2.5" << true << "120,000.00"
                             << "117,000.00"
                             << "3,000.00"
                             << "";
    QTest::newRow("never below 0") << 500.0 << "1000" << false << "500.00"
                                   << "0.00"
                                   << "500.00"
                                   << "";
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

void GuardPagesTest::dailyLossEngage_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<double>("equity");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("level"); // as the question says it; the box groups its digits
    QTest::newRow("disconnected") << false << 120000.0 << false << "1000" << true
                                  << "You are not connected to TWS"
                                  << "";
    QTest::newRow("base 0") << true << 120000.0 << false << "0" << true << "Enter a valid value > 0"
                            << "";
    QTest::newRow("percent 100") << true << 120000.0 << true << "100" << true
                                 << "Enter a valid value ]0-100["
                                 << "";
    QTest::newRow("equity not known yet")
        << true << 0.0 << false << "1000" << true
        << "The account's equity is not known yet: engage the daily loss limit once the account "
           "value shows."
        << "";
    QTest::newRow("answered No") << true << 120000.0 << false << "1000" << false << ""
                                 << "119000.00";
    QTest::newRow("base 1000") << true << 120000.0 << false << "1000" << true << ""
                               << "119000.00";
    QTest::newRow("percent 2.5") << true << 120000.0 << true << "2.5" << true << ""
                                 << "117000.00";
}

// Engaging at 10:15:30 with the reset at 17:00: the day began yesterday at 17:00 and starts
// from the equity of the moment, at the level the question showed.
void GuardPagesTest::dailyLossEngage() {
    QFETCH(bool, connected);
    QFETCH(double, equity);
    QFETCH(bool, percent);
    QFETCH(QString, limit);
    QFETCH(bool, yes);
    QFETCH(QString, refusal);
    QFETCH(QString, level);
    ScriptedPrompt prompt;
    prompt.answers = {yes};
    TestAccount account;
    account.connected = connected;
    account.equity = equity;
    TestClock clock;
    clock.Set(TestClock::Local(10, 15, 30));
    account.clock = &clock;
    DailyLossGuard guard;
    LossLimitPage page(guard, account, prompt);
    page.show();
    if (percent) QTest::mouseClick(page.percentRadio, Qt::LeftButton);
    Retype(page.limitBox, limit);
    page.resetPicker->setTime(QTime(17, 0));
    QTest::mouseClick(page.flatBox, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    if (!refusal.isEmpty()) {
        QCOMPARE(prompt.told, std::vector<std::string>{refusal.toStdString()});
        QVERIFY(prompt.asked.empty());
        QVERIFY(!guard.state.engaged);
        QVERIFY(page.limitBox->isEnabled());
        return;
    }
    QVERIFY(prompt.told.empty());
    QCOMPARE(prompt.asked, std::vector<std::string>{
                               "Do you want to engage the daily loss limit at " +
                               QLocale().toString(level.toDouble(), 'f', 2).toStdString() + "?"});
    QCOMPARE(page.levelBox->text(), QLocale().toString(level.toDouble(), 'f', 2));
    QCOMPARE(guard.state.engaged, yes);
    for (QWidget* control :
         std::initializer_list<QWidget*>{page.limitBox, page.percentRadio, page.baseCurrencyRadio,
                                         page.resetPicker, page.flatBox})
        QCOMPARE(control->isEnabled(), !yes);
    if (!yes) return;
    QCOMPARE(page.engageButton->text(), QStringLiteral("Disengage"));
    QCOMPARE(page.engageButton->accessibleName(),
             QStringLiteral("Disengage")); // what a screen reader hears
    QCOMPARE(guard.state.resetMinute, 17 * 60);
    QVERIFY(guard.state.flatUntilReset);
    QCOMPARE(guard.state.unit, percent ? UNIT_PERCENT : UNIT_BASE_CURRENCY);
    QCOMPARE(guard.state.startingEquity, equity);
    QCOMPARE(guard.state.day, TestClock::Local(17, 0, 0) - 24 * 3600);
    QCOMPARE(page.startBox->text(), QStringLiteral("120,000.00"));
    QCOMPARE(guard.Level(), level.toFloat());
}

// Locked flat after a hit, Disengage asks for the confirmation code: Cancel keeps the guard,
// the code lets it go. Not locked, the usual question is enough.
void GuardPagesTest::dailyLossDisengagesBehindTheCodeWhileLocked() {
    ScriptedPrompt prompt;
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
    tick.equity = account.equity = 118500;
    tick.wallTime = TestClock::Local(10, 16, 0);
    NothingOpen actions;
    QVERIFY(guard.Check(tick, actions));
    page.ShowState();
    QCOMPARE(page.lockLabel->text(), QStringLiteral("Locked until 17:00"));
    QCOMPARE(page.lockLabel->accessibleName(), QStringLiteral("Locked until 17:00"));
    QCOMPARE(page.distanceBox->text(), QStringLiteral("-500.00"));

    int codeDialogs = 0;
    {
        const auto watch = app_test::WhenDialogOpens<CConfirmActionDlg>([&](CConfirmActionDlg& d) {
            ++codeDialogs;
            QCOMPARE(d.windowTitle(), QStringLiteral("Disengage Daily Loss Limit"));
            QTest::mouseClick(d.cancelButton, Qt::LeftButton);
        });
        QTest::mouseClick(page.engageButton, Qt::LeftButton);
    }
    QCOMPARE(codeDialogs, 1);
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
    QVERIFY(!guard.state.engaged && !guard.state.locked);
    QCOMPARE(prompt.asked.size(), std::size_t(1)); // only the engage question
    QCOMPARE(page.engageButton->text(), QStringLiteral("Engage"));
    QCOMPARE(page.engageButton->accessibleName(),
             QStringLiteral("Engage")); // what a screen reader hears
    QVERIFY(page.limitBox->isEnabled() && page.flatBox->isEnabled());
    QCOMPARE(page.lockLabel->text(), QString());

    // Engaged again, not locked: a Yes is enough and no code is asked.
    prompt.answers = {true, true};
    QTest::mouseClick(page.engageButton, Qt::LeftButton);
    QVERIFY(guard.state.engaged && !guard.state.locked);
    {
        const auto watch = app_test::WhenDialogOpens<CConfirmActionDlg>([&](CConfirmActionDlg& d) {
            ++codeDialogs;
            d.reject();
        });
        QTest::mouseClick(page.engageButton, Qt::LeftButton);
    }
    QCOMPARE(codeDialogs, 2);
    QCOMPARE(prompt.asked.back(), std::string("Do you want to disengage the daily loss limit?"));
    QVERIFY(!guard.state.engaged);
}

QTEST_MAIN(GuardPagesTest)
#include "GuardPagesTest.moc"
