#include "app/CTervaloDlg.h"

#include "app/CAboutDlg.h"
#include "app/CFAAcctNbrDlg.h"
#include "app/CGraphCtrl.h"
#include "app/COptionsDlg.h"
#include "app/CPageTabCtrl.h"
#include "app/LevelsStrip.h"
#include "app/OrdersTable.h"
#include "app/PositionsTable.h"
#include "app/TervaloIds.h"
#include "broker/AccountSummary.h"
#include "broker/NumberText.h"
#include "journal/CLogFile.h"
#include "journal/CTabLogsDlg.h"
#include "journal/LogUnhandled.h"
#include "rules/CConfirmActionDlg.h"
#include "rules/CTabCloseAfter.h"
#include "rules/CTabProfitTargetDlg.h"
#include "rules/CTabTrailingDlg.h"
#include "rules/DailyLossPage.h"
#include "rules/GuardNumbers.h"
#include "ui/DialogUnits.h"
#include "ui/MessageBoxPrompt.h"
#include "ui/MoneyText.h"
#include "ui/Named.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

namespace {

const char* const kQuitQuestion = "Do you want to quit Tervalo?";
const char* const kAboutText = "&About Tervalo..."; // string 101

BrokerSettings BrokerPart(const TervaloSettings& settings) {
    BrokerSettings broker = settings.broker;
    if (settings.clock != nullptr) broker.clock = settings.clock;
    return broker;
}

std::vector<CTrayIcon::MenuItem> TrayMenu() {
    return {
        {ids::kTrayAbout, QStringLiteral("About Tervalo..."), QStringLiteral("trayAbout")},
        {0, {}, {}},
        {ids::kTrayMaximize, QStringLiteral("Maximize"), QStringLiteral("trayMaximize")},
        {ids::kTrayMinimize, QStringLiteral("Minimize"), QStringLiteral("trayMinimize")},
        {0, {}, {}},
        {ids::kTrayCancelOrders, QStringLiteral("Cancel All Pending Orders"),
         QStringLiteral("trayCancelOrders")},
        {ids::kTrayClosePositions, QStringLiteral("Close All Open Positions"),
         QStringLiteral("trayClosePositions")},
        {0, {}, {}},
        {ids::kTrayExit, QStringLiteral("Exit"), QStringLiteral("trayExit")},
    };
}

QString LampFile(int bitmapId) {
    switch (bitmapId) {
    case ids::kLampGreen:
        return QStringLiteral(":/images/lamp-248-green.png");
    case ids::kLampDarkGreen:
        return QStringLiteral(":/images/lamp-251-darkgreen.png");
    default:
        return QStringLiteral(":/images/lamp-247-red.png");
    }
}

QString LampState(int bitmapId) {
    switch (bitmapId) {
    case ids::kLampGreen:
        return QStringLiteral("green");
    case ids::kLampDarkGreen:
        return QStringLiteral("dark green");
    default:
        return QStringLiteral("red");
    }
}

} // namespace

CTervaloDlg::CTervaloDlg(TervaloSettings settings, QWidget* parent)
    : QDialog(parent), CInteractiveBrokersBase(BrokerPart(settings)),
      internetStatus(settings.internetStatus), trayIcon(TrayMenu(), settings.trayHostAvailable),
      savedSettings_(settings.settingsFile), windowSettings_(std::move(settings)),
      reconnect_(std::chrono::milliseconds(windowSettings_.reconnectFirstPauseMs),
                 std::chrono::milliseconds(windowSettings_.reconnectLongestPauseMs)) {
    prompt_ = windowSettings_.prompt;
    if (prompt_ == nullptr) {
        ownPrompt_ = std::make_unique<MessageBoxPrompt>(this);
        prompt_ = ownPrompt_.get();
    }
    // A guard that fired leaves the account alone for this long; nothing else waits.
    const std::chrono::milliseconds pause(windowSettings_.guardPauseMs);
    trailingGuard.pause = profitGuard.pause = closeAfterGuard.pause = pause;
    dailyLossGuard.pause = pause;
    appIcon.addFile(QStringLiteral(":/images/icon-128-16.png"));
    appIcon.addFile(QStringLiteral(":/images/icon-128-32.png"));
    appIcon.addFile(QStringLiteral(":/images/icon-128-64.png"));

    pumpTimer_.setObjectName(QStringLiteral("pumpTimer"));
    superviseTimer_.setObjectName(QStringLiteral("superviseTimer"));
    renewTimer_.setObjectName(QStringLiteral("renewTimer"));
    graphTimer_.setObjectName(QStringLiteral("graphTimer"));
    reconnectTimer_.setObjectName(QStringLiteral("reconnectTimer"));
    reconnectTimer_.setSingleShot(true);
    connect(&reconnectTimer_, &QTimer::timeout, this, [this] { OnReconnectTimer(); });
    connect(&pumpTimer_, &QTimer::timeout, this, [this] { OnTimer(ids::kPumpTimer); });
    connect(&superviseTimer_, &QTimer::timeout, this, [this] { OnTimer(ids::kSuperviseTimer); });
    connect(&renewTimer_, &QTimer::timeout, this, [this] { OnTimer(ids::kRenewTimer); });
    connect(&graphTimer_, &QTimer::timeout, this, [this] { OnTimer(ids::kGraphTimer); });
    connect(&trayIcon, &CTrayIcon::command, this, [this](int id) { OnCommand(id); });

    journal_.AddSink(&logFileSink_);
    journal_.AddSink(&traySink_);

    BuildControls();
    OnInitDialog();
}

CTervaloDlg::~CTervaloDlg() {
    // The monitor may still be running when the window goes without quitting.
    StopInternetMonitor();
    pumpTimer_.stop();
    superviseTimer_.stop();
    renewTimer_.stop();
    graphTimer_.stop();
    reconnectTimer_.stop();
}

void CTervaloDlg::BuildControls() {
    setObjectName(QStringLiteral("tervaloDialog"));
    setProperty("controlId", ids::kMainTemplate);
    setWindowTitle(QStringLiteral("Tervalo"));
    // A caption with the window menu and minimise and maximise boxes; in the taskbar.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    const DialogUnits du(this);

    clockBox_ = Named(new QLineEdit(this), "clockBox", ids::kClockBox, QStringLiteral("Clock"));
    clockBox_->setReadOnly(true);
    clockBox_->setAlignment(Qt::AlignCenter);
    // Wide enough for "12/31/26 23:59:59" in any font.
    clockBox_->setFixedWidth(
        clockBox_->fontMetrics().horizontalAdvance(QStringLiteral("00/00/00 00:00:00")) + du.X(8));

    auto* valueLabel = Named(new QLabel(QStringLiteral("Acct Value"), this), "acctValueLabel", 0,
                             QStringLiteral("Acct Value"));
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    valueBox_ = Named(new QLineEdit(this), "accountValueBox", ids::kAccountValueBox, valueLabel);
    valueBox_->setReadOnly(true);
    valueBox_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    valueBox_->setMinimumWidth(
        valueBox_->fontMetrics().horizontalAdvance(QStringLiteral("000,000,000.00")) + du.X(8));

    accountCombo_ =
        Named(new QComboBox(this), "accountCombo", ids::kAccountCombo, QStringLiteral("Account"));
    accountCombo_->setEnabled(false);
    accountCombo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    accountCombo_->setMinimumContentsLength(10);

    auto* internetLabel = Named(new QLabel(QStringLiteral("Internet Connection"), this),
                                "internetLabel", 0, QStringLiteral("Internet Connection"));
    internetLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    internetLamp_ = Named(new QLabel(this), "internetLamp", ids::kInternetLamp,
                          QStringLiteral("Internet Connection"));

    auto* statusLabel = Named(new QLabel(QStringLiteral("Tervalo Status"), this), "statusLabel", 0,
                              QStringLiteral("Tervalo Status"));
    statusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    supervisorLamp_ = Named(new QLabel(this), "supervisorLamp", ids::kSupervisorLamp,
                            QStringLiteral("Tervalo Status"));

    auto* twsLabel = Named(new QLabel(QStringLiteral("TWS Connection"), this), "twsLabel", 0,
                           QStringLiteral("TWS Connection"));
    twsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    twsLamp_ = Named(new QLabel(this), "twsLamp", ids::kTwsLamp, QStringLiteral("TWS Connection"));

    for (QLabel* lamp : {internetLamp_, supervisorLamp_, twsLamp_}) {
        lamp->setAlignment(Qt::AlignCenter);
        lamp->setMinimumSize(du.Size(11, 10));
        SetLamp(lamp, ids::kLampRed);
    }

    levelsStrip_ = Named(new LevelsStrip(this), "levelsStrip", 0, QStringLiteral("Guard levels"));

    graph_ =
        Named(new CGraphCtrl(this), "equityGraph", ids::kGraph, QStringLiteral("Equity graph"));
    // Heights in lines of text; the window grows each part in the same proportion.
    const int line = fontMetrics().height();
    constexpr int kGraphLines = 5, kPositionsLines = 6, kOrdersLines = 4;
    graph_->setMinimumSize(du.X(200), kGraphLines * line);

    tabCtrl_ =
        Named(new CPageTabCtrl(this), "tabControl", ids::kTabControl, QStringLiteral("Pages"));

    connectButton_ = Named(new QPushButton(QStringLiteral("Connect to TWS"), this), "connectButton",
                           ids::kConnectButton, QStringLiteral("Connect to TWS"));

    auto* frame = Named(new QGroupBox(this), "actionsFrame", 0, QStringLiteral("Actions"));
    cancelOrdersButton_ =
        Named(new QPushButton(QStringLiteral("Cancel All Orders"), frame), "cancelOrdersButton",
              ids::kCancelOrdersButton, QStringLiteral("Cancel All Orders"));
    closePositionsButton_ =
        Named(new QPushButton(QStringLiteral("Close All Positions"), frame), "closePositionsButton",
              ids::kClosePositionsButton, QStringLiteral("Close All Positions"));

    auto* positionsLabel = Named(new QLabel(QStringLiteral("Open Positions:"), this),
                                 "positionsLabel", 0, QStringLiteral("Open Positions:"));
    positionsPanel_ = new PositionsPanel(this);
    Named(positionsPanel_->View(), "positionsList", ids::kPositionsList, positionsLabel);
    positionsPanel_->View()->setMinimumHeight(kPositionsLines * line);

    auto* ordersLabel = Named(new QLabel(QStringLiteral("Pending Orders:"), this), "ordersLabel", 0,
                              QStringLiteral("Pending Orders:"));
    ordersList_ = Named(new OrdersView(this), "ordersList", ids::kOrdersList, ordersLabel);
    ordersList_->setMinimumHeight(kOrdersLines * line);

    optionsButton_ = Named(new QPushButton(QStringLiteral("Options"), this), "optionsButton",
                           ids::kOptionsButton, QStringLiteral("Options"));
    closeButton_ = Named(new QPushButton(QStringLiteral("Close"), this), "closeButton",
                         ids::kCloseButton, QStringLiteral("Close"));
    closeButton_->setDefault(true);

    // The arrangement: status rows, the levels, the graph, the actions beside the pages, the
    // two lists, the dialog's buttons. The graph and the lists take what the window grows by.
    auto* top = new QGridLayout;
    top->addWidget(clockBox_, 0, 0, 1, 2, Qt::AlignLeft);
    top->addWidget(internetLabel, 0, 3);
    top->addWidget(internetLamp_, 0, 4);
    top->addWidget(statusLabel, 0, 5);
    top->addWidget(supervisorLamp_, 0, 6);
    top->addWidget(valueLabel, 1, 0);
    auto* value = new QHBoxLayout;
    value->addWidget(valueBox_);
    value->addWidget(accountCombo_);
    top->addLayout(value, 1, 1);
    top->addWidget(twsLabel, 1, 5);
    top->addWidget(twsLamp_, 1, 6);
    top->setColumnStretch(2, 1);
    top->addWidget(levelsStrip_, 2, 0, 1, 7);

    auto* actions = new QVBoxLayout(frame);
    actions->addWidget(cancelOrdersButton_);
    actions->addWidget(closePositionsButton_);
    auto* left = new QVBoxLayout;
    left->addWidget(connectButton_);
    left->addWidget(frame);
    left->addStretch(1);
    auto* middle = new QHBoxLayout;
    middle->addLayout(left);
    middle->addWidget(tabCtrl_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(optionsButton_);
    buttons->addWidget(closeButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(graph_, kGraphLines);
    layout->addLayout(middle);
    layout->addWidget(positionsLabel);
    layout->addWidget(positionsPanel_, kPositionsLines);
    layout->addWidget(ordersLabel);
    layout->addWidget(ordersList_, kOrdersLines);
    layout->addLayout(buttons);
    // The window never shrinks below what shows every control's text whole.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // The first start opens at the old dialog's size, or larger when the font needs it.
    resize(sizeHint().expandedTo(du.Size(352, 447)));

    connect(connectButton_, &QPushButton::clicked, this, [this] { OnBnClickedConnect(); });
    connect(cancelOrdersButton_, &QPushButton::clicked, this,
            [this] { OnBnClickedCancelOrders(); });
    connect(closePositionsButton_, &QPushButton::clicked, this,
            [this] { OnBnClickedClosePositions(); });
    connect(optionsButton_, &QPushButton::clicked, this, [this] { OnBnClickedOptions(); });
    // Picking an entry closes the list; Esc or a click outside picks nothing.
    connect(accountCombo_, &QComboBox::activated, this, [this] { OnCloseupAccountCombo(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { accept(); });
}

void CTervaloDlg::OnInitDialog() {
    setWindowIcon(appIcon);

    // The pages, in tab order; the window owns them.
    closeAfterPage = new CTabCloseAfter(closeAfterGuard, *this, *prompt_, tabCtrl_);
    tabCtrl_->InsertPage(closeAfterPage, QStringLiteral("Close All After"));
    trailingPage = new CTabTrailingDlg(trailingGuard, *this, *prompt_, tabCtrl_);
    tabCtrl_->InsertPage(trailingPage, QStringLiteral("Equity Trailing Stop"));
    profitPage = new CTabProfitTargetDlg(profitGuard, *this, *prompt_, tabCtrl_);
    tabCtrl_->InsertPage(profitPage, QStringLiteral("Equity Profit Target"));
    dailyLossPage = new DailyLossPage(dailyLossGuard, *this, *prompt_, tabCtrl_);
    tabCtrl_->InsertPage(dailyLossPage, QStringLiteral("Daily Loss Limit"));
    logsPage = new CTabLogsDlg(clock_, tabCtrl_);
    tabCtrl_->InsertPage(logsPage, QStringLiteral("Logs"));
    // First among the sinks: the row shows before anything else the entry sets off.
    journal_.RemoveSink(&logFileSink_);
    journal_.RemoveSink(&traySink_);
    journal_.AddSink(&logsSink_);
    journal_.AddSink(&logFileSink_);
    journal_.AddSink(&traySink_);
    tabCtrl_->ActivatePage(tabCtrl_->PageCount() - 1);
    // After the page's own handler: an engagement or disengagement is saved at once.
    for (QPushButton* engage : {trailingPage->engageButton, profitPage->engageButton,
                                closeAfterPage->engageButton, dailyLossPage->engageButton})
        connect(engage, &QPushButton::clicked, this, [this] {
            SaveGuardsIfChanged();
            ShowLevels();
        });

    trayIcon.AddToTray(appIcon);
    trayIcon.SetDefaultCommand(ids::kTrayMinimize);

    AddJournalEntry("Application Started", "OK", true, 1, 10);
    RestoreSettings();

    if (windowSettings_.startInternetMonitor) {
        windowSettings_.startInternetMonitor();
        monitorRunning_ = true;
    }
    superviseTimer_.start(1000);
    SetUpGraph();
}

QTimer& CTervaloDlg::Timer(int id) {
    switch (id) {
    case ids::kPumpTimer:
        return pumpTimer_;
    case ids::kRenewTimer:
        return renewTimer_;
    case ids::kGraphTimer:
        return graphTimer_;
    default:
        return superviseTimer_;
    }
}

// ---- journal ------------------------------------------------------------------------------

void CTervaloDlg::AddJournalEntry(std::string operation, std::string status, bool showBalloon,
                                  int balloonIcon, int balloonSeconds) {
    journal_.Add(operation, status, showBalloon, balloonIcon, balloonSeconds);
}

void CTervaloDlg::ShowLogRow(const journal::JournalEntry& entry) {
    if (logsPage != nullptr) logsPage->AddLogRow(entry.operation, entry.status);
}

void CTervaloDlg::ShowNotice(const journal::JournalEntry& entry) {
    if (entry.notice)
        trayIcon.ShowNotice(entry.operation + " " + entry.status, entry.noticeIcon,
                            entry.noticeSeconds);
}

void CTervaloDlg::error(const std::string& text) {
    journal::LogUnhandled(*logFile, "CInteractiveBrokersBase::error()", [&] {
        if (automaticAttempt_)
            attemptReports_.push_back(text);
        else
            AddJournalEntry("API Msg", text, false, 1, 10);
    });
}

void CTervaloDlg::error(int id, int errorCode, const std::string& errorMsg) {
    const unsigned port = settings_.port;
    CInteractiveBrokersBase::error(id, errorCode, errorMsg);
    if (errorCode == tws::CONNECT_FAIL) connectFailure_ = errorMsg;
    // TWS without its own link to IB (1100), or to its servers (2110).
    if ((errorCode == 1100 || errorCode == 2110) && !linkDownSince_)
        linkDownSince_ = std::chrono::steady_clock::now();
    else if (errorCode == 1101 || errorCode == 1102)
        linkDownSince_.reset();
    if (errorCode == 1300) {
        portMoved_ = true;
        // TWS's own settings changed: its next start listens there too.
        if (settings_.port != port) SaveOptions();
    }
}

void CTervaloDlg::connectionClosed() {
    CInteractiveBrokersBase::connectionClosed();
    linkDownSince_.reset();
    if (portMoved_) {
        portMoved_ = false;
        // TWS asked for it: at once, whether or not lost links are taken up on their own.
        if (!quit_ && wantConnected_ && !reconnectTimer_.isActive()) {
            reconnect_.NextPause(); // counts as the first attempt
            reconnectTimer_.start(0);
            return;
        }
    }
    ScheduleReconnect();
}

// ---- account summary ----------------------------------------------------------------------

void CTervaloDlg::RefreshAccountSummary() {
    if (!twsConnected) return;
    summaryStale_ = false;
    const AccountSummary summary =
        ComputeAccountSummary(positions, positionsLock, orders, ordersLock, totalCashValue);

    positionsPanel_->Show(summary.positions, summary.totalPnL);
    ordersList_->Show(summary.orders);

    equity = summary.equity;
    valueBox_->setText(MoneyText(equity));
    std::vector<std::string> delayed;
    for (const PositionRow& row : summary.positions)
        if (row.source == "delayed" &&
            std::find(delayed.begin(), delayed.end(), row.symbol) == delayed.end())
            delayed.push_back(row.symbol);
    if (delayed != delayedSymbols_) {
        delayedSymbols_ = std::move(delayed);
        const QString note = QString::fromStdString(PartlyDelayedText(delayedSymbols_));
        valueBox_->setToolTip(note);
        valueBox_->setAccessibleDescription(note);
    }
    ShowLevels();

    if (trailingPage != nullptr) trailingPage->ShowStopLevel();
}

void CTervaloDlg::openOrder(int orderId, const tws::Contract& contract, const tws::Order& order,
                            const tws::OrderState& state) {
    CInteractiveBrokersBase::openOrder(orderId, contract, order, state);
    summaryStale_ = true;
}

void CTervaloDlg::updateAccountValue(const std::string& key, const std::string& val,
                                     const std::string& currency, const std::string& accountName) {
    CInteractiveBrokersBase::updateAccountValue(key, val, currency, accountName);
    summaryStale_ = true;
}

void CTervaloDlg::updatePortfolio(const tws::Contract& contract, tws::Decimal position,
                                  double marketPrice, double marketValue, double averageCost,
                                  double unrealizedPNL, double realizedPNL,
                                  const std::string& accountName) {
    CInteractiveBrokersBase::updatePortfolio(contract, position, marketPrice, marketValue,
                                             averageCost, unrealizedPNL, realizedPNL, accountName);
    summaryStale_ = true;
}

// ---- timers -------------------------------------------------------------------------------

void CTervaloDlg::StartTimers() {
    // The pump timer stays as a safety net; messages are read as they arrive.
    pumpTimer_.start(1000);
    renewTimer_.start(10000);
    WatchSocket();
}

void CTervaloDlg::StopTimers() {
    pumpTimer_.stop();
    renewTimer_.stop();
    StopWatchingSocket();
}

void CTervaloDlg::WatchSocket() {
    const int fd = SocketFd();
    if (socketNotifier_ != nullptr && socketNotifier_->socket() == fd) return;
    StopWatchingSocket();
    if (fd < 0) return;
    socketNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    socketNotifier_->setObjectName(QStringLiteral("socketNotifier"));
    connect(socketNotifier_, &QSocketNotifier::activated, this, [this] { OnSocketReadable(); });
}

void CTervaloDlg::StopWatchingSocket() {
    if (socketNotifier_ == nullptr) return;
    // Possibly from inside its own signal: it goes once the signal has returned.
    socketNotifier_->setEnabled(false);
    socketNotifier_->deleteLater();
    socketNotifier_ = nullptr;
}

void CTervaloDlg::OnSocketReadable() {
    QSocketNotifier* notifier = socketNotifier_;
    if (notifier == nullptr) return;
    // A dialog opened from a message (the FA question) runs its own event loop; the data
    // waiting meanwhile is read once the first batch is done, not announced over and over.
    notifier->setEnabled(false);
    const double before = equity;
    PumpMessages();
    if (socketNotifier_ == notifier) notifier->setEnabled(true);
    AfterMessages(before);
}

void CTervaloDlg::AfterMessages(double equityBefore) {
    if (quit_) return;
    const bool whole = FollowAccountWait();
    if (!twsConnected) return;
    // Once per batch, not once per message: a download of 500 positions, or a flood of
    // portfolio updates, would otherwise rebuild the tables 500 times over.
    if (summaryStale_) {
        // The tables, the equity, its box and the levels together.
        RefreshAccountSummary();
    } else if (const double now = ComputeEquity(positions, positionsLock, totalCashValue);
               now != equity) {
        equity = now;
        valueBox_->setText(MoneyText(equity));
        ShowLevels();
    }
    // Once the account is whole the guards look at once: it may have crossed a level meanwhile.
    if (equity == equityBefore && !whole) return;
    // A crossing tick is acted on at once, not at the next tick of the supervisor.
    CheckEquityTrailingStop();
    CheckEquityProfitTarget();
    CheckDailyLossLimit();
}

// ---- automatic reconnect ------------------------------------------------------------------

void CTervaloDlg::ScheduleReconnect() {
    if (quit_ || !autoReconnect || !wantConnected_ || reconnectTimer_.isActive() || SocketOpen())
        return;
    if (reconnect_.Attempts() == 0)
        AddJournalEntry("Connection to TWS", "Connecting again automatically", false, 1, 10);
    reconnectTimer_.start(reconnect_.NextPause());
}

namespace {

// What an attempt's reports say, without what changes from one attempt to the next (the
// time in a socket error's text): their error codes.
std::vector<std::string> ReportCodes(const std::vector<std::string>& reports) {
    std::vector<std::string> codes;
    for (const std::string& r : reports) {
        const std::size_t at = r.find("Error Code: ");
        codes.push_back(at == std::string::npos ? r : r.substr(at, r.find(' ', at + 12) - at));
    }
    return codes;
}

} // namespace

void CTervaloDlg::OnReconnectTimer() {
    if (quit_ || !wantConnected_ || SocketOpen()) return;
    journal::LogUnhandled(*logFile, "CTervaloDlg::OnReconnectTimer()", [&] {
        automaticAttempt_ = true;
        attemptReports_.clear();
        Connect();
        automaticAttempt_ = false;
        connectFailure_.clear(); // its reports speak for it, once per change
        // Each outcome once: a TWS that stays away does not fill the journal.
        if (ReportCodes(attemptReports_) != ReportCodes(lastAttemptReports_)) {
            std::vector<std::string> said;
            for (const std::string& report : attemptReports_) {
                if (std::find(said.begin(), said.end(), report) != said.end()) continue;
                said.push_back(report);
                AddJournalEntry("API Msg", report, false, 1, 10);
            }
        }
        lastAttemptReports_ = attemptReports_;
        if (SocketOpen()) {
            AddJournalEntry("Connection to TWS",
                            "Connected again after " + std::to_string(reconnect_.Attempts()) +
                                (reconnect_.Attempts() == 1 ? " attempt" : " attempts"),
                            true, 1, 10);
            reconnect_.Reset();
            lastAttemptReports_.clear();
            if (!graphTimer_.isActive()) graphTimer_.start(GraphPeriodMs());
            FollowAccountWait();
        }
    });
    ScheduleReconnect();
}

void CTervaloDlg::OnDisconnect() {
    wantConnected_ = false;
    reconnectTimer_.stop();
    reconnect_.Reset();
    lastAttemptReports_.clear();
    linkDownSince_.reset();
    Disconnect();
    twsConnected = false;
    AddJournalEntry("Connection to TWS", "Disconnected", false, 1, 10);
}

void CTervaloDlg::OnTimer(int id) {
    switch (id) {
    case ids::kPumpTimer: {
        const double before = equity;
        PumpMessages();
        AfterMessages(before);
        break;
    }
    case ids::kSuperviseTimer: {
        clockBox_->setText(
            QString::fromStdString(journal::FormatLocalTime(clock_.now(), "%m/%d/%y %H:%M:%S")));
        // The lamps and the link's journal entry come with the paint.
        repaint();
        RefreshAccountSummary();
        FollowAccountWait();
        CheckEquityTrailingStop();
        CheckEquityProfitTarget();
        CheckCloseAllAfter();
        CheckDailyLossLimit();
        ShowLevels();
        // TWS without its own link to IB for too long: a new connection may find it back.
        if (linkDownSince_ && autoReconnect && wantConnected_ &&
            std::chrono::steady_clock::now() - *linkDownSince_ >=
                std::chrono::milliseconds(windowSettings_.linkDownGraceMs)) {
            linkDownSince_.reset();
            AddJournalEntry("Connection to TWS", "TWS has had no link to IB for too long", false, 1,
                            10);
            Disconnect();
            twsConnected = false;
            ScheduleReconnect();
        }
        SaveGuardsIfChanged();
        break;
    }
    case ids::kRenewTimer:
        RenewSubscriptions();
        break;
    case ids::kGraphTimer:
        UpdateEquityGraph(equity);
        break;
    default:
        break;
    }
}

void CTervaloDlg::SetUpGraph() {
    graph_->SetBorderStyle(0);
    graph_->SetBackColor(QColor(236, 233, 216));
    graph_->SetGridDivisions(20);
    graph_->SetCaption(QString());
    // Whole currency units, grouped as the rest of the window's money.
    graph_->SetYLabelText([](double y) { return GroupedNumber(y, 0); });
    graph_->SetXLabelsVisible(true);
    graph_->SetXLabelText([this](double x) { return SampleTimeText(x); });
    graph_->SetPlotColor(QColor(189, 183, 107));
    graph_->SetRange(0.0, 100.0, 0.0, 100.0);
    graph_->SetAutoScaleY(true);
}

void CTervaloDlg::UpdateEquityGraph(double value) {
    std::rotate(equityHistory.begin(), equityHistory.begin() + 1, equityHistory.end());
    std::rotate(sampleTimes.begin(), sampleTimes.begin() + 1, sampleTimes.end());
    // Whole currency units, truncated toward zero; out of range saturates.
    constexpr double kMax = 2147483647.0;
    const double bounded = std::isnan(value) ? 0.0 : std::clamp(value, -kMax, kMax);
    equityHistory.back() = static_cast<int>(bounded);
    sampleTimes.back() = std::chrono::system_clock::to_time_t(clock_.now());
    const int kSamples = static_cast<int>(equityHistory.size());
    equitySamples = std::min(equitySamples + 1, kSamples);

    // Only real samples: the curve grows from the left until the plot is full, and the
    // scale follows them and the levels, not the zeros of a fresh start.
    graph_->Clear();
    graph_->SetCurveColor(QColor(225, 255, 0));
    const int first = kSamples - equitySamples;
    for (int i = first; i < kSamples; ++i)
        graph_->AddPoint(i - first, equityHistory[static_cast<std::size_t>(i)], 0);
    short curve = 0;
    // The levels as the guards' checks last saw them.
    const auto level = [&](double y, const QColor& color) {
        graph_->AddCurve();
        graph_->SetCurveWidth(2);
        graph_->SetCurveColor(color);
        ++curve;
        graph_->AddPoint(0.0, y, curve);
        graph_->AddPoint(99.0, y, curve);
    };
    if (profitGuard.lastSeenEngaged) level(profitGuard.Level(), QColor(0, 0, 255));
    if (trailingGuard.lastSeenEngaged) level(trailingGuard.Level(), QColor(255, 0, 0));
    if (dailyLossGuard.lastSeenEngaged) level(dailyLossGuard.Level(), QColor(255, 0, 255));
    graph_->Finish();
}

QString CTervaloDlg::SampleTimeText(double x) const {
    const int kSamples = static_cast<int>(sampleTimes.size());
    const long index = std::lround(x) + (kSamples - equitySamples);
    if (index < kSamples - equitySamples || index >= kSamples) return {};
    const std::time_t t = sampleTimes[static_cast<std::size_t>(index)];
    return QString::fromStdString(
        journal::FormatLocalTime(std::chrono::system_clock::from_time_t(t), "%H:%M:%S"));
}

void CTervaloDlg::ShowLevels() {
    if (levelsStrip_ == nullptr) return;
    const bool waiting = WaitingForAccount();
    // Without a link the equity is the last one seen, and while the account comes it is only
    // part of it: levels only, no distances.
    const double known = twsConnected && !waiting ? equity : 0.0;
    levelsStrip_->Show(GuardDistances(known, std::as_const(*this).Guards(),
                                      std::chrono::system_clock::to_time_t(clock_.now())),
                       {waiting, QString::fromStdString(PartlyDelayedText(delayedSymbols_))});
}

// ---- guards -------------------------------------------------------------------------------

GuardTick CTervaloDlg::Tick() const {
    GuardTick tick;
    // After every connection the guards see the link only once the whole account has come:
    // the values of a download before its positions, or positions gone while Tervalo was
    // away, are no account to act on.
    tick.connected = twsConnected && AccountWhole();
    tick.equity = equity;
    tick.positionsOpen = !positions.empty();
    tick.wallTime = std::chrono::system_clock::to_time_t(clock_.now());
    tick.now = std::chrono::steady_clock::now();
    return tick;
}

EngageContext CTervaloDlg::EngageContextNow() const {
    EngageContext context;
    context.connected = twsConnected;
    // As the guards' checks see it: engaged now, a guard would take its level from a part of
    // the account.
    context.whole = AccountWhole();
    context.equity = equity;
    context.now = std::chrono::system_clock::to_time_t(clock_.now());
    context.money = [](double value) { return MoneyText(value).toStdString(); };
    return context;
}

void CTervaloDlg::CheckEquityTrailingStop() {
    journal::LogUnhandled(*logFile, "CTervaloDlg::CheckEquityTrailingStop()", [&] {
        if (trailingPage == nullptr) return;
        if (trailingGuard.Check(Tick(), *this)) trailingPage->ShowStopLevel();
    });
}

void CTervaloDlg::CheckEquityProfitTarget() {
    journal::LogUnhandled(*logFile, "CTervaloDlg::CheckEquityProfitTarget()", [&] {
        if (profitPage == nullptr) return;
        if (profitGuard.Check(Tick(), *this)) profitPage->ShowTargetLevel();
    });
}

void CTervaloDlg::CheckCloseAllAfter() {
    journal::LogUnhandled(*logFile, "CTervaloDlg::CheckCloseAllAfter()", [&] {
        if (closeAfterPage == nullptr) return;
        closeAfterGuard.Check(Tick(), *this);
    });
}

void CTervaloDlg::CheckDailyLossLimit() {
    journal::LogUnhandled(*logFile, "CTervaloDlg::CheckDailyLossLimit()", [&] {
        if (dailyLossPage == nullptr) return;
        if (dailyLossGuard.Check(Tick(), *this)) dailyLossPage->ShowState();
    });
}

void CTervaloDlg::AddJournalEntry(const std::string& operation, const std::string& status,
                                  bool showBalloon) {
    AddJournalEntry(operation, status, showBalloon, 1, 10);
}

int CTervaloDlg::PositionsToClose() {
    return PositionsWithoutClosingOrder();
}

int CTervaloDlg::ClosingOrdersPending() {
    return static_cast<int>(closingOrders.WorkingCount() + closingOrders.SettlingCount()) +
           OtherClosingOrders();
}

std::optional<CancelResult> CTervaloDlg::CancelOrdersBeforeClosing() {
    if (!cancelOrdersWhenGuardFires) return std::nullopt;
    CancelResult result;
    journal::LogUnhandled(*logFile, "CTervaloDlg::CancelOrdersBeforeClosing()",
                          [&] { result = CancelPendingOrdersExceptClosing(); });
    return result;
}

std::vector<std::string> CTervaloDlg::PositionsToCloseNames() {
    return PositionsWithoutClosingOrderNames();
}

void CTervaloDlg::Journal(const std::string& operation, const std::string& status, bool notice) {
    AddJournalEntry(operation, status, notice, notice ? 2 : 1, 10);
}

// ---- emergency actions --------------------------------------------------------------------

CloseAllResult CTervaloDlg::CloseAllOpenPositions() {
    CloseAllResult result;
    journal::LogUnhandled(*logFile, "CTervaloDlg::CloseAllOpenPositions()",
                          [&] { result = PlaceClosingOrders(); });
    return result;
}

bool CTervaloDlg::Confirm(const std::string& caption) {
    CConfirmActionDlg dialog(caption, *prompt_);
    return dialog.exec() == QDialog::Accepted;
}

void CTervaloDlg::OnBnClickedCancelOrders() {
    if (!twsConnected) {
        prompt_->Tell("You are not connected to TWS");
        return;
    }
    if (orders.empty()) {
        prompt_->Tell("There are no pending orders");
        return;
    }
    if (!Confirm("Cancel All Orders")) return;
    journal::LogUnhandled(*logFile, "CTervaloDlg::OnBnClickedCancelOrders()", [&] {
        AddJournalEntry("Cancel All Pending Orders", CancelAllText(CancelAllPendingOrders()), true,
                        1, 10);
    });
}

void CTervaloDlg::OnBnClickedClosePositions() {
    if (!twsConnected) {
        prompt_->Tell("You are not connected to TWS");
        return;
    }
    if (positions.empty()) {
        prompt_->Tell("There are no open positions");
        return;
    }
    if (!Confirm("Close All Positions")) return;
    const CloseAllResult result = CloseAllOpenPositions();
    AddJournalEntry("Close All Positions ()", CloseAllText(result), true, 1, 10);
}

// ---- account selection --------------------------------------------------------------------

bool CTervaloDlg::RememberedMasterListed() const {
    return !rememberedMaster_.empty() &&
           std::any_of(listedAccounts.begin(), listedAccounts.end(),
                       [&](const std::string& a) { return SameAccount(a, rememberedMaster_); });
}

bool CTervaloDlg::AskFAMasterAccount(std::string& name) {
    // Inside the pump: a dialog here would stop every message until someone answers.
    if (RememberedMasterListed()) {
        name = rememberedMaster_;
        AddJournalEntry("FA Master Account",
                        "Following " + name + ", the master account chosen before", false, 1, 10);
        return true;
    }
    if (!faAskQueued_) {
        faAskQueued_ = true;
        QMetaObject::invokeMethod(
            this, [this] { AskFAMasterLater(); }, Qt::QueuedConnection);
    }
    return false;
}

void CTervaloDlg::AskFAMasterLater() {
    faAskQueued_ = false;
    // One question at a time; its answer serves a connection made while it was open.
    if (quit_ || faAsking_ || !faMode) return;
    if (RememberedMasterListed()) {
        // Answered meanwhile, and TWS lists it.
        journal::LogUnhandled(*logFile, "CTervaloDlg::AskFAMasterLater()", [&] {
            ChooseFAMasterAccount(rememberedMaster_);
            ShowAccounts();
        });
        return;
    }
    faAsking_ = true;
    CFAAcctNbrDlg dialog(this);
    const bool ok = dialog.exec() == QDialog::Accepted;
    faAsking_ = false;
    // Quitting while the dialog was open leaves nothing to show the accounts in.
    if (!ok || quit_ || !faMode) return;
    journal::LogUnhandled(*logFile, "CTervaloDlg::AskFAMasterLater()", [&] {
        ChooseFAMasterAccount(dialog.name);
        if (!dialog.name.empty() && dialog.name != rememberedMaster_) {
            rememberedMaster_ = dialog.name;
            SaveFAMaster();
        }
        ShowAccounts();
    });
}

void CTervaloDlg::SaveFAMaster() {
    SavedSettings::Values v = saved_;
    v.faMasterAccount = rememberedMaster_;
    const bool ok = savedSettings_.SaveAccount(v);
    SaveResult(ok);
    if (ok) saved_ = v;
}

void CTervaloDlg::managedAccounts(const std::string& accountsList) {
    journal::LogUnhandled(*logFile, "CTervaloDlg::managedAccounts()", [&] {
        CInteractiveBrokersBase::managedAccounts(accountsList);
        if (quit_) return;
        // An ordinary login supervises whatever it reports.
        if (!faMode) selectedAccount = faMasterAccount;
        ShowAccounts();
    });
}

void CTervaloDlg::ShowAccounts() {
    // Each code once, however often TWS names the accounts (every connection does), and the
    // master once, first, whether typed or listed by TWS.
    QStringList entries;
    const auto add = [&](const std::string& account) {
        const QString text = QString::fromStdString(account);
        if (!entries.contains(text, Qt::CaseInsensitive)) entries << text;
    };
    if (!faMasterAccount.empty()) add(faMasterAccount);
    for (const std::string& account : accounts)
        add(account);
    QStringList shown;
    for (int k = 0; k < accountCombo_->count(); ++k)
        shown << accountCombo_->itemText(k);
    if (shown != entries) {
        accountCombo_->clear();
        accountCombo_->addItems(entries);
    }
    if (faMode) {
        const std::string& supervised = selectedAccount.empty() ? faMasterAccount : selectedAccount;
        accountCombo_->setCurrentIndex(
            supervised.empty() ? -1
                               : accountCombo_->findText(QString::fromStdString(supervised),
                                                         Qt::MatchFixedString));
        // Once there is a master account the user may switch between the accounts.
        if (!faMasterAccount.empty()) accountCombo_->setEnabled(true);
    } else {
        // An ordinary login shows the account it reported.
        accountCombo_->setCurrentIndex(
            accounts.empty() ? -1
                             : accountCombo_->findText(QString::fromStdString(accounts.back()),
                                                       Qt::MatchFixedString));
    }
}

void CTervaloDlg::OnCloseupAccountCombo() {
    // Nothing picked: the supervised account stays.
    if (accountCombo_->currentIndex() < 0) return;
    journal::LogUnhandled(*logFile, "CTervaloDlg::OnCloseupAccountCombo()", [&] {
        const std::string account = accountCombo_->currentText().toStdString();
        SwitchAccount(account);
        // A level set on the old account's equity means nothing for the new one.
        const auto disengage = [&](EquityGuardPage* page, EquityGuard& guard, const char* name) {
            if (page == nullptr || !page->Disengage()) return;
            guard.lastSeenEngaged = false;
            AddJournalEntry(name, "Disengaged: the account is now " + account, true, 1, 10);
        };
        disengage(trailingPage, trailingGuard, "Equity Trailing Stop");
        disengage(profitPage, profitGuard, "Equity Profit Target");
        // The day's starting equity was the old account's too.
        if (dailyLossPage != nullptr && dailyLossPage->Disengage()) {
            dailyLossGuard.lastSeenEngaged = false;
            AddJournalEntry("Daily Loss Limit", "Disengaged: the account is now " + account, true,
                            1, 10);
        }
        RefreshAccountSummary();
    });
}

// ---- painting: lamps and link changes -----------------------------------------------------

void CTervaloDlg::paintEvent(QPaintEvent* event) {
    if (twsConnected != lastPaintedTwsState) {
        AddJournalEntry("Connection to TWS", twsConnected ? "OK" : "Lost", true, 1, 10);
        lastPaintedTwsState = twsConnected;
    }
    if (isMinimized()) {
        QPainter painter(this);
        const int size = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
        painter.drawPixmap((width() - size + 1) / 2, (height() - size + 1) / 2,
                           appIcon.pixmap(size, size));
        return;
    }
    SetLamp(internetLamp_,
            internetStatus && internetStatus->load() != 0 ? ids::kLampGreen : ids::kLampRed);
    SetLamp(twsLamp_, twsConnected ? ids::kLampGreen : ids::kLampRed);

    int heartbeat = ids::kLampDarkGreen;
    const std::time_t now = std::chrono::system_clock::to_time_t(clock_.now());
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr && local.tm_sec % 2 == 0)
        heartbeat = ids::kLampGreen;
    SetLamp(supervisorLamp_, heartbeat);

    QDialog::paintEvent(event);
}

void CTervaloDlg::SetLamp(QLabel* lamp, int bitmapId) {
    // Only a change touches the control, so the lamps cost nothing between changes.
    if (lamp->property("bitmap").toInt() == bitmapId) return;
    lamp->setPixmap(QPixmap(LampFile(bitmapId)));
    lamp->setProperty("bitmap", bitmapId);
    lamp->setAccessibleDescription(LampState(bitmapId));
}

// ---- commands -----------------------------------------------------------------------------

void CTervaloDlg::OnCommand(int id) {
    switch (id) {
    case ids::kAboutCommand:
    case ids::kTrayAbout:
        OnAbout();
        break;
    case ids::kTrayMaximize:
        // Only a window hidden in the notification area comes back.
        if (!isVisible()) RestoreFromTray();
        break;
    case ids::kTrayMinimize:
        if (isVisible() && !isMinimized()) HideInTray();
        break;
    case ids::kTrayCancelOrders:
        OnBnClickedCancelOrders();
        break;
    case ids::kTrayClosePositions:
        OnBnClickedClosePositions();
        break;
    case ids::kTrayExit:
        accept();
        break;
    case ids::kCancelCommand:
        reject();
        break;
    default:
        break;
    }
}

void CTervaloDlg::OnBnClickedConnect() {
    wantConnected_ = true;
    reconnectTimer_.stop();
    reconnect_.Reset();
    lastAttemptReports_.clear();
    connectFailure_.clear();
    Connect();
    if (twsConnected) graphTimer_.start(GraphPeriodMs());
    FollowAccountWait();
    JournalConnectFailure();
    if (!twsConnected) ScheduleReconnect();
}

void CTervaloDlg::OnBnClickedOptions() {
    COptionsDlg dialog(this);
    dialog.priceMethodIndex = priceMethod;
    dialog.graphSpeedIndex = graphSpeed;
    dialog.host = settings_.host.empty() ? "127.0.0.1" : settings_.host;
    dialog.port = settings_.port;
    dialog.clientId = settings_.clientId;
    dialog.autoReconnect = autoReconnect;
    dialog.startDisengaged = startDisengaged;
    dialog.cancelOrdersOnFire = cancelOrdersWhenGuardFires;
    if (dialog.exec() != QDialog::Accepted) return;
    cancelOrdersWhenGuardFires = dialog.cancelOrdersOnFire;
    const int method = dialog.priceMethodIndex;
    priceMethod = method >= 1 && method <= 3 ? method : 0;
    graphSpeed = dialog.graphSpeedIndex;
    graphTimer_.stop();
    graphTimer_.start(GraphPeriodMs());
    // A link that is up stays; the next Connect goes to the new endpoint.
    settings_.host = dialog.host;
    settings_.port = dialog.port;
    settings_.clientId = dialog.clientId;
    autoReconnect = dialog.autoReconnect;
    startDisengaged = dialog.startDisengaged;
    SaveOptions();
}

void CTervaloDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CTervaloDlg::HideInTray() {
    // Without an icon to come back through, the window stays where it is.
    if (trayIcon.HideToTray(this)) trayIcon.SetDefaultCommand(ids::kTrayMaximize);
}

void CTervaloDlg::RestoreFromTray() {
    trayIcon.RestoreFromTray(this);
    trayIcon.SetDefaultCommand(ids::kTrayMinimize);
}

void CTervaloDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        // After the minimise has been carried out, not in the middle of it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isMinimized() && isVisible()) HideInTray();
            },
            Qt::QueuedConnection);
    }
}

void CTervaloDlg::contextMenuEvent(QContextMenuEvent* event) {
    // Stands in for the window menu, which Qt cannot extend.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("windowMenu"));
    QAction* about = menu.addAction(QString::fromLatin1(kAboutText));
    about->setData(ids::kAboutCommand);
    QAction* disconnect = menu.addAction(QStringLiteral("&Disconnect from TWS"));
    disconnect->setEnabled(wantConnected_ || SocketOpen());
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == about) OnCommand(ids::kAboutCommand);
    if (chosen == disconnect) OnDisconnect();
}

void CTervaloDlg::accept() {
    OnQuit();
}

void CTervaloDlg::reject() {
    OnQuit();
}

void CTervaloDlg::OnQuit() {
    // One question at a time, and nothing more once the window has quit.
    if (asking_ || quit_) return;
    asking_ = true;
    const bool yes = prompt_->Ask(kQuitQuestion);
    asking_ = false;
    if (!yes || quit_) return;
    quit_ = true;
    SaveResult(savedSettings_.SaveGeometry(saveGeometry()));

    wantConnected_ = false;
    reconnectTimer_.stop();
    Disconnect();
    trayIcon.RemoveFromTray();
    QDialog::done(QDialog::Accepted);
    // After quitting the Logs page is gone; the log file still takes the entries.
    journal_.RemoveSink(&logsSink_);
    delete logsPage;
    logsPage = nullptr;
    delete trailingPage;
    trailingPage = nullptr;
    delete profitPage;
    profitPage = nullptr;
    delete closeAfterPage;
    closeAfterPage = nullptr;
    delete dailyLossPage;
    dailyLossPage = nullptr;

    // The window object may outlive its run (Qt goes on delivering queued events), so the
    // remaining timers stop here rather than with the object.
    superviseTimer_.stop();
    graphTimer_.stop();
    StopInternetMonitor();
}

void CTervaloDlg::StopInternetMonitor() {
    if (!monitorRunning_) return;
    monitorRunning_ = false;
    if (windowSettings_.stopInternetMonitor) windowSettings_.stopInternetMonitor();
}

// ---- remembered settings ------------------------------------------------------------------

int CTervaloDlg::GraphPeriodMs() const {
    return graphSpeed == 1 ? 2000 : graphSpeed == 2 ? 5000 : 1000;
}

void CTervaloDlg::RestoreSettings() {
    // What the window was given stands where nothing usable was saved.
    SavedSettings::Values defaults;
    if (!settings_.host.empty()) defaults.host = settings_.host;
    defaults.port = settings_.port;
    defaults.clientId = settings_.clientId;
    std::vector<std::string> problems;
    saved_ = savedSettings_.Load(defaults, problems);
    for (const std::string& problem : problems)
        AddJournalEntry("Settings", problem, false, 1, 10);

    priceMethod = saved_.priceMethod;
    graphSpeed = saved_.graphSpeed;
    settings_.host = saved_.host;
    settings_.port = saved_.port;
    settings_.clientId = saved_.clientId;
    cancelOrdersWhenGuardFires = saved_.cancelOrdersOnFire;
    autoReconnect = saved_.autoReconnect;
    startDisengaged = saved_.startDisengaged;
    rememberedMaster_ = saved_.faMasterAccount;
    if (!saved_.geometry.isEmpty() && !restoreGeometry(saved_.geometry))
        AddJournalEntry("Settings", "Saved window geometry is not valid: using the default place",
                        false, 1, 10);
    RestoreGuards();
}

std::vector<Guard*> CTervaloDlg::Guards() {
    // In the order the strip shows them; each is checked in this order too.
    return {&trailingGuard, &profitGuard, &dailyLossGuard, &closeAfterGuard};
}

std::vector<const Guard*> CTervaloDlg::Guards() const {
    return {&trailingGuard, &profitGuard, &dailyLossGuard, &closeAfterGuard};
}

void CTervaloDlg::RestoreGuards() {
    const std::time_t now = std::chrono::system_clock::to_time_t(clock_.now());
    std::vector<std::string> problems;
    for (Guard* guard : Guards()) {
        const auto saved = saved_.guards.find(guard->SettingsGroup());
        guard->Restore(saved == saved_.guards.end() ? SavedValues{} : saved->second, now, problems);
    }
    for (const std::string& problem : problems)
        AddJournalEntry("Settings", problem, false, 1, 10);

    // Whether a guard saved as engaged is engaged again; the journal says either way. The
    // daily loss limit carries on within its day (its start and lock too); after the reset it
    // starts a new day at its first check.
    bool restored = false;
    for (Guard* guard : Guards()) {
        if (!guard->IsEngaged()) continue;
        if (startDisengaged) {
            guard->Disengage();
            AddJournalEntry(guard->Name(),
                            "Left disengaged: Tervalo starts with the guards disengaged", false, 1,
                            10);
            continue;
        }
        restored = true;
        AddJournalEntry(guard->Name(), guard->RestoredText(), false, 1, 10);
    }
    trailingPage->ShowGuard();
    profitPage->ShowGuard();
    closeAfterPage->ShowGuard();
    dailyLossPage->WriteFields();
    dailyLossPage->ShowState();
    // As if the user had pressed Connect once the window shows; the guards then act once
    // TWS has sent the whole account, not on the part of it that came first.
    connectWhenShown_ = restored;
}

SavedSettings::Values CTervaloDlg::GuardsNow() const {
    SavedSettings::Values v = saved_;
    for (const Guard* guard : Guards())
        guard->Save(v.guards[guard->SettingsGroup()]);
    return v;
}

void CTervaloDlg::SaveGuardsIfChanged() {
    const SavedSettings::Values now = GuardsNow();
    if (now == saved_) return;
    const bool ok = savedSettings_.SaveGuards(now);
    SaveResult(ok);
    // A write that failed is tried again at the next check.
    if (ok) saved_ = now;
}

void CTervaloDlg::SaveOptions() {
    SavedSettings::Values v = saved_;
    v.priceMethod = priceMethod;
    v.graphSpeed = graphSpeed >= 0 && graphSpeed <= 2 ? graphSpeed : 0;
    v.host = settings_.host;
    v.port = settings_.port;
    v.clientId = settings_.clientId;
    v.autoReconnect = autoReconnect;
    v.startDisengaged = startDisengaged;
    v.cancelOrdersOnFire = cancelOrdersWhenGuardFires;
    const bool ok = savedSettings_.SaveOptions(v);
    SaveResult(ok);
    if (ok) saved_ = v;
}

void CTervaloDlg::SaveResult(bool ok) {
    if (!ok && !saveFailed_)
        AddJournalEntry("Settings", "Couldn't save the settings in " + savedSettings_.FileName(),
                        true, 2, 10);
    saveFailed_ = !ok;
}

void CTervaloDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!connectWhenShown_) return;
    connectWhenShown_ = false;
    AddJournalEntry("Connection to TWS", "Connecting: guards were restored", false, 1, 10);
    // Once the show has been carried out, so the window is on screen while it connects.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!quit_ && !twsConnected) OnBnClickedConnect();
        },
        Qt::QueuedConnection);
}

void CTervaloDlg::JournalConnectFailure() {
    // Connect tries twice; one word on the causes is enough.
    if (connectFailure_.empty() || twsConnected) return;
    const std::string where = (settings_.host.empty() ? std::string("127.0.0.1") : settings_.host) +
                              ":" + std::to_string(settings_.port);
    // The client's text carries the system's reason; a refusal is the usual one.
    const bool refused = connectFailure_.find(std::strerror(ECONNREFUSED)) != std::string::npos;
    connectFailure_.clear();
    AddJournalEntry("Connection to TWS",
                    (refused ? "Refused at " : "No connection at ") + where +
                        ": is TWS or IB Gateway running, with the API enabled (Global "
                        "Configuration > API > Settings) on this port?",
                    false, 1, 10);
}

bool CTervaloDlg::AnyGuardEngaged() const {
    const std::vector<const Guard*> guards = Guards();
    return std::any_of(guards.begin(), guards.end(),
                       [](const Guard* guard) { return guard->IsEngaged(); });
}

namespace {

// "a minute", "2 minutes", "30 seconds", "250 ms".
std::string WaitText(int ms) {
    if (ms >= 60000 && ms % 60000 == 0)
        return ms == 60000 ? "a minute" : std::to_string(ms / 60000) + " minutes";
    if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " ms";
}

} // namespace

bool CTervaloDlg::FollowAccountWait() {
    const auto now = std::chrono::steady_clock::now();
    if (WaitingForAccount()) {
        if (!accountWaitSince_) {
            accountWaitSince_ = now;
            accountWaitWarned_ = false;
            accountWaitSaid_ = AnyGuardEngaged();
            if (accountWaitSaid_)
                AddJournalEntry("Connection to TWS", LevelsStrip::kWaitingText, false, 1, 10);
        } else if (!accountWaitWarned_ &&
                   now - *accountWaitSince_ >=
                       std::chrono::milliseconds(windowSettings_.accountWaitMs)) {
            accountWaitWarned_ = true;
            AddJournalEntry("Connection to TWS",
                            "The account from TWS is still not whole after " +
                                WaitText(windowSettings_.accountWaitMs) +
                                ": the guards keep waiting. Check TWS (busy, or a window of its "
                                "own open?); if it stays so, disconnect and connect again",
                            true, 2, 10);
        }
        return false;
    }
    if (!accountWaitSince_) return false;
    accountWaitSince_.reset();
    // A link lost on the way ends the wait with no account to watch.
    if (!SocketOpen()) return false;
    if (accountWaitSaid_ || AnyGuardEngaged())
        AddJournalEntry("Connection to TWS", "Guards watching again", false, 1, 10);
    return true;
}
