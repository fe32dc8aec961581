/*
 * Joins the supervisor, which does the guarding, to a main window with lamps, an equity graph,
 * guard pages, lists and a tray icon. The constructor registers the window with the supervisor,
 * builds the controls, then makes the pages and starts the host. Reports from the supervisor
 * arrive in the handlers in the middle and are turned into text and colours; commands from
 * buttons, menus and the tray go the other way, mostly after a question. Closing by any of these
 * routes ends in OnQuit, which stops the host before it deletes the pages that refer to its
 * guards.
 */
#include "app/CTervaloDlg.h"

#include "dashboard/Password.h"

#include "app/BlackoutPage.h"
#include "app/CAboutDlg.h"
#include "app/CConfirmActionDlg.h"
#include "app/CFAAcctNbrDlg.h"
#include "app/CGraphCtrl.h"
#include "app/COptionsDlg.h"
#include "app/CPageTabCtrl.h"
#include "app/CTabCloseAfter.h"
#include "app/CTabLogsDlg.h"
#include "app/CTabProfitTargetDlg.h"
#include "app/CTabTrailingDlg.h"
#include "app/CooldownPage.h"
#include "app/DrawdownFloorPage.h"
#include "app/LevelsStrip.h"
#include "app/LossLimitPage.h"
#include "app/OrderSizePage.h"
#include "app/OrdersTable.h"
#include "app/PositionCapPage.h"
#include "app/PositionsTable.h"
#include "app/TervaloIds.h"
#include "app/TradesPerDayPage.h"
#include "app/TradingHoursPage.h"
#include "broker/AccountSummary.h"
#include "rules/GuardDistances.h"
#include "ui/DialogUnits.h"
#include "ui/MessageBoxPrompt.h"
#include "ui/MoneyText.h"
#include "ui/Named.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QThreadPool>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

using namespace broker;
using namespace rules;
using namespace ui;
using namespace tray;

namespace app {

namespace {

const char* const kQuitQuestion = "Do you want to quit Tervalo?";
const char* const kAboutText = "&About Tervalo..."; // string 101

// These ids come back through CTrayIcon::command and are handled in OnCommand, so an entry added
// here needs a case there. The entries with id 0 and no text stand between the groups.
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

// An id other than the two greens gives the red lamp, so an unknown state does not look like a
// good one.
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

// Has to name the same colour that LampFile shows for an id: SetLamp sets the picture from one and
// the accessible description from the other.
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

// The icon with a red disc and a white bar across it: guards engaged that cannot act.
QIcon UnguardedIcon(const QIcon& icon) {
    QIcon marked;
    // Each size is drawn on its own, with the mark in proportion. At 32 pixels the disc starts at
    // 12.8 and is 19.2 wide, so it fills the lower right corner; the bar in it is 11.52 wide and
    // 3.84 high.
    for (const int size : {16, 32, 64}) {
        QPixmap pixmap = icon.pixmap(size, size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF disc(size * 0.4, size * 0.4, size * 0.6, size * 0.6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(204, 0, 0));
        painter.drawEllipse(disc);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(disc.left() + disc.width() * 0.2,
                                disc.center().y() - disc.height() * 0.1, disc.width() * 0.6,
                                disc.height() * 0.2));
        // Painting has to be finished before the pixmap is passed on to the icon.
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

} // namespace

// The status pointer and the tray flag are read from `settings` before windowSettings_ moves it
// away. Members are initialised in the order of their declaration, whatever the order written
// here, so windowSettings_ must stay declared after the other two.
CTervaloDlg::CTervaloDlg(TervaloSettings settings, QWidget* parent)
    : QDialog(parent), internetStatus(settings.internetStatus),
      trayIcon(TrayMenu(), settings.trayHostAvailable), windowSettings_(std::move(settings)) {
    host_ = std::make_unique<host::SupervisorHost>(windowSettings_);
    // A prompt from the settings is used without being owned; otherwise the window makes its own
    // message box prompt. OnInitDialog hands *prompt_ to every guard page, so it must be set
    // before that runs.
    prompt_ = windowSettings_.prompt;
    if (prompt_ == nullptr) {
        ownPrompt_ = std::make_unique<MessageBoxPrompt>(this);
        prompt_ = ownPrompt_.get();
    }
    appIcon.addFile(QStringLiteral(":/images/icon-128-16.png"));
    appIcon.addFile(QStringLiteral(":/images/icon-128-32.png"));
    appIcon.addFile(QStringLiteral(":/images/icon-128-64.png"));
    unguardedIcon = UnguardedIcon(appIcon);
    connect(&trayIcon, &CTrayIcon::command, this, [this](int id) { OnCommand(id); });

    // Registered before the controls are built, so entries written during OnInitDialog already
    // reach both sinks. ShowLogRow and ShowLevels therefore check whether their page or strip
    // exists.
    Core().Journal().AddSink(&logsSink_);
    Core().Journal().AddSink(&traySink_);
    Core().AddObserver(this);

    BuildControls();
    OnInitDialog();
}

CTervaloDlg::~CTervaloDlg() {
    // The monitor may still be running when the window goes without quitting.
    StopInternetMonitor();
    // The window leaves the supervisor's lists first, so that no report arrives while the pages
    // are being deleted.
    Core().RemoveObserver(this);
    Core().Journal().RemoveSink(&logsSink_);
    Core().Journal().RemoveSink(&traySink_);
    // The pages refer to the guards, which go with the host.
    delete logsPage;
    // After OnQuit these pointers are null and the deletes do nothing. Without a quit the pages go
    // here, ahead of host_; left to Qt, they would be deleted as children only after the members
    // of this class, and so after the guards.
    delete trailingPage;
    delete profitPage;
    delete closeAfterPage;
    delete dailyLossPage;
    delete weeklyLossPage;
    delete floorPage;
    delete positionCapPage;
    delete orderSizePage;
    delete tradesPerDayPage;
    delete cooldownPage;
    delete tradingHoursPage;
    delete blackoutPage;
    host_.reset();
}

// Makes the controls, arranges them and connects the buttons. It leaves the guard pages to
// OnInitDialog, which needs the tabCtrl_ made here as their parent.
void CTervaloDlg::BuildControls() {
    setObjectName(QStringLiteral("tervaloDialog"));
    setProperty("controlId", ids::kMainTemplate);
    // A demo on the bundled simulator never looks like the trader's own account.
    setWindowTitle(windowSettings_.demo ? QStringLiteral("Tervalo — Demo (simulator)")
                                        : QStringLiteral("Tervalo"));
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

    // The base currency the box's money (and every amount in the strip) is in.
    currencyLabel_ = Named(new QLabel(this), "currencyLabel", 0, QString());
    currencyLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    accountCombo_ =
        Named(new QComboBox(this), "accountCombo", ids::kAccountCombo, QStringLiteral("Account"));
    // Stays disabled until ShowAccounts finds an adviser login with a master account to switch
    // from.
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
        // A new label has no "bitmap" property, which reads as 0, so SetLamp sees a nonzero id as
        // a change and sets the first picture.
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
    // Enter, when no other button takes it, leads through accept() to OnQuit, which asks before it
    // closes anything.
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
    // The currency goes with the amount, not with the account box after it.
    auto* amount = new QHBoxLayout;
    amount->addWidget(valueBox_);
    amount->addWidget(currencyLabel_);
    value->addLayout(amount);
    value->addWidget(accountCombo_);
    top->addLayout(value, 1, 1);
    top->addWidget(twsLabel, 1, 5);
    top->addWidget(twsLamp_, 1, 6);
    // Column 2 holds no control of its own and takes the spare width, keeping the clock and
    // account at the left and the lamps at the right.
    top->setColumnStretch(2, 1);
    // Spans columns 0 to 6, the full width of the two rows above.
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

// Makes the pages, then starts the host, then shows what the start brought back. The order
// matters: the journal entries need the Logs page, and Start() can restore guards whose pages must
// already exist for ShowGuards to fill them.
void CTervaloDlg::OnInitDialog() {
    setWindowIcon(appIcon);
    supervisor::Supervisor& core = Core();
    const journal::Clock& clock = core.Clock();

    // The guards' pages, in tab order; the window owns them.
    closeAfterPage = new CTabCloseAfter(core.closeAfterGuard, *this, *prompt_, tabCtrl_);
    trailingPage = new CTabTrailingDlg(core.trailingGuard, *this, *prompt_, tabCtrl_);
    profitPage = new CTabProfitTargetDlg(core.profitGuard, *this, *prompt_, tabCtrl_);
    dailyLossPage = new LossLimitPage(core.dailyLossGuard, *this, *prompt_, tabCtrl_);
    weeklyLossPage = new LossLimitPage(core.weeklyLossGuard, *this, *prompt_, tabCtrl_);
    floorPage = new DrawdownFloorPage(core.drawdownFloorGuard, *this, *prompt_, tabCtrl_);
    positionCapPage = new PositionCapPage(core.positionCapGuard, *this, *prompt_, tabCtrl_);
    orderSizePage = new OrderSizePage(core.orderSizeGuard, *this, *prompt_, tabCtrl_);
    tradesPerDayPage = new TradesPerDayPage(core.tradesPerDayGuard, *this, *prompt_, tabCtrl_);
    cooldownPage = new CooldownPage(core.cooldownGuard, *this, *prompt_, tabCtrl_);
    tradingHoursPage = new TradingHoursPage(core.tradingHoursGuard, *this, *prompt_, tabCtrl_);
    blackoutPage = new BlackoutPage(core.blackoutGuard, *this, *prompt_, tabCtrl_);
    // This order is the order of the tabs and of guardPages_. A guard page missing from this list
    // gets no tab, no save after its Engage button and no updates from GuardsChanged or
    // ShowGuards.
    const std::pair<GuardPage*, QString> pages[] = {
        {closeAfterPage, QStringLiteral("Close All After")},
        {trailingPage, QStringLiteral("Equity Trailing Stop")},
        {profitPage, QStringLiteral("Equity Profit Target")},
        {dailyLossPage, QStringLiteral("Daily Loss Limit")},
        {weeklyLossPage, QStringLiteral("Weekly Loss Limit")},
        {floorPage, QStringLiteral("Drawdown Floor")},
        {positionCapPage, QStringLiteral("Position Cap")},
        {orderSizePage, QStringLiteral("Order Size Cap")},
        {tradesPerDayPage, QStringLiteral("Trades Per Day")},
        {cooldownPage, QStringLiteral("Cooldown")},
        {tradingHoursPage, QStringLiteral("Trading Hours")},
        {blackoutPage, QStringLiteral("Blackouts")},
    };
    for (const auto& [page, tab] : pages) {
        tabCtrl_->InsertPage(page, tab);
        guardPages_.push_back(page);
    }
    logsPage = new CTabLogsDlg(clock, tabCtrl_);
    tabCtrl_->InsertPage(logsPage, QStringLiteral("Logs"));
    // Logs went in last, after the twelve guard pages, so index 12 of 13 is the page shown at the
    // start.
    tabCtrl_->ActivatePage(tabCtrl_->PageCount() - 1);
    // After the page's own handler: an engagement or disengagement is saved at once.
    for (GuardPage* page : guardPages_)
        connect(page->engageButton, &QPushButton::clicked, this, [this] {
            Core().SaveGuardsIfChanged();
            ShowLevels();
        });

    trayIcon.AddToTray(appIcon);
    // The tray icon's default command is the opposite of the window's present state; HideInTray
    // and RestoreFromTray switch it.
    trayIcon.SetDefaultCommand(ids::kTrayMinimize);

    AddJournalEntry("Application Started", "OK", true, 1, 10);
    // As if the user had pressed Connect once the window shows when guards come back engaged;
    // they then act once TWS has sent the whole account, not on the part of it that came first.
    connectWhenShown_ = host_->Start();
    // Empty geometry is passed over silently. Bytes that restoreGeometry refuses are journalled,
    // and the window keeps the size given in BuildControls.
    const QByteArray& geometry = host_->Saved().geometry;
    if (!geometry.isEmpty() && !restoreGeometry(geometry))
        AddJournalEntry("Settings", "Saved window geometry is not valid: using the default place",
                        false, 1, 10);
    // Comes after Start(), as the constructors of the pages saw the guards before anything was
    // restored.
    ShowGuards();

    if (windowSettings_.startInternetMonitor) {
        // The flag records that the monitor was started from here, so StopInternetMonitor calls
        // the stop function only for a monitor this window started.
        windowSettings_.startInternetMonitor();
        monitorRunning_ = true;
    }
    if (host_->Saved().dashboard.enabled) ServeDashboard();
    SetUpGraph();
}

// ---- journal ------------------------------------------------------------------------------

void CTervaloDlg::AddJournalEntry(std::string operation, std::string status, bool showBalloon,
                                  int balloonIcon, int balloonSeconds) {
    Core().AddJournalEntry(operation, status, showBalloon, balloonIcon, balloonSeconds);
}

// Adds the window's own money format to the supervisor's context, so amounts written through it
// look like the one in the value box.
EngageContext CTervaloDlg::EngageContextNow() const {
    EngageContext context = Core().EngageContextNow();
    context.money = [](double value) { return MoneyText(value).toStdString(); };
    return context;
}

void CTervaloDlg::ShowLogRow(const journal::JournalEntry& entry) {
    // The page is null before OnInitDialog makes it and again after OnQuit; an entry arriving then
    // is not shown in the window.
    if (logsPage != nullptr) logsPage->AddLogRow(entry.operation, entry.status);
}

void CTervaloDlg::ShowNotice(const journal::JournalEntry& entry) {
    if (entry.notice)
        trayIcon.ShowNotice(entry.operation + " " + entry.status, entry.noticeIcon,
                            entry.noticeSeconds);
}

// ---- what the supervisor reports ----------------------------------------------------------

void CTervaloDlg::SummaryChanged(const AccountSummary& summary) {
    // Positions, orders and equity come from the same summary, so the lists and the value box
    // agree with each other after this call.
    positionsPanel_->Show(summary.positions, summary.totalPnL);
    ordersList_->Show(summary.orders);
    valueBox_->setText(MoneyText(summary.equity));
    const QString note = QString::fromStdString(PartlyDelayedText(Core().DelayedSymbols()));
    // The tooltip and the accessible description are touched only when the text differs, so
    // repeated summaries with the same delayed symbols leave them alone.
    if (valueBox_->toolTip() != note) {
        valueBox_->setToolTip(note);
        valueBox_->setAccessibleDescription(note);
    }
    ShowLevels();
    // The page pointer is null once OnQuit has deleted the pages.
    if (trailingPage != nullptr) trailingPage->ShowStopLevel();
}

// The light counterpart of SummaryChanged for a new equity alone: the lists stay as they are, but
// the distances to the levels depend on the equity and are worked out again.
void CTervaloDlg::EquityChanged(double equity) {
    valueBox_->setText(MoneyText(equity));
    ShowLevels();
}

void CTervaloDlg::GuardsChanged() {
    ShowLevels();
    // After OnQuit the list is empty, so a late report touches no deleted page.
    for (GuardPage* page : guardPages_) {
        page->ShowChecked();
        // A guard engaged or disengaged elsewhere (a switch of account, say): its page follows.
        page->FollowGuard();
    }
}

void CTervaloDlg::AccountsChanged() {
    if (quit_) return;
    ShowAccounts();
    // Another account served than the guarded one is said at once.
    ShowLevels();
}

void CTervaloDlg::MasterAccountWanted() {
    // From inside the pump: the question waits until the pump has returned.
    if (faAskQueued_) return;
    // Stays set until AskFAMasterLater starts, so several requests made before then lead to one
    // question.
    faAskQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { AskFAMasterLater(); }, Qt::QueuedConnection);
}

void CTervaloDlg::Supervised() {
    // The text comes from the supervisor's clock, so the box, the heartbeat lamp and the distances
    // in the strip follow the same time.
    clockBox_->setText(QString::fromStdString(
        journal::FormatLocalTime(Core().Clock().now(), "%m/%d/%y %H:%M:%S")));
    // The lamps come with the paint.
    repaint();
    ShowLevels();
}

// Sets the lamp at once; paintEvent works it out again from the link itself, so the two have to
// use the same colours.
void CTervaloDlg::LinkChanged(bool up) {
    SetLamp(twsLamp_, up ? ids::kLampGreen : ids::kLampRed);
}

void CTervaloDlg::Sampled() {
    DrawEquityGraph();
}

void CTervaloDlg::ShowGuards() {
    for (GuardPage* page : guardPages_)
        page->ShowGuard();
    ShowLevels();
}

// ---- the equity graph and the strip -------------------------------------------------------

void CTervaloDlg::SetUpGraph() {
    graph_->SetBorderStyle(0);
    graph_->SetBackColor(QColor(236, 233, 216));
    graph_->SetGridDivisions(20);
    graph_->SetCaption(QString());
    // Whole currency units, grouped as the rest of the window's money.
    graph_->SetYLabelText([](double y) { return GroupedNumber(y, 0); });
    graph_->SetXLabelsVisible(true);
    // The graph gives back an x position; SampleTimeText has to undo the shift that
    // DrawEquityGraph applies when it places the samples.
    graph_->SetXLabelText([this](double x) { return SampleTimeText(x); });
    graph_->SetPlotColor(QColor(189, 183, 107));
    // Samples are placed from x = 0 upwards. The y range is a starting value, as automatic scaling
    // is switched on in the next step.
    graph_->SetRange(0.0, 100.0, 0.0, 100.0);
    graph_->SetAutoScaleY(true);
}

void CTervaloDlg::DrawEquityGraph() {
    const supervisor::EquityHistory& h = Core().History();
    const int kSamples = supervisor::EquityHistory::kSamples;
    // Only real samples: the curve grows from the left until the plot is full, and the
    // scale follows them and the levels, not the zeros of a fresh start.
    graph_->Clear();
    graph_->SetCurveColor(QColor(225, 255, 0));
    // The newest samples stand at the end of the array. With room for 100 and 3 taken, first is
    // 97, and entries 97, 98 and 99 are drawn at x = 0, 1 and 2. With none taken the loop does not
    // run.
    const int first = kSamples - h.equitySamples;
    for (int i = first; i < kSamples; ++i)
        graph_->AddPoint(i - first, h.equityHistory[static_cast<std::size_t>(i)], 0);
    // Curve 0 is the equity. Each level that exists adds a curve and raises this number with it;
    // one that is absent uses no number. If the daily loss limit is the only level, it is curve 1,
    // so colours belong to the guards and not to curve numbers.
    short curve = 0;
    // The levels as the guards' checks last saw them.
    const auto level = [&](std::optional<double> y, const QColor& color) {
        if (!y) return;
        graph_->AddCurve();
        graph_->SetCurveWidth(2);
        graph_->SetCurveColor(color);
        ++curve;
        // Two points make a level line across the whole plot, even while the equity curve covers
        // only its left part.
        graph_->AddPoint(0.0, *y, curve);
        graph_->AddPoint(99.0, *y, curve);
    };
    const supervisor::Supervisor& core = Core();
    level(core.profitGuard.GraphLevel(), QColor(0, 0, 255));
    level(core.trailingGuard.GraphLevel(), QColor(255, 0, 0));
    level(core.dailyLossGuard.GraphLevel(), QColor(255, 0, 255));
    level(core.weeklyLossGuard.GraphLevel(), QColor(128, 0, 160));
    level(core.drawdownFloorGuard.GraphLevel(), QColor(255, 128, 0));
    graph_->Finish();
}

// Finds the time of the sample drawn at x, the reverse of the placing in DrawEquityGraph. With 100
// slots and 3 samples, x = 1 gives index 98.
QString CTervaloDlg::SampleTimeText(double x) const {
    const supervisor::EquityHistory& h = Core().History();
    const int kSamples = static_cast<int>(h.sampleTimes.size());
    const long index = std::lround(x) + (kSamples - h.equitySamples);
    // Positions outside the drawn samples get no label: in the same example x = -1 gives 96, below
    // the first used slot 97, and x = 3 gives 100, past the end.
    if (index < kSamples - h.equitySamples || index >= kSamples) return {};
    const std::time_t t = h.sampleTimes[static_cast<std::size_t>(index)];
    return QString::fromStdString(
        journal::FormatLocalTime(std::chrono::system_clock::from_time_t(t), "%H:%M:%S"));
}

// Brings the strip, the currency label, the title and the tray icon in line with the supervisor.
// Many handlers call it, some on each report, so the label and the title are changed only when
// their text differs.
void CTervaloDlg::ShowLevels() {
    if (levelsStrip_ == nullptr) return;
    const supervisor::Supervisor& core = Core();
    const bool waiting = core.WaitingForAccount();
    // Without a link the equity is the last one seen, and while the account comes it is only
    // part of it: levels only, no distances.
    const double known = core.Link().twsConnected && !waiting ? core.Link().equity : 0.0;
    const QString currency = QString::fromStdString(core.BaseCurrency());
    if (currencyLabel_->text() != currency) {
        currencyLabel_->setText(currency);
        currencyLabel_->setAccessibleName(currency);
        // A label with nothing to say is no control to find.
        currencyLabel_->setVisible(!currency.isEmpty());
    }
    StripNotes notes;
    // Not guarding is said first: in the strip, the title and the icon.
    const QString unguarded = QString::fromStdString(core.UnguardedText());
    notes.unguarded = unguarded;
    // A demo on the bundled simulator never looks like the trader's own account.
    const QString login = QString::fromStdString(core.LoginText());
    QString name = windowSettings_.demo ? QStringLiteral("Tervalo — Demo (simulator)")
                                        : QStringLiteral("Tervalo");
    // The demo's name says "simulator" already.
    if (!login.isEmpty())
        name +=
            QStringLiteral(" — ") +
            (windowSettings_.demo ? QString(login).remove(QStringLiteral(" (simulator)")) : login);
    // The warning goes in front of the name, where a shortened title in a taskbar still shows it.
    // Without a warning the title is the name and, once known, the login.
    const QString title = unguarded.isEmpty() ? name : unguarded + QStringLiteral(" — ") + name;
    if (windowTitle() != title) setWindowTitle(title);
    // OnQuit has taken the icon out of the tray by the time quit_ matters here, so its state is
    // left alone from then on.
    if (!quit_) trayIcon.SetState(unguarded.isEmpty() ? appIcon : unguardedIcon, title);
    notes.closing = QString::fromStdString(
        core.ClosingText([](double v) { return MoneyText(v).toStdString(); }));
    // Loud while a closing is under way and the account is not yet flat; with no closing, or once
    // it is flat, the strip gets false.
    notes.closingLoud = core.Closing() && !core.Closing()->flat;
    notes.waiting = waiting;
    notes.delayed = QString::fromStdString(PartlyDelayedText(core.DelayedSymbols()));
    notes.currency = currency;
    if (const auto& mismatch = core.AccountMismatch())
        notes.mismatch = QString::fromStdString(*mismatch);
    if (const auto& discrepancy = core.EquityDiscrepancy())
        notes.discrepancy = QString::fromStdString(*discrepancy);
    for (const std::string& code : core.MissingRates())
        notes.missingRates << QString::fromStdString(code);
    // The time is taken from the supervisor's clock rather than the system's, so distances in time
    // agree with the clock the guards use.
    levelsStrip_->Show(GuardDistances(known, core.Guards(),
                                      std::chrono::system_clock::to_time_t(core.Clock().now())),
                       notes);
}

// ---- painting: lamps ----------------------------------------------------------------------

void CTervaloDlg::paintEvent(QPaintEvent* event) {
    // Minimised, the window draws just its icon in the middle: in a width of 100 an icon of 32
    // starts at (100 - 32 + 1) / 2 = 34. The lamps are left as they are.
    if (isMinimized()) {
        QPainter painter(this);
        const int size = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
        painter.drawPixmap((width() - size + 1) / 2, (height() - size + 1) / 2,
                           appIcon.pixmap(size, size));
        return;
    }
    // The status is an atomic number shared with the monitor and read anew at each paint;
    // Supervised() forces a paint, which brings a change to the screen. Without a status, or with
    // 0 in it, the lamp is red.
    SetLamp(internetLamp_,
            internetStatus && internetStatus->load() != 0 ? ids::kLampGreen : ids::kLampRed);
    SetLamp(twsLamp_, Link().twsConnected ? ids::kLampGreen : ids::kLampRed);

    // The colour alternates with the local second at the time of the paint: green at 10:00:04,
    // dark green at 10:00:05. If the local time cannot be worked out it stays dark green.
    int heartbeat = ids::kLampDarkGreen;
    const std::time_t now = std::chrono::system_clock::to_time_t(Core().Clock().now());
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
    // Remembers the id on the label itself for the comparison above, so a picture set without
    // going through SetLamp would not be noticed.
    lamp->setProperty("bitmap", bitmapId);
    lamp->setAccessibleDescription(LampState(bitmapId));
}

// ---- commands -----------------------------------------------------------------------------

void CTervaloDlg::OnCommand(int id) {
    // Serves the tray menu and the window's context menu alike. Actions that also have a button
    // call the button's handler, so the same refusals and questions apply.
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
        // A minimised window is left to changeEvent, which hides it on its own.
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

// Fills the dialog from the supervisor, the link and the host, and copies the values back after
// OK; Cancel returns before anything is changed. The values must all be in place before the save
// calls, which write what the objects hold.
void CTervaloDlg::OnBnClickedOptions() {
    supervisor::Supervisor& core = Core();
    CInteractiveBrokersBase& link = core.Link();
    COptionsDlg dialog(this);
    dialog.priceMethodIndex = link.priceMethod;
    dialog.graphSpeedIndex = host_->graphSpeed;
    dialog.host = link.Endpoint().host.empty() ? "127.0.0.1" : link.Endpoint().host;
    dialog.port = link.Endpoint().port;
    dialog.clientId = link.Endpoint().clientId;
    dialog.autoReconnect = core.autoReconnect;
    dialog.startDisengaged = core.startDisengaged;
    dialog.cancelOrdersOnFire = core.cancelOrdersWhenGuardFires;
    dialog.notices = host_->LoadNotices();
    if (dialog.exec() != QDialog::Accepted) return;
    core.cancelOrdersWhenGuardFires = dialog.cancelOrdersOnFire;
    const int method = dialog.priceMethodIndex;
    // 1 to 3 are kept and everything else becomes 0, including the -1 that stands for no checked
    // button.
    link.priceMethod = method >= 1 && method <= 3 ? method : 0;
    host_->graphSpeed = dialog.graphSpeedIndex;
    // Runs after graphSpeed has been stored, so the sampling starts again with the new speed.
    host_->RestartSampling();
    // A link that is up stays; the next Connect goes to the new endpoint.
    link.Endpoint().host = dialog.host;
    link.Endpoint().port = dialog.port;
    link.Endpoint().clientId = dialog.clientId;
    core.autoReconnect = dialog.autoReconnect;
    core.startDisengaged = dialog.startDisengaged;
    // SaveOptions takes no arguments, so each option has to be set before this call to be part of
    // what is saved. Its result goes to the supervisor's SaveResult.
    core.SaveResult(host_->SaveOptions());
    // The notices are saved apart from the other options, and only if their own dialog was closed
    // with OK.
    if (dialog.noticesChanged) core.SaveResult(host_->SaveNotices(dialog.notices));

    const bool wasServing = host_->Saved().dashboard.enabled;
    if (dialog.serveDashboard != wasServing)
        core.SaveResult(host_->SaveDashboardEnabled(dialog.serveDashboard));
    if (!dialog.newDashboardPassword.empty()) {
        // Hashing takes a good part of a second: not on the thread the guards run on.
        QPointer<CTervaloDlg> window(this);
        // A copy, because the dialog is destroyed when this function returns while the worker may
        // still be hashing.
        const std::string password = dialog.newDashboardPassword;
        // The worker does nothing but hash. The result returns as a queued call on the application
        // object, which outlives the window, and runs on that object's thread; there the QPointer
        // tells whether the window still exists before it is used.
        QThreadPool::globalInstance()->start([window, password] {
            const std::optional<std::string> hash = dashboard::HashPassword(password);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [window, hash] {
                    if (window) window->DashboardPasswordHashed(hash);
                },
                Qt::QueuedConnection);
        });
    } else if (dialog.serveDashboard != wasServing) {
        ServeDashboard();
    }
}

void CTervaloDlg::DashboardPasswordHashed(const std::optional<std::string>& hash) {
    // Returning before the save keeps the stored password in force; the journal entry with its
    // balloon is how the user learns of it.
    if (!hash) {
        AddJournalEntry("Dashboard", "The new password could not be hashed: the old one stands",
                        true, 2, 10);
        return;
    }
    Core().SaveResult(host_->SaveDashboardPassword(*hash));
    AddJournalEntry("Dashboard", "New password set", false, 1, 10);
    // Follows the save, so that the dashboard is served with the new hash already stored.
    ServeDashboard();
}

// Brings the dashboard in line with the saved switch. Switched off, it stops a running one and
// journals that, but says nothing if none was running, so it can be called after any change.
void CTervaloDlg::ServeDashboard() {
    if (!host_->Saved().dashboard.enabled) {
        if (host_->Dashboard() != nullptr) {
            host_->StopDashboard();
            AddJournalEntry("Dashboard", "Stopped", false, 1, 10);
        }
        return;
    }
    // On failure DashboardApi() is not touched, as there may be nothing to attach the lamp to.
    if (!host_->ServeDashboard()) return;
    // The dashboard's Internet lamp is the window's.
    const std::shared_ptr<std::atomic<int>> status = internetStatus;
    // The function keeps its own share of the status and does not hold the window, so it stays
    // usable whatever happens to the window. It answers nothing without a status, otherwise
    // whether the number is nonzero.
    host_->DashboardApi()->internetLamp = [status]() -> std::optional<bool> {
        if (!status) return std::nullopt;
        return status->load() != 0;
    };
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
    // The default command goes back to Minimize here and nowhere else after the start, so a window
    // brought back by other means would leave the icon offering Maximize.
    trayIcon.RestoreFromTray(this);
    trayIcon.SetDefaultCommand(ids::kTrayMinimize);
}

void CTervaloDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Minimising becomes hiding in the tray, however the user asked for it.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        // After the minimise has been carried out, not in the middle of it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again because the window may have been restored or hidden between the
                // event and this queued call.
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
    // Also offered while a connection is wanted but no socket is open, so the wish to connect can
    // be withdrawn between attempts.
    disconnect->setEnabled(Core().WantsConnection() || Link().SocketOpen());
    // exec() returns null when the menu is dismissed, and then neither comparison below holds.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == about) OnCommand(ids::kAboutCommand);
    if (chosen == disconnect) OnDisconnect();
}

// The Close button and the tray's Exit come this way. Overriding it keeps QDialog from closing the
// window without the question.
void CTervaloDlg::accept() {
    OnQuit();
}

// QDialog sends Esc and the close box here. If the user decides to stay, the window is still
// visible and QDialog ignores the close.
void CTervaloDlg::reject() {
    OnQuit();
}

// Asks, then shuts down in a fixed order: save the geometry, stop the host, remove the tray icon,
// close the dialog and only then delete the pages. The host object itself stays until the
// destructor, as the journal and the guards are still reached through it.
void CTervaloDlg::OnQuit() {
    // One question at a time, and nothing more once the window has quit.
    if (asking_ || quit_) return;
    // The question runs its own event loop, in which the tray or the close box can ask to quit
    // again; the flag makes such a second call return.
    asking_ = true;
    // With a guard engaged the account is left unguarded: the default keeps Tervalo running.
    const std::string warning = Core().QuitWarning();
    const bool yes =
        warning.empty() ? prompt_->Ask(kQuitQuestion)
                        : prompt_->Warn("Quit Tervalo? " + warning, "Quit", "Keep Tervalo running");
    asking_ = false;
    if (!yes || quit_) return;
    // Set before the host stops, so that reports and queued calls arriving during the shutdown
    // find it: AccountsChanged, AskFAMasterLater and the connect from showEvent all give up on it.
    quit_ = true;
    Core().SaveResult(host_->SaveGeometry(saveGeometry()));

    host_->Stop();
    trayIcon.RemoveFromTray();
    // Called on the base class directly, since accept() would come back into this function.
    QDialog::done(QDialog::Accepted);
    // After quitting the Logs page is gone; the log file still takes the entries.
    Core().Journal().RemoveSink(&logsSink_);
    // Emptied before the deletes, because GuardsChanged and ShowGuards walk through this list and
    // must not meet a deleted page.
    guardPages_.clear();
    delete logsPage;
    // Each pointer is cleared after its delete: ShowLogRow and SummaryChanged test theirs for
    // null, and the destructor deletes all of them again.
    logsPage = nullptr;
    delete trailingPage;
    trailingPage = nullptr;
    delete profitPage;
    profitPage = nullptr;
    delete closeAfterPage;
    closeAfterPage = nullptr;
    delete dailyLossPage;
    dailyLossPage = nullptr;
    delete weeklyLossPage;
    weeklyLossPage = nullptr;
    delete floorPage;
    floorPage = nullptr;
    delete positionCapPage;
    positionCapPage = nullptr;
    delete orderSizePage;
    orderSizePage = nullptr;
    delete tradesPerDayPage;
    tradesPerDayPage = nullptr;
    delete cooldownPage;
    cooldownPage = nullptr;
    delete tradingHoursPage;
    tradingHoursPage = nullptr;
    delete blackoutPage;
    blackoutPage = nullptr;
    StopInternetMonitor();
}

// Called from OnQuit and again from the destructor; the flag lets the stop function run once at
// most, and not at all if no monitor was started.
void CTervaloDlg::StopInternetMonitor() {
    if (!monitorRunning_) return;
    monitorRunning_ = false;
    if (windowSettings_.stopInternetMonitor) windowSettings_.stopInternetMonitor();
}

void CTervaloDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Acts on the first show alone: the flag is cleared at once, so coming back from the tray
    // later does not connect again.
    if (!connectWhenShown_) return;
    connectWhenShown_ = false;
    AddJournalEntry("Connection to TWS", "Connecting: guards were restored", false, 1, 10);
    // Once the show has been carried out, so the window is on screen while it connects.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The user may have quit or already connected before this queued call runs.
            if (!quit_ && !Link().twsConnected) OnBnClickedConnect();
        },
        Qt::QueuedConnection);
}

// ---- emergency actions --------------------------------------------------------------------

bool CTervaloDlg::Confirm(const std::string& caption, const std::string& action) {
    // The tray commands come through here too, when the main window may be hidden; the dialog is
    // given no parent window.
    CConfirmActionDlg dialog(caption, *prompt_, nullptr, action);
    return dialog.exec() == QDialog::Accepted;
}

void CTervaloDlg::OnBnClickedCancelOrders() {
    // A refusal is told before anything is asked, so the user does not confirm an action that
    // cannot be carried out.
    if (const auto refusal = Core().CancelAllRefusal()) {
        prompt_->Tell(*refusal);
        return;
    }
    if (!Confirm("Cancel All Orders", Core().CancelAllAction())) return;
    Core().CancelAllOrders();
}

void CTervaloDlg::OnBnClickedClosePositions() {
    if (const auto refusal = Core().CloseAllRefusal()) {
        prompt_->Tell(*refusal);
        return;
    }
    // The supervisor words the action itself, so the question describes what CloseAllPositions is
    // about to do at this moment.
    if (!Confirm("Close All Positions", Core().CloseAllAction())) return;
    Core().CloseAllPositions();
}

// ---- account selection --------------------------------------------------------------------

void CTervaloDlg::AskFAMasterLater() {
    // Cleared before the dialog opens, so a request made while it is open can queue another call;
    // that one finds faAsking_ set and returns.
    faAskQueued_ = false;
    // One question at a time; its answer serves a connection made while it was open.
    if (quit_ || faAsking_ || !Core().MasterAccountWanted()) return;
    faAsking_ = true;
    CFAAcctNbrDlg dialog(this);
    const bool ok = dialog.exec() == QDialog::Accepted;
    faAsking_ = false;
    // Quitting while the dialog was open leaves nothing to show the accounts in.
    if (!ok || quit_) return;
    // Reached only after OK. A cancelled dialog changes nothing, and the next request from the
    // supervisor asks again.
    Core().ChooseMasterAccount(dialog.name);
}

// Rebuilds the box from the link: first the list of entries, then the one shown as current, then
// whether it may be used. It only displays, so it also serves to undo a pick that was refused.
void CTervaloDlg::ShowAccounts() {
    const CInteractiveBrokersBase& link = Link();
    // Each code once, however often TWS names the link.accounts (every connection does), and the
    // master once, first, whether typed or listed by TWS.
    QStringList entries;
    const auto add = [&](const std::string& account) {
        const QString text = QString::fromStdString(account);
        // Case is ignored, so a master typed as "f100" and listed by TWS as "F100" gives one
        // entry, in the spelling that came first.
        if (!entries.contains(text, Qt::CaseInsensitive)) entries << text;
    };
    if (!link.faMasterAccount.empty()) add(link.faMasterAccount);
    for (const std::string& account : link.accounts)
        add(account);
    QStringList shown;
    for (int k = 0; k < accountCombo_->count(); ++k)
        shown << accountCombo_->itemText(k);
    // An unchanged list is left alone, as clearing it would drop the current entry each time the
    // accounts are reported.
    if (shown != entries) {
        accountCombo_->clear();
        accountCombo_->addItems(entries);
    }
    if (link.faMode) {
        // With no account selected, the master is the one supervised.
        const std::string& supervised =
            link.selectedAccount.empty() ? link.faMasterAccount : link.selectedAccount;
        // Qt::MatchFixedString ignores case, as the entries above do; an exact search could miss
        // an account kept in the other spelling. Setting the index from code does not emit
        // activated, so OnCloseupAccountCombo is not called by this.
        accountCombo_->setCurrentIndex(
            supervised.empty() ? -1
                               : accountCombo_->findText(QString::fromStdString(supervised),
                                                         Qt::MatchFixedString));
        // Once there is a master account the user may switch between the link.accounts.
        if (!link.faMasterAccount.empty()) accountCombo_->setEnabled(true);
    } else {
        // An ordinary login shows the account it reported.
        accountCombo_->setCurrentIndex(
            link.accounts.empty()
                ? -1
                : accountCombo_->findText(QString::fromStdString(link.accounts.back()),
                                          Qt::MatchFixedString));
    }
}

void CTervaloDlg::OnCloseupAccountCombo() {
    // Nothing picked: the supervised account stays.
    if (accountCombo_->currentIndex() < 0) return;
    // The box already shows the new pick at this point, although the supervisor has not switched
    // yet.
    if (const auto refusal = Core().SwitchAccountRefusal()) {
        prompt_->Tell(*refusal);
        ShowAccounts(); // the supervised account stays, and the box says so
        return;
    }
    Core().SwitchAccount(accountCombo_->currentText().toStdString());
}

} // namespace app
