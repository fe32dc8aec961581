// Remembered settings in the window: what Options and the guards save comes back in a new
// window built on the same settings file, and armed guards act again against the simulator.

#include "WindowFixture.h"
#include "app/COptionsDlg.h"
#include "app/CPageTabCtrl.h"
#include "app/CTabCloseAfter.h"
#include "app/CTabProfitTargetDlg.h"
#include "app/CTabTrailingDlg.h"
#include "app/DrawdownFloorPage.h"
#include "app/LossLimitPage.h"
#include "app/TervaloIds.h"
#include "host/SavedSettings.h"
#include "rules/CloseAfterGuard.h"
#include "rules/DrawdownFloorGuard.h"
#include "rules/LossLimitGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/ResetTimes.h"
#include "rules/TrailingStopGuard.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace rules;
using namespace app;

using namespace app_test;

namespace {

using Placed = tws::out::PlaceOrder;

const QString kCauses = QStringLiteral(": is TWS or IB Gateway running, with the API enabled "
                                       "(Global Configuration > API > Settings) on this port?");

// A loopback port that was free a moment ago and has nobody listening on it.
unsigned ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    unsigned port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// A guard engaged as stated, in its group of saved values.
void PutTrailing(SavedSettings::Values& v, double distance, int unit, double stop) {
    TrailingStopGuard g;
    g.distance = distance;
    g.unit = unit;
    g.Engage(stop);
    g.Save(v.guards[g.SettingsGroup()]);
}
void PutProfit(SavedSettings::Values& v, double amount, int unit, double target) {
    ProfitTargetGuard g;
    g.distance = amount;
    g.unit = unit;
    g.Engage(target);
    g.Save(v.guards[g.SettingsGroup()]);
}
void PutCloseAfter(SavedSettings::Values& v, const QTime& time) {
    CloseAfterGuard g;
    g.closeTime = CloseAfterGuard::TimeOfDay(time.hour(), time.minute(), time.second());
    g.engaged = true;
    g.Save(v.guards[g.SettingsGroup()]);
}
void PutDailyLoss(SavedSettings::Values& v, const LossLimitState& state) {
    DailyLossGuard g;
    g.state = state;
    g.Save(v.guards[g.SettingsGroup()]);
}

// A guard as saved values bring it back.
template <class G>
G Restored(const SavedSettings::Values& v) {
    G g;
    std::vector<std::string> problems;
    const auto saved = v.guards.find(g.SettingsGroup());
    g.Restore(saved == v.guards.end() ? SavedValues{} : saved->second, 0, problems);
    return g;
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void optionsOkSavesEverySettingForTheNextStart();
    void cancelSavesNothing();
    void anEntryThatIsNotValidIsSaidBesideItsField_data();
    void anEntryThatIsNotValidIsSaidBesideItsField();
    void theNewEndpointTakesEffectAtTheNextConnect();
    void aBadSavedValueIsJournalledAndTheDefaultUsed_data();
    void aBadSavedValueIsJournalledAndTheDefaultUsed();
    void theWindowComesBackWhereItWas();
    void engagedGuardsComeBackLockedAndConnect();
    void aRestoredTrailingStopFiresAtItsRestoredLevel();
    void restoredGuardsWaitForTheWholeAccount();
    void startingDisengagedRestoresOnlyTheAmounts();
    void startingDisengagedLeavesAHoldingLockAlone();
    void theTrailingLevelIsSavedOnlyWhenItMoves();
    void theDailyLossDayCarriesOnAcrossARestartUntilTheReset_data();
    void theDailyLossDayCarriesOnAcrossARestartUntilTheReset();
    void theNewGuardsAndOptionsComeBackOnTheirPages();

private:
    // Clicks "Options" and lets `act` work the dialog while it runs.
    static void Click(QAbstractButton* button) {
        // On the round button or the box itself: the rest of a wide button's row takes no
        // clicks.
        const int middle = button->height() / 2;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(middle, middle));
    }
    // A new start on the same settings file: the old window goes without quitting, as when
    // the machine stops.
    template <class Window = CTervaloDlg>
    bool Restart() {
        f->window.reset();
        return f->Open<Window>();
    }
    void Tick() { f->window->OnTimer(ids::kSuperviseTimer); }
    void ClickConnect() {
        QTest::mouseClick(f->window->findChild<QPushButton*>(QStringLiteral("connectButton")),
                          Qt::LeftButton);
    }
    void ClickEngage(QWidget* page, QPushButton* button, bool yes) {
        f->window->TabCtrl()->ActivatePage(f->window->TabCtrl()->Page(0) == page   ? 0
                                           : f->window->TabCtrl()->Page(1) == page ? 1
                                                                                   : 2);
        f->WaitWhileAccountComes();
        f->prompt.answers.push_back(yes);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    SavedSettings::Values Saved() const {
        std::vector<std::string> problems;
        return SavedSettings(f->SettingsFileName()).Load({}, problems);
    }
    void Save(const SavedSettings::Values& v) {
        const SavedSettings saved(f->SettingsFileName());
        QVERIFY(saved.SaveOptions(v));
        QVERIFY(saved.SaveGuards(v));
    }
    // Once the window has connected by itself: the account, with the renewal run at once.
    bool WaitForOwnConnection() {
        if (!QTest::qWaitFor([&] { return f->window->Link().twsConnected; }, kBoundMs))
            return false;
        f->window->OnTimer(ids::kRenewTimer);
        return f->WaitForAccount();
    }
    std::vector<Placed> Sent() const { return f->sim.receivedOf<Placed>(); }

    std::unique_ptr<WindowFixture> f;
};

void SettingsTest::initTestCase() {
    // Amounts on the pages read "77,500.00" whatever the machine's own locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void SettingsTest::init() {
    f = std::make_unique<WindowFixture>();
}

void SettingsTest::cleanup() {
    f.reset();
}

void SettingsTest::optionsOkSavesEverySettingForTheNextStart() {
    QVERIFY(f->Open());
    // A first start shows the defaults; the endpoint is the one the window was given.
    f->RunOptions([&](COptionsDlg& d) {
        QCOMPARE(d.hostBox->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(d.portCombo->currentText(), QString::number(f->sim.port()));
        QCOMPARE(d.clientIdBox->text(), QStringLiteral("0"));
        QVERIFY(d.reconnectCheck->isChecked());
        QVERIFY(!d.startDisengagedCheck->isChecked());
        QCOMPARE(d.portCombo->count(), 4);
        QStringList offered;
        for (int k = 0; k < d.portCombo->count(); ++k)
            offered << d.portCombo->itemText(k);
        QCOMPARE(offered, (QStringList{"TWS live (7496)", "TWS paper (7497)",
                                       "IB Gateway live (4001)", "IB Gateway paper (4002)"}));

        Click(d.methodGroup->button(2));
        Click(d.speedGroup->button(1));
        Retype(d.hostBox, QStringLiteral("localhost"));
        d.portCombo->setCurrentIndex(1);
        Retype(d.clientIdBox, QStringLiteral("12"));
        Click(d.reconnectCheck);
        Click(d.startDisengagedCheck);
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    });
    const auto check = [&] {
        QCOMPARE(f->window->Link().priceMethod, 2);
        QCOMPARE(f->window->Host().graphSpeed, 1);
        QCOMPARE(f->window->Endpoint().host, std::string("localhost"));
        QCOMPARE(f->window->Endpoint().port, 7497u);
        QCOMPARE(f->window->Endpoint().clientId, 12);
        QVERIFY(!f->window->Core().autoReconnect);
        QVERIFY(f->window->Core().startDisengaged);
    };
    check();

    QVERIFY(Restart());
    check();
    f->RunOptions([&](COptionsDlg& d) {
        QCOMPARE(d.methodGroup->checkedId(), 2);
        QCOMPARE(d.speedGroup->checkedId(), 1);
        QCOMPARE(d.hostBox->text(), QStringLiteral("localhost"));
        QCOMPARE(d.portCombo->currentText(), QStringLiteral("TWS paper (7497)"));
        QCOMPARE(d.clientIdBox->text(), QStringLiteral("12"));
        QVERIFY(!d.reconnectCheck->isChecked());
        QVERIFY(d.startDisengagedCheck->isChecked());
        // A port of no standard name is kept as typed.
        Retype(d.portCombo->lineEdit(), QStringLiteral("7498"));
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    });
    QVERIFY(Restart());
    QCOMPARE(f->window->Endpoint().port, 7498u);
    f->RunOptions([&](COptionsDlg& d) {
        QCOMPARE(d.portCombo->currentText(), QStringLiteral("7498"));
        QTest::mouseClick(d.cancelButton, Qt::LeftButton);
    });
    for (const Row& r : f->Rows())
        QVERIFY2(r.operation != QLatin1String("Settings"), qPrintable(r.status));
}

void SettingsTest::cancelSavesNothing() {
    QVERIFY(f->Open());
    f->RunOptions([&](COptionsDlg& d) {
        Click(d.methodGroup->button(1));
        d.portCombo->setCurrentIndex(3);
        QTest::mouseClick(d.cancelButton, Qt::LeftButton);
    });
    QCOMPARE(f->window->Endpoint().port, unsigned(f->sim.port()));
    QVERIFY(!QFile::exists(QString::fromStdString(f->SettingsFileName())));
}

// Each row: the field, what is typed, and whether it may be taken. What is wrong shows
// beside the field and OK stays disabled until it is put right; nothing is told in a box.
void SettingsTest::anEntryThatIsNotValidIsSaidBesideItsField_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");
    QTest::newRow("host name") << "host"
                               << "localhost" << true;
    QTest::newRow("host address") << "host"
                                  << "10.0.0.5" << true;
    QTest::newRow("host IPv6") << "host"
                               << "::1" << true;
    QTest::newRow("host empty") << "host"
                                << "" << false;
    QTest::newRow("host with a blank") << "host"
                                       << "my host" << false;
    QTest::newRow("port number") << "port"
                                 << "7498" << true;
    QTest::newRow("port name typed") << "port"
                                     << "IB Gateway paper (4002)" << true;
    QTest::newRow("port 0") << "port"
                            << "0" << false;
    QTest::newRow("port 65536") << "port"
                                << "65536" << false;
    QTest::newRow("port text") << "port"
                               << "abc" << false;
    QTest::newRow("port name with another number") << "port"
                                                   << "TWS live (7499)" << false;
    QTest::newRow("client id 0") << "clientId"
                                 << "0" << true;
    QTest::newRow("client id largest") << "clientId"
                                       << "2147483647" << true;
    QTest::newRow("client id negative") << "clientId"
                                        << "-1" << false;
    QTest::newRow("client id too large") << "clientId"
                                         << "2147483648" << false;
    QTest::newRow("client id fraction") << "clientId"
                                        << "1.5" << false;
    QTest::newRow("client id empty") << "clientId"
                                     << "" << false;
}

void SettingsTest::anEntryThatIsNotValidIsSaidBesideItsField() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    QVERIFY(f->Open());
    bool closedByOk = true;
    f->RunOptions([&](COptionsDlg& d) {
        QLineEdit* box = field == QLatin1String("host")   ? d.hostBox
                         : field == QLatin1String("port") ? d.portCombo->lineEdit()
                                                          : d.clientIdBox;
        QLabel* problem = field == QLatin1String("host")   ? d.hostProblem
                          : field == QLatin1String("port") ? d.portProblem
                                                           : d.clientIdProblem;
        QVERIFY(d.okButton->isEnabled());
        Retype(box, typed);
        QCOMPARE(problem->isVisible(), !valid);
        QVERIFY(!problem->accessibleName().isEmpty());
        QCOMPARE(d.okButton->isEnabled(), valid);
        // Only the field's own note shows.
        int shown = 0;
        for (QLabel* p : {d.hostProblem, d.portProblem, d.clientIdProblem})
            shown += p->isVisible() ? 1 : 0;
        QCOMPARE(shown, valid ? 0 : 1);
        QTest::mouseClick(d.okButton, Qt::LeftButton);
        closedByOk = !d.isVisible();
        if (!closedByOk) QTest::mouseClick(d.cancelButton, Qt::LeftButton);
    });
    QCOMPARE(closedByOk, valid);
    QVERIFY(f->prompt.told.empty());
}

// A window given a port where nothing listens: the journal names the endpoint tried, and
// after Options names the simulator's port the next Connect reaches it.
void SettingsTest::theNewEndpointTakesEffectAtTheNextConnect() {
    const unsigned closedPort = ClosedPort();
    QVERIFY(closedPort != 0);
    TervaloSettings s = f->Settings();
    s.broker.port = closedPort;
    f->window = std::make_unique<CTervaloDlg>(s);
    QVERIFY(f->Show());
    f->window->Timer(ids::kSuperviseTimer).stop();

    ClickConnect();
    QVERIFY(!f->window->Link().twsConnected);
    std::vector<Row> rows = f->Rows();
    QVERIFY(rows.size() >= 2);
    // Newest first: the automatic retry's word, the refusal's causes, the client's own report.
    QVERIFY(rows.size() >= 3);
    QCOMPARE(rows[0].status,
             QStringLiteral("Connecting again automatically (127.0.0.1:%1, client id 0)")
                 .arg(closedPort));
    QCOMPARE(rows[1].operation, QStringLiteral("Connection to TWS"));
    QCOMPARE(rows[1].status,
             QStringLiteral("Refused at 127.0.0.1:%1, client id 0").arg(closedPort) + kCauses);
    QCOMPARE(rows[2].operation, QStringLiteral("API Msg"));
    QVERIFY(
        rows[2].status.startsWith(QLatin1String("Id: -1 | Error Code: 502 | Error Msg: Couldn't "
                                                "connect to TWS at 127.0.0.1:")));
    QVERIFY(f->LogFileText().find("Refused at 127.0.0.1:" + std::to_string(closedPort)) !=
            std::string::npos);

    f->RunOptions([&](COptionsDlg& d) {
        QCOMPARE(d.portCombo->currentText(), QString::number(closedPort));
        Retype(d.portCombo->lineEdit(), QString::number(f->sim.port()));
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    });
    QVERIFY(!f->window->Link().twsConnected); // nothing happens before Connect
    f->Connect();
    QVERIFY(f->window->Link().twsConnected);
    QVERIFY(f->WaitForAccount());
    QCOMPARE(f->CountRows(QStringLiteral("Connection to TWS"),
                          QStringLiteral("Refused at 127.0.0.1:%1, client id 0").arg(closedPort) +
                              kCauses),
             1);

    // And so does the next start, whatever port it is given.
    QVERIFY(Restart());
    QCOMPARE(f->window->Endpoint().port, unsigned(f->sim.port()));
}

// Each row: a saved value that cannot be used and what the journal says of it. The window
// starts all the same, and connects to the endpoint it was given.
void SettingsTest::aBadSavedValueIsJournalledAndTheDefaultUsed_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("status");
    QTest::newRow("port") << "[Connection]\nport=abc\n"
                          << "Saved port \"abc\" is not valid: using %1";
    QTest::newRow("method") << "[Options]\npriceMethod=9\n"
                            << "Saved price method \"9\" is not valid: using (Bid+Ask)/2";
    QTest::newRow("unit") << "[ProfitTarget]\nunit=euros\n"
                          << "Saved profit target unit \"euros\" is not valid: using Base "
                             "Currency";
    QTest::newRow("geometry") << "[Window]\ngeometry=@ByteArray(not a place)\n"
                              << "Saved window geometry is not valid: using the default place";
}

void SettingsTest::aBadSavedValueIsJournalledAndTheDefaultUsed() {
    QFETCH(QString, file);
    QFETCH(QString, status);
    QFile out(QString::fromStdString(f->SettingsFileName()));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file.toUtf8());
    out.close();

    QVERIFY(f->Open());
    const QString said = status.contains(QLatin1String("%1")) ? status.arg(f->sim.port()) : status;
    QCOMPARE(f->CountRows(QStringLiteral("Settings"), said), 1);
    QVERIFY(f->LogFileText().find("\tSettings\t" + said.toStdString()) != std::string::npos);
    QCOMPARE(f->window->Link().priceMethod, 0);
    QCOMPARE(f->window->Core().profitGuard.unit, int(UNIT_BASE_CURRENCY));
    f->Connect();
    QVERIFY(f->WaitForAccount());
}

void SettingsTest::theWindowComesBackWhereItWas() {
    QVERIFY(f->Open());
    const QSize size = f->window->size();
    f->window->move(140, 90);
    QTRY_COMPARE_WITH_TIMEOUT(f->window->pos(), QPoint(140, 90), kBoundMs);
    f->prompt.answers.push_back(true);
    f->window->OnQuit();
    QVERIFY(f->window->HasQuit());

    QVERIFY(Restart());
    QCOMPARE(f->window->pos(), QPoint(140, 90));
    QCOMPARE(f->window->size(), size);
    for (const Row& r : f->Rows())
        QVERIFY2(r.operation != QLatin1String("Settings"), qPrintable(r.status));
}

// Engaged through the pages, then a new start: each guard comes back engaged, its page
// locked as the user left it, and the window connects by itself.
void SettingsTest::engagedGuardsComeBackLockedAndConnect() {
    QVERIFY(f->Open());
    f->window->Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    QVERIFY(f->WaitForAccount());
    Tick();
    CTabTrailingDlg* trailing = f->window->trailingPage;
    f->window->TabCtrl()->ActivatePage(1);
    Click(trailing->percentRadio);
    Retype(trailing->distanceBox, QStringLiteral("2.5"));
    ClickEngage(trailing, trailing->engageButton, true);
    CTabProfitTargetDlg* profit = f->window->profitPage;
    Retype(profit->distanceBox, QStringLiteral("5000"));
    ClickEngage(profit, profit->engageButton, true);
    CTabCloseAfter* closeAfter = f->window->closeAfterPage;
    closeAfter->timePicker->setTime(QTime(15, 55, 0));
    ClickEngage(closeAfter, closeAfter->engageButton, true);
    QVERIFY(f->window->Core().trailingGuard.engaged && f->window->Core().profitGuard.engaged &&
            f->window->Core().closeAfterGuard.engaged);

    QVERIFY(Restart());
    QCOMPARE(f->CountRows(QStringLiteral("Equity Trailing Stop"),
                          QStringLiteral("Restored: stop 117000.00 USD on the account TWS names")),
             1);
    QCOMPARE(
        f->CountRows(QStringLiteral("Equity Profit Target"),
                     QStringLiteral("Restored: target 125000.00 USD on the account TWS names")),
        1);
    QCOMPARE(
        f->CountRows(QStringLiteral("Close All After"),
                     QStringLiteral("Restored: close at 03:55:00 PM on the account TWS names")),
        1);
    trailing = f->window->trailingPage;
    profit = f->window->profitPage;
    closeAfter = f->window->closeAfterPage;
    QCOMPARE(trailing->distanceBox->text(), QStringLiteral("2.5"));
    QVERIFY(trailing->percentRadio->isChecked());
    QCOMPARE(trailing->levelBox->text(), QStringLiteral("117,000.00"));
    QCOMPARE(profit->distanceBox->text(), QStringLiteral("5000"));
    QVERIFY(profit->baseCurrencyRadio->isChecked());
    QCOMPARE(profit->levelBox->text(), QStringLiteral("125,000.00"));
    for (EquityGuardPage* page :
         {static_cast<EquityGuardPage*>(trailing), static_cast<EquityGuardPage*>(profit)}) {
        QCOMPARE(page->engageButton->text(), QStringLiteral("Disengage"));
        QVERIFY(!page->distanceBox->isEnabled());
        QVERIFY(!page->baseCurrencyRadio->isEnabled() && !page->percentRadio->isEnabled());
    }
    QCOMPARE(closeAfter->timePicker->time(), QTime(15, 55, 0));
    QVERIFY(!closeAfter->timePicker->isEnabled());
    QCOMPARE(closeAfter->engageButton->text(), QStringLiteral("Disengage"));
    QCOMPARE(f->window->Core().trailingGuard.stopLevel, 117000.0);
    QCOMPARE(f->window->Core().profitGuard.Level(), 125000.0);

    // Nobody presses Connect.
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().twsConnected, kBoundMs);
    QCOMPARE(f->CountRows(QStringLiteral("Connection to TWS"),
                          QStringLiteral("Connecting: guards were restored")),
             1);

    // Disengaging is saved too: the next start has the trailing stop's amount, unlocked.
    f->window->Timer(ids::kSuperviseTimer).stop();
    ClickEngage(trailing, trailing->engageButton, true);
    QVERIFY(!f->window->Core().trailingGuard.engaged);
    QVERIFY(Restart());
    QVERIFY(!f->window->Core().trailingGuard.engaged);
    QCOMPARE(f->window->trailingPage->distanceBox->text(), QStringLiteral("2.5"));
    QVERIFY(f->window->trailingPage->distanceBox->isEnabled());
    QCOMPARE(f->window->trailingPage->engageButton->text(), QStringLiteral("Engage"));
    QVERIFY(f->window->Core().profitGuard.engaged && f->window->Core().closeAfterGuard.engaged);
}

// Saved at 119500 with a distance of 1000: a fresh engagement at the equity of 120000 would
// start at 119000, the restored stop stays where it was and fires when the equity meets it.
void SettingsTest::aRestoredTrailingStopFiresAtItsRestoredLevel() {
    SavedSettings::Values v;
    v.port = f->sim.port();
    PutTrailing(v, 1000, UNIT_BASE_CURRENCY, 119500);
    Save(v);
    QVERIFY(f->Open());
    f->window->Timer(ids::kSuperviseTimer).stop();
    QVERIFY(WaitForOwnConnection());
    QTRY_VERIFY_WITH_TIMEOUT((Tick(), f->CountRows(QStringLiteral("Equity Trailing Stop"),
                                                   QStringLiteral("Engaged: stop 119500.00 USD "
                                                                  "on DU1234567")) == 1),
                             kBoundMs);
    QCOMPARE(f->window->Core().trailingGuard.stopLevel, 119500.0);
    QCOMPARE(f->window->trailingPage->levelBox->text(), QStringLiteral("119,500.00"));

    // It still follows upward: AAPL at 221 gives 121100, the stop 120100.
    f->sim.setPrice(kAapl, 221);
    f->sim.publishAccountUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().equity, 121100.0, kBoundMs);
    Tick();
    QCOMPARE(f->window->Core().trailingGuard.stopLevel, 120100.0);
    QCOMPARE(Restored<TrailingStopGuard>(Saved()).Level(), 120100.0);
    QVERIFY(Sent().empty());

    const int firstId = f->window->Link().nextOrderId;
    f->sim.setPrice(kAapl, 211);
    f->sim.publishAccountUpdates();
    // The crossing may be acted on as it arrives, before this check.
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().equity <= 120100.0 || Sent().size() == 2, kBoundMs);
    Tick();
    QTRY_COMPARE_WITH_TIMEOUT(Sent().size(), std::size_t(2), kBoundMs);
    QCOMPARE(Sent()[0].orderId, firstId);
    // It fired at the restored-and-followed stop, not at a fresh one 1000 under the equity.
    int hits = 0;
    for (const Row& r : f->Rows()) {
        if (r.operation != QLatin1String("Trailing Stop Hit") ||
            !r.status.startsWith(QLatin1String("Equity Value: ")))
            continue;
        ++hits;
        const double at = r.status.mid(14).section(QLatin1Char(' '), 0, 0).toDouble();
        QVERIFY2(at <= 120100.0 && at > 119100.0, qPrintable(r.status));
    }
    QCOMPARE(hits, 1);
    QCOMPARE(
        f->CountRows(QStringLiteral("Trailing Stop Hit"),
                     QStringLiteral("Closing All Positions on DU1234567: 2 closing orders sent")),
        1);
}

// A stop restored above the equity fires as soon as the account is known, as it would have
// had Tervalo never stopped; but only once TWS has sent the whole account.
void SettingsTest::restoredGuardsWaitForTheWholeAccount() {
    SavedSettings::Values v;
    v.port = f->sim.port();
    PutTrailing(v, 1000, UNIT_BASE_CURRENCY, 121000);
    Save(v);
    // TWS sends the account values now and the positions with the download's end when told:
    // until then the equity is the cash alone, far under the stop.
    f->sim.splitAccountDownloads(std::chrono::hours(1));
    QVERIFY(f->Open());
    CTervaloDlg& window = *f->window;
    window.Timer(ids::kSuperviseTimer).stop();
    QTRY_VERIFY_WITH_TIMEOUT(window.Link().twsConnected, kBoundMs);
    window.OnTimer(ids::kRenewTimer);
    QTRY_COMPARE_WITH_TIMEOUT(window.Link().totalCashValue, 100000.0, kBoundMs);
    Tick();
    Tick();
    // A later message proves the link idle rather than slow.
    const std::size_t asked = f->sim.receivedOf<tws::out::ReqAllOpenOrders>().size();
    window.Link().client->reqAllOpenOrders();
    QTRY_COMPARE_WITH_TIMEOUT(f->sim.receivedOf<tws::out::ReqAllOpenOrders>().size(), asked + 1,
                              kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT((window.OnTimer(ids::kPumpTimer), !window.Link().orders.empty()),
                             kBoundMs);
    Tick();
    QVERIFY(Sent().empty());
    QCOMPARE(
        f->CountRowsStarting(QStringLiteral("Equity Trailing Stop"), QStringLiteral("Engaged")), 0);

    // The positions, and the download's end. The stop fires at once, then again once the
    // positions' contract details have come: one closing order each, never two.
    f->sim.finishAccountDownloads();
    QTRY_VERIFY_WITH_TIMEOUT(
        (Tick(), f->CountRows(QStringLiteral("Trailing Stop Hit"),
                              QStringLiteral("Equity Value: 120000.00 USD, stop "
                                             "121000.00 USD on DU1234567")) >= 1),
        kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT((Tick(), Sent().size()), std::size_t(2), kBoundMs);
    Tick();
    QCOMPARE(Sent().size(), std::size_t(2));
}

void SettingsTest::startingDisengagedRestoresOnlyTheAmounts() {
    SavedSettings::Values v;
    v.port = f->sim.port();
    v.startDisengaged = true;
    PutTrailing(v, 2.5, UNIT_PERCENT, 117000);
    PutProfit(v, 5000, UNIT_BASE_CURRENCY, 125000);
    PutCloseAfter(v, QTime(15, 55, 0));
    Save(v);
    QVERIFY(f->Open());
    QVERIFY(!f->window->Core().trailingGuard.engaged);
    QVERIFY(!f->window->Core().profitGuard.engaged);
    QVERIFY(!f->window->Core().closeAfterGuard.engaged);
    const QString left =
        QStringLiteral("Left disengaged: Tervalo starts with the guards disengaged");
    QCOMPARE(f->CountRows(QStringLiteral("Equity Trailing Stop"), left), 1);
    QCOMPARE(f->CountRows(QStringLiteral("Equity Profit Target"), left), 1);
    QCOMPARE(f->CountRows(QStringLiteral("Close All After"), left), 1);
    CTabTrailingDlg* trailing = f->window->trailingPage;
    QCOMPARE(trailing->distanceBox->text(), QStringLiteral("2.5"));
    QVERIFY(trailing->percentRadio->isChecked());
    QVERIFY(trailing->distanceBox->isEnabled());
    QCOMPARE(trailing->engageButton->text(), QStringLiteral("Engage"));
    QCOMPARE(f->window->profitPage->distanceBox->text(), QStringLiteral("5000"));
    QCOMPARE(f->window->closeAfterPage->timePicker->time(), QTime(15, 55, 0));
    QVERIFY(f->window->closeAfterPage->timePicker->isEnabled());

    // No connection of its own.
    QCoreApplication::processEvents();
    Tick();
    QCOMPARE(f->sim.clientCount(), std::size_t(0));
    QCOMPARE(f->CountRows(QStringLiteral("Connection to TWS"),
                          QStringLiteral("Connecting: guards were restored")),
             0);
    // The file follows: the guards are disengaged now, the amounts stay.
    const SavedSettings::Values saved = Saved();
    const auto savedStop = Restored<TrailingStopGuard>(saved);
    const auto closeAfter = Restored<CloseAfterGuard>(saved);
    QVERIFY(!savedStop.engaged && !Restored<ProfitTargetGuard>(saved).engaged &&
            !closeAfter.engaged);
    QCOMPARE(savedStop.distance, 2.5);
    QCOMPARE(closeAfter.closeTime, CloseAfterGuard::TimeOfDay(15, 55, 0));
}

// The option is no way out of a lock: a daily loss limit locked (and set to liquidate and
// block) within its day comes back engaged and locked on its page, and the window connects to
// keep the account flat; the trailing stop beside it is left disengaged.
void SettingsTest::startingDisengagedLeavesAHoldingLockAlone() {
    SavedSettings::Values v;
    v.port = f->sim.port();
    v.startDisengaged = true;
    PutTrailing(v, 2.5, UNIT_PERCENT, 117000);
    PutDailyLoss(v, {.limit = 1000,
                     .unit = UNIT_BASE_CURRENCY,
                     .flatUntilReset = true,
                     .block = true,
                     .engaged = true,
                     .startingEquity = 121000,
                     .day = TestClock::Local(0, 0, 0),
                     .locked = true});
    Save(v);
    f->clock.Set(TestClock::Local(10, 15, 30));
    QVERIFY(f->Open());
    QVERIFY(!f->window->Core().trailingGuard.engaged);
    QVERIFY(f->window->Core().dailyLossGuard.HoldsLock());
    QCOMPARE(
        f->CountRows(QStringLiteral("Daily Loss Limit"),
                     QStringLiteral("Restored locked until 00:00: limit 1000.00 USD, "
                                    "starting equity 121000.00 USD on the account TWS names; the "
                                    "option to start disengaged leaves a holding lock "
                                    "alone")),
        1);
    QCOMPARE(f->window->dailyLossPage->engageButton->text(), QStringLiteral("Disengage"));
    QCOMPARE(f->window->dailyLossPage->lockLabel->text(), QStringLiteral("Locked until 00:00"));
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().twsConnected, kBoundMs);
    QVERIFY(Restored<DailyLossGuard>(Saved()).state.locked);
}

// Each rise of the stop is written once; a check that leaves it where it was writes nothing.
void SettingsTest::theTrailingLevelIsSavedOnlyWhenItMoves() {
    QVERIFY(f->Open());
    f->window->Timer(ids::kSuperviseTimer).stop();
    f->Connect();
    QVERIFY(f->WaitForAccount());
    Tick();
    CTabTrailingDlg* page = f->window->trailingPage;
    Retype(page->distanceBox, QStringLiteral("1000"));
    ClickEngage(page, page->engageButton, true);
    const auto saved = Restored<TrailingStopGuard>(Saved());
    QVERIFY(saved.engaged);
    QCOMPARE(saved.distance, 1000.0);
    QCOMPARE(saved.unit, int(UNIT_BASE_CURRENCY));
    QCOMPARE(saved.Level(), 119000.0);
    Tick();

    const QString file = QString::fromStdString(f->SettingsFileName());
    QVERIFY(QFile::remove(file));
    Tick();
    Tick();
    QVERIFY(!QFile::exists(file));

    f->sim.setPrice(kAapl, 230);
    f->sim.publishAccountUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(f->window->Link().equity, 122000.0, kBoundMs);
    Tick();
    QVERIFY(QFile::exists(file));
    QCOMPARE(Restored<TrailingStopGuard>(Saved()).Level(), 121000.0);
    QVERIFY(Restored<TrailingStopGuard>(Saved()).engaged);
}

void SettingsTest::theDailyLossDayCarriesOnAcrossARestartUntilTheReset_data() {
    QTest::addColumn<int>("hoursLater");
    QTest::addColumn<bool>("sameDay");
    QTest::newRow("restarted within the day") << 2 << true;
    QTest::newRow("restarted after the reset") << 30 << false;
}

// Locked at 10:15 after a hit, with the day starting at midnight; Tervalo is restarted.
void SettingsTest::theDailyLossDayCarriesOnAcrossARestartUntilTheReset() {
    QFETCH(int, hoursLater);
    QFETCH(bool, sameDay);
    SavedSettings::Values v;
    v.port = f->sim.port();
    const std::time_t midnight = TestClock::Local(0, 0, 0);
    PutDailyLoss(v, {.limit = 1000,
                     .unit = UNIT_BASE_CURRENCY,
                     .flatUntilReset = true,
                     .engaged = true,
                     .startingEquity = 121000,
                     .day = midnight,
                     .locked = true});
    Save(v);
    f->clock.Set(TestClock::Local(10, 15, 30) + hoursLater * 3600);
    QVERIFY(f->Open());
    const LossLimitState& state = f->window->Core().dailyLossGuard.state;
    QVERIFY(state.engaged);
    QCOMPARE(state.locked, sameDay);
    QCOMPARE(state.startingEquity, sameDay ? 121000.0 : 0.0);
    QCOMPARE(f->CountRows(
                 QStringLiteral("Daily Loss Limit"),
                 sameDay ? QStringLiteral("Restored: limit 1000.00 USD, starting equity "
                                          "121000.00 USD, locked on the account TWS names")
                         : QStringLiteral(
                               "Restored: limit 1000.00 USD, a new day on the account TWS names")),
             1);
    // Restored guards connect by themselves; a new day starts from the equity of the moment.
    QTRY_VERIFY_WITH_TIMEOUT(f->window->Link().twsConnected, kBoundMs);
    // Still locked, the guard may close the positions as soon as the account is whole, before
    // the lists show them all: only the account's coming is waited for then.
    QVERIFY(sameDay ? f->WaitWhileAccountComes() : f->WaitForAccount());
    Tick();
    if (sameDay) {
        // Still locked: the account is kept flat.
        QTRY_VERIFY_WITH_TIMEOUT(!f->sim.receivedOf<tws::out::PlaceOrder>().empty(), kBoundMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(f->window->Core().dailyLossGuard.state.startingEquity, 120000.0,
                                  kBoundMs);
        QVERIFY(f->sim.receivedOf<tws::out::PlaceOrder>().empty());
    }
}

// The weekly loss limit locked within its week, the drawdown floor in its end-of-day mode and
// the profit target with its lock options, all saved engaged: a start shows each on its page as
// it was, the settings locked.
void SettingsTest::theNewGuardsAndOptionsComeBackOnTheirPages() {
    SavedSettings::Values v;
    v.port = f->sim.port();
    const std::time_t now = TestClock::Local(10, 15, 30);
    WeeklyLossGuard weekly;
    weekly.state = {.limit = 2.5,
                    .unit = UNIT_PERCENT,
                    .resetMinute = 17 * 60,
                    .resetWeekday = 5,
                    .flatUntilReset = true,
                    .block = true,
                    .engaged = true,
                    .startingEquity = 118000,
                    .day = LastResetAt(now, 17 * 60, 5),
                    .locked = true};
    weekly.Save(v.guards[weekly.SettingsGroup()]);
    DrawdownFloorGuard floor;
    floor.state = {.distance = 1000,
                   .unit = UNIT_BASE_CURRENCY,
                   .mode = FloorMode::EndOfDay,
                   .lockLevel = 125000,
                   .resetMinute = 16 * 60,
                   .engaged = true,
                   .high = 121000,
                   .floor = 120000,
                   .lastEquity = 120500,
                   .day = LastResetAt(now, 16 * 60)};
    floor.Save(v.guards[floor.SettingsGroup()]);
    ProfitTargetGuard profit;
    profit.distance = 5000;
    profit.flatUntilReset = true;
    profit.resetMinute = 17 * 60 + 30;
    profit.Engage(125000);
    profit.Save(v.guards[profit.SettingsGroup()]);
    Save(v);
    f->clock.Set(now);
    QVERIFY(f->Open());
    CTervaloDlg& w = *f->window;

    const LossLimitPage& weeklyPage = *w.weeklyLossPage;
    QCOMPARE(weeklyPage.limitBox->text(), QStringLiteral("2.5"));
    QVERIFY(weeklyPage.percentRadio->isChecked());
    QCOMPARE(weeklyPage.resetDayPicker->currentText(), QStringLiteral("Friday"));
    QCOMPARE(weeklyPage.resetPicker->time(), QTime(17, 0));
    QVERIFY(weeklyPage.flatBox->isChecked() && weeklyPage.blockBox->isChecked());
    QCOMPARE(weeklyPage.startBox->text(), QStringLiteral("118,000.00"));
    QCOMPARE(weeklyPage.levelBox->text(), QStringLiteral("115,050.00"));
    QCOMPARE(weeklyPage.lockLabel->text(), QStringLiteral("Locked until Friday 17:00"));

    const DrawdownFloorPage& floorPage = *w.floorPage;
    QCOMPARE(floorPage.distanceBox->text(), QStringLiteral("1000"));
    QVERIFY(floorPage.endOfDayRadio->isChecked());
    QCOMPARE(floorPage.lockLevelBox->text(), QStringLiteral("125000"));
    QCOMPARE(floorPage.resetPicker->time(), QTime(16, 0));
    QCOMPARE(floorPage.highBox->text(), QStringLiteral("121,000.00"));
    QCOMPARE(floorPage.floorBox->text(), QStringLiteral("120,000.00"));
    QCOMPARE(floorPage.lockLabel->text(), QString());

    const CTabProfitTargetDlg& profitPage = *w.profitPage;
    QCOMPARE(profitPage.levelBox->text(), QStringLiteral("125,000.00"));
    QVERIFY(profitPage.flatBox->isChecked() && !profitPage.blockBox->isChecked());
    QCOMPARE(profitPage.resetPicker->time(), QTime(17, 30));

    for (QWidget* control : std::initializer_list<QWidget*>{
             weeklyPage.limitBox, weeklyPage.resetDayPicker, weeklyPage.resetPicker,
             weeklyPage.flatBox, weeklyPage.blockBox, floorPage.distanceBox,
             floorPage.intradayRadio, floorPage.lockLevelBox, floorPage.resetPicker,
             profitPage.flatBox, profitPage.blockBox, profitPage.resetPicker})
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    for (const GuardPage* page :
         std::initializer_list<const GuardPage*>{&weeklyPage, &floorPage, &profitPage})
        QCOMPARE(page->engageButton->text(), QStringLiteral("Disengage"));
}

QTEST_MAIN(SettingsTest)
#include "SettingsTest.moc"
