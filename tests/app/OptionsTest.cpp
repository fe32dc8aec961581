// The Options dialog: the price calculation method, the graph update speed and whether a
// firing guard cancels the working orders first.

#include "WindowFixture.h"
#include "app/COptionsDlg.h"
#include "app/NoticesDialog.h"
#include "app/TervaloIds.h"
#include "tests/notices/HttpReceiver.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace broker;
using namespace app;

using namespace app_test;

// Works the Options dialog with real mouse clicks and key presses, then reads the outcome from the
// window's own objects, the settings file, the log and the requests that local receivers got. Each
// test opens a window from a fresh fixture and hands RunOptions a function that works the dialog
// while it is open. That function has to end with OK or Cancel so that RunOptions can come back.
// Choices are told apart by their index in a button group: 0 to 3 for the price method, 0 to 2 for
// the graph speed.
class OptionsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void theDialogShowsTheStoredSettings();
    void okAppliesTheChoices_data();
    void okAppliesTheChoices();
    void cancelChangesNothing();
    void theNextTickUsesTheNewMethod();
    void noticesSetInOptionsGoOutAndNoSecretShows();

private:
    // Clicks "Options" and lets `act` work the dialog while it runs.
    static void Click(QButtonGroup* group, int index) {
        // On the round button itself: the rest of a wide button's row takes no clicks.
        QAbstractButton* button = group->button(index);
        // Half the height serves as x as well as y: a button 20 pixels high is clicked at (10,
        // 10), on the round indicator at its left end, however wide the row is.
        const int middle = button->height() / 2;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(middle, middle));
    }

    std::unique_ptr<WindowFixture> f;
};

void OptionsTest::init() {
    // Made anew for each test function and each data row, and not yet opened: the tests call
    // Open() themselves, so the option cleared below is already in place by then.
    f = std::make_unique<WindowFixture>();
    // The option as new settings have it.
    f->cancelOrdersOnFire.reset();
}

void OptionsTest::cleanup() {
    f.reset();
}

void OptionsTest::theDialogShowsTheStoredSettings() {
    QVERIFY(f->Open());
    // Collects three texts for each run of the dialog; the one comparison at the end therefore
    // also proves that it ran twice.
    QStringList shown;
    const auto look = [&](COptionsDlg& d) {
        QCOMPARE(d.windowTitle(), QStringLiteral("Tervalo Options"));
        shown << d.methodGroup->checkedButton()->text() << d.speedGroup->checkedButton()->text()
              << (d.cancelOrdersBox->isChecked() ? "cancel orders" : "keep orders");
        QTest::mouseClick(d.cancelButton, Qt::LeftButton);
    };
    f->RunOptions(look); // a new start shows the defaults: cancelling, for new settings
    // Set straight on the window's objects, so the second run shows whether the dialog reads the
    // current values each time it opens.
    f->window->Link().priceMethod = 3;
    f->window->Host().graphSpeed = 2;
    f->window->Core().cancelOrdersWhenGuardFires = false;
    f->RunOptions(look);
    // The double ampersand is how Qt writes a single visible one in a button's text, and text()
    // returns it unreduced.
    QCOMPARE(shown,
             (QStringList{"(Bid+Ask)/2", "Fast", "cancel orders",
                          "Bid for long positions && Ask for short", "Slow", "keep orders"}));
}

void OptionsTest::okAppliesTheChoices_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("speed");
    // The timer's interval in milliseconds that follows from the speed: index 0 gives 1000, 1
    // gives 2000 and 2 gives 5000.
    QTest::addColumn<int>("period");
    QTest::addColumn<bool>("cancelOrders"); // left ticked, or unticked
    QTest::newRow("Last Price, Normal") << 1 << 1 << 2000 << true;
    QTest::newRow("Previous Day Close, Slow, keep orders") << 2 << 2 << 5000 << false;
    QTest::newRow("bid or ask by side, Fast") << 3 << 0 << 1000 << true;
    // Nothing changed, not connected: the graph starts sampling all the same.
    QTest::newRow("defaults") << 0 << 0 << 1000 << true;
}

void OptionsTest::okAppliesTheChoices() {
    QFETCH(int, method);
    QFETCH(int, speed);
    QFETCH(int, period);
    QFETCH(bool, cancelOrders);
    QVERIFY(f->Open());
    QTimer& timer5 = f->window->Timer(ids::kGraphTimer);
    // The graph timer must be idle beforehand, or its running after OK would prove nothing.
    QVERIFY(!timer5.isActive());
    f->RunOptions([&](COptionsDlg& d) {
        Click(d.methodGroup, method);
        Click(d.speedGroup, speed);
        // The box starts ticked, so only a row that expects false clicks it. The point (5, 5) lies
        // on the tick box itself.
        if (!cancelOrders) QTest::mouseClick(d.cancelOrdersBox, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    });
    QCOMPARE(f->window->Link().priceMethod, method);
    QCOMPARE(f->window->Host().graphSpeed, speed);
    QCOMPARE(f->window->Core().cancelOrdersWhenGuardFires, cancelOrders);
    QVERIFY(timer5.isActive());
    QCOMPARE(timer5.interval(), period);
    // The timer samples the equity, 0 before any connection.
    f->window->Core().History().equityHistory.back() = 5;
    // The 5 written above is a marker that no sample gives here, so a 0 in its place means that
    // the timer really fired. The wait has to outlast a whole period: the Slow row needs 5000 ms
    // before its first sample.
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Core().History().equityHistory.back(), 0,
                              period + kBoundMs);
}

void OptionsTest::cancelChangesNothing() {
    QVERIFY(f->Open());
    f->RunOptions([&](COptionsDlg& d) {
        Click(d.methodGroup, 2);
        Click(d.speedGroup, 2);
        QTest::mouseClick(d.cancelOrdersBox, Qt::LeftButton, {}, QPoint(5, 5));
        // Shows that the click took effect; had it missed the box, the checks after Cancel would
        // pass for the wrong reason.
        QVERIFY(!d.cancelOrdersBox->isChecked());
        QTest::mouseClick(d.cancelButton, Qt::LeftButton);
    });
    QCOMPARE(f->window->Link().priceMethod, 0);
    QCOMPARE(f->window->Host().graphSpeed, 0);
    QVERIFY(f->window->Core().cancelOrdersWhenGuardFires);
    // OK starts this timer even when nothing was changed, so Cancel must be seen to leave it idle.
    QVERIFY(!f->window->Timer(ids::kGraphTimer).isActive());
}

void OptionsTest::theNextTickUsesTheNewMethod() {
    QVERIFY(f->Open());
    f->Connect();
    QVERIFY(f->WaitForAccount());
    const auto aapl = [&] {
        for (const OpenPosition& p : f->window->Link().positions)
            if (p.contract.symbol == "AAPL") return p;
        // A position that has not arrived yet gives a blank one, which lets the waits below go on
        // asking.
        return OpenPosition{};
    };
    // Waits until the position has its market data and a price by the old method, so that the
    // later change can come only from the new quote.
    QTRY_VERIFY_WITH_TIMEOUT(aapl().tickerId != -1 && aapl().marketPrice == 210.0, kBoundMs);

    f->RunOptions([&](COptionsDlg& d) {
        Click(d.methodGroup, 1); // Last Price
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    });
    // Each method would give another price for this quote: (219 + 221) / 2 = 220, last 230, close
    // 200, or the bid of 219 for a long position. Only Last Price yields 230.
    sim::Quote q;
    q.bid = 219;
    q.ask = 221;
    q.last = 230;
    q.close = 200;
    f->sim.setQuote(kAapl, q);
    QTRY_COMPARE_WITH_TIMEOUT(aapl().marketPrice, 230.0, kBoundMs);
    // 23000 is 230 times 100. It is checked without a wait, so the value must change together with
    // the price.
    QCOMPARE(aapl().marketValue, 23000.0);
}

namespace {

// Every control of `root` whose shown or announced text holds `secret`.
QStringList InTheClear(QWidget& root, const QString& secret) {
    QStringList found;
    for (QWidget* w : root.findChildren<QWidget*>()) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        const QString heard = a != nullptr ? a->text(QAccessible::Name) + QLatin1Char(' ') +
                                                 a->text(QAccessible::Value)
                                           : QString();
        QString shown;
        if (auto* box = qobject_cast<QLineEdit*>(w))
            shown = box->echoMode() == QLineEdit::Normal ? box->text() : QString();
        else if (auto* label = qobject_cast<QLabel*>(w))
            shown = label->text();
        // A control without an object name adds an empty string, so the list still shows that
        // something was found.
        if (heard.contains(secret) || shown.contains(secret)) found << w->objectName();
    }
    return found;
}

} // namespace

// A webhook and ntfy set in Options: the test notice reaches both before OK, OK keeps them
// in the settings file (owner-only, it holds a token) and the notices go on with them; the
// token is never shown or announced.
void OptionsTest::noticesSetInOptionsGoOutAndNoSecretShows() {
    HttpReceiver hook, ntfy;
    QVERIFY(f->Open());
    QVERIFY(f->window->Host().Notices() == nullptr);
    // Filled in while the dialogs run and checked once they have closed: a failed QVERIFY inside a
    // lambda leaves only the lambda, and would skip the click that closes the dialog.
    bool answered = false;
    QString result;
    QStringList clear;
    auto inNotices = WhenDialogOpens<NoticesDialog>([&](NoticesDialog& d) {
        Retype(d.webhookUrlBox, QString::fromStdString(hook.Url("/hook")));
        Retype(d.ntfyUrlBox, QString::fromStdString(ntfy.Url("/topic")));
        Retype(d.ntfyTokenBox, QStringLiteral("tk-SECRET"));
        QTest::mouseClick(d.testButton, Qt::LeftButton);
        // The button becoming enabled again is taken as the sign that both answers are in.
        answered = QTest::qWaitFor([&] { return d.testButton->isEnabled(); }, kBoundMs);
        result = d.testResult->text();
        clear = InTheClear(d, QStringLiteral("SECRET"));
        QTest::mouseClick(d.buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    f->RunOptions([&](COptionsDlg& d) {
        QTest::mouseClick(d.noticesButton, Qt::LeftButton);
        clear += InTheClear(d, QStringLiteral("SECRET"));
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    });
    QVERIFY(answered);
    QCOMPARE(result, QStringLiteral("ntfy: sent; webhook: sent"));
    QCOMPARE(clear, QStringList());
    QVERIFY(hook.WaitFor(1));
    QVERIFY(ntfy.WaitFor(1));
    QCOMPARE(ntfy.Requests()[0].headers["authorization"], std::string("Bearer tk-SECRET"));

    // Kept, and what goes out from now on.
    QFile file(QString::fromStdString(f->SettingsFileName()));
    QCOMPARE(int(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
    // This was null before the dialog ran, so the sender found here was made by pressing OK.
    const notices::SupervisorNotices* now = f->window->Host().Notices();
    QVERIFY(now != nullptr);
    QCOMPARE(now->Sender().Channels(), (std::vector<std::string>{"ntfy", "webhook"}));
    QVERIFY(f->LogFileText().find("SECRET") == std::string::npos);
    for (const Row& row : f->Rows())
        QVERIFY2(!row.status.contains(QLatin1String("SECRET")), qPrintable(row.status));
}

QTEST_MAIN(OptionsTest)
#include "OptionsTest.moc"
