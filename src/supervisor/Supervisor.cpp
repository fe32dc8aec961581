#include "supervisor/Supervisor.h"

#include "broker/NumberText.h"
#include "journal/CLogFile.h"
#include "journal/LogUnhandled.h"
#include "rules/GuardDistances.h"
#include "rules/GuardNumbers.h"
#include "rules/ResetTimes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <limits>
#include <set>

using namespace broker;
using namespace rules;

namespace supervisor {

// The broker link as the supervisor runs it: its hooks and the callbacks that concern more
// than the account model go to the supervisor.
class Supervisor::SupervisedLink final : public CInteractiveBrokersBase {
public:
    SupervisedLink(const BrokerSettings& settings, Supervisor& owner)
        : CInteractiveBrokersBase(settings), owner_(owner) {}

    using CInteractiveBrokersBase::error;

    void openOrder(int orderId, const tws::Contract& contract, const tws::Order& order,
                   const tws::OrderState& state) override {
        CInteractiveBrokersBase::openOrder(orderId, contract, order, state);
        owner_.summaryStale_ = true;
    }
    void updateAccountValue(const std::string& key, const std::string& val,
                            const std::string& currency, const std::string& account) override {
        CInteractiveBrokersBase::updateAccountValue(key, val, currency, account);
        owner_.summaryStale_ = true;
    }
    void updatePortfolio(const tws::Contract& contract, tws::Decimal position, double marketPrice,
                         double marketValue, double averageCost, double unrealizedPNL,
                         double realizedPNL, const std::string& account) override {
        CInteractiveBrokersBase::updatePortfolio(contract, position, marketPrice, marketValue,
                                                 averageCost, unrealizedPNL, realizedPNL, account);
        owner_.summaryStale_ = true;
    }
    void error(int id, int errorCode, const std::string& errorMsg) override {
        const unsigned port = Endpoint().port;
        CInteractiveBrokersBase::error(id, errorCode, errorMsg);
        owner_.OnError(id, errorCode, errorMsg, port);
    }
    void connectionClosed() override {
        CInteractiveBrokersBase::connectionClosed();
        owner_.OnConnectionClosed();
    }
    void managedAccounts(const std::string& accountsList) override {
        journal::LogUnhandled(*logFile, "Supervisor::managedAccounts()", [&] {
            CInteractiveBrokersBase::managedAccounts(accountsList);
            owner_.OnManagedAccounts();
        });
    }
    void error(const std::string& text) override { owner_.Report(text); }
    void Journal(const std::string& operation, const std::string& status, bool notice) override {
        owner_.AddJournalEntry(operation, status, notice, notice ? 2 : 1, 10);
    }

protected:
    void StartTimers() override { owner_.LinkStarted(); }
    void StopTimers() override { owner_.LinkStopped(); }
    bool AskFAMasterAccount(std::string& name) override { return owner_.AskMasterAccount(name); }

private:
    Supervisor& owner_;
};

namespace {

// The group of the saved state that names the account the guards were armed on.
constexpr const char* kArmedGroup = "Guards";

BrokerSettings LinkSettings(const SupervisorSettings& settings) {
    BrokerSettings broker = settings.broker;
    if (settings.clock != nullptr) broker.clock = settings.clock;
    return broker;
}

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

// "Daily loss limit" as it stands within a sentence: "daily loss limit".
std::string Lowercase(std::string title) {
    if (!title.empty())
        title[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[0])));
    return title;
}

// "a minute", "2 minutes", "30 seconds", "250 ms".
std::string WaitText(int ms) {
    if (ms >= 60000 && ms % 60000 == 0)
        return ms == 60000 ? "a minute" : std::to_string(ms / 60000) + " minutes";
    if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " ms";
}

// "Restored locked until 17:00: starting equity 121000.00; the option to start disengaged
// leaves a holding lock alone".
std::string RestoredLockedText(const Guard& guard, const rules::AmountText& money,
                               const std::string& onAccount) {
    std::string detail = guard.RestoredText(money);
    const std::string restored = "Restored: ";
    const std::string locked = ", locked";
    if (detail.rfind(restored, 0) == 0) detail.erase(0, restored.size());
    if (detail.size() >= locked.size() &&
        detail.compare(detail.size() - locked.size(), locked.size(), locked) == 0)
        detail.erase(detail.size() - locked.size());
    return "Restored locked until " + guard.LockEndText() + ": " + detail + onAccount +
           "; the option to start disengaged leaves a holding lock alone";
}

// A guard of `group` as constructed, to read a group into without touching the one at work;
// nullptr for a group that is no guard's.
std::unique_ptr<Guard> NewGuard(const std::string& group) {
    if (group == "TrailingStop") return std::make_unique<TrailingStopGuard>();
    if (group == "ProfitTarget") return std::make_unique<ProfitTargetGuard>();
    if (group == "CloseAfter") return std::make_unique<CloseAfterGuard>();
    if (group == "DailyLoss") return std::make_unique<DailyLossGuard>();
    if (group == "WeeklyLoss") return std::make_unique<WeeklyLossGuard>();
    if (group == "DrawdownFloor") return std::make_unique<DrawdownFloorGuard>();
    if (group == "PositionCap") return std::make_unique<PositionCapGuard>();
    if (group == "OrderSizeCap") return std::make_unique<OrderSizeGuard>();
    if (group == "TradesPerDay") return std::make_unique<TradesPerDayGuard>();
    if (group == "Cooldown") return std::make_unique<CooldownGuard>();
    if (group == "TradingHours") return std::make_unique<TradingHoursGuard>();
    if (group == "Blackouts") return std::make_unique<BlackoutGuard>();
    return nullptr;
}

// `values` as a new guard reads them at `now` and writes them back: every key the guard keeps,
// each in its own words. Its problems are the restore's to say.
std::optional<SavedValues> Canonical(const std::string& group, const SavedValues& values,
                                     std::time_t now) {
    const std::unique_ptr<Guard> guard = NewGuard(group);
    if (!guard) return std::nullopt;
    std::vector<std::string> problems;
    guard->Restore(values, now, problems);
    SavedValues out;
    guard->Save(out);
    return out;
}

// The moment of a log line's stamp ("12/31/08 23:59:07", local time); none for another text.
std::optional<std::time_t> StampTime(const std::string& stamp) {
    std::tm local{};
    const char* end = ::strptime(stamp.c_str(), "%m/%d/%y %H:%M:%S", &local);
    if (end == nullptr || *end != '\0') return std::nullopt;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    return t == -1 ? std::nullopt : std::optional(t);
}

// When the lock a status entered at `at` says ends ("Locked until 17:00", "Restored locked
// until Monday 17:00: ...", "Locked until disengaged"); none when it says no lock.
std::optional<std::time_t> LockEndSaid(const std::string& status, std::time_t at) {
    std::size_t until = status.find("ocked until ");
    std::size_t after = until + 12;
    if (until == std::string::npos || until == 0 ||
        (status[until - 1] != 'L' && status[until - 1] != 'l')) {
        // A cooldown's: "Cooling down until 14:35: ...", within a day of its entry.
        until = status.find("Cooling down until ");
        if (until == std::string::npos) return std::nullopt;
        after = until + 19;
    }
    std::string rest = status.substr(after);
    if (rest.rfind("disengaged", 0) == 0) return std::numeric_limits<std::time_t>::max();
    int weekday = -1;
    if (!rest.empty() && !std::isdigit(static_cast<unsigned char>(rest[0]))) {
        const std::size_t blank = rest.find(' ');
        const std::optional<int> day =
            blank == std::string::npos ? std::nullopt : ReadWeekday(rest.substr(0, blank));
        if (!day) return std::nullopt;
        weekday = *day;
        rest.erase(0, blank + 1);
    }
    const std::optional<int> seconds = ReadSavedTimeOfDay(rest.substr(0, 5), false);
    if (!seconds) return std::nullopt;
    const std::time_t end = NextResetAfter(at, *seconds / 60, weekday);
    return end == 0 ? std::nullopt : std::optional(end);
}

// When the lock ends that the log's newest word on `guard`'s lock says, if it still holds at
// `now`; none when it does not. An
// unlock or a disengaging after it ends it; an "Engaged" does not, as every start's first
// check says it of a guard restored locked.
std::optional<std::time_t> LockHoldsInLog(const std::deque<std::string>& lines, const Guard& guard,
                                          std::time_t now) {
    const std::string name = guard.Name();
    const std::string disengagedByName = std::string(guard.Title()) + " disengaged";
    for (const std::string& line : lines) {
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos || line.compare(first + 1, second - first - 1, name) != 0)
            continue;
        std::string status = line.substr(second + 1);
        while (!status.empty() && (status.back() == '\n' || status.back() == '\r'))
            status.pop_back();
        const std::optional<std::time_t> at = StampTime(line.substr(0, first));
        if (!at) continue;
        if (const std::optional<std::time_t> end = LockEndSaid(status, *at))
            return *end > now ? end : std::nullopt;
        for (const char* lifted : {"Unlocked", "Disengaged", "The lock has ended", "Cooled down"})
            if (status.rfind(lifted, 0) == 0) return std::nullopt;
        if (status.rfind(disengagedByName, 0) == 0) return std::nullopt;
    }
    return std::nullopt;
}

// "09:31:02", or "12/17/26 09:31:02" on another day than `now`.
std::string SinceText(std::chrono::system_clock::time_point when,
                      std::chrono::system_clock::time_point now) {
    const bool today =
        journal::FormatLocalTime(when, "%y%m%d") == journal::FormatLocalTime(now, "%y%m%d");
    return journal::FormatLocalTime(when, today ? "%H:%M:%S" : "%m/%d/%y %H:%M:%S");
}

// "15:02", or "12/17 15:02" when the span crosses a day.
std::string SpanText(std::chrono::system_clock::time_point from,
                     std::chrono::system_clock::time_point to) {
    const bool oneDay =
        journal::FormatLocalTime(from, "%y%m%d") == journal::FormatLocalTime(to, "%y%m%d");
    const char* pattern = oneDay ? "%H:%M" : "%m/%d %H:%M";
    return "from " + journal::FormatLocalTime(from, pattern) + " to " +
           journal::FormatLocalTime(to, pattern);
}

// "when the lock ends at 17:00"; the floor's lock ends only when disengaged.
std::string WhenLockEnds(const Guard& guard) {
    const std::string end = guard.LockEndText();
    return end == "disengaged" ? "when the lock ends (once disengaged)"
                               : "when the lock ends at " + end;
}

} // namespace

Supervisor::Supervisor(const SupervisorSettings& settings, Host& host)
    : equityTolerance(settings.equityTolerance), host_(host), settings_(settings),
      clock_(settings.clock ? *settings.clock : journal::SystemClock::instance()),
      reconnect_(std::chrono::milliseconds(settings.reconnectFirstPauseMs),
                 std::chrono::milliseconds(settings.reconnectLongestPauseMs)) {
    // Every guard, in the order they are shown and checked: a new guard is one more here.
    guards_ = {&trailingGuard,      &profitGuard,     &dailyLossGuard,    &weeklyLossGuard,
               &drawdownFloorGuard, &closeAfterGuard, &positionCapGuard,  &orderSizeGuard,
               &tradesPerDayGuard,  &cooldownGuard,   &tradingHoursGuard, &blackoutGuard};
    // The calendar fetched for the blackouts is kept beside the file the guards are kept in.
    blackoutGuard.cacheFile = (std::filesystem::path(host_.SettingsFileName()).parent_path() /
                               BlackoutGuard::kCacheFileName)
                                  .string();
    link_ = std::make_unique<SupervisedLink>(LinkSettings(settings), *this);
    logFileSink_ = std::make_unique<journal::LogFileSink>(*link_->logFile);
    journal_.AddSink(logFileSink_.get());
    // The log's newest entry is the last word of the run before: the guards stopped there.
    const std::deque<std::string> lines = link_->logFile->Lines();
    if (!lines.empty()) {
        const std::size_t tab = lines.front().find('\t');
        if (const auto at = StampTime(lines.front().substr(0, tab)))
            lastRunEnd_ = std::chrono::system_clock::from_time_t(*at);
    }
    // A guard that fired leaves the account alone for this long; nothing else waits.
    const std::chrono::milliseconds pause(settings.guardPauseMs);
    for (Guard* guard : Guards())
        guard->pause = pause;
}

Supervisor::~Supervisor() {
    journal_.RemoveSink(logFileSink_.get());
}

CInteractiveBrokersBase& Supervisor::Link() {
    return *link_;
}

const CInteractiveBrokersBase& Supervisor::Link() const {
    return *link_;
}

void Supervisor::AddObserver(Observer* observer) {
    if (observer != nullptr &&
        std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void Supervisor::RemoveObserver(Observer* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

template <class F>
void Supervisor::Each(void (Observer::*event)(F), F arg) {
    const std::vector<Observer*> observers = observers_;
    for (Observer* o : observers)
        (o->*event)(arg);
}

void Supervisor::Notify(void (Observer::*event)()) {
    const std::vector<Observer*> observers = observers_;
    for (Observer* o : observers)
        (o->*event)();
}

void Supervisor::AddJournalEntry(const std::string& operation, const std::string& status,
                                 bool notice, int noticeIcon, int noticeSeconds) {
    journal_.Add(operation, status, notice, noticeIcon, noticeSeconds);
}

// ---- guards -----------------------------------------------------------------------------------

std::vector<Guard*> Supervisor::Guards() {
    return guards_;
}

std::vector<const Guard*> Supervisor::Guards() const {
    return {guards_.begin(), guards_.end()};
}

bool Supervisor::AnyGuardEngaged() const {
    const std::vector<const Guard*> guards = Guards();
    return std::any_of(guards.begin(), guards.end(),
                       [](const Guard* guard) { return guard->IsEngaged(); });
}

Guard* Supervisor::GuardOfKind(const std::string& kind) {
    for (Guard* guard : guards_)
        if (kind == guard->Kind()) return guard;
    return nullptr;
}

bool Supervisor::AnyLockHolds() const {
    return std::any_of(guards_.begin(), guards_.end(),
                       [](const Guard* guard) { return guard->HoldsLock(); });
}

OrderLimits Supervisor::OrderLimitsNow() const {
    OrderLimits limits;
    for (const Guard* guard : guards_) {
        // The first lock names the cancels: a loss limit's before the trade limits'.
        if (guard->HoldsLock() && !limits.closingOnly) {
            limits.closingOnly = true;
            limits.lockRule = guard->LockRule();
        }
        guard->AddOrderLimits(limits);
    }
    return limits;
}

void Supervisor::GuardsEdited() {
    FollowArmedAccount();
    SaveGuardsIfChanged();
    FollowUnguarded();
    Notify(&Observer::GuardsChanged);
}

EngageContext Supervisor::EngageContextNow() const {
    EngageContext context;
    context.connected = link_->twsConnected;
    // As the guards' checks see it: engaged now, a guard would take its level from a part of
    // the account.
    context.whole = AccountReady();
    context.equity = link_->equity;
    context.now = std::chrono::system_clock::to_time_t(clock_.now());
    return context;
}

bool Supervisor::SameArming(const std::string& group, const SavedValues& a,
                            const SavedValues& b) const {
    const std::time_t now = std::chrono::system_clock::to_time_t(clock_.now());
    const std::optional<SavedValues> readA = Canonical(group, a, now);
    return readA ? readA == Canonical(group, b, now) : a == b;
}

bool Supervisor::RestoreGuards(const std::map<std::string, SavedValues>& savedIn,
                               std::vector<std::string>* problemsOut,
                               const std::map<std::string, SavedValues>& changed) {
    const std::time_t now = std::chrono::system_clock::to_time_t(clock_.now());
    // A group armed anew wins over the state kept, but not over a lock that holds: a new
    // limit must not be a way out of it.
    std::map<std::string, SavedValues> saved = savedIn;
    pendingGroups_.clear();
    for (const auto& [group, values] : changed) {
        const std::unique_ptr<Guard> kept = NewGuard(group);
        std::vector<std::string> ignored;
        const auto state = saved.find(group);
        if (kept && state != saved.end()) kept->Restore(state->second, now, ignored);
        if (kept && state != saved.end() && kept->LockHoldsAt(now))
            pendingGroups_[group] = values;
        else
            saved[group] = values;
    }
    savedGuards_ = saved;
    std::vector<std::string> problems;
    for (Guard* guard : Guards()) {
        const auto group = saved.find(guard->SettingsGroup());
        const SavedValues& values = group == saved.end() ? SavedValues{} : group->second;
        guard->Restore(values, now, problems);
        // The warnings given belong to the engagement: a restart does not give them again.
        const auto warned = values.find("warned");
        const auto read = warned == values.end() ? std::nullopt : ReadSpanWarnings(warned->second);
        guard->warnings = guard->IsEngaged() && read ? *read : SpanWarnings{};
    }
    for (const std::string& problem : problems)
        AddJournalEntry("Settings", problem);
    // A state kept without a word of its lock (a service's state file lost or deleted) lifts
    // none: the log still knows of a lock that holds.
    std::vector<const Guard*> lockedByLog;
    std::optional<std::deque<std::string>> log;
    for (Guard* guard : Guards()) {
        if (!guard->IsEngaged() || guard->HoldsLock() || guard->LockEndText().empty()) continue;
        const auto group = saved.find(guard->SettingsGroup());
        if (group != saved.end() && group->second.count("locked") != 0) continue;
        if (!log) log = link_->logFile->Lines();
        const std::optional<std::time_t> end = LockHoldsInLog(*log, *guard, now);
        if (!end) continue;
        guard->RestoreLockUntil(now, *end);
        lockedByLog.push_back(guard);
    }
    if (problemsOut != nullptr)
        problemsOut->insert(problemsOut->end(), problems.begin(), problems.end());

    // Whether a guard saved as engaged is engaged again; the journal says either way. The
    // daily loss limit carries on within its day (its start and lock too); after the reset it
    // starts a new day at its first check.
    bool restored = false;
    const auto armed = saved.find(kArmedGroup);
    if (armed != saved.end() && armed->second.count("account") != 0)
        armedAccount_ = armed->second.at("account");
    if (armed != saved.end() && armed->second.count("currency") != 0)
        savedCurrency_ = armed->second.at("currency");
    const rules::AmountText money = [this](double value) { return JournalMoney(value); };
    for (Guard* guard : Guards()) {
        if (!guard->IsEngaged()) continue;
        if (std::find(lockedByLog.begin(), lockedByLog.end(), guard) != lockedByLog.end()) {
            restored = true;
            AddJournalEntry(guard->Name(), "Restored from the log file: locked until " +
                                               guard->LockEndText() + OnAccount());
            continue;
        }
        // The option is the trader's choice for a quiet start, not a way out of a lock: only
        // its reset (or the code, where it takes one) ends that.
        if (startDisengaged && guard->LockHoldsAt(now)) {
            restored = true;
            AddJournalEntry(guard->Name(), RestoredLockedText(*guard, money, OnAccount()));
            continue;
        }
        if (startDisengaged) {
            guard->Disengage();
            AddJournalEntry(guard->Name(),
                            "Left disengaged: Tervalo starts with the guards disengaged");
            continue;
        }
        restored = true;
        AddJournalEntry(guard->Name(), guard->RestoredText(money) + OnAccount());
    }
    // Nothing guarded the account between the last run's end and this start.
    if (restored && lastRunEnd_)
        AddJournalEntry("Guards", "Unguarded " + SpanText(*lastRunEnd_, clock_.now()), true, 2, 10);
    lastRunEnd_.reset();
    for (Guard* guard : Guards())
        if (pendingGroups_.count(guard->SettingsGroup()) != 0)
            AddJournalEntry(guard->Name(), "The settings file's new values take effect " +
                                               WhenLockEnds(*guard) + ", not before");
    FollowArmedAccount();
    FollowUnguarded();
    Notify(&Observer::GuardsChanged);
    return restored;
}

void Supervisor::ApplyPendingGroups() {
    const std::time_t now = std::chrono::system_clock::to_time_t(clock_.now());
    for (Guard* guard : Guards()) {
        const auto pending = pendingGroups_.find(guard->SettingsGroup());
        if (pending == pendingGroups_.end() || guard->LockHoldsAt(now)) continue;
        const SavedValues values = pending->second;
        pendingGroups_.erase(pending);
        // Disengaged behind its code meanwhile: the trader's word stands until the next start.
        if (!guard->IsEngaged()) continue;
        // Read whole, so that nothing of the old state stays behind.
        std::vector<std::string> problems;
        guard->Restore(Canonical(guard->SettingsGroup(), values, now).value_or(values), now,
                       problems);
        guard->lastSeenEngaged = false;
        guard->warnings = SpanWarnings{};
        savedGuards_[guard->SettingsGroup()] = values;
        for (const std::string& problem : problems)
            AddJournalEntry("Settings", problem);
        AddJournalEntry(guard->Name(),
                        "The lock has ended: the settings file's new values take effect. " +
                            (guard->IsEngaged() ? guard->RestoredText([this](double value) {
                                return JournalMoney(value);
                            }) + OnAccount()
                                                : std::string("Left disengaged")));
    }
}

void Supervisor::SaveGuardsIfChanged() {
    // A disengaged guard keeps what it was last engaged with where the file has it.
    std::map<std::string, SavedValues> now = savedGuards_;
    if (armedAccount_.empty()) {
        now.erase(kArmedGroup);
    } else {
        now[kArmedGroup]["account"] = armedAccount_;
        if (link_->AccountWhole()) savedCurrency_ = BaseCurrency();
        if (!savedCurrency_.empty()) now[kArmedGroup]["currency"] = savedCurrency_;
    }
    for (const Guard* guard : Guards()) {
        SavedValues& values = now[guard->SettingsGroup()];
        guard->Save(values);
        if (guard->IsEngaged())
            values["warned"] = SpanWarningsText(guard->warnings);
        else
            values.erase("warned");
    }
    if (now == savedGuards_) return;
    const bool ok = host_.SaveGuards(now);
    SaveResult(ok);
    // A write that failed is tried again at the next check.
    if (ok) savedGuards_ = std::move(now);
}

void Supervisor::SaveResult(bool ok) {
    if (!ok && !saveFailed_)
        AddJournalEntry("Settings", "Couldn't save the settings in " + host_.SettingsFileName(),
                        true, 2, 10);
    saveFailed_ = !ok;
}

GuardTick Supervisor::Tick() const {
    GuardTick tick;
    // After every connection the guards see the link only once the whole account has come:
    // the values of a download before its positions, or positions gone while Tervalo was
    // away, are no account to act on.
    tick.connected = link_->twsConnected && AccountReady();
    tick.equity = link_->equity;
    tick.positionsOpen = !link_->positions.empty();
    tick.wallTime = std::chrono::system_clock::to_time_t(clock_.now());
    tick.now = SteadyNow();
    return tick;
}

bool Supervisor::FiringUnderWay() const {
    if (closeWait_) return true;
    if (link_->closingOrders.WorkingCount() + link_->closingOrders.SettlingCount() > 0) return true;
    const auto now = SteadyNow();
    for (const rules::Guard* guard : guards_)
        if (guard->Pausing(now)) return true;
    return false;
}

std::chrono::steady_clock::time_point Supervisor::SteadyNow() const {
    return settings_.steadyClock ? settings_.steadyClock() : std::chrono::steady_clock::now();
}

void Supervisor::CheckGuards(bool equityOnly) {
    if (shutDown_) return;
    // One look at the account for all of them: nothing is read from TWS meanwhile.
    GuardTick tick = Tick();
    if (!equityOnly) tick.fills = link_->model.TakeSeenFills();
    closeWaitLooked_ = false;
    for (Guard* guard : Guards()) {
        if (equityOnly && !guard->WatchesEquity()) continue;
        checking_ = guard;
        try {
            guard->Check(tick, *this);
            guard->CarryOnFiring(tick, *this);
        } catch (...) {
            link_->logFile->WriteEntry("Unhandle Exception",
                                       std::string("Supervisor::CheckGuards() ") + guard->Name());
        }
    }
    checking_ = nullptr;
    // Nothing fires any more, or the list showed every position closing.
    if (!equityOnly && !closeWaitLooked_) closeWait_.reset();
    Notify(&Observer::GuardsChanged);
}

void Supervisor::JournalWarnings() {
    if (shutDown_ || !link_->twsConnected || !AccountReady() || !(link_->equity > 0)) return;
    const std::time_t now = std::chrono::system_clock::to_time_t(clock_.now());
    for (Guard* guard : Guards()) {
        const std::optional<GuardDistance> d =
            guard->IsEngaged() ? guard->Distance(link_->equity, now) : std::nullopt;
        if (!d) continue;
        if (const auto percent = NextWarning(guard->warnings, *d, guard->WarningPeriod(now)))
            AddJournalEntry(guard->Name(),
                            WarningText(*percent, *d, link_->equity,
                                        [this](double value) { return JournalMoney(value); }),
                            *percent >= 90, *percent >= 90 ? 2 : 1, 10);
    }
}

// ---- GuardActions -----------------------------------------------------------------------------

void Supervisor::AddJournalEntry(const std::string& operation, const std::string& status,
                                 bool showBalloon) {
    AddJournalEntry(operation, status, showBalloon, 1, 10);
}

std::string Supervisor::JournalMoney(double value) {
    // Until the account is whole its currency is only a guess: the one saved says it better.
    const std::string currency =
        link_->AccountWhole() || savedCurrency_.empty() ? BaseCurrency() : savedCurrency_;
    return rules::FormatLevel(value) + (currency.empty() ? "" : " " + currency);
}

std::string Supervisor::OnAccount() {
    const std::string account = armedAccount_.empty() ? ServedAccount() : armedAccount_;
    return account.empty() ? GuardActions::OnAccount() : " on " + account;
}

int Supervisor::PositionsToClose() {
    return link_->PositionsWithoutClosingOrder();
}

int Supervisor::ClosingOrdersPending() {
    return static_cast<int>(link_->closingOrders.WorkingCount() +
                            link_->closingOrders.SettlingCount()) +
           link_->OtherClosingOrders();
}

CloseAllResult Supervisor::CloseAllOpenPositions() {
    CloseAllResult result;
    const int first = link_->nextOrderId;
    journal::LogUnhandled(*link_->logFile, "Supervisor::CloseAllOpenPositions()",
                          [&] { result = link_->PlaceClosingOrders(); });
    // Followed until the account is flat: a repeat firing's orders join those still followed.
    const auto now = SteadyNow();
    for (int id = first; id < link_->nextOrderId; ++id)
        if (link_->sentCloses.count(id) != 0) closingSent_.emplace(id, now);
    if (result.sent > 0 && closingOutcome_ && closingOutcome_->flat) closingOutcome_.reset();
    counts_.closingOrdersSent += result.sent;
    if (checking_ != nullptr && result.sent > 0) {
        ++counts_.firings[checking_->Kind()];
        if (batchAt_) {
            const double took = std::chrono::duration<double>(now - *batchAt_).count();
            const auto& bounds = Counts::kReactionBounds;
            const auto slot = std::lower_bound(bounds.begin(), bounds.end(), took) - bounds.begin();
            ++counts_.reactions[static_cast<std::size_t>(slot)];
            counts_.reactionSum += took;
            ++counts_.reactionCount;
        }
    }
    return result;
}

std::string Supervisor::ClosingText(const std::function<std::string(double)>& money) const {
    if (!closingOutcome_) return {};
    const ClosingOutcome& c = *closingOutcome_;
    if (c.flat) {
        const std::string currency = BaseCurrency();
        return "Flat: " + std::to_string(c.positions) +
               (c.positions == 1 ? " position closed" : " positions closed") + " (fills worth " +
               (money ? money(c.fillsTotal) : Money(c.fillsTotal)) +
               (currency.empty() ? "" : " " + currency) + ")";
    }
    std::string names;
    for (const std::string& n : c.stillOpen)
        names += (names.empty() ? "" : ", ") + n;
    return std::string(c.stillOpen.size() == 1 ? "Still open 30 s after its closing order: "
                                               : "Still open 30 s after their closing orders: ") +
           names;
}

void Supervisor::FollowClosing() {
    if (closingSent_.empty()) {
        // A flat account that holds a position again is no longer where the close left it.
        if (closingOutcome_ && closingOutcome_->flat && !link_->positions.empty()) {
            closingOutcome_.reset();
            Notify(&Observer::GuardsChanged);
        }
        return;
    }
    // Only a whole account on a live link tells what is still open.
    if (!link_->twsConnected || !link_->AccountWhole()) return;
    const auto now = SteadyNow();
    std::vector<std::string> open;
    std::vector<std::string> overdue;
    std::vector<std::string> closed;
    double total = 0;
    {
        std::lock_guard lock(link_->positionsLock);
        for (const auto& [id, sentAt] : closingSent_) {
            const auto sent = link_->sentCloses.find(id);
            if (sent == link_->sentCloses.end()) continue;
            const CInteractiveBrokersBase::SentClose& s = sent->second;
            const std::string key = s.account + " " + DisplaySymbol(s.contract);
            double multiplier = std::strtod(s.contract.multiplier.c_str(), nullptr);
            if (!(multiplier > 0)) multiplier = 1;
            total += s.filled * s.averagePrice * multiplier *
                     link_->model.Rate(s.contract.currency).value_or(1);
            const auto held = std::find_if(
                link_->positions.begin(), link_->positions.end(), [&](const OpenPosition& p) {
                    return p.position != 0 &&
                           CInteractiveBrokersBase::IsSameContract(p.contract, s.contract) &&
                           CInteractiveBrokersBase::SameAccount(p.accountName, s.account);
                });
            if (held == link_->positions.end()) {
                if (std::find(closed.begin(), closed.end(), key) == closed.end())
                    closed.push_back(key);
                continue;
            }
            const std::string name = QuantityText(held->position) + " " + DisplaySymbol(s.contract);
            if (std::find(open.begin(), open.end(), name) != open.end()) continue;
            open.push_back(name);
            if (now - sentAt >= std::chrono::milliseconds(settings_.stillOpenMs))
                overdue.push_back(name);
        }
    }
    if (open.empty()) {
        closingSent_.clear();
        stillOpenSaid_.clear();
        closingOutcome_ = ClosingOutcome{true, static_cast<int>(closed.size()), total, {}};
        AddJournalEntry("Closing Orders", ClosingText(), true, 1, 10);
        Notify(&Observer::GuardsChanged);
        return;
    }
    // A position still open once its order has had the time to fill, named once.
    std::vector<std::string> news;
    for (const std::string& name : overdue)
        if (std::find(stillOpenSaid_.begin(), stillOpenSaid_.end(), name) == stillOpenSaid_.end())
            news.push_back(name);
    if (overdue.empty() && (!closingOutcome_ || closingOutcome_->flat)) return;
    ClosingOutcome still{false, 0, 0, overdue};
    const bool changed =
        !closingOutcome_ || closingOutcome_->flat || closingOutcome_->stillOpen != overdue;
    closingOutcome_ = still;
    if (!news.empty()) {
        stillOpenSaid_.insert(stillOpenSaid_.end(), news.begin(), news.end());
        AddJournalEntry("Closing Orders", ClosingText(), true, 3, 10);
    }
    if (overdue.empty()) closingOutcome_.reset();
    if (changed) Notify(&Observer::GuardsChanged);
}

namespace {

// Two Tervalos firing at the same tick would each close every position before TWS lists the
// other's orders: the lower client id asks for the list first, and a higher one asks only once
// the lower one's orders have had the time to reach TWS.
std::chrono::milliseconds CloseTurn(int clientId) {
    return std::chrono::milliseconds(50) * std::clamp(clientId, 0, 10);
}

// A position must not wait long for a list that does not come.
constexpr std::chrono::seconds kListWait{1};

} // namespace

bool Supervisor::OrdersOfEveryClientSeen() {
    // Without a link nothing goes out anyway, and the count of what did not says so.
    if (!link_->twsConnected) return true;
    const auto now = SteadyNow();
    closeWaitLooked_ = true;
    if (!closeWait_) closeWait_ = CloseWait{now};
    if (!CloseWaitDue()) return false;
    CloseWait& wait = *closeWait_;
    if (wait.list == 0) {
        wait.list = link_->RequestAllOpenOrders();
        wait.askedAt = now;
        return false;
    }
    // The next firing asks again: what another Tervalo sends meanwhile is in no list yet.
    closeWait_.reset();
    return true;
}

bool Supervisor::CloseWaitDue() {
    if (!closeWait_) return false;
    const auto now = SteadyNow();
    const CloseWait& wait = *closeWait_;
    if (wait.list == 0) return now >= wait.since + CloseTurn(link_->ClientId());
    return link_->ListEnded(wait.list) || now - wait.askedAt >= kListWait;
}

std::optional<CancelResult> Supervisor::CancelOrdersBeforeClosing() {
    if (!cancelOrdersWhenGuardFires) return std::nullopt;
    CancelResult result;
    journal::LogUnhandled(*link_->logFile, "Supervisor::CancelOrdersBeforeClosing()",
                          [&] { result = link_->CancelPendingOrdersExceptClosing(); });
    counts_.cancelsSent += result.sent;
    return result;
}

std::vector<std::string> Supervisor::PositionsToCloseNames() {
    return link_->PositionsWithoutClosingOrderNames();
}

std::vector<std::string> Supervisor::PositionsClosingNames() {
    return link_->PositionsClosingNames();
}

// ---- the summary ------------------------------------------------------------------------------

void Supervisor::RefreshAccountSummary() {
    if (!link_->twsConnected) return;
    summaryStale_ = false;
    const AccountSummary summary =
        ComputeAccountSummary(link_->model, link_->orders, link_->ordersLock);
    link_->equity = summary.equity;
    std::vector<std::string> delayed;
    for (const PositionRow& row : summary.positions)
        if (row.source == "delayed" &&
            std::find(delayed.begin(), delayed.end(), row.symbol) == delayed.end())
            delayed.push_back(row.symbol);
    delayedSymbols_ = std::move(delayed);
    Each<const AccountSummary&>(&Observer::SummaryChanged, summary);
}

std::string Supervisor::BaseCurrency() const {
    return link_->model.BaseCurrency();
}

std::vector<std::string> Supervisor::MissingRates() const {
    return link_->model.MissingRates();
}

void Supervisor::AfterMessages(double equityBefore) {
    if (shutDown_) return;
    JournalLinkChange();
    const bool whole = FollowAccountWait();
    if (!link_->twsConnected) {
        FollowUnguarded();
        return;
    }
    // Once per batch, not once per message: a download of 500 positions, or a flood of
    // portfolio updates, would otherwise rebuild the summary 500 times over.
    if (summaryStale_) {
        RefreshAccountSummary();
    } else if (const double now = ComputeEquity(link_->model); now != link_->equity) {
        link_->equity = now;
        Each<double>(&Observer::EquityChanged, now);
    }
    CheckAgainstNetLiquidation();
    // Once the account is whole the guards look at once: it may have crossed a level meanwhile.
    // A firing waiting for its list of every client's orders goes on as soon as it can, and a
    // fill is counted at once: the trade that reaches a limit locks before the next order.
    const bool counted = link_->model.HasSeenFills() &&
                         std::any_of(guards_.begin(), guards_.end(),
                                     [](const Guard* guard) { return guard->CountsFills(); });
    if (CloseWaitDue() || counted)
        CheckGuards(false);
    else if (link_->equity == equityBefore && !whole)
        Notify(&Observer::GuardsChanged);
    else
        CheckGuards(true); // a crossing tick is acted on at once, not at the next second
    KeepClosingOnly(false);
    FollowUnguarded();
}

void Supervisor::KeepClosingOnly(bool second) {
    // Ticks come through here: without a change of the orders or positions, nothing to do.
    if (!link_->TakeOrdersMoved() && !second) return;
    const OrderLimits limits = OrderLimitsNow();
    if (!limits.Any()) {
        if (second) link_->ForgetOpeningOrders();
        return;
    }
    if (shutDown_ || !link_->twsConnected) return;
    journal::LogUnhandled(*link_->logFile, "Supervisor::KeepClosingOnly()", [&] {
        // A part of the account would misjudge what an order opens.
        if (AccountReady()) link_->EnforceOrderLimits(limits);
        // Other clients' orders come only in lists: one a second, not one in ten.
        if (second) link_->RequestAllOpenOrders();
    });
}

// ---- driven by the host -----------------------------------------------------------------------

void Supervisor::Pump() {
    const double before = link_->equity;
    const unsigned long long prices = link_->pricesReceived;
    batchAt_ = SteadyNow();
    link_->PumpMessages();
    // Once a batch, not once a tick.
    if (link_->pricesReceived != prices) {
        const auto now = SteadyNow();
        newestPrice_ = now;
        // In place: a batch of ticks allocates nothing once every line has priced once.
        std::lock_guard lock(link_->positionsLock);
        for (const OpenPosition& p : link_->positions)
            if (p.tickerId >= 0 && p.priceNumber > prices) priceCame_[p.tickerId] = now;
    }
    AfterMessages(before);
    batchAt_.reset();
}

void Supervisor::ForgetGoneLines() {
    if (priceCame_.empty()) return;
    std::set<int> held;
    {
        std::lock_guard lock(link_->positionsLock);
        for (const OpenPosition& p : link_->positions)
            if (p.tickerId >= 0) held.insert(p.tickerId);
    }
    std::erase_if(priceCame_, [&](const auto& line) { return held.count(line.first) == 0; });
}

std::optional<std::chrono::steady_clock::time_point> Supervisor::PriceCame(int tickerId) const {
    const auto it = priceCame_.find(tickerId);
    if (it == priceCame_.end()) return std::nullopt;
    return it->second;
}

void Supervisor::OnSocketReadable() {
    Pump();
}

void Supervisor::OnPumpTimer() {
    Pump();
}

void Supervisor::OnRenewTimer() {
    // While a lock holds, or a cap judges the orders, the open orders are asked for every
    // second instead.
    link_->RenewSubscriptions(!(OrderLimitsNow().Any() && link_->twsConnected));
}

void Supervisor::OnSecond() {
    if (shutDown_) return;
    ForgetGoneLines();
    JournalLinkChange();
    link_->model.Advance(std::chrono::steady_clock::now());
    FollowArmedAccount();
    RefreshAccountSummary();
    FollowAccountWait();
    CheckGuards(false);
    ApplyPendingGroups();
    KeepClosingOnly(true);
    JournalWarnings();
    FollowClosing();
    FollowUnguarded();
    // TWS without its own link to IB for too long: a new connection may find it back.
    if (linkDownSince_ && autoReconnect && wantConnected_ &&
        std::chrono::steady_clock::now() - *linkDownSince_ >=
            std::chrono::milliseconds(settings_.linkDownGraceMs)) {
        linkDownSince_.reset();
        AddJournalEntry("Connection to TWS",
                        "TWS has had no link to IB for too long (" + EndpointText() + ")");
        link_->Disconnect();
        link_->twsConnected = false;
        ScheduleReconnect();
    }
    SaveGuardsIfChanged();
    Notify(&Observer::Supervised);
}

void Supervisor::OnSampleTimer() {
    history_.Add(link_->equity, std::chrono::system_clock::to_time_t(clock_.now()));
    Notify(&Observer::Sampled);
}

void Supervisor::JournalLinkChange() {
    if (link_->twsConnected == lastJournalledLink_) return;
    lastJournalledLink_ = link_->twsConnected;
    AddJournalEntry("Connection to TWS",
                    std::string(lastJournalledLink_ ? "OK: " : "Lost: ") + EndpointText(), true, 1,
                    10);
    Each<bool>(&Observer::LinkChanged, lastJournalledLink_);
}

// ---- the link -----------------------------------------------------------------------------------

void Supervisor::LinkStarted() {
    host_.StartLinkTimers(link_->SocketFd());
}

void Supervisor::LinkStopped() {
    host_.StopLinkTimers();
}

void Supervisor::Connect() {
    if (shutDown_) return;
    wantConnected_ = true;
    host_.StopReconnectTimer();
    reconnect_.Reset();
    lastAttemptReports_.clear();
    connectFailure_.clear();
    link_->Connect();
    if (link_->twsConnected) host_.StartSampling(true);
    FollowAccountWait();
    JournalConnectFailure();
    if (!link_->twsConnected) ScheduleReconnect();
    FollowUnguarded();
}

void Supervisor::Disconnect() {
    wantConnected_ = false;
    host_.StopReconnectTimer();
    reconnect_.Reset();
    lastAttemptReports_.clear();
    linkDownSince_.reset();
    ibLinkLostAt_.reset();
    link_->Disconnect();
    link_->twsConnected = false;
    AddJournalEntry("Connection to TWS", "Disconnected: " + EndpointText());
    FollowUnguarded();
}

std::string Supervisor::QuitWarning() const {
    std::vector<std::string> engaged;
    std::string verb = "are";
    for (const Guard* guard : guards_)
        if (guard->IsEngaged() || guard->HoldsLock()) {
            engaged.push_back("the " + Lowercase(guard->Title()));
            verb = engaged.size() == 1 ? guard->TitleVerb() : "are";
        }
    if (engaged.empty()) return {};
    std::string names;
    for (std::size_t k = 0; k < engaged.size(); ++k)
        names += (k == 0 ? "" : k + 1 == engaged.size() ? " and " : ", ") + engaged[k];
    names[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(names[0])));
    const std::string account = armedAccount_.empty() ? ServedAccount() : armedAccount_;
    return names + " " + verb + " engaged: once Tervalo has quit, nothing guards " +
           (account.empty() ? std::string("the account") : account) + " until it runs again.";
}

void Supervisor::Shutdown() {
    if (shutDown_) return;
    if (AnyGuardEngaged() || AnyLockHolds()) AddJournalEntry("Guards", "Quit: the guards stop");
    shutDown_ = true;
    wantConnected_ = false;
    host_.StopReconnectTimer();
    link_->Disconnect();
}

bool Supervisor::WaitingForAccount() const {
    return link_->SocketOpen() && (!link_->AccountWhole() || !MissingRates().empty());
}

bool Supervisor::AccountReady() const {
    return link_->AccountWhole() && MissingRates().empty() && !accountMismatch_;
}

std::string Supervisor::ServedAccount() const {
    return link_->ServedAccount();
}

void Supervisor::ScheduleReconnect() {
    if (shutDown_ || !autoReconnect || !wantConnected_ || host_.ReconnectTimerActive() ||
        link_->SocketOpen())
        return;
    if (reconnect_.Attempts() == 0) {
        // The loss is said before the reconnect, not at the next second's look.
        JournalLinkChange();
        AddJournalEntry("Connection to TWS",
                        "Connecting again automatically (" + EndpointText() + ")");
    }
    host_.StartReconnectTimer(reconnect_.NextPause());
}

void Supervisor::OnReconnectTimer() {
    if (shutDown_ || !wantConnected_ || link_->SocketOpen()) return;
    journal::LogUnhandled(*link_->logFile, "Supervisor::OnReconnectTimer()", [&] {
        automaticAttempt_ = true;
        attemptReports_.clear();
        link_->Connect();
        automaticAttempt_ = false;
        connectFailure_.clear(); // its reports speak for it, once per change
        // Each outcome once: a TWS that stays away does not fill the journal.
        if (ReportCodes(attemptReports_) != ReportCodes(lastAttemptReports_)) {
            std::vector<std::string> said;
            for (const std::string& report : attemptReports_) {
                if (std::find(said.begin(), said.end(), report) != said.end()) continue;
                said.push_back(report);
                AddJournalEntry("API Msg", report);
            }
        }
        lastAttemptReports_ = attemptReports_;
        if (link_->SocketOpen()) {
            ++counts_.reconnects;
            AddJournalEntry("Connection to TWS",
                            "Connected again after " + std::to_string(reconnect_.Attempts()) +
                                (reconnect_.Attempts() == 1 ? " attempt" : " attempts") + " (" +
                                EndpointText() + ")",
                            true, 1, 10);
            reconnect_.Reset();
            lastAttemptReports_.clear();
            host_.StartSampling(false);
            FollowAccountWait();
        }
    });
    ScheduleReconnect();
}

void Supervisor::Report(const std::string& text) {
    journal::LogUnhandled(*link_->logFile, "CInteractiveBrokersBase::error()", [&] {
        if (automaticAttempt_)
            attemptReports_.push_back(text);
        else
            AddJournalEntry("API Msg", text);
    });
}

void Supervisor::OnError(int, int errorCode, const std::string& errorMsg, unsigned portBefore) {
    if (errorCode == tws::CONNECT_FAIL) connectFailure_ = errorMsg;
    // TWS without its own link to IB (1100), or to its servers (2110).
    if ((errorCode == 1100 || errorCode == 2110) && !linkDownSince_)
        linkDownSince_ = std::chrono::steady_clock::now();
    else if (errorCode == 1101 || errorCode == 1102)
        linkDownSince_.reset();
    if ((errorCode == 1100 || errorCode == 2110) && !ibLinkLostAt_)
        ibLinkLostAt_ = clock_.now();
    else if (errorCode == 1101 || errorCode == 1102)
        ibLinkLostAt_.reset();
    if (errorCode == 1300) {
        portMoved_ = true;
        // TWS's own settings changed: its next start listens there too.
        if (link_->Endpoint().port != portBefore) SaveResult(host_.SaveOptions());
    }
}

void Supervisor::OnConnectionClosed() {
    linkDownSince_.reset();
    ibLinkLostAt_.reset();
    Notify(&Observer::LinkClosed);
    if (portMoved_) {
        portMoved_ = false;
        // TWS asked for it: at once, whether or not lost links are taken up on their own.
        if (!shutDown_ && wantConnected_ && !host_.ReconnectTimerActive()) {
            reconnect_.NextPause(); // counts as the first attempt
            host_.StartReconnectTimer(std::chrono::milliseconds(0));
            return;
        }
    }
    ScheduleReconnect();
}

void Supervisor::JournalConnectFailure() {
    // Connect tries twice; one word on the causes is enough.
    if (connectFailure_.empty() || link_->twsConnected) return;
    const std::string where = EndpointText();
    // The client's text carries the system's reason; a refusal is the usual one.
    const bool refused = connectFailure_.find(std::strerror(ECONNREFUSED)) != std::string::npos;
    connectFailure_.clear();
    AddJournalEntry("Connection to TWS",
                    (refused ? "Refused at " : "No connection at ") + where +
                        ": is TWS or IB Gateway running, with the API enabled (Global "
                        "Configuration > API > Settings) on this port?");
}

bool Supervisor::FollowAccountWait() {
    const auto now = std::chrono::steady_clock::now();
    // A currency held whose rate TWS has not given: the guards wait, and the journal says which.
    const std::vector<std::string> missing =
        link_->SocketOpen() && link_->AccountWhole() ? MissingRates() : std::vector<std::string>{};
    if (missing != missingRatesSaid_) {
        missingRatesSaid_ = missing;
        std::string names;
        for (const std::string& c : missing)
            names += (names.empty() ? "" : ", ") + c;
        if (!missing.empty())
            AddJournalEntry("Connection to TWS", "Waiting for the exchange rate of " + names +
                                                     " from TWS: the guards wait for it (" +
                                                     EndpointText() + ")");
    }
    if (WaitingForAccount()) {
        if (!accountWaitSince_) {
            accountWaitSince_ = now;
            accountWaitWarned_ = false;
            accountWaitSaid_ = AnyGuardEngaged();
            if (accountWaitSaid_)
                AddJournalEntry("Connection to TWS",
                                std::string(kWaitingForAccount) + " (" + EndpointText() + ")");
        } else if (!accountWaitWarned_ &&
                   now - *accountWaitSince_ >= std::chrono::milliseconds(settings_.accountWaitMs)) {
            accountWaitWarned_ = true;
            AddJournalEntry("Connection to TWS",
                            "The account from TWS is still not whole after " +
                                WaitText(settings_.accountWaitMs) +
                                ": the guards keep waiting. Check TWS (busy, or a window of its "
                                "own open?); if it stays so, disconnect and connect again (" +
                                EndpointText() + ")",
                            true, 2, 10);
        }
        return false;
    }
    if (!accountWaitSince_) return false;
    accountWaitSince_.reset();
    // A link lost on the way ends the wait with no account to watch.
    if (!link_->SocketOpen()) return false;
    if (accountWaitSaid_ || AnyGuardEngaged())
        AddJournalEntry("Connection to TWS", "Guards watching again (" + EndpointText() + ")");
    return true;
}

// ---- guarding -----------------------------------------------------------------------------------

std::string Supervisor::LoginKind() const {
    const std::string account = ServedAccount();
    const auto upper = [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    };
    const bool paperAccount = account.size() > 2 && upper(account[0]) == 'D' &&
                              (upper(account[1]) == 'U' || upper(account[1]) == 'F');
    const unsigned port = link_->Endpoint().port;
    if (settings_.demo) return "simulator";
    return paperAccount || port == 7497 || port == 4002 ? "paper" : "live";
}

std::string Supervisor::EndpointText() const {
    return link_->ConnectionText();
}

std::string Supervisor::LoginText() const {
    const std::string account = ServedAccount();
    if (account.empty()) return {};
    const BrokerSettings& endpoint = link_->Endpoint();
    return account + " (" + LoginKind() + ") on " +
           (endpoint.host.empty() ? std::string("127.0.0.1") : endpoint.host) + ":" +
           std::to_string(endpoint.port);
}

std::string Supervisor::UnguardedText() const {
    if (unguarded_.empty()) return {};
    std::string text = "Not guarding: ";
    for (std::size_t k = 0; k < unguarded_.size(); ++k)
        text += (k == 0 ? "" : "; ") + unguarded_[k].text;
    return text;
}

void Supervisor::FollowUnguarded() {
    // Quitting says so itself; nothing is judged after it.
    if (shutDown_) return;
    const auto wall = clock_.now();
    const auto steady = SteadyNow();
    struct Cause {
        std::string key;
        std::string cause;
        std::optional<std::chrono::system_clock::time_point> since;
    };
    std::vector<Cause> causes;
    const bool guarding = AnyGuardEngaged() || AnyLockHolds();
    std::map<std::string, std::chrono::steady_clock::time_point> unpriced;
    {
        std::lock_guard lock(link_->positionsLock);
        // A refusal stands while its position is open and nothing closes it.
        auto& refused = link_->refusedCloses;
        refused.erase(std::remove_if(refused.begin(), refused.end(),
                                     [&](const RejectedClose& r) {
                                         return std::none_of(
                                             link_->positions.begin(), link_->positions.end(),
                                             [&](const OpenPosition& p) {
                                                 return p.position != 0 &&
                                                        p.contract.symbol == r.symbol &&
                                                        CInteractiveBrokersBase::SameAccount(
                                                            p.accountName, r.account) &&
                                                        !link_->closingOrders.IsClosing(p);
                                             });
                                     }),
                      refused.end());
        if (!guarding) {
        } else if (!link_->SocketOpen()) {
            causes.push_back({"link", "No link to TWS", std::nullopt});
        } else if (ibLinkLostAt_) {
            causes.push_back({"ib-link", "TWS has lost its connection to IB", ibLinkLostAt_});
        } else if (accountMismatch_) {
            causes.push_back(
                {"served", "TWS serves another account than " + armedAccount_, std::nullopt});
        } else if (!link_->AccountWhole()) {
            causes.push_back({"account", kWaitingForAccount, std::nullopt});
        } else {
            std::string rates;
            for (const std::string& c : MissingRates())
                rates += (rates.empty() ? "" : ", ") + c;
            if (!rates.empty())
                causes.push_back({"rates",
                                  "Waiting for the exchange rate of " + rates + " from TWS",
                                  std::nullopt});
            for (const OpenPosition& p : link_->positions) {
                // A refusal ends the line, whatever it brought before.
                if (p.position == 0 || p.valuedBy != ValuedBy::Ticks ||
                    (p.ticked && !p.pricesRefused) || !link_->Supervises(p.accountName))
                    continue;
                const std::string symbol = DisplaySymbol(p.contract);
                const std::string key = "prices " + p.accountName + " " + symbol;
                if (!p.pricesRefused) {
                    // Every request is answered with a quote at once; none in this long is none.
                    const std::string waiting = key + " " + std::to_string(p.tickerId);
                    const auto asked = unpricedSince_.find(waiting);
                    const auto since = asked == unpricedSince_.end() ? steady : asked->second;
                    unpriced[waiting] = since;
                    if (steady - since < std::chrono::milliseconds(settings_.pricesWaitMs))
                        continue;
                }
                if (std::none_of(causes.begin(), causes.end(),
                                 [&](const Cause& c) { return c.key == key; }))
                    causes.push_back({key, "No prices for " + symbol + " from TWS", std::nullopt});
            }
            for (const RejectedClose& r : refused) {
                const std::string key = "refused " + r.account + " " + r.symbol;
                if (std::none_of(causes.begin(), causes.end(),
                                 [&](const Cause& c) { return c.key == key; }))
                    causes.push_back(
                        {key, "TWS refused the closing order for " + r.symbol, std::nullopt});
            }
            if (link_->closingOrders.ReadOnly() && !link_->positions.empty())
                causes.push_back(
                    {"read-only", "TWS refuses every order: its API is read-only", std::nullopt});
        }
    }
    unpricedSince_ = std::move(unpriced);

    std::map<std::string, std::chrono::system_clock::time_point> sinceNow;
    std::vector<UnguardedReason> reasons;
    for (const Cause& c : causes) {
        const auto seen = causeSince_.find(c.key);
        const auto since = c.since ? *c.since : seen == causeSince_.end() ? wall : seen->second;
        sinceNow[c.key] = since;
        reasons.push_back({c.key, c.cause, c.cause + " since " + SinceText(since, wall), since});
    }
    causeSince_ = std::move(sinceNow);
    const bool changed = reasons != unguarded_;
    unguarded_ = std::move(reasons);

    if (unguarded_.empty()) {
        if (!unguardedSaid_.empty())
            AddJournalEntry("Guards",
                            std::string(guarding ? "Guarding again" : "No guard engaged") +
                                ": unguarded " + SpanText(unguardedWallAt_, wall),
                            true, 1, 10);
        unguardedSaid_.clear();
        unguardedAt_.reset();
    } else {
        if (!unguardedAt_) {
            unguardedAt_ = steady;
            unguardedWallAt_ = wall;
            for (const UnguardedReason& r : unguarded_)
                unguardedWallAt_ = std::min(unguardedWallAt_, r.since);
        }
        std::vector<std::string> keys;
        for (const UnguardedReason& r : unguarded_)
            keys.push_back(r.key);
        const bool news = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
            return std::find(unguardedSaid_.begin(), unguardedSaid_.end(), k) ==
                   unguardedSaid_.end();
        });
        // A link taken up again within seconds is no news; one that stays down is.
        if (news &&
            steady - *unguardedAt_ >= std::chrono::milliseconds(settings_.unguardedGraceMs)) {
            AddJournalEntry("Guards", UnguardedText(), true, 3, 10);
            unguardedSaid_ = keys;
        } else if (!news) {
            unguardedSaid_ = keys;
        }
    }
    if (changed) Notify(&Observer::GuardsChanged);
}

// ---- actions ------------------------------------------------------------------------------------

std::optional<std::string> Supervisor::CancelAllRefusal() const {
    if (!link_->twsConnected) return std::string("You are not connected to TWS");
    if (link_->orders.empty()) return std::string("There are no pending orders");
    return std::nullopt;
}

std::optional<std::string> Supervisor::CloseAllRefusal() const {
    if (!link_->twsConnected) return std::string("You are not connected to TWS");
    if (link_->positions.empty()) return std::string("There are no open positions");
    return std::nullopt;
}

namespace {

// "all 6 positions", "1 position".
std::string CountOf(std::size_t n, const std::string& one) {
    return n == 1 ? "1 " + one : "all " + std::to_string(n) + " " + one + "s";
}

} // namespace

std::string Supervisor::CancelAllAction() const {
    const std::string account = ServedAccount();
    std::size_t n = 0;
    {
        std::lock_guard lock(link_->ordersLock);
        n = link_->orders.size();
    }
    return "Cancel " + CountOf(n, "working order") + " of " +
           (account.empty() ? std::string("the account") : account);
}

std::string Supervisor::CloseAllAction() const {
    const std::string account = ServedAccount();
    std::size_t n = 0;
    {
        std::lock_guard lock(link_->positionsLock);
        n = static_cast<std::size_t>(
            std::count_if(link_->positions.begin(), link_->positions.end(),
                          [](const OpenPosition& p) { return p.position != 0; }));
    }
    return "Close " + CountOf(n, "position") + " of " +
           (account.empty() ? std::string("the account") : account) + " at market";
}

std::string Supervisor::CancelAllOrders(const std::string& from) {
    std::string text;
    journal::LogUnhandled(*link_->logFile, "Supervisor::CancelAllOrders()", [&] {
        const CancelResult result = link_->CancelAllPendingOrders();
        counts_.cancelsSent += result.sent;
        text = CancelAllText(result);
        AddJournalEntry("Cancel All Pending Orders", text + from, true, 1, 10);
    });
    return text;
}

std::string Supervisor::CloseAllPositions(const std::string& from) {
    const std::string text = CloseAllText(CloseAllOpenPositions());
    AddJournalEntry("Close All Positions ()", text + from, true, 1, 10);
    return text;
}

// ---- accounts -----------------------------------------------------------------------------------

bool Supervisor::RememberedMasterListed() const {
    return !rememberedMaster_.empty() &&
           std::any_of(link_->listedAccounts.begin(), link_->listedAccounts.end(),
                       [&](const std::string& a) {
                           return CInteractiveBrokersBase::SameAccount(a, rememberedMaster_);
                       });
}

bool Supervisor::AskMasterAccount(std::string& name) {
    // Inside the pump: nobody is waited for here.
    if (RememberedMasterListed()) {
        name = rememberedMaster_;
        AddJournalEntry("FA Master Account",
                        "Following " + name + ", the master account chosen before");
        return true;
    }
    masterWanted_ = true;
    Notify(&Observer::MasterAccountWanted);
    return false;
}

bool Supervisor::MasterAccountWanted() const {
    return masterWanted_ && link_->faMode && !shutDown_;
}

void Supervisor::ChooseMasterAccount(const std::string& name) {
    if (shutDown_ || !link_->faMode) return;
    masterWanted_ = false;
    journal::LogUnhandled(*link_->logFile, "Supervisor::ChooseMasterAccount()", [&] {
        link_->ChooseFAMasterAccount(name);
        if (!name.empty() && name != rememberedMaster_) {
            rememberedMaster_ = name;
            SaveResult(host_.SaveFaMaster(name));
        }
    });
    Notify(&Observer::AccountsChanged);
}

void Supervisor::OnManagedAccounts() {
    if (shutDown_) return;
    // An ordinary login supervises whatever it reports.
    if (!link_->faMode) link_->selectedAccount = link_->faMasterAccount;
    FollowServedAccount();
    Notify(&Observer::AccountsChanged);
}

void Supervisor::FollowArmedAccount() {
    if (!AnyGuardEngaged() && !AnyLockHolds()) {
        armedAccount_.clear();
        return;
    }
    // Armed now, or restored from before the account was remembered: the account served.
    if (armedAccount_.empty() && link_->SocketOpen() && !accountMismatch_)
        armedAccount_ = ServedAccount();
}

void Supervisor::FollowServedAccount() {
    FollowArmedAccount();
    const std::vector<std::string>& listed = link_->listedAccounts;
    const bool served = armedAccount_.empty() || listed.empty() ||
                        std::any_of(listed.begin(), listed.end(), [&](const std::string& a) {
                            return CInteractiveBrokersBase::SameAccount(a, armedAccount_);
                        });
    if (served) {
        if (accountMismatch_) {
            accountMismatch_.reset();
            AddJournalEntry("Account",
                            "TWS serves " + armedAccount_ + " again: the guards watch it as before",
                            true, 1, 10);
            Notify(&Observer::GuardsChanged);
        }
        return;
    }
    std::string names;
    for (const std::string& a : listed)
        names += (names.empty() ? "" : ", ") + a;
    const std::string text =
        "TWS now serves " + names + "; the guards were armed on " + armedAccount_;
    if (accountMismatch_ == text) return;
    accountMismatch_ = text;
    AddJournalEntry("Account",
                    text +
                        ". They hold: nothing fires or arms on this account. Connect to the "
                        "login of " +
                        armedAccount_ + ", or choose this account and engage the guards again",
                    true, 2, 10);
    Notify(&Observer::GuardsChanged);
}

void Supervisor::CheckAgainstNetLiquidation() {
    AccountModel& model = link_->model;
    if (!model.TakeNetLiquidationReport()) return;
    // TWS's figure of a moment when a fill's messages were on their way is no measure.
    if (!link_->twsConnected || !link_->AccountWhole() || !model.Settled()) return;
    const Valuation value = model.Value();
    const std::optional<double> tws = model.TwsNetLiquidation();
    if (!tws || !value.missingRates.empty()) return;
    const double difference = value.equity - *tws;
    const double share = std::fabs(difference) / std::max(std::fabs(*tws), 1.0);
    if (share <= equityTolerance) {
        if (equityDiscrepancy_) {
            equityDiscrepancy_.reset();
            AddJournalEntry("Equity",
                            "Tervalo's equity and TWS's net liquidation agree again: " +
                                Money(value.equity) + " " + value.currency,
                            true, 1, 10);
            Notify(&Observer::GuardsChanged);
        }
        return;
    }
    // The position whose value here is furthest from TWS's own at its last update.
    std::string behind;
    double furthest = 0.01;
    {
        std::lock_guard lock(link_->positionsLock);
        for (const OpenPosition& p : link_->positions) {
            const double rate = model.Rate(p.contract.currency).value_or(0);
            const ValuationStyle style = StyleOf(p.contract);
            const double theirs = style == ValuationStyle::Variation ? p.twsUnrealizedPnl * rate
                                  : style == ValuationStyle::Premium ? p.twsMarketValue * rate
                                                                     : 0;
            const double ours = model.CountedValue(p);
            if (std::fabs(ours - theirs) <= furthest) continue;
            furthest = std::fabs(ours - theirs);
            behind = ", most of it in " + QuantityText(p.position) + " " + p.contract.symbol +
                     " (Tervalo " + Money(ours) + " " + value.currency + ", TWS " + Money(theirs) +
                     " " + value.currency + ")";
        }
    }
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.2f", share * 100);
    const std::string text = "Tervalo's equity " + Money(value.equity) + " " + value.currency +
                             " and TWS's net liquidation " + Money(*tws) + " " + value.currency +
                             " differ by " + Money(std::fabs(difference)) + " " + value.currency +
                             " (" + percent + " %)" + behind;
    const bool news = !equityDiscrepancy_;
    equityDiscrepancy_ = text;
    if (news) AddJournalEntry("Equity", text, true, 2, 10);
    Notify(&Observer::GuardsChanged);
}

std::optional<std::string> Supervisor::SwitchAccountRefusal() const {
    const std::time_t now = std::chrono::system_clock::to_time_t(clock_.now());
    for (const Guard* guard : guards_) {
        if (!guard->HoldsLock()) continue;
        if (auto blocked = guard->DisengageRefusal(now)) return blocked;
        // Switching would lift the lock without the code that disengaging takes.
        return "The " + Lowercase(guard->Title()) + " holds this account " + guard->LockWord() +
               ": disengage it before choosing another account.";
    }
    return std::nullopt;
}

void Supervisor::SwitchAccount(const std::string& account) {
    if (const auto refusal = SwitchAccountRefusal()) {
        AddJournalEntry("Account", "Not switched to " + account + ": " + *refusal);
        Notify(&Observer::AccountsChanged);
        return;
    }
    journal::LogUnhandled(*link_->logFile, "Supervisor::SwitchAccount()", [&] {
        link_->SwitchAccount(account);
        // A level set on the old account's equity means nothing for the new one, and the
        // day's starting equity was the old account's too.
        for (Guard* guard : Guards()) {
            // The close time is the clock's, not the account's.
            if (!guard->IsEngaged() || !guard->WatchesEquity()) continue;
            guard->Disengage();
            guard->lastSeenEngaged = false;
            AddJournalEntry(guard->Name(), "Disengaged: the account is now " + account, true, 1,
                            10);
        }
        // The trader chose this account: what stays engaged guards it from now on.
        armedAccount_.clear();
        accountMismatch_.reset();
        FollowArmedAccount();
        Notify(&Observer::GuardsChanged);
        Notify(&Observer::AccountsChanged);
        RefreshAccountSummary();
    });
}

} // namespace supervisor
