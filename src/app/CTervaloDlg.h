#pragma once

#include "app/TervaloSettings.h"
#include "broker/CInteractiveBrokersBase.h"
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
class Prompt;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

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
    std::optional<int> CancelOrdersBeforeClosing() override;
    std::vector<std::string> PositionsToCloseNames() override;
    // While connected: the lines of the two lists, the equity and its value box, and the
    // trailing stop's level on its page. Does nothing while the link is down.
    void RefreshAccountSummary();

    // What the guard pages read: the link and the equity of the latest summary.
    bool Connected() const override { return twsConnected; }
    float Equity() const override { return equity; }

    // The work of window timer `id` (1, 2, 4 or 5); the timers call it, and so may tests.
    void OnTimer(int id);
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
    CTrayIcon& Tray() { return trayIcon; }
    CPageTabCtrl* TabCtrl() const { return tabCtrl_; }
    CGraphCtrl* Graph() const { return graph_; }
    QComboBox* AccountCombo() const { return accountCombo_; }
    bool HasQuit() const { return quit_; }

    // --- EWrapper overrides --------------------------------------------------------------
    void openOrder(int orderId, const tws::Contract& contract, const tws::Order& order,
                   const tws::OrderState& state) override;
    void updateAccountValue(const std::string& key, const std::string& val,
                            const std::string& currency, const std::string& accountName) override;
    void updatePortfolio(const tws::Contract& contract, tws::Decimal position, double marketPrice,
                         double marketValue, double averageCost, double unrealizedPNL,
                         double realizedPNL, const std::string& accountName) override;
    // The report hook: an "API Msg" journal entry.
    void error(const std::string& text) override;
    // What the link tells: a journal entry, with a warning notice when asked.
    void Journal(const std::string& operation, const std::string& status, bool notice) override;
    // Asks an FA login for its master account, then lists the accounts in the combo.
    void managedAccounts(const std::string& accountsList) override;

    // --- the window's state, read and written directly -----------------------------------
    // Written by the Internet monitor; nullptr when there is none (no Internet).
    std::shared_ptr<std::atomic<int>> internetStatus;
    QIcon appIcon;
    CTrayIcon trayIcon;
    std::array<int, 100> equityHistory{};
    int graphSpeed = 0;
    // Options: a firing guard cancels the working orders before it closes the positions.
    bool cancelOrdersWhenGuardFires = false;
    bool lastPaintedTwsState = false;
    // Owned; created at start-up, deleted when quitting (null afterwards).
    CTabLogsDlg* logsPage = nullptr;
    CTabTrailingDlg* trailingPage = nullptr;
    CTabProfitTargetDlg* profitPage = nullptr;
    CTabCloseAfter* closeAfterPage = nullptr;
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
    // The FA dialog, run from inside the pump.
    bool AskFAMasterAccount(std::string& name) override;

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Close and Exit (OK), Esc and the title bar's close button (Cancel) all quit.
    void accept() override;
    void reject() override;

private:
    void BuildControls();
    void OnInitDialog();
    void SetLamp(QLabel* lamp, int bitmapId);
    void HideInTray();
    void RestoreFromTray();
    void SetUpGraph();
    void UpdateEquityGraph(float value);
    // What the guards' checks are given now.
    GuardTick Tick() const;
    void CheckEquityTrailingStop();
    void CheckEquityProfitTarget();
    void CheckCloseAllAfter();
    void CheckDailyLossLimit();
    void StopInternetMonitor();
    // Runs the confirmation dialog; true only for OK.
    bool Confirm(const std::string& caption);

    TervaloSettings windowSettings_;
    std::unique_ptr<Prompt> ownPrompt_;
    Prompt* prompt_ = nullptr;
    bool monitorRunning_ = false;
    bool asking_ = false;
    bool quit_ = false;

    QLineEdit* clockBox_ = nullptr;
    QLineEdit* valueBox_ = nullptr;
    QLabel* internetLamp_ = nullptr;
    QLabel* twsLamp_ = nullptr;
    QLabel* supervisorLamp_ = nullptr;
    QComboBox* accountCombo_ = nullptr;
    CPageTabCtrl* tabCtrl_ = nullptr;
    CGraphCtrl* graph_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* cancelOrdersButton_ = nullptr;
    QPushButton* closePositionsButton_ = nullptr;
    QPushButton* optionsButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QListWidget* positionsList_ = nullptr;
    QListWidget* ordersList_ = nullptr;

    // Window timers 1, 2, 4 and 5.
    QTimer pumpTimer_;      // TWS's messages
    QTimer superviseTimer_; // clock, lamps, summary, guards
    QTimer renewTimer_;     // order ids, open orders, account subscription
    QTimer graphTimer_;     // one sample of the equity graph
};
