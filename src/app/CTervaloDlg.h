#pragma once

#include "app/TervaloSettings.h"
#include "host/SupervisorHost.h"
#include "journal/JournalSinks.h"
#include "rules/AccountView.h"
#include "supervisor/Supervisor.h"
#include "tray/CTrayIcon.h"

#include <QDialog>
#include <QIcon>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
namespace ui {
class Prompt;
}

namespace app {

class CGraphCtrl;
class CPageTabCtrl;
class CTabCloseAfter;
class CTabLogsDlg;
class CTabProfitTargetDlg;
class CTabTrailingDlg;
class DrawdownFloorPage;
class OrderSizePage;
class PositionCapPage;
class TradesPerDayPage;
class TradingHoursPage;
class BlackoutPage;
class CooldownPage;
class GuardPage;
class LevelsStrip;
class LossLimitPage;
class OrdersView;
class PositionsPanel;

// The main window: one face of the supervisor. It builds on a host that drives the
// supervisor, shows what the supervisor reports (the account, the levels, the journal, the
// lamps, the equity history) and passes on what the user asks; it owns no guard logic, no
// reconnecting and no TWS request. It hides in the notification area. Everything runs on the
// GUI thread; only `internetStatus` is written by another thread (the Internet monitor).
//
// The window lives from start-up to quitting. Quitting (Close, Esc, the title bar's close
// button, or "Exit" on the icon's menu) asks first, then disconnects, removes the icon,
// ends the window's run (finished(Accepted)) and deletes the tab pages.
class CTervaloDlg : public QDialog, public rules::AccountView, private supervisor::Observer {
    Q_OBJECT
public:
    explicit CTervaloDlg(TervaloSettings settings = {}, QWidget* parent = nullptr);
    ~CTervaloDlg() override;

    // What the window shows and drives.
    host::SupervisorHost& Host() { return *host_; }
    supervisor::Supervisor& Core() { return host_->Core(); }
    const supervisor::Supervisor& Core() const { return host_->Core(); }
    broker::CInteractiveBrokersBase& Link() { return Core().Link(); }
    const broker::CInteractiveBrokersBase& Link() const { return Core().Link(); }

    // One journal entry: a row on top of the Logs tab, a line in the log file and, with
    // showBalloon, a notice "operation status" on the icon.
    void AddJournalEntry(std::string operation, std::string status, bool showBalloon,
                         int balloonIcon, int balloonSeconds);
    // While connected: the two tables, the equity and its value box, and the levels.
    void RefreshAccountSummary() { Core().RefreshAccountSummary(); }

    // What the guard pages read: what engaging is judged against now (the link, whether this
    // connection has brought the whole account, the equity, the clock's time and money as
    // the window shows it), the equity of the latest summary and the symbols it values from
    // delayed prices.
    rules::EngageContext EngageContextNow() const override;
    double Equity() const override { return Link().equity; }
    std::vector<std::string> DelayedSymbols() const override { return Core().DelayedSymbols(); }
    std::string AccountName() const override { return Core().ServedAccount(); }
    bool CancelsOrdersOnFire() const override { return Core().cancelOrdersWhenGuardFires; }
    // A connection is up and has not yet brought the whole account: no guard acts meanwhile.
    bool WaitingForAccount() const { return Core().WaitingForAccount(); }

    // The work of timer `id` (1, 2, 4 or 5); the timers call it, and so may tests.
    void OnTimer(int id) { host_->OnTimer(id); }
    QTimer& Timer(int id) { return host_->Timer(id); }
    const QTimer& ReconnectTimer() const { return host_->ReconnectTimer(); }
    // Automatic attempts since the link was lost (0 while it is up).
    int ReconnectAttempts() const { return Core().ReconnectAttempts(); }
    // Ends the link and the automatic reconnecting; the guards stay as they are.
    void OnDisconnect() { Core().Disconnect(); }
    // A command of the icon's menu, the window menu or a button, by its id.
    void OnCommand(int id);

    void OnBnClickedConnect() { Core().Connect(); }
    void OnBnClickedCancelOrders();
    void OnBnClickedClosePositions();
    void OnBnClickedOptions();
    // Serves the dashboard while Options has it on (saying why not in the journal), stops it
    // otherwise.
    void ServeDashboard();
    // The hash of a password set in Options, back from its worker thread.
    void DashboardPasswordHashed(const std::optional<std::string>& hash);
    // The user picked an account in the combo: the account updates follow the new account.
    void OnCloseupAccountCombo();
    void OnAbout();
    // Asks "Do you want to quit Tervalo?" and, on Yes, shuts the window down.
    void OnQuit();

    tray::CTrayIcon& Tray() { return trayIcon; }
    CPageTabCtrl* TabCtrl() const { return tabCtrl_; }
    CGraphCtrl* Graph() const { return graph_; }
    LevelsStrip* Levels() const { return levelsStrip_; }
    QComboBox* AccountCombo() const { return accountCombo_; }
    // The base currency beside the equity.
    QLabel* CurrencyLabel() const { return currencyLabel_; }
    bool HasQuit() const { return quit_; }
    // Where the next Connect goes: host ("" is 127.0.0.1), port and client id.
    const broker::BrokerSettings& Endpoint() const { return Link().Endpoint(); }

    // --- the window's state, read and written directly -----------------------------------
    // Written by the Internet monitor; nullptr when there is none (no Internet).
    std::shared_ptr<std::atomic<int>> internetStatus;
    QIcon appIcon;
    // The icon in the notification area while engaged guards cannot act.
    QIcon unguardedIcon;
    tray::CTrayIcon trayIcon;
    // Owned; created at start-up, deleted when quitting (null afterwards).
    CTabLogsDlg* logsPage = nullptr;
    CTabTrailingDlg* trailingPage = nullptr;
    CTabProfitTargetDlg* profitPage = nullptr;
    CTabCloseAfter* closeAfterPage = nullptr;
    LossLimitPage* dailyLossPage = nullptr;
    LossLimitPage* weeklyLossPage = nullptr;
    DrawdownFloorPage* floorPage = nullptr;
    PositionCapPage* positionCapPage = nullptr;
    OrderSizePage* orderSizePage = nullptr;
    TradesPerDayPage* tradesPerDayPage = nullptr;
    CooldownPage* cooldownPage = nullptr;
    TradingHoursPage* tradingHoursPage = nullptr;
    BlackoutPage* blackoutPage = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The first show connects by itself when guards were restored engaged.
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Close and Exit (OK), Esc and the title bar's close button (Cancel) all quit.
    void accept() override;
    void reject() override;

private:
    // ---- supervisor::Observer -----------------------------------------------------------
    void SummaryChanged(const broker::AccountSummary& summary) override;
    void EquityChanged(double equity) override;
    void GuardsChanged() override;
    void AccountsChanged() override;
    void MasterAccountWanted() override;
    void Supervised() override;
    void Sampled() override;
    void LinkChanged(bool up) override;

    void BuildControls();
    // The journal's faces: a row on top of the Logs tab, a balloon for a notice.
    void ShowLogRow(const journal::JournalEntry& entry);
    void ShowNotice(const journal::JournalEntry& entry);
    void OnInitDialog();
    void SetLamp(QLabel* lamp, int bitmapId);
    void HideInTray();
    void RestoreFromTray();
    void SetUpGraph();
    // The graph of the equity history, with the levels the guards' checks last saw.
    void DrawEquityGraph();
    // The strip under the equity: each engaged guard's level and distance.
    void ShowLevels();
    // The clock time of the sample plotted at x, "" where there is none.
    QString SampleTimeText(double x) const;
    // Each page shows its guard as it stands now: its fields and its button.
    void ShowGuards();
    void StopInternetMonitor();
    // Runs the confirmation dialog saying `action`; true only for OK.
    bool Confirm(const std::string& caption, const std::string& action);
    // The FA dialog, run from the event loop (never from inside the pump).
    void AskFAMasterLater();
    // The accounts TWS named, the master first, the supervised one selected.
    void ShowAccounts();

    std::unique_ptr<host::SupervisorHost> host_;
    // The guards' pages, in tab order (empty once the window has quit).
    std::vector<GuardPage*> guardPages_;
    // Every entry goes to the Logs tab and, for a notice, to the icon's balloon besides the
    // supervisor's own sinks.
    journal::CallbackSink logsSink_{[this](const journal::JournalEntry& e) { ShowLogRow(e); }};
    journal::CallbackSink traySink_{[this](const journal::JournalEntry& e) { ShowNotice(e); }};

    bool connectWhenShown_ = false;
    bool faAskQueued_ = false;
    bool faAsking_ = false;

    TervaloSettings windowSettings_;
    std::unique_ptr<ui::Prompt> ownPrompt_;
    ui::Prompt* prompt_ = nullptr;
    bool monitorRunning_ = false;
    bool asking_ = false;
    bool quit_ = false;

    QLineEdit* clockBox_ = nullptr;
    QLineEdit* valueBox_ = nullptr;
    QLabel* currencyLabel_ = nullptr;
    QLabel* internetLamp_ = nullptr;
    QLabel* twsLamp_ = nullptr;
    QLabel* supervisorLamp_ = nullptr;
    QComboBox* accountCombo_ = nullptr;
    CPageTabCtrl* tabCtrl_ = nullptr;
    CGraphCtrl* graph_ = nullptr;
    LevelsStrip* levelsStrip_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* cancelOrdersButton_ = nullptr;
    QPushButton* closePositionsButton_ = nullptr;
    QPushButton* optionsButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    PositionsPanel* positionsPanel_ = nullptr; // the table "positionsList" and the total
    OrdersView* ordersList_ = nullptr;
};

} // namespace app
