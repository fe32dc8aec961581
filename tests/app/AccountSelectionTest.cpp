// Which account the window supervises: the FA master account asked for at an FA login, the
// account combo, and picking another account there; against the simulator.

#include "GuardCases.h"
#include "WindowFixture.h"
#include "app/CFAAcctNbrDlg.h"
#include "app/CTabProfitTargetDlg.h"
#include "app/CTabTrailingDlg.h"
#include "app/LevelsStrip.h"
#include "app/LossLimitPage.h"
#include "app/TervaloIds.h"
#include "host/SavedSettings.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>

#include <poll.h>

using namespace broker;
using namespace rules;
using namespace app;

using namespace app_test;

namespace {

constexpr const char* kMaster = "DF1234567";
constexpr const char* kSubA = "DU1234568";
constexpr const char* kSubB = "DU1234569";

using Subscription = tws::out::ReqAcctData;
using Placed = tws::out::PlaceOrder;

QStringList Entries(const QComboBox* combo) {
    QStringList entries;
    for (int k = 0; k < combo->count(); ++k)
        entries << combo->itemText(k);
    return entries;
}

// How the user answers the FA dialog: a name and OK, or Cancel.
struct Answer {
    bool ok;
    QString name;
};

} // namespace

class AccountSelectionTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void anOrdinaryLoginShowsItsAccountWithoutAsking();
    void theMasterNameIsSubscribedAndSelected_data();
    void theMasterNameIsSubscribedAndSelected();
    void noNameMeansNoSubscriptionAtAll_data();
    void noNameMeansNoSubscriptionAtAll();
    void aSecondReportFollowsTheRememberedMasterAndListsEachAccountOnce();
    void aRememberedMasterNeedsNobodyToKeepGuarding_data();
    void aRememberedMasterNeedsNobodyToKeepGuarding();
    void theQuestionWaitsOutsideThePumpWhileMessagesAreRead();
    void aRememberedMasterNoLongerListedIsAskedFor();
    void anotherClientFollowingAnotherAccountHoldsTheGuards();
    void reconnectingListsTheAccountOnce();
    void error321EndsTheFaLogin();
    void pickingAnAccountMovesTheSupervision();
    void pickingAnAccountDisengagesTheLevelGuards();
    void updatesOfTheAccountLeftBehindAreIgnored();
    void closingWithNothingPickedChangesNothing();

private:
    // Opens an FA login, connects, and answers the FA dialog with `answer`.
    bool ConnectFa(const Answer& answer);
    // Answers the next FA dialog; what its entry showed on opening goes to shownName.
    void AnswerNextDialog(const Answer& answer);
    // Everything the window sent before now has reached the simulator.
    bool Flushed();
    std::vector<Subscription> Subscriptions() const { return f->sim.receivedOf<Subscription>(); }
    QComboBox* Combo() const { return f->window->AccountCombo(); }
    // Picks the entry at `index` from the open list, as the user clicks it.
    void Pick(int index);
    // The FA login of ConnectFa in the simulator: AAPL in one sub-account, MSFT in the other.
    void InstallFaLogin();
    void Remember(const SavedSettings::Values& v) {
        const SavedSettings saved(f->SettingsFileName());
        QVERIFY(saved.SaveGuards(v));
        QVERIFY(saved.SaveAccount(v));
    }
    std::string RememberedMaster() const {
        std::vector<std::string> problems;
        return SavedSettings(f->SettingsFileName()).Load({}, problems).faMasterAccount;
    }
    // Routed, valued, and whole: the guards watch.
    bool Guarding() {
        return QTest::qWaitFor(
            [&] {
                const CTervaloDlg& w = *f->window;
                return w.Link().twsConnected && !w.WaitingForAccount() &&
                       w.Link().positions.size() == 2 && w.Link().positions.front().tickerId >= 0 &&
                       w.Link().positions.back().tickerId >= 0 && w.Link().equity == 25000.0 &&
                       w.Link().nextOrderId > 0;
            },
            kBoundMs);
    }

    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<QTimer> watch;
    int dialogsOpened = 0;
    QString shownName;
};

void AccountSelectionTest::init() {
    f = std::make_unique<WindowFixture>();
    dialogsOpened = 0;
    shownName.clear();
}

void AccountSelectionTest::cleanup() {
    watch.reset();
    f.reset();
}

void AccountSelectionTest::AnswerNextDialog(const Answer& answer) {
    watch = WhenDialogOpens<CFAAcctNbrDlg>([this, answer](CFAAcctNbrDlg& dialog) {
        ++dialogsOpened;
        shownName = dialog.nameBox->text();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("FA Account Name "));
        if (!answer.ok) {
            QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
            return;
        }
        QTest::keyClicks(dialog.nameBox, answer.name);
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    });
}

void AccountSelectionTest::InstallFaLogin() {
    f->sim.setFaLogin(kMaster, {kSubA, kSubB});
    f->sim.setPosition(kSubA, kAapl, 100, 200);
    f->sim.setPosition(kSubB, kMsft, 10, 4000);
}

bool AccountSelectionTest::ConnectFa(const Answer& answer) {
    InstallFaLogin();
    if (!f->Open()) return false;
    f->window->Timer(ids::kSuperviseTimer).stop();
    AnswerNextDialog(answer);
    f->Connect();
    return QTest::qWaitFor([&] { return dialogsOpened == 1 && f->window->Link().faMode; },
                           kBoundMs);
}

bool AccountSelectionTest::Flushed() {
    // Requests reach TWS in order; one that asks for 77 ids marks the end.
    const auto marks = [&] {
        const auto asked = f->sim.receivedOf<tws::out::ReqIds>();
        return std::count_if(asked.begin(), asked.end(),
                             [](const tws::out::ReqIds& r) { return r.numIds == 77; });
    };
    const auto before = marks();
    f->window->Link().client->reqIds(77);
    return QTest::qWaitFor([&] { return marks() > before; }, kBoundMs);
}

void AccountSelectionTest::Pick(int index) {
    QComboBox* combo = Combo();
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), kBoundMs);
    const QRect item = view->visualRect(combo->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    QTRY_VERIFY_WITH_TIMEOUT(!view->isVisible(), kBoundMs);
}

void AccountSelectionTest::anOrdinaryLoginShowsItsAccountWithoutAsking() {
    AnswerNextDialog({true, kMaster});
    QVERIFY(f->Open());
    f->Connect();
    QVERIFY(f->WaitForAccount());
    QCOMPARE(Entries(Combo()), QStringList{kAccount});
    QCOMPARE(Combo()->currentText(), QString(kAccount));
    QVERIFY(!Combo()->isEnabled());
    QVERIFY(!f->window->Link().faMode);
    QCOMPARE(dialogsOpened, 0);
}

void AccountSelectionTest::theMasterNameIsSubscribedAndSelected_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");
    // Each account once, the one typed first.
    QTest::newRow("the master") << kMaster << QStringList{kMaster, kSubA, kSubB} << 0;
    QTest::newRow("a managed account") << kSubB << QStringList{kSubB, kMaster, kSubA} << 0;
    // Matched whatever the letter case; subscribed and listed as typed.
    QTest::newRow("other letter case")
        << "df1234567" << QStringList{"df1234567", kSubA, kSubB} << 0;
    // TWS will answer with an error; the name is taken all the same.
    QTest::newRow("unknown to TWS") << "XX999" << QStringList{"XX999", kMaster, kSubA, kSubB} << 0;
}

void AccountSelectionTest::theMasterNameIsSubscribedAndSelected() {
    QFETCH(QString, typed);
    QFETCH(QStringList, entries);
    QFETCH(int, selected);
    QVERIFY(ConnectFa({true, typed}));
    QCOMPARE(shownName, QString()); // the dialog opens empty
    const std::string name = typed.toStdString();
    QCOMPARE(f->window->Link().faMasterAccount, name);
    QCOMPARE(f->window->Link().selectedAccount, name);
    QCOMPARE(Entries(Combo()), entries);
    QCOMPARE(Combo()->currentIndex(), selected);
    QVERIFY(Combo()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!Subscriptions().empty() && Subscriptions().back().subscribe &&
                                 Subscriptions().back().acctCode == name,
                             kBoundMs);
}

void AccountSelectionTest::noNameMeansNoSubscriptionAtAll_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("Cancel") << false;
    QTest::newRow("OK with nothing typed") << true;
}

void AccountSelectionTest::noNameMeansNoSubscriptionAtAll() {
    QFETCH(bool, ok);
    QVERIFY(ConnectFa({ok, QString()}));
    QVERIFY(Flushed());
    f->sim.clearReceived();

    QCOMPARE(f->window->Link().faMasterAccount, std::string());
    QCOMPARE(f->window->Link().selectedAccount, std::string());
    QCOMPARE(Entries(Combo()), (QStringList{kMaster, kSubA, kSubB}));
    QCOMPARE(Combo()->currentIndex(), -1);
    QVERIFY(!Combo()->isEnabled());
    // The renewal of timer 4 keeps away from an FA login's accounts.
    f->window->OnTimer(ids::kRenewTimer);
    QVERIFY(Flushed());
    QVERIFY(!f->sim.receivedOf<tws::out::ReqAllOpenOrders>().empty());
    QVERIFY(Subscriptions().empty());
}

// A second report, as after a reconnection: the master chosen before is still listed, so it is
// followed again without a question, and the journal says so.
void AccountSelectionTest::aSecondReportFollowsTheRememberedMasterAndListsEachAccountOnce() {
    QVERIFY(ConnectFa({true, kMaster}));
    QCOMPARE(RememberedMaster(), std::string(kMaster));
    AnswerNextDialog({true, kSubA});
    QVERIFY(Flushed());
    f->sim.clearReceived();
    f->sim.sendManagedAccounts();
    const QString following =
        QStringLiteral("Following %1, the master account chosen before").arg(kMaster);
    QTRY_COMPARE_WITH_TIMEOUT(f->CountRows(QStringLiteral("FA Master Account"), following), 1,
                              kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!Subscriptions().empty(), kBoundMs);
    QCOMPARE(Subscriptions().back().acctCode, std::string(kMaster));
    QTest::qWait(100);
    QCOMPARE(dialogsOpened, 1);
    QCOMPARE(Entries(Combo()), (QStringList{kMaster, kSubA, kSubB}));
    QCOMPARE(Combo()->currentText(), QString(kMaster));
    QCOMPARE(f->window->Link().selectedAccount, std::string(kMaster));
    QCOMPARE(f->window->Link().accounts.size(), std::size_t(6));
}

void AccountSelectionTest::aRememberedMasterNeedsNobodyToKeepGuarding_data() {
    QTest::addColumn<bool>("tervaloRestarts");
    QTest::newRow("TWS restarts") << false;
    QTest::newRow("Tervalo restarts, the stop restored") << true;
}

// The trailing stop is engaged on an FA login whose master was chosen before. After TWS's
// restart, or Tervalo's, the master is followed again by itself, and the fall through the stop
// closes both positions with nobody at the window: no FA question is answered.
void AccountSelectionTest::aRememberedMasterNeedsNobodyToKeepGuarding() {
    QFETCH(bool, tervaloRestarts);
    f->reconnectFirstPauseMs = 50;
    f->reconnectLongestPauseMs = 200;
    if (tervaloRestarts) {
        InstallFaLogin();
        SavedSettings::Values v;
        v.faMasterAccount = kMaster;
        // Equity 25000: 100 AAPL at 210 and 10 MSFT at 400.
        TrailingStopGuard stop;
        stop.distance = 1000;
        stop.Engage(24000);
        stop.Save(v.guards[stop.SettingsGroup()]);
        Remember(v);
        AnswerNextDialog({false, QString()}); // counts a question nobody should need
        f->window = std::make_unique<CTervaloDlg>(f->Settings());
        f->window->Timer(ids::kSuperviseTimer).stop();
        QVERIFY(f->Show());
    } else {
        QVERIFY(ConnectFa({true, kMaster}));
        QVERIFY(Guarding());
        Retype(f->window->trailingPage->distanceBox, QStringLiteral("1000"));
        ClickEngage(*f, f->window->trailingPage, f->window->trailingPage->engageButton);
        f->window->OnTimer(ids::kSuperviseTimer);
        AnswerNextDialog({false, QString()});
        f->sim.restart(std::chrono::hours(1));
        QTRY_VERIFY_WITH_TIMEOUT(!f->window->Link().twsConnected, kBoundMs);
        f->sim.restart(std::chrono::milliseconds(0));
    }
    const int questions = dialogsOpened;
    QVERIFY(Guarding());
    QCOMPARE(f->window->Core().trailingGuard.stopLevel, 24000.0);
    f->sim.holdFills();
    f->sim.setPrice(kAapl, 200);
    QTRY_COMPARE_WITH_TIMEOUT(f->sim.receivedOf<Placed>().size(), std::size_t(2), kBoundMs);
    for (const Placed& p : f->sim.receivedOf<Placed>())
        QCOMPARE(p.order.faGroup, std::string("All"));
    QCOMPARE(dialogsOpened, questions);
    QCOMPARE(
        f->CountRows(QStringLiteral("FA Master Account"),
                     QStringLiteral("Following %1, the master account chosen before").arg(kMaster)),
        1);
}

// Without a master to follow the question is asked once the pump has returned: TWS's messages
// go on being read while it is open.
void AccountSelectionTest::theQuestionWaitsOutsideThePumpWhileMessagesAreRead() {
    InstallFaLogin();
    QVERIFY(f->Open());
    bool readWhileOpen = false;
    watch = WhenDialogOpens<CFAAcctNbrDlg>([&](CFAAcctNbrDlg& dialog) {
        ++dialogsOpened;
        f->sim.sendError(-1, 2105, "HMDS data farm connection is broken:euhmds");
        readWhileOpen = QTest::qWaitFor(
            [&] {
                for (const Row& r : f->Rows())
                    if (r.status.contains(QLatin1String("Error Code: 2105"))) return true;
                return false;
            },
            kBoundMs);
        QTest::keyClicks(dialog.nameBox, QString(kMaster));
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    });
    f->Connect();
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().selectedAccount == kMaster, kBoundMs);
    QCOMPARE(dialogsOpened, 1);
    QVERIFY(readWhileOpen);
    QTRY_VERIFY_WITH_TIMEOUT(!Subscriptions().empty() &&
                                 Subscriptions().back().acctCode == std::string(kMaster),
                             kBoundMs);
}

// The master remembered is not among the accounts TWS names: the user is asked, and the answer
// is remembered instead.
void AccountSelectionTest::aRememberedMasterNoLongerListedIsAskedFor() {
    SavedSettings::Values v;
    v.faMasterAccount = "DF7654321";
    Remember(v);
    QVERIFY(ConnectFa({true, kMaster}));
    QCOMPARE(dialogsOpened, 1);
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().selectedAccount, std::string(kMaster), kBoundMs);
    QCOMPARE(RememberedMaster(), std::string(kMaster));
    QCOMPARE(f->CountRows(QStringLiteral("FA Master Account"),
                          QStringLiteral("Following DF7654321, the master account chosen before")),
             0);
}

// Another API program follows a sub-account: TWS refuses Tervalo's subscription to the master
// (2101). The journal says what happened and what to do, once, and the guards wait; once the
// other program lets go, the next renewal goes through and the guards watch the whole account.
void AccountSelectionTest::anotherClientFollowingAnotherAccountHoldsTheGuards() {
    InstallFaLogin();
    tws::NullWrapper quiet;
    tws::EClientSocket other(&quiet);
    other.setConnectTimeout(std::chrono::milliseconds(kBoundMs));
    QVERIFY(other.eConnect("127.0.0.1", f->sim.port(), 9));
    other.reqAccountUpdates(true, kSubB);
    QTRY_VERIFY_WITH_TIMEOUT(!Subscriptions().empty(), kBoundMs);
    SavedSettings::Values v;
    v.faMasterAccount = kMaster;
    Remember(v);
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;
    w.Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    w.Timer(ids::kRenewTimer).stop();
    const QString refused = QStringLiteral(
        "TWS refused the account subscription: another API client follows a different account. "
        "The guards wait until it goes through; stop that client's account updates, or have it "
        "follow the same account");
    QTRY_COMPARE_WITH_TIMEOUT(f->CountRows(QStringLiteral("Account Updates"), refused), 1,
                              kBoundMs);
    QVERIFY(Flushed());
    w.OnTimer(ids::kSuperviseTimer);
    QVERIFY(w.WaitingForAccount());
    QVERIFY(w.Levels()->WaitingLabel()->isVisible());
    QVERIFY(w.Link().positions.empty());
    // The renewal meets the same refusal; it is not said again.
    w.OnTimer(ids::kRenewTimer);
    QVERIFY(Flushed());
    QCOMPARE(f->CountRows(QStringLiteral("Account Updates"), refused), 1);

    other.reqAccountUpdates(false, kSubB);
    QTRY_VERIFY_WITH_TIMEOUT(!Subscriptions().back().subscribe, kBoundMs);
    w.OnTimer(ids::kRenewTimer);
    QTRY_VERIFY_WITH_TIMEOUT(!w.WaitingForAccount() && w.Link().positions.size() == 2, kBoundMs);
    w.OnTimer(ids::kSuperviseTimer);
    QVERIFY(!w.Levels()->WaitingLabel()->isVisible());
}

void AccountSelectionTest::error321EndsTheFaLogin() {
    QVERIFY(ConnectFa({true, kMaster}));
    f->window->Timer(ids::kRenewTimer).stop();
    f->sim.sendError(-1, 321, "Error validating request.-'bB' : cause - Invalid account code");
    QTRY_VERIFY_WITH_TIMEOUT(!f->window->Link().faMode, kBoundMs);
    QVERIFY(Flushed());
    f->sim.clearReceived();
    // An ordinary login again: timer 4 renews the plain subscription.
    f->window->OnTimer(ids::kRenewTimer);
    QVERIFY(Flushed());
    QCOMPARE(Subscriptions().size(), std::size_t(1));
    QVERIFY(Subscriptions()[0].subscribe);
    QCOMPARE(Subscriptions()[0].acctCode, std::string());
}

void AccountSelectionTest::pickingAnAccountMovesTheSupervision() {
    QVERIFY(ConnectFa({true, kMaster}));
    // The master's view holds both sub-accounts' positions.
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().positions.size() == 2 &&
                                 f->window->Link().positions.front().tickerId != -1 &&
                                 f->window->Link().positions.back().tickerId != -1,
                             kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().nextOrderId > 0, kBoundMs);
    QVERIFY(Flushed());
    f->sim.holdFills();
    f->window->Link().PlaceClosingOrders();
    QTRY_COMPARE_WITH_TIMEOUT(f->sim.receivedOf<Placed>().size(), std::size_t(2), kBoundMs);
    for (const Placed& p : f->sim.receivedOf<Placed>()) {
        QCOMPARE(p.order.account, std::string(kMaster));
        QCOMPARE(p.order.faGroup, std::string("All"));
        QCOMPARE(p.order.faMethod, std::string("PctChange"));
        QCOMPARE(p.order.faPercentage, std::string("-100"));
        // Cancelled in TWS: a closing order still working there would close the picked
        // account's position too.
        f->window->Link().client->cancelOrder(p.orderId);
    }
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().OtherClosingOrders() == 0 &&
                                 f->window->Link().closingOrders.WorkingCount() == 0,
                             kBoundMs);
    f->sim.clearReceived();

    Pick(2); // kSubB
    QCOMPARE(f->window->Link().selectedAccount, std::string(kSubB));
    QCOMPARE(f->window->Link().faMasterAccount, std::string(kMaster));
    // Unsubscribed from the master first, then subscribed to the account picked.
    QTRY_COMPARE_WITH_TIMEOUT(Subscriptions().size(), std::size_t(2), kBoundMs);
    QVERIFY(!Subscriptions()[0].subscribe);
    QCOMPARE(Subscriptions()[0].acctCode, std::string(kMaster));
    QVERIFY(Subscriptions()[1].subscribe);
    QCOMPARE(Subscriptions()[1].acctCode, std::string(kSubB));
    // The master's quotes are let go; only the picked account's position comes back.
    QTRY_COMPARE_WITH_TIMEOUT(f->sim.receivedOf<tws::out::CancelMktData>().size(), std::size_t(2),
                              kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().positions.size() == 1 &&
                                 f->window->Link().positions.front().contract.symbol == "MSFT" &&
                                 f->window->Link().positions.front().tickerId >= 0,
                             kBoundMs);

    // Closing now closes the sub-account's position, with no allocation.
    f->window->Link().PlaceClosingOrders();
    QTRY_COMPARE_WITH_TIMEOUT(f->sim.receivedOf<Placed>().size(), std::size_t(1), kBoundMs);
    const Placed sub = f->sim.receivedOf<Placed>().front();
    QCOMPARE(sub.contract.symbol, std::string("MSFT"));
    QCOMPARE(sub.order.account, std::string(kSubB));
    QVERIFY(sub.order.faGroup.empty() && sub.order.faMethod.empty() &&
            sub.order.faPercentage.empty());
}

// The levels were set on the old account's equity: picking another account disengages the
// trailing stop, the profit target and the daily loss limit, a lock included, without asking.
void AccountSelectionTest::pickingAnAccountDisengagesTheLevelGuards() {
    QVERIFY(ConnectFa({true, kMaster}));
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().equity > 0 && f->window->Link().twsConnected,
                             kBoundMs);
    CTervaloDlg& w = *f->window;
    Retype(w.trailingPage->distanceBox, QStringLiteral("100"));
    ClickEngage(*f, w.trailingPage, w.trailingPage->engageButton);
    Retype(w.profitPage->distanceBox, QStringLiteral("100"));
    ClickEngage(*f, w.profitPage, w.profitPage->engageButton);
    LossLimitPage* daily = w.dailyLossPage;
    Retype(daily->limitBox, QStringLiteral("100"));
    QTest::mouseClick(daily->flatBox, Qt::LeftButton, {}, QPoint(5, 5));
    ClickEngage(*f, daily, daily->engageButton);
    w.OnTimer(ids::kSuperviseTimer);
    QVERIFY(w.Core().trailingGuard.engaged && w.Core().profitGuard.engaged &&
            w.Core().dailyLossGuard.state.engaged);
    w.Core().dailyLossGuard.state.locked = true; // as after a hit

    // Another account would lift the lock without its code: the switch is refused.
    Pick(2); // kSubB
    QCOMPARE(f->prompt.told.back(),
             std::string("The daily loss limit holds this account flat: disengage it before "
                         "choosing another account."));
    QVERIFY(w.Core().dailyLossGuard.state.engaged && w.Core().dailyLossGuard.state.locked);
    QVERIFY(w.Core().trailingGuard.engaged && w.Core().profitGuard.engaged);
    QCOMPARE(Combo()->currentText(), QString(kMaster));
    w.Core().dailyLossGuard.state.locked = false; // as after the reset

    int codeDialogs = 0;
    const auto code = WhenDialogOpens<CConfirmActionDlg>([&](CConfirmActionDlg& d) {
        ++codeDialogs;
        d.reject();
    });
    Pick(2); // kSubB
    QVERIFY(!w.Core().trailingGuard.engaged && !w.Core().profitGuard.engaged);
    QVERIFY(!w.Core().dailyLossGuard.state.engaged);
    QCOMPARE(codeDialogs, 0);
    QCOMPARE(daily->engageButton->text(), QStringLiteral("Engage"));
    QVERIFY(daily->limitBox->isEnabled());
    const QString moved = QStringLiteral("Disengaged: the account is now ") + kSubB;
    for (const char* guard : {"Equity Trailing Stop", "Equity Profit Target", "Daily Loss Limit"})
        QCOMPARE(f->CountRows(QString::fromLatin1(guard), moved), 1);
    // The next check does not say it again.
    w.OnTimer(ids::kSuperviseTimer);
    QCOMPARE(f->CountRows(QStringLiteral("Daily Loss Limit"), QStringLiteral("Disengaged")), 0);
}

// TWS names the account on every connection: after three lost links and reconnects the box
// still lists it once.
void AccountSelectionTest::reconnectingListsTheAccountOnce() {
    QVERIFY(f->Open());
    f->Connect();
    QVERIFY(f->WaitForAccount());
    for (int k = 0; k < 3; ++k) {
        f->sim.dropConnections();
        QTRY_VERIFY_WITH_TIMEOUT(!f->window->Link().twsConnected, kBoundMs);
        f->Connect();
        QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().twsConnected, kBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().accounts.size(), std::size_t(k + 2), kBoundMs);
    }
    QCOMPARE(Entries(Combo()), QStringList{kAccount});
    QCOMPARE(Combo()->currentText(), QString(kAccount));
}

// Portfolio updates of the master's subscription are still on the way when the user picks a
// sub-account: those of the other sub-account must not come back into the list.
void AccountSelectionTest::updatesOfTheAccountLeftBehindAreIgnored() {
    QVERIFY(ConnectFa({true, kMaster}));
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().positions.size() == 2 &&
                                 f->window->Link().positions.front().tickerId != -1 &&
                                 f->window->Link().positions.back().tickerId != -1,
                             kBoundMs);
    QVERIFY(Flushed());
    // The master's whole portfolio again, left unread in the socket.
    f->window->Timer(ids::kPumpTimer).stop();
    f->sim.publishAccountUpdates();
    pollfd ready{f->window->Link().client->socketFd(), POLLIN, 0};
    QCOMPARE(::poll(&ready, 1, kBoundMs), 1);
    QTest::qWait(100); // the rest of the burst
    Pick(2);           // kSubB
    QCOMPARE(f->window->Link().selectedAccount, std::string(kSubB));
    f->window->Timer(ids::kPumpTimer).start(1000);
    QVERIFY(Flushed());
    QTRY_VERIFY_WITH_TIMEOUT(!f->window->Link().positions.empty(), kBoundMs);
    QVERIFY(Flushed());
    f->window->OnTimer(ids::kPumpTimer);
    for (const OpenPosition& p : f->window->Link().positions) {
        QCOMPARE(p.accountName, std::string(kSubB));
        QCOMPARE(p.contract.symbol, std::string("MSFT"));
    }
    QCOMPARE(f->window->Link().positions.size(), std::size_t(1));
}

void AccountSelectionTest::closingWithNothingPickedChangesNothing() {
    QVERIFY(ConnectFa({true, kMaster}));
    QVERIFY(Flushed());
    f->sim.clearReceived();
    const std::size_t held = f->window->Link().positions.size();
    Combo()->setCurrentIndex(-1);
    f->window->OnCloseupAccountCombo();
    QVERIFY(Flushed());
    QVERIFY(Subscriptions().empty());
    QCOMPARE(f->window->Link().selectedAccount, std::string(kMaster));
    QCOMPARE(f->window->Link().positions.size(), held);
}

QTEST_MAIN(AccountSelectionTest)
#include "AccountSelectionTest.moc"
