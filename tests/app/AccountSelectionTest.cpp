// Which account the window supervises: the FA master account asked for at an FA login, the
// account combo, and picking another account there; against the simulator.

#include "GuardCases.h"
#include "WindowFixture.h"
#include "app/CFAAcctNbrDlg.h"
#include "app/TervaloIds.h"
#include "rules/CTabProfitTargetDlg.h"
#include "rules/CTabTrailingDlg.h"
#include "rules/DailyLossPage.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <poll.h>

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
    void aSecondReportAsksAgainAndListsEachAccountOnce();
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

bool AccountSelectionTest::ConnectFa(const Answer& answer) {
    f->sim.setFaLogin(kMaster, {kSubA, kSubB});
    f->sim.setPosition(kSubA, kAapl, 100, 200);
    f->sim.setPosition(kSubB, kMsft, 10, 4000);
    if (!f->Open()) return false;
    f->window->Timer(ids::kSuperviseTimer).stop();
    AnswerNextDialog(answer);
    f->Connect();
    return QTest::qWaitFor([&] { return dialogsOpened == 1 && f->window->faMode; }, kBoundMs);
}

bool AccountSelectionTest::Flushed() {
    // Requests reach TWS in order; one that asks for 77 ids marks the end.
    f->window->client->reqIds(77);
    return QTest::qWaitFor(
        [&] {
            for (const auto& r : f->sim.receivedOf<tws::out::ReqIds>())
                if (r.numIds == 77) return true;
            return false;
        },
        kBoundMs);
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
    QVERIFY(!f->window->faMode);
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
    QCOMPARE(f->window->faMasterAccount, name);
    QCOMPARE(f->window->selectedAccount, name);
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

    QCOMPARE(f->window->faMasterAccount, std::string());
    QCOMPARE(f->window->selectedAccount, std::string());
    QCOMPARE(Entries(Combo()), (QStringList{kMaster, kSubA, kSubB}));
    QCOMPARE(Combo()->currentIndex(), -1);
    QVERIFY(!Combo()->isEnabled());
    // The renewal of timer 4 keeps away from an FA login's accounts.
    f->window->OnTimer(ids::kRenewTimer);
    QVERIFY(Flushed());
    QVERIFY(!f->sim.receivedOf<tws::out::ReqAllOpenOrders>().empty());
    QVERIFY(Subscriptions().empty());
}

void AccountSelectionTest::aSecondReportAsksAgainAndListsEachAccountOnce() {
    QVERIFY(ConnectFa({true, kMaster}));
    // A second report, as after a reconnection; this time the user answers with a sub-account.
    AnswerNextDialog({true, kSubA});
    f->sim.sendManagedAccounts();
    QTRY_COMPARE_WITH_TIMEOUT(dialogsOpened, 2, kBoundMs);
    QCOMPARE(shownName, QString()); // not the previous name
    QTRY_COMPARE_WITH_TIMEOUT(f->window->selectedAccount, std::string(kSubA), kBoundMs);
    QCOMPARE(Entries(Combo()), (QStringList{kMaster, kSubA, kSubB}));
    QCOMPARE(Combo()->currentText(), QString(kSubA));
    QCOMPARE(f->window->selectedAccount, std::string(kSubA));
    QCOMPARE(f->window->accounts.size(), std::size_t(6));
}

void AccountSelectionTest::error321EndsTheFaLogin() {
    QVERIFY(ConnectFa({true, kMaster}));
    f->window->Timer(ids::kRenewTimer).stop();
    f->sim.sendError(-1, 321, "Error validating request.-'bB' : cause - Invalid account code");
    QTRY_VERIFY_WITH_TIMEOUT(!f->window->faMode, kBoundMs);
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
    QTRY_VERIFY_WITH_TIMEOUT(f->window->positions.size() == 2 &&
                                 f->window->positions.front().tickerId != -1 &&
                                 f->window->positions.back().tickerId != -1,
                             kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f->window->nextOrderId > 0, kBoundMs);
    QVERIFY(Flushed());
    f->sim.holdFills();
    f->window->CloseAllOpenPositions();
    QTRY_COMPARE_WITH_TIMEOUT(f->sim.receivedOf<Placed>().size(), std::size_t(2), kBoundMs);
    for (const Placed& p : f->sim.receivedOf<Placed>()) {
        QCOMPARE(p.order.account, std::string(kMaster));
        QCOMPARE(p.order.faGroup, std::string("All"));
        QCOMPARE(p.order.faMethod, std::string("PctChange"));
        QCOMPARE(p.order.faPercentage, std::string("-100"));
        // Cancelled in TWS: a closing order still working there would close the picked
        // account's position too.
        f->window->client->cancelOrder(p.orderId);
    }
    QTRY_VERIFY_WITH_TIMEOUT(f->window->OtherClosingOrders() == 0 &&
                                 f->window->closingOrders.WorkingCount() == 0,
                             kBoundMs);
    f->sim.clearReceived();

    Pick(2); // kSubB
    QCOMPARE(f->window->selectedAccount, std::string(kSubB));
    QCOMPARE(f->window->faMasterAccount, std::string(kMaster));
    // Unsubscribed from the master first, then subscribed to the account picked.
    QTRY_COMPARE_WITH_TIMEOUT(Subscriptions().size(), std::size_t(2), kBoundMs);
    QVERIFY(!Subscriptions()[0].subscribe);
    QCOMPARE(Subscriptions()[0].acctCode, std::string(kMaster));
    QVERIFY(Subscriptions()[1].subscribe);
    QCOMPARE(Subscriptions()[1].acctCode, std::string(kSubB));
    // The master's quotes are let go; only the picked account's position comes back.
    QTRY_COMPARE_WITH_TIMEOUT(f->sim.receivedOf<tws::out::CancelMktData>().size(), std::size_t(2),
                              kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f->window->positions.size() == 1 &&
                                 f->window->positions.front().contract.symbol == "MSFT" &&
                                 f->window->positions.front().tickerId >= 0,
                             kBoundMs);

    // Closing now closes the sub-account's position, with no allocation.
    f->window->CloseAllOpenPositions();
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
    QTRY_VERIFY_WITH_TIMEOUT(f->window->equity > 0 && f->window->twsConnected, kBoundMs);
    CTervaloDlg& w = *f->window;
    Retype(w.trailingPage->distanceBox, QStringLiteral("100"));
    ClickEngage(*f, w.trailingPage, w.trailingPage->engageButton);
    Retype(w.profitPage->distanceBox, QStringLiteral("100"));
    ClickEngage(*f, w.profitPage, w.profitPage->engageButton);
    DailyLossPage* daily = w.dailyLossPage;
    Retype(daily->limitBox, QStringLiteral("100"));
    QTest::mouseClick(daily->flatBox, Qt::LeftButton, {}, QPoint(5, 5));
    ClickEngage(*f, daily, daily->engageButton);
    w.OnTimer(ids::kSuperviseTimer);
    QVERIFY(w.trailingGuard.engaged && w.profitGuard.engaged && w.dailyLossGuard.state.engaged);
    w.dailyLossGuard.state.locked = true; // as after a hit

    int codeDialogs = 0;
    const auto code = WhenDialogOpens<CConfirmActionDlg>([&](CConfirmActionDlg& d) {
        ++codeDialogs;
        d.reject();
    });
    Pick(2); // kSubB
    QVERIFY(!w.trailingGuard.engaged && !w.profitGuard.engaged);
    QVERIFY(!w.dailyLossGuard.state.engaged && !w.dailyLossGuard.state.locked);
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
        QTRY_VERIFY_WITH_TIMEOUT(!f->window->twsConnected, kBoundMs);
        f->Connect();
        QTRY_VERIFY_WITH_TIMEOUT(f->window->twsConnected, kBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(f->window->accounts.size(), std::size_t(k + 2), kBoundMs);
    }
    QCOMPARE(Entries(Combo()), QStringList{kAccount});
    QCOMPARE(Combo()->currentText(), QString(kAccount));
}

// Portfolio updates of the master's subscription are still on the way when the user picks a
// sub-account: those of the other sub-account must not come back into the list.
void AccountSelectionTest::updatesOfTheAccountLeftBehindAreIgnored() {
    QVERIFY(ConnectFa({true, kMaster}));
    QTRY_VERIFY_WITH_TIMEOUT(f->window->positions.size() == 2 &&
                                 f->window->positions.front().tickerId != -1 &&
                                 f->window->positions.back().tickerId != -1,
                             kBoundMs);
    QVERIFY(Flushed());
    // The master's whole portfolio again, left unread in the socket.
    f->window->Timer(ids::kPumpTimer).stop();
    f->sim.publishAccountUpdates();
    pollfd ready{f->window->client->socketFd(), POLLIN, 0};
    QCOMPARE(::poll(&ready, 1, kBoundMs), 1);
    QTest::qWait(100); // the rest of the burst
    Pick(2);           // kSubB
    QCOMPARE(f->window->selectedAccount, std::string(kSubB));
    f->window->Timer(ids::kPumpTimer).start(1000);
    QVERIFY(Flushed());
    QTRY_VERIFY_WITH_TIMEOUT(!f->window->positions.empty(), kBoundMs);
    QVERIFY(Flushed());
    f->window->OnTimer(ids::kPumpTimer);
    for (const OpenPosition& p : f->window->positions) {
        QCOMPARE(p.accountName, std::string(kSubB));
        QCOMPARE(p.contract.symbol, std::string("MSFT"));
    }
    QCOMPARE(f->window->positions.size(), std::size_t(1));
}

void AccountSelectionTest::closingWithNothingPickedChangesNothing() {
    QVERIFY(ConnectFa({true, kMaster}));
    QVERIFY(Flushed());
    f->sim.clearReceived();
    const std::size_t held = f->window->positions.size();
    Combo()->setCurrentIndex(-1);
    f->window->OnCloseupAccountCombo();
    QVERIFY(Flushed());
    QVERIFY(Subscriptions().empty());
    QCOMPARE(f->window->selectedAccount, std::string(kMaster));
    QCOMPARE(f->window->positions.size(), held);
}

QTEST_MAIN(AccountSelectionTest)
#include "AccountSelectionTest.moc"
