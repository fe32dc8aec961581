#pragma once

#include "broker/AccountSummary.h"
#include "broker/CInteractiveBrokersBase.h"
#include "broker/ReconnectSchedule.h"
#include "journal/Journal.h"
#include "journal/JournalSinks.h"
#include "rules/BlackoutGuard.h"
#include "rules/CloseAfterGuard.h"
#include "rules/CooldownGuard.h"
#include "rules/DrawdownFloorGuard.h"
#include "rules/GuardActions.h"
#include "rules/LossLimitGuard.h"
#include "rules/OrderSizeGuard.h"
#include "rules/PositionCapGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/SavedValues.h"
#include "rules/TradesPerDayGuard.h"
#include "rules/TradingHoursGuard.h"
#include "rules/TrailingStopGuard.h"
#include "supervisor/EquityHistory.h"
#include "supervisor/SupervisorSettings.h"
#include "supervisor/UnguardedReason.h"

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace supervisor {

// What a supervisor needs driven from outside: its timers, the socket it reads, and the file
// it remembers its state in. The host (QtCore, or a test) implements it.
class Host {
public:
    virtual ~Host() = default;
    // The link is up: call OnSocketReadable whenever the socket `fd` has data, OnPumpTimer
    // every second as a safety net and OnRenewTimer every 10 seconds, until StopLinkTimers.
    virtual void StartLinkTimers(int fd) = 0;
    virtual void StopLinkTimers() = 0;
    // Call OnReconnectTimer once after `pause`, unless stopped first.
    virtual void StartReconnectTimer(std::chrono::milliseconds pause) = 0;
    virtual void StopReconnectTimer() = 0;
    virtual bool ReconnectTimerActive() const = 0;
    // Call OnSampleTimer at the equity graph's pace from now on; one already running goes on
    // unless `restart`.
    virtual void StartSampling(bool restart) = 0;
    // Remember the guards' groups, the options (the endpoint with them) and the FA master
    // account chosen last; false when the file could not be written.
    virtual bool SaveGuards(const std::map<std::string, rules::SavedValues>& guards) = 0;
    virtual bool SaveOptions() = 0;
    virtual bool SaveFaMaster(const std::string& account) = 0;
    // The settings file, as the journal names it.
    virtual std::string SettingsFileName() const = 0;
};

// What a face of the supervisor (the window, a service, a dashboard) hears of it. Every call
// comes on the supervisor's thread; some come from inside the pump of TWS's messages, where a
// face must not wait for anybody (no dialog, no blocking call).
class Observer {
public:
    virtual ~Observer() = default;
    // The positions, orders and equity as a whole, once per batch of messages that changed
    // them and once a second.
    virtual void SummaryChanged(const broker::AccountSummary&) {}
    // The equity alone moved (price ticks).
    virtual void EquityChanged(double) {}
    // A guard's level, distance, lock or engaged state may have changed.
    virtual void GuardsChanged() {}
    // The accounts TWS named, or the supervised one, changed.
    virtual void AccountsChanged() {}
    // An FA login needs its master account and none remembered is listed. Called from inside
    // the pump: a face that asks the user does so later, and answers with
    // Supervisor::ChooseMasterAccount.
    virtual void MasterAccountWanted() {}
    // The supervision of one second is done: the clock and the lamps.
    virtual void Supervised() {}
    // A new sample in the equity history.
    virtual void Sampled() {}
    // TWS closed the link (or it broke).
    virtual void LinkClosed() {}
    // The link to TWS (and TWS's own to IB) came up or went down: the lamp.
    virtual void LinkChanged(bool) {}
};

// The supervisor of one account, without a window: it owns the broker link, the guards, the
// reconnect schedule, the equity history and the journal, and does everything that is not
// drawing: the checks after every batch of TWS messages and once a second, reconnecting, the
// link-change entries, restoring and saving the guards, close-all and cancel-all, account
// switching. Time comes from the clock it is given; effects go out through its Host, its
// Observers and the journal's sinks. Everything runs on one thread.
class Supervisor : private rules::GuardActions {
public:
    Supervisor(const SupervisorSettings& settings, Host& host);
    ~Supervisor() override;
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // ---- faces ----------------------------------------------------------------------------
    // Not owned; an observer removes itself before it goes.
    void AddObserver(Observer* observer);
    void RemoveObserver(Observer* observer);
    // Every entry goes to every sink; the log file is one from the start.
    journal::Journal& Journal() { return journal_; }
    void AddJournalEntry(const std::string& operation, const std::string& status,
                         bool notice = false, int noticeIcon = 1, int noticeSeconds = 10);

    // The account model: positions, orders, cash, the equity, the link's flags and endpoint.
    broker::CInteractiveBrokersBase& Link();
    const broker::CInteractiveBrokersBase& Link() const;
    const journal::Clock& Clock() const { return clock_; }

    // ---- options ----------------------------------------------------------------------------
    // A lost link is tried again on its own, with a growing pause.
    bool autoReconnect = true;
    // How far the equity may be from TWS's own net liquidation, as a share of it.
    double equityTolerance = 0.005;
    // A start leaves every guard disengaged (their amounts still come back) but one whose
    // lock still holds.
    bool startDisengaged = false;
    // A firing guard cancels the working orders before it closes the positions.
    bool cancelOrdersWhenGuardFires = false;

    // ---- guards -----------------------------------------------------------------------------
    rules::TrailingStopGuard trailingGuard;
    rules::ProfitTargetGuard profitGuard;
    rules::CloseAfterGuard closeAfterGuard;
    rules::DailyLossGuard dailyLossGuard;
    rules::WeeklyLossGuard weeklyLossGuard;
    rules::DrawdownFloorGuard drawdownFloorGuard;
    rules::PositionCapGuard positionCapGuard;
    rules::OrderSizeGuard orderSizeGuard;
    rules::TradesPerDayGuard tradesPerDayGuard;
    rules::CooldownGuard cooldownGuard;
    rules::TradingHoursGuard tradingHoursGuard;
    rules::BlackoutGuard blackoutGuard;
    // Every guard, in the order they are shown and checked.
    std::vector<rules::Guard*> Guards();
    std::vector<const rules::Guard*> Guards() const;
    bool AnyGuardEngaged() const;
    // A guard of that kind ("trailing-stop"), or none.
    rules::Guard* GuardOfKind(const std::string& kind);
    // A guard's lock holds: the account is kept flat, and nothing may open.
    bool AnyLockHolds() const;
    // What the guards ask of every working order now: closing only while a lock holds, and
    // the limits of the engaged caps.
    broker::OrderLimits OrderLimitsNow() const;
    // A face engaged or disengaged a guard: the others follow, and the file keeps it.
    void GuardsEdited();
    // What engaging a guard is judged against now.
    rules::EngageContext EngageContextNow() const;

    // Brings the guards back from their saved groups at the clock's now: journals what cannot
    // be used, and each guard restored engaged (or left disengaged, with startDisengaged,
    // unless its lock holds).
    // True when a guard came back engaged: it should be connected to act. What cannot be used
    // is added to `problems` too, when given.
    // `changed` holds the groups the settings file arms anew, over the state in `saved`: each
    // wins at once, but over a lock that still holds, where it waits for the lock to end.
    bool RestoreGuards(const std::map<std::string, rules::SavedValues>& saved,
                       std::vector<std::string>* problems = nullptr,
                       const std::map<std::string, rules::SavedValues>& changed = {});
    // Whether two groups of `group` arm its guard alike at the clock's now: compared by the
    // values the guard reads from them ("1000" and "1000.0" alike), not by their text.
    bool SameArming(const std::string& group, const rules::SavedValues& a,
                    const rules::SavedValues& b) const;
    // Writes the guards when they differ from what was last written; a write that failed is
    // journalled once and tried again at the next call.
    void SaveGuardsIfChanged();
    // A write of the settings, by whoever made it: journalled once when it fails.
    void SaveResult(bool ok);
    // The FA master account chosen last, as remembered between runs.
    void SetRememberedMaster(const std::string& account) { rememberedMaster_ = account; }
    const std::string& RememberedMaster() const { return rememberedMaster_; }

    // ---- the link ---------------------------------------------------------------------------
    // The user's Connect: a link wanted from now on, tried at once, and again on its own.
    void Connect();
    // The user's Disconnect: the link ends and is not tried again; the guards stay.
    void Disconnect();
    // What quitting now would leave unguarded, as the question before it says it: "The trailing
    // stop and the daily loss limit are engaged: once Tervalo has quit, nothing guards
    // DU1234567 until it runs again."; "" while no guard is engaged.
    std::string QuitWarning() const;
    // Quitting: the link ends for good and nothing is checked any more.
    void Shutdown();
    bool HasShutDown() const { return shutDown_; }
    bool WantsConnection() const { return wantConnected_; }
    // A connection is up and has not yet brought the whole account (or the exchange rate of a
    // currency held): no guard acts meanwhile.
    bool WaitingForAccount() const;
    // The guards may act on this connection's account: it is whole, every currency held has
    // its rate, and it is the account the guards were armed on.
    bool AccountReady() const;
    // The account the engaged guards were armed on ("" while none is engaged).
    const std::string& ArmedAccount() const { return armedAccount_; }
    // The account this connection serves: the chosen one, or the one an ordinary login names.
    std::string ServedAccount() const;
    // A guard's firing is under way: it waits for the list of every client's orders, is in
    // its pause after sending, or closing orders of this link still work or settle.
    bool FiringUnderWay() const;
    // What the supervisor has sent and done since it was made, for its metrics.
    struct Counts {
        long long closingOrdersSent = 0; // by the guards and by close-all
        long long cancelsSent = 0;       // by cancel-all and by a firing's cancels first
        long long reconnects = 0;        // lost links taken up again automatically
        // Checks of a guard (by its kind) whose firing sent closing orders.
        std::map<std::string, long long> firings;
        // From the batch of messages that made a guard fire to its closing orders sent, in
        // seconds: how many took at most each of kReactionBounds (not summed up), their sum
        // and count. Firings of the timers (close-after, a second's check) are not counted.
        static constexpr std::array<double, 11> kReactionBounds = {
            0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1};
        std::array<long long, kReactionBounds.size() + 1> reactions{}; // the last: slower
        double reactionSum = 0;
        long long reactionCount = 0;
    };
    const Counts& Counted() const { return counts_; }
    // When the newest price for a position came, on the guards' monotonic clock; none yet.
    const std::optional<std::chrono::steady_clock::time_point>& NewestPrice() const {
        return newestPrice_;
    }
    // When the newest price for the position of `tickerId` came, on the guards' monotonic
    // clock; none yet under that ticker id.
    std::optional<std::chrono::steady_clock::time_point> PriceCame(int tickerId) const;
    // The guards' monotonic clock now.
    std::chrono::steady_clock::time_point SteadyNow() const;
    // Automatic attempts since the link was lost (0 while it is up).
    int ReconnectAttempts() const { return reconnect_.Attempts(); }

    // ---- driven by the host -----------------------------------------------------------------
    // TWS's socket has data: reads every message there is, then checks the guards that watch
    // the equity when it moved.
    void OnSocketReadable();
    void OnPumpTimer();
    // Order ids, the open orders and the account subscription.
    void OnRenewTimer();
    void OnReconnectTimer();
    // Once a second: the link's change, the summary, the wait for the account, every guard,
    // TWS's own link to IB, the guards' state saved.
    void OnSecond();
    // One sample of the equity history.
    void OnSampleTimer();

    // ---- actions ----------------------------------------------------------------------------
    // Why the two emergency actions cannot run now ("You are not connected to TWS", "There
    // are no pending orders", "There are no open positions"), or nothing. A face asks for the
    // confirmation code between this and the action.
    std::optional<std::string> CancelAllRefusal() const;
    std::optional<std::string> CloseAllRefusal() const;
    // What the two actions will do, as the confirmation says it: "Cancel all 3 working orders
    // of DU1234567", "Close all 6 positions of DU1234567 at market".
    std::string CancelAllAction() const;
    std::string CloseAllAction() const;
    // Cancels every pending order / closes every open position, and journals what went out,
    // followed by `from` (" from the dashboard at 127.0.0.1") when a remote face asked. Returns
    // what went out, as the journal says it.
    std::string CancelAllOrders(const std::string& from = {});
    std::string CloseAllPositions(const std::string& from = {});
    // The FA master account the user chose (remembered for the next connections).
    void ChooseMasterAccount(const std::string& name);
    // An FA login waits for its master account.
    bool MasterAccountWanted() const;
    // Why the supervised account cannot be switched now: a lock holds on it, which only its
    // reset or a disengaging (behind the code, unless it blocks) may lift. Nothing when it can.
    std::optional<std::string> SwitchAccountRefusal() const;
    // Supervises `account` from now on; the guards whose levels were the old account's (all
    // but the close time) are disengaged. Refused while a lock holds.
    void SwitchAccount(const std::string& account);

    // ---- what the faces show ------------------------------------------------------------------
    // Where the account stands after the last close-all (a guard's firing or the button):
    // flat once every position it sent a closing order for is closed, with the number of
    // positions and the fills' total in the base currency; or the positions still open 30 s
    // (SupervisorSettings::stillOpenMs) after their closing order went. None before any, and
    // once a flat account has a position again.
    struct ClosingOutcome {
        bool flat = false;
        int positions = 0;
        double fillsTotal = 0;
        std::vector<std::string> stillOpen; // "100 AAPL"
    };
    const std::optional<ClosingOutcome>& Closing() const { return closingOutcome_; }
    // "Flat: 6 positions closed (fills worth 311000.00 USD)", "Still open 30 s after its
    // closing order: 100 AAPL"; `money` writes the amounts (plain figures when empty).
    std::string ClosingText(const std::function<std::string(double)>& money = {}) const;
    // Why an engaged guard cannot act now, the most basic cause first: no link to TWS; TWS
    // without its link to IB (1100 until 1101/1102, 2110); the account not whole, another
    // account served, an exchange rate missing; a position without prices from TWS (refused,
    // or none within SupervisorSettings::pricesWaitMs of asking); a closing order TWS refused
    // while its position is still open, or TWS's API read-only. Each cause hides the ones it
    // brings about (no link: no prices either). Empty while the guards can act, and while no
    // guard is engaged and no lock holds: then nothing is meant to guard. As last judged, after
    // every batch of messages and every second.
    const std::vector<UnguardedReason>& Unguarded() const { return unguarded_; }
    // The login served, as the title and the dashboard's header name it: "DU1234567 (paper)
    // on 127.0.0.1:7497"; "" while TWS has named no account. A DU or DF account, or TWS's and
    // IB Gateway's paper ports 7497 and 4002, are paper; any other is live.
    std::string LoginText() const;
    // Where the link goes, as the journal's link entries name it: "127.0.0.1:7497, client id
    // 0, DU1234567" (without the account while TWS has named none).
    std::string EndpointText() const;
    // "paper" or "live" (of the account served, or of the endpoint while none is).
    std::string LoginKind() const;
    // "Not guarding: No link to TWS since 09:31:02; ..." while not guarding, "" otherwise.
    std::string UnguardedText() const;
    // While connected: the summary worked out afresh and told to the observers.
    void RefreshAccountSummary();
    const EquityHistory& History() const { return history_; }
    EquityHistory& History() { return history_; }
    // The symbols of the positions valued from delayed prices, as the last summary found them.
    const std::vector<std::string>& DelayedSymbols() const { return delayedSymbols_; }
    // The account's base currency ("USD"), in which every amount of money is shown.
    std::string BaseCurrency() const;
    // The currencies held whose exchange rate TWS has not given yet: the guards wait.
    std::vector<std::string> MissingRates() const;
    // While TWS serves another account than the one the guards were armed on: "TWS now
    // serves DU7654321; the guards were armed on DU1234567". The guards hold meanwhile.
    const std::optional<std::string>& AccountMismatch() const { return accountMismatch_; }
    // While the equity and TWS's own net liquidation differ by more than the tolerance:
    // both figures and the position most behind the difference.
    const std::optional<std::string>& EquityDiscrepancy() const { return equityDiscrepancy_; }

private:
    class SupervisedLink;
    friend class SupervisedLink;

    // ---- GuardActions -------------------------------------------------------------------
    void AddJournalEntry(const std::string& operation, const std::string& status,
                         bool showBalloon) override;
    std::string JournalMoney(double value) override;
    std::string OnAccount() override;
    int PositionsToClose() override;
    int ClosingOrdersPending() override;
    broker::CloseAllResult CloseAllOpenPositions() override;
    bool OrdersOfEveryClientSeen() override;
    std::optional<broker::CancelResult> CancelOrdersBeforeClosing() override;
    std::vector<std::string> PositionsToCloseNames() override;
    std::vector<std::string> PositionsClosingNames() override;

    // ---- from the link ----------------------------------------------------------------------
    void LinkStarted();
    void LinkStopped();
    bool AskMasterAccount(std::string& name);
    void Report(const std::string& text);
    void OnError(int id, int errorCode, const std::string& errorMsg, unsigned portBefore);
    void OnConnectionClosed();
    void OnManagedAccounts();

    // What the guards' checks are given now.
    rules::GuardTick Tick() const;
    // Reads TWS's messages, notes when prices came, and looks at what they changed.
    void Pump();
    // A firing waits for its list of every client's orders: it is time to ask for it, or it
    // has come, or it is overdue.
    bool CloseWaitDue();
    // Checks the guards (only those that watch the equity, or all), each behind a catch-all.
    void CheckGuards(bool equityOnly);
    // A group the settings file armed anew while its guard's lock held takes effect once the
    // lock has ended.
    void ApplyPendingGroups();
    // Journals each engaged guard's 50, 75 and 90 % of its span used, once per engagement
    // and period.
    void JournalWarnings();
    // After a batch of messages: the equity, and the guards that watch it.
    void AfterMessages(double equityBefore);
    // Closing only while a lock holds, and the caps while engaged: after a batch that changed
    // the orders or positions, and every second (`second`), the orders they refuse are
    // cancelled.
    void KeepClosingOnly(bool second);
    // Follows the closing orders of the last close-all: journals the account flat, or a
    // position still open 30 s after its closing order, loudly.
    void FollowClosing();
    // Judges afresh why the engaged guards cannot act (Unguarded), and journals it, with a
    // notice, once it has lasted SupervisorSettings::unguardedGraceMs, and when it ends.
    void FollowUnguarded();
    // Follows the wait of a new connection for its whole account: journals its start (when a
    // guard is engaged) and its end, says loudly when it lasts too long. True when it ended
    // just now.
    bool FollowAccountWait();
    // "Connection to TWS" OK or Lost, once per change of the link.
    void JournalLinkChange();
    // The link is down while the user wants it up: the next attempt after a pause.
    void ScheduleReconnect();
    // After a Connect that failed: one entry naming the endpoint tried and the usual causes.
    void JournalConnectFailure();
    // The FA master account chosen last is among the accounts TWS named last.
    bool RememberedMasterListed() const;
    // The guards stay with the account they were armed on: a connection that serves another
    // holds them, and says so once; the same account back lets them watch again.
    void FollowServedAccount();
    // The account the guards are armed on follows their engagement.
    void FollowArmedAccount();
    // The equity against TWS's own net liquidation, once per report of it that the model's
    // fills in flight do not blur.
    void CheckAgainstNetLiquidation();

    template <class F>
    void Each(void (Observer::*event)(F), F arg);
    void Notify(void (Observer::*event)());

    Host& host_;
    const SupervisorSettings settings_;
    const journal::Clock& clock_;
    std::unique_ptr<SupervisedLink> link_;
    journal::Journal journal_;
    std::unique_ptr<journal::LogFileSink> logFileSink_;
    std::vector<Observer*> observers_;
    EquityHistory history_;

    std::map<std::string, rules::SavedValues> savedGuards_; // what the file holds
    // Groups armed anew that wait for their guard's lock to end.
    std::map<std::string, rules::SavedValues> pendingGroups_;
    bool saveFailed_ = false;
    std::string rememberedMaster_;
    bool masterWanted_ = false;

    bool shutDown_ = false;
    // The user asked for a link (Connect) and has not ended it (Disconnect, quitting).
    bool wantConnected_ = false;
    bool lastJournalledLink_ = false;
    broker::ReconnectSchedule reconnect_;
    // An automatic attempt is running: its reports are held, and journalled only when they
    // differ from the previous attempt's.
    bool automaticAttempt_ = false;
    std::vector<std::string> attemptReports_;
    std::vector<std::string> lastAttemptReports_;
    std::string connectFailure_; // the client's report of the last failed connection
    // Since when TWS has said its own link to IB is down (1100, 2110), without restoring it.
    std::optional<std::chrono::steady_clock::time_point> linkDownSince_;
    // TWS moved its API to another port (1300): the next connection goes there at once.
    bool portMoved_ = false;
    // Since when the connection has waited for its whole account; whether its start was
    // journalled, and whether its length was.
    std::optional<std::chrono::steady_clock::time_point> accountWaitSince_;
    bool accountWaitSaid_ = false;
    bool accountWaitWarned_ = false;
    // An account or order message came since the summary was last worked out.
    bool summaryStale_ = false;
    std::vector<std::string> delayedSymbols_;
    std::optional<std::string> accountMismatch_;
    std::optional<std::string> equityDiscrepancy_;
    // A firing's wait for the list of every client's orders: since when it waits, the list
    // (0 until asked for) and when it was asked for. Dropped by a check of every guard in
    // which no guard waited on it any more.
    struct CloseWait {
        std::chrono::steady_clock::time_point since;
        long long list = 0;
        std::chrono::steady_clock::time_point askedAt{};
    };
    std::optional<CloseWait> closeWait_;
    bool closeWaitLooked_ = false;
    std::string armedAccount_;
    // The base currency the guards were last saved in: the journal names it at a start,
    // before TWS has said it again.
    std::string savedCurrency_;
    // The currencies whose missing rates the journal has named.
    std::vector<std::string> missingRatesSaid_;
    // Why the guards cannot act, as last judged; since when each cause has been seen (by its
    // key); since when a position has waited for its first price tick (by account, symbol and
    // ticker id); since when TWS has said its link to IB is down.
    std::vector<UnguardedReason> unguarded_;
    std::map<std::string, std::chrono::system_clock::time_point> causeSince_;
    std::map<std::string, std::chrono::steady_clock::time_point> unpricedSince_;
    std::optional<std::chrono::system_clock::time_point> ibLinkLostAt_;
    // Since when (steady, for the grace; wall, for the texts) the guards have not been
    // guarding, and the causes the journal has named.
    std::optional<std::chrono::steady_clock::time_point> unguardedAt_;
    std::chrono::system_clock::time_point unguardedWallAt_{};
    std::vector<std::string> unguardedSaid_;
    // The closing orders of the last close-all still followed, by order id, with when each
    // went; the positions said to be still open.
    std::map<int, std::chrono::steady_clock::time_point> closingSent_;
    std::vector<std::string> stillOpenSaid_;
    std::optional<ClosingOutcome> closingOutcome_;
    // When the run before this one wrote its last entry in the log file.
    std::optional<std::chrono::system_clock::time_point> lastRunEnd_;
    Counts counts_;
    std::optional<std::chrono::steady_clock::time_point> newestPrice_;
    // When the batch of messages being acted on came; none outside Pump.
    std::optional<std::chrono::steady_clock::time_point> batchAt_;
    // The newest price's time by ticker id, of the positions held.
    std::map<int, std::chrono::steady_clock::time_point> priceCame_;
    // Lines of positions gone leave priceCame_, once a second rather than at every batch.
    void ForgetGoneLines();
    // The guard being checked, whose firing the closing orders sent are.
    const rules::Guard* checking_ = nullptr;
    // Every guard, registered once in the constructor.
    std::vector<rules::Guard*> guards_;
};

} // namespace supervisor
