#pragma once

#include "app/SavedSettings.h"
#include "app/TervaloSettings.h"
#include "broker/CInteractiveBrokersBase.h"
#include "broker/ReconnectSchedule.h"
#include "journal/Journal.h"
#include "journal/JournalSinks.h"
#include "rules/AccountView.h"
#include "rules/CloseAfterGuard.h"
#include "rules/DailyLossGuard.h"
#include "rules/GuardActions.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/TrailingStopGuard.h"
#include "tray/CTrayIcon.h"

#include <QDialog>
#include <QIcon>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CGraphCtrl;
class CPageTabCtrl;
class CTabCloseAfter;
class CTabLogsDlg;
class CTabProfitTargetDlg;
class CTabTrailingDlg;
class DailyLossPage;
class LevelsStrip;
class OrdersView;
class PositionsPanel;
class Prompt;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSocketNotifier;

// The main window, and at the same time the broker link: it connects to TWS, pumps the TWS
// messages with its timers, shows the account, the journal and the lamps, and hides in the
// notification area. Everything runs on the GUI thread; only `internetStatus` is written
// by another thread (the Internet monitor).
//
// The window lives from start-up to quitting. Quitting (Close, Esc, the title bar's close
// button, or "Exit" on the icon's menu) asks first, then disconnects, removes the icon,
// ends the window's run (finished(Accepted)) and deletes the tab pages.
class CTervaloDlg : public QDialog,
                    public CInteractiveBrokersBase,
                    public GuardActions,
                    public AccountView {
    Q_OBJECT
public:
    explicit CTervaloDlg(TervaloSettings settings = {}, QWidget* parent = nullptr);
    ~CTervaloDlg() override;

    using CInteractiveBrokersBase::error;

    // One journal entry: a row on top of the Logs tab, a line in the log file and, with
    // showBalloon, a notice "operation status" on the icon.
    void AddJournalEntry(std::string operation, std::string status, bool showBalloon,
                         int balloonIcon, int balloonSeconds);
    // The guards' entries: icon 1, 10 seconds.
    void AddJournalEntry(const std::string& operation, const std::string& status,
                         bool showBalloon) override;
    // One market order per open position that has no closing order of ours working; asks
    // nothing and writes no journal entry (the callers do).
    CloseAllResult CloseAllOpenPositions() override;
    int PositionsToClose() override;
    int ClosingOrdersPending() override;
    // With cancelOrdersWhenGuardFires: every pending order but our closing orders.
    std::optional<CancelResult> CancelOrdersBeforeClosing() override;
    std::vector<std::string> PositionsToCloseNames() override;
    // While connected: the two tables, the equity and its value box, and the
    // trailing stop's level on its page. Does nothing while the link is down.
    void RefreshAccountSummary();

    // What the guard pages read: what engaging is judged against now (the link, whether this
    // connection has brought the whole account, the equity, the clock's time and money as
    // the window shows it), the equity of the latest summary and the symbols it values from
    // delayed prices.
    EngageContext EngageContextNow() const override;
    double Equity() const override { return equity; }
    std::vector<std::string> DelayedSymbols() const override { return delayedSymbols_; }
    // A connection is up and has not yet brought the whole account: no guard acts meanwhile.
    bool WaitingForAccount() const { return SocketOpen() && !AccountWhole(); }

    // The work of window timer `id` (1, 2, 4 or 5); the timers call it, and so may tests.
    void OnTimer(int id);
    // TWS's socket has data: reads every message there is, then checks the equity guards
    // when the equity moved.
    void OnSocketReadable();
    // Ends the link and the automatic reconnecting; the guards stay as they are.
    void OnDisconnect();
    // A command of the icon's menu, the window menu or a button, by its id.
    void OnCommand(int id);

    void OnBnClickedConnect();
    void OnBnClickedCancelOrders();
    void OnBnClickedClosePositions();
    void OnBnClickedOptions();
    // The user picked an account in the combo: the account updates follow the new account.
    void OnCloseupAccountCombo();
    void OnAbout();
    // Asks "Do you want to quit Tervalo?" and, on Yes, shuts the window down.
    void OnQuit();

    QTimer& Timer(int id);
    const QTimer& ReconnectTimer() const { return reconnectTimer_; }
    // Automatic attempts since the link was lost (0 while it is up).
    int ReconnectAttempts() const { return reconnect_.Attempts(); }
    CTrayIcon& Tray() { return trayIcon; }
    CPageTabCtrl* TabCtrl() const { return tabCtrl_; }
    CGraphCtrl* Graph() const { return graph_; }
    LevelsStrip* Levels() const { return levelsStrip_; }
    QComboBox* AccountCombo() const { return accountCombo_; }
    bool HasQuit() const { return quit_; }
    // Where the next Connect goes: host ("" is 127.0.0.1), port and client id.
    const BrokerSettings& Endpoint() const { return settings_; }

    // --- EWrapper overrides --------------------------------------------------------------
    // The account and order messages: the model takes them at once, the tables once the
    // batch of messages they came in has been read.
    void openOrder(int orderId, const tws::Contract& contract, const tws::Order& order,
                   const tws::OrderState& state) override;
    void updateAccountValue(const std::string& key, const std::string& val,
                            const std::string& currency, const std::string& accountName) override;
    void updatePortfolio(const tws::Contract& contract, tws::Decimal position, double marketPrice,
                         double marketValue, double averageCost, double unrealizedPNL,
                         double realizedPNL, const std::string& accountName) override;
    // The report hook: an "API Msg" journal entry.
    void error(const std::string& text) override;
    // Notes 1100/2110 and 1101/1102 for the reconnect, 1300's new port, and the reason of a
    // failed connection.
    void error(int id, int errorCode, const std::string& errorMsg) override;
    // Connects again: at once on the new port after 1300, otherwise as the schedule says.
    void connectionClosed() override;
    // What the link tells: a journal entry, with a warning notice when asked.
    void Journal(const std::string& operation, const std::string& status, bool notice) override;
    // Takes an FA login's remembered master account, or asks for one once the pump has
    // returned; lists the accounts in the combo.
    void managedAccounts(const std::string& accountsList) override;

    // --- the window's state, read and written directly -----------------------------------
    // Written by the Internet monitor; nullptr when there is none (no Internet).
    std::shared_ptr<std::atomic<int>> internetStatus;
    QIcon appIcon;
    CTrayIcon trayIcon;
    // The last 100 samples, oldest first, and when each was taken; only the newest
    // `equitySamples` of them are real (the rest are the zeros of a fresh start).
    std::array<int, 100> equityHistory{};
    std::array<std::time_t, 100> sampleTimes{};
    int equitySamples = 0;
    int graphSpeed = 0;
    // Options: a firing guard cancels the working orders before it closes the positions.
    bool cancelOrdersWhenGuardFires = false;
    bool lastPaintedTwsState = false;
    // Owned; created at start-up, deleted when quitting (null afterwards).
    CTabLogsDlg* logsPage = nullptr;
    CTabTrailingDlg* trailingPage = nullptr;
    CTabProfitTargetDlg* profitPage = nullptr;
    CTabCloseAfter* closeAfterPage = nullptr;
    // Whether a lost link is tried again on its own, with a growing pause; set by Options.
    bool autoReconnect = true;
    // Whether a start leaves every guard disengaged (their amounts still come back).
    bool startDisengaged = false;
    DailyLossPage* dailyLossPage = nullptr;
    // The guards' state: their pages edit it, their checks act on it, the equity graph draws
    // the levels. Declared before the pages, which refer to them.
    TrailingStopGuard trailingGuard;
    ProfitTargetGuard profitGuard;
    CloseAfterGuard closeAfterGuard;
    DailyLossGuard dailyLossGuard;

protected:
    void StartTimers() override;
    void StopTimers() override;
    // The remembered master account when TWS lists it (journalled); otherwise the FA dialog
    // is queued to run once the pump has returned, and nothing is given now.
    bool AskFAMasterAccount(std::string& name) override;

    void paintEvent(QPaintEvent* event) override;
    // The first show connects by itself when guards were restored engaged.
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Close and Exit (OK), Esc and the title bar's close button (Cancel) all quit.
    void accept() override;
    void reject() override;

private:
    void BuildControls();
    // The journal's faces: a row on top of the Logs tab, a balloon for a notice.
    void ShowLogRow(const journal::JournalEntry& entry);
    void ShowNotice(const journal::JournalEntry& entry);
    void OnInitDialog();
    void SetLamp(QLabel* lamp, int bitmapId);
    void HideInTray();
    void RestoreFromTray();
    void SetUpGraph();
    void UpdateEquityGraph(double value);
    // The strip under the equity: each engaged guard's level and distance.
    void ShowLevels();
    // The clock time of the sample plotted at x, "" where there is none.
    QString SampleTimeText(double x) const;
    // What the guards' checks are given now.
    GuardTick Tick() const;
    void CheckEquityTrailingStop();
    void CheckEquityProfitTarget();
    void CheckCloseAllAfter();
    void CheckDailyLossLimit();
    void StopInternetMonitor();
    // Runs the confirmation dialog; true only for OK.
    bool Confirm(const std::string& caption);
    // The socket notifier follows the client's socket: one per connection.
    void WatchSocket();
    void StopWatchingSocket();
    // After a batch of messages: the equity, and the guards that watch it.
    void AfterMessages(double equityBefore);
    // Follows the wait of a new connection for its whole account: journals its start (when a
    // guard is engaged) and its end, says loudly when it lasts too long. True when it ended
    // just now.
    bool FollowAccountWait();
    bool AnyGuardEngaged() const;
    // The FA dialog, run from the event loop (never from inside the pump).
    void AskFAMasterLater();
    // The FA master account chosen last is among the accounts TWS named last.
    bool RememberedMasterListed() const;
    // The accounts TWS named, the master first, the supervised one selected.
    void ShowAccounts();
    void SaveFAMaster();
    // The link is down while the user wants it up: the next attempt after a pause.
    void ScheduleReconnect();
    void OnReconnectTimer();

    // ---- remembered settings ------------------------------------------------------------
    // Reads the settings file and applies it: Options, endpoint, guards, window place.
    void RestoreSettings();
    void RestoreGuards();
    // Every guard, in the order they are shown and checked.
    std::vector<Guard*> Guards();
    std::vector<const Guard*> Guards() const;
    // The guards' part of what is saved, as they stand now; a disengaged guard keeps what
    // it was last engaged with.
    SavedSettings::Values GuardsNow() const;
    // Writes the guards when they differ from what was last written.
    void SaveGuardsIfChanged();
    void SaveOptions();
    // Journals a write that failed, once until one succeeds again.
    void SaveResult(bool ok);
    int GraphPeriodMs() const;
    // After a Connect that failed: one entry naming the endpoint tried and the usual causes.
    void JournalConnectFailure();

    // Every entry goes to the Logs tab, the log file and, for a notice, the icon's balloon.
    journal::Journal journal_;
    journal::LogFileSink logFileSink_{*logFile};
    journal::CallbackSink logsSink_{[this](const journal::JournalEntry& e) { ShowLogRow(e); }};
    journal::CallbackSink traySink_{[this](const journal::JournalEntry& e) { ShowNotice(e); }};

    SavedSettings savedSettings_;
    SavedSettings::Values saved_; // what the file holds
    bool saveFailed_ = false;
    bool connectWhenShown_ = false;
    std::string connectFailure_; // the client's report of the last failed connection
    // Since when the connection has waited for its whole account; whether its start was
    // journalled, and whether its length was.
    std::optional<std::chrono::steady_clock::time_point> accountWaitSince_;
    bool accountWaitSaid_ = false;
    bool accountWaitWarned_ = false;
    // TWS moved its API to another port (1300): the next connection goes there at once.
    bool portMoved_ = false;
    // The FA master account chosen last (remembered across runs); the FA dialog is queued or
    // open.
    std::string rememberedMaster_;
    bool faAskQueued_ = false;
    bool faAsking_ = false;
    // The symbols of the positions valued from delayed prices, as the last summary found them.
    std::vector<std::string> delayedSymbols_;

    TervaloSettings windowSettings_;
    std::unique_ptr<Prompt> ownPrompt_;
    Prompt* prompt_ = nullptr;
    bool monitorRunning_ = false;
    bool asking_ = false;
    bool quit_ = false;
    // The user asked for a link (Connect) and has not ended it (Disconnect, quitting).
    bool wantConnected_ = false;
    ReconnectSchedule reconnect_;
    // An automatic attempt is running: its reports are held, and journalled only when they
    // differ from the previous attempt's.
    bool automaticAttempt_ = false;
    std::vector<std::string> attemptReports_;
    std::vector<std::string> lastAttemptReports_;
    // Since when TWS has said its own link to IB is down (1100), without restoring it.
    std::optional<std::chrono::steady_clock::time_point> linkDownSince_;
    QSocketNotifier* socketNotifier_ = nullptr;
    // An account or order message came since the tables were last filled.
    bool summaryStale_ = false;

    QLineEdit* clockBox_ = nullptr;
    QLineEdit* valueBox_ = nullptr;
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

    // Window timers 1, 2, 4 and 5.
    QTimer pumpTimer_;      // TWS's messages
    QTimer superviseTimer_; // clock, lamps, summary, guards
    QTimer renewTimer_;     // order ids, open orders, account subscription
    QTimer graphTimer_;     // one sample of the equity graph
    QTimer reconnectTimer_; // the next automatic connection attempt
};
