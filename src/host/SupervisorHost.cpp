/*
 * Runs one supervisor from Qt's event loop: timer ticks and socket readiness become calls into the
 * supervisor, and the supervisor calls back through the Host interface to start timers, sample and
 * save. Start merges the settings file with the optional state file into saved_, applies the
 * result to the supervisor and its link, then restores the guards. ServeDashboard works from
 * saved_, so it belongs after Start. Saves of guards, options and the FA master change a copy of
 * saved_ and take it over once the file is written. Stop ends the run in a fixed order and does
 * its work once.
 */
#include "host/SupervisorHost.h"

#include "supervisor/PrometheusText.h"

#include <QSocketNotifier>

#include <functional>
#include <mutex>

#include <utility>

using namespace broker;
using namespace rules;

namespace host {

namespace {

// The key under which a guard's kept state says what the settings file armed it with.
const char* const kArmedAs = "armedAs";

} // namespace

// Joins the pairs as "key=text;" in the container's own order: amount 1000 and unit 2 give
// "amount=1000;unit=2;". An empty group gives "".
std::string ArmedFingerprint(const SavedValues& values) {
    std::string line;
    for (const auto& [key, text] : values) {
        // The fingerprint is stored inside the group it describes. Leaving it out gives the same
        // line whether or not the group already carries one.
        if (key == kArmedAs) continue;
        line += key + "=" + text + ";";
    }
    return line;
}

// Cuts the line at each ';' and each piece at its first '='. With "amount=1000;unit=2;" the first
// ';' is at 11, so the second piece starts at 12; its ';' is at 18, and 19 is the line's length,
// which ends the loop.
SavedValues ReadFingerprint(const std::string& line) {
    SavedValues values;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = line.find(';', at);
        const std::string pair = line.substr(at, end == std::string::npos ? end : end - at);
        const std::size_t equals = pair.find('=');
        // A piece without '=' is dropped. A value may itself hold '=', since the first one alone
        // splits.
        if (equals != std::string::npos) values[pair.substr(0, equals)] = pair.substr(equals + 1);
        // A last piece without its ';' has been read by now. Going on would add 1 to npos, which
        // wraps to 0 and would read the line from its start for ever.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return values;
}

// The parameter is moved from first, so everything after reads settings_; that works because
// settings_ is declared before settingsFile_.
SupervisorHost::SupervisorHost(HostSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), settingsFile_(settings_.settingsFile) {
    if (!settings_.stateFile.empty())
        stateFile_ = std::make_unique<SavedSettings>(settings_.stateFile);
    // Made in the body rather than the initializer list: the supervisor is handed this object as
    // its Host, and by now the timers and flags declared after core_ are constructed.
    core_ = std::make_unique<supervisor::Supervisor>(settings_, *this);

    pumpTimer_.setObjectName(QStringLiteral("pumpTimer"));
    superviseTimer_.setObjectName(QStringLiteral("superviseTimer"));
    renewTimer_.setObjectName(QStringLiteral("renewTimer"));
    graphTimer_.setObjectName(QStringLiteral("graphTimer"));
    reconnectTimer_.setObjectName(QStringLiteral("reconnectTimer"));
    // One attempt for each StartReconnectTimer; the other timers repeat until stopped.
    reconnectTimer_.setSingleShot(true);
    connect(&reconnectTimer_, &QTimer::timeout, this, [this] { core_->OnReconnectTimer(); });
    connect(&pumpTimer_, &QTimer::timeout, this, [this] { OnTimer(kPumpTimer); });
    connect(&superviseTimer_, &QTimer::timeout, this, [this] { OnTimer(kSuperviseTimer); });
    connect(&renewTimer_, &QTimer::timeout, this, [this] { OnTimer(kRenewTimer); });
    connect(&graphTimer_, &QTimer::timeout, this, [this] { OnTimer(kGraphTimer); });
}

// The gateway keeper and the notices were built on the supervisor, so they go while it still
// exists. Saving the guards and shutting down the link are Stop's work and are not done here.
SupervisorHost::~SupervisorHost() {
    gateway_.reset();
    notices_.reset();
    pumpTimer_.stop();
    superviseTimer_.stop();
    renewTimer_.stop();
    graphTimer_.stop();
    reconnectTimer_.stop();
    StopWatchingSocket();
}

bool SupervisorHost::Start(std::vector<std::string>* problemsOut) {
    supervisor::Supervisor& core = *core_;
    CInteractiveBrokersBase& link = core.Link();
    // What the host was given stands where nothing usable was saved.
    SavedSettings::Values defaults;
    if (!link.Endpoint().host.empty()) defaults.host = link.Endpoint().host;
    defaults.port = link.Endpoint().port;
    defaults.clientId = link.Endpoint().clientId;
    std::vector<std::string> problems;
    std::map<std::string, SavedValues> changed;
    const SavedSettings::Values armed = settingsFile_.Load(defaults, problems);
    saved_ = armed;
    if (stateFile_) {
        // What the program wrote itself (a moved port, the FA master) stands over the settings
        // file; a guard's kept state only while the file arms it as it did when it was kept.
        SavedSettings::Values base = armed;
        // Load keeps what it finds missing from its defaults. With the settings file's guards left
        // in, they could come back looking like kept state.
        base.guards.clear();
        const SavedSettings::Values state = stateFile_->Load(base, problems);
        saved_ = state;
        saved_.guards = armed.guards;
        // A guard without kept state stays as the settings file arms it, already carrying the
        // fingerprint that a later save will keep.
        for (auto& [group, values] : saved_.guards)
            values[kArmedAs] = ArmedFingerprint(values);
        for (const auto& [group, kept] : state.guards) {
            const auto file = armed.guards.find(group);
            // A group the settings file does not have counts as an empty one, whose fingerprint is
            // "".
            const SavedValues fileValues =
                file == armed.guards.end() ? SavedValues{} : file->second;
            // Kept state that does not say what armed it cannot be matched, so it takes the branch
            // for a guard armed anew.
            const auto said = kept.find(kArmedAs);
            // By value: a number written anew as it was ("1000.0") arms nothing anew.
            const bool same = said != kept.end() &&
                              (said->second == ArmedFingerprint(fileValues) ||
                               (file != armed.guards.end() &&
                                core.SameArming(group, ReadFingerprint(said->second), fileValues)));
            if (same) {
                SavedValues values = kept;
                // The kept values stay, but the fingerprint is written as the file words it now.
                // After "amount=1000.0;" has matched "amount=1000;" by value, the next start finds
                // equal text.
                values[kArmedAs] = ArmedFingerprint(fileValues);
                saved_.guards[group] = values;
            } else {
                // Armed anew: the supervisor lets it win unless a lock of the kept state holds.
                SavedValues values = fileValues;
                values[kArmedAs] = ArmedFingerprint(fileValues);
                // Both versions go to RestoreGuards: the file's new arming in `changed`, the kept
                // state, with its old fingerprint if it had one, in saved_.guards.
                changed[group] = values;
                saved_.guards[group] = kept;
            }
        }
    }
    // Read before the journal loop below, so that its problems are journalled with those of the
    // two files. The group comes from the settings file even when there is a state file.
    const gateway::GatewaySettings gatewaySettings =
        gateway::ReadGatewaySettings(settingsFile_.LoadGroup("Gateway"), problems);
    for (const std::string& problem : problems)
        core.AddJournalEntry("Settings", problem);

    link.priceMethod = saved_.priceMethod;
    graphSpeed = saved_.graphSpeed;
    link.Endpoint().host = saved_.host;
    link.Endpoint().port = saved_.port;
    link.Endpoint().clientId = saved_.clientId;
    core.cancelOrdersWhenGuardFires = saved_.cancelOrdersOnFire;
    core.autoReconnect = saved_.autoReconnect;
    core.startDisengaged = saved_.startDisengaged;
    // The file holds percent and the supervisor a fraction: 0.5 becomes 0.005. SaveOptions
    // multiplies by 100 again.
    core.equityTolerance = saved_.equityTolerancePercent / 100;
    core.SetRememberedMaster(saved_.faMasterAccount);
    StartNotices();
    gateway_.reset();
    if (gatewaySettings.Enabled())
        gateway_ = std::make_unique<GatewayKeeper>(core, gatewaySettings, settings_.steadyClock);
    // Comes after the options and the endpoint, so they are in place when the guards return. What
    // it adds to `problems` reaches the caller through problemsOut.
    const bool restored = core.RestoreGuards(saved_.guards, &problems, changed);
    if (problemsOut != nullptr) *problemsOut = problems;
    // Started last: the first OnSecond comes a second later and finds the guards restored.
    superviseTimer_.start(1000);
    return restored;
}

// Builds the notices afresh from the file, both at Start and after each successful SaveNotices.
void SupervisorHost::StartNotices() {
    const notices::NoticeConfig noticeConfig = settingsFile_.LoadNotices();
    std::vector<std::string> noticeProblems;
    auto channels = notices::MakeChannels(noticeConfig, &noticeProblems);
    notices::NoticeSettings noticeSettings;
    noticeSettings.summaryMinute = notices::SummaryMinute(noticeConfig.summaryTime);
    // An empty time means no summary was asked for and is passed over silently; one that cannot be
    // read is journalled, and the channels are set up all the same.
    if (!noticeConfig.summaryTime.empty() && !noticeSettings.summaryMinute)
        noticeProblems.push_back("Saved Notices/summaryTime \"" + noticeConfig.summaryTime +
                                 "\" is not valid: no daily summary");
    for (const std::string& problem : noticeProblems)
        core_->AddJournalEntry("Settings", problem);
    // The old notices go before their successor is made, so two never work on the supervisor at
    // once. Without channels the pointer stays null, which SendTestNotice and NoticeMetrics check.
    notices_.reset();
    if (!channels.empty())
        notices_ = std::make_unique<notices::SupervisorNotices>(*core_, std::move(channels),
                                                                noticeSettings);
}

bool SupervisorHost::SaveNotices(const notices::NoticeConfig& config) {
    const bool ok = settingsFile_.SaveNotices(config);
    // What the file now says goes out from here on.
    if (ok) StartNotices();
    return ok;
}

// The answers arrive separately, so they meet in a shared record that the callback keeps alive
// after this method has returned.
bool SupervisorHost::SendTestNotice(std::function<void(dashboard::NoticeResults)> done) {
    if (!notices_) return false;
    struct Gathered {
        std::mutex mutex;
        dashboard::NoticeResults results;
        size_t missing = 0;
        std::function<void(dashboard::NoticeResults)> done;
    };
    auto gathered = std::make_shared<Gathered>();
    // One row for each channel up front fixes the order of the results, whichever channel answers
    // first.
    for (const std::string& name : notices_->Sender().Channels())
        gathered->results.push_back({name, false, "No answer"});
    // Set before SendTest, because answers may come in on other threads as soon as it is called.
    gathered->missing = gathered->results.size();
    gathered->done = std::move(done);
    notices_->SendTest([gathered](const std::string& channel, const notices::SendResult& r) {
        std::lock_guard lock(gathered->mutex);
        for (dashboard::NoticeResult& result : gathered->results)
            if (result.channel == channel) result = {channel, r.ok, r.error};
        // Counts down under the lock, so exactly one answer finds zero. With two channels the
        // first takes it from 2 to 1, and the second to 0 and calls `done`.
        if (--gathered->missing == 0) gathered->done(gathered->results);
    });
    return true;
}

// Each family writes its HELP and TYPE lines even without notices; the samples, one a channel,
// follow when there are some. `count` picks which number of the tally is written.
std::string SupervisorHost::NoticeMetrics() const {
    std::string text;
    const auto family = [&](const char* name, const char* help, auto count) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n";
        if (!notices_) return;
        for (const notices::Notifier::Tally& t : notices_->Sender().Counted())
            text += std::string(name) + "{channel=\"" + supervisor::PrometheusLabel(t.channel) +
                    "\"} " + std::to_string(count(t)) + "\n";
    };
    family("tervalo_notices_sent_total", "Tries of a notice that its channel took.",
           [](const notices::Notifier::Tally& t) { return t.sent; });
    family("tervalo_notices_failed_total", "Tries of a notice that failed.",
           [](const notices::Notifier::Tally& t) { return t.failed; });
    return text;
}

// A front already running is dropped first, even if a missing password then keeps a new one from
// starting. The settings are gathered anew on each call, so a hash saved meanwhile counts from
// here.
bool SupervisorHost::ServeDashboard() {
    StopDashboard();
    const SavedSettings::Values::Dashboard& d = saved_.dashboard;
    if (d.passwordHash.empty()) {
        core_->AddJournalEntry("Dashboard",
                               "Not serving the dashboard: no password is set (Options > Set "
                               "dashboard password..., or tervalo-service --set-password)");
        return false;
    }
    dashboard::ServerSettings settings;
    settings.host = d.host;
    settings.port = d.port;
    settings.certificate = d.certificate;
    settings.privateKey = d.privateKey;
    settings.passwordHash = d.passwordHash;
    settings.metricsTokenHash = saved_.metrics.tokenHash;
    settings.metricsNeedToken = saved_.metrics.requireToken;
    if (!dashboardApi_) {
        // Kept from the first time on: its rows, and the lamp a face gives it.
        dashboardApi_ = std::make_unique<dashboard::Api>(*core_);
        // The callbacks capture this host, which owns the Api and so outlives it.
        dashboardApi_->testNotice = [this](std::function<void(dashboard::NoticeResults)> done) {
            return SendTestNotice(std::move(done));
        };
        dashboardApi_->priceStaleAfter = std::chrono::seconds(saved_.priceStaleSeconds);
        dashboardApi_->metricsExtra = [this] { return NoticeMetrics(); };
    }
    dashboard_ =
        std::make_unique<dashboard::FrontProcess>(*dashboardApi_, settings, settings_.dashboard);
    if (dashboard_->Listen()) return true;
    // Dropped on failure, so that a null Dashboard() means nothing is listening.
    dashboard_.reset();
    return false;
}

// saved_ takes the hash even when the file cannot be written, unlike the guards and options: the
// next ServeDashboard of this run uses it either way.
bool SupervisorHost::SaveDashboardPassword(const std::string& hash) {
    saved_.dashboard.passwordHash = hash;
    return settingsFile_.SaveDashboardPassword(hash);
}

bool SupervisorHost::SaveDashboardEnabled(bool enabled) {
    saved_.dashboard.enabled = enabled;
    return settingsFile_.SaveDashboardEnabled(enabled);
}

void SupervisorHost::StopDashboard() {
    dashboard_.reset();
}

void SupervisorHost::Stop() {
    if (stopped_) return;
    stopped_ = true;
    // The dashboard's front first: it is asked to go, and nothing waits for it.
    StopDashboard();
    gateway_.reset();
    // Written before Shutdown, so the file gets the guards as they stood while the run was still
    // on.
    core_->SaveGuardsIfChanged();
    core_->Shutdown();
    // The host may outlive its run (Qt goes on delivering queued events), so the timers stop
    // here rather than with the object.
    superviseTimer_.stop();
    graphTimer_.stop();
    reconnectTimer_.stop();
    pumpTimer_.stop();
    renewTimer_.stop();
    StopWatchingSocket();
}

// Any speed other than 1 or 2 gives the 1 s of Fast, matching SaveOptions, which stores an
// out-of-range speed as 0.
int SupervisorHost::GraphPeriodMs() const {
    return graphSpeed == 1 ? 2000 : graphSpeed == 2 ? 5000 : 1000;
}

// Starts the sampling even if it was not running, unlike StartSampling(false).
void SupervisorHost::RestartSampling() {
    graphTimer_.stop();
    graphTimer_.start(GraphPeriodMs());
}

// An unknown number gives the supervision timer here, whereas OnTimer ignores it.
QTimer& SupervisorHost::Timer(int id) {
    switch (id) {
    case kPumpTimer:
        return pumpTimer_;
    case kRenewTimer:
        return renewTimer_;
    case kGraphTimer:
        return graphTimer_;
    default:
        return superviseTimer_;
    }
}

void SupervisorHost::OnTimer(int id) {
    switch (id) {
    case kPumpTimer:
        core_->OnPumpTimer();
        break;
    case kSuperviseTimer:
        core_->OnSecond();
        break;
    case kRenewTimer:
        core_->OnRenewTimer();
        break;
    case kGraphTimer:
        core_->OnSampleTimer();
        break;
    default:
        break;
    }
}

// ---- supervisor::Host ---------------------------------------------------------------------------

void SupervisorHost::StartLinkTimers(int fd) {
    // The pump timer stays as a safety net; messages are read as they arrive.
    pumpTimer_.start(1000);
    renewTimer_.start(10000);
    // A repeated call for the same socket keeps its notifier; the two timers above have begun
    // their periods again.
    if (socketNotifier_ != nullptr && socketNotifier_->socket() == fd) return;
    StopWatchingSocket();
    // Without a valid socket the pump timer alone reads the messages.
    if (fd < 0) return;
    socketNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    socketNotifier_->setObjectName(QStringLiteral("socketNotifier"));
    connect(socketNotifier_, &QSocketNotifier::activated, this, [this] { OnSocketReadable(); });
}

void SupervisorHost::StopLinkTimers() {
    pumpTimer_.stop();
    renewTimer_.stop();
    StopWatchingSocket();
}

void SupervisorHost::StopWatchingSocket() {
    if (socketNotifier_ == nullptr) return;
    // Possibly from inside its own signal: it goes once the signal has returned.
    socketNotifier_->setEnabled(false);
    socketNotifier_->deleteLater();
    // Cleared at once, although the object lives until the event loop deletes it: StartLinkTimers
    // can then make a new one, and OnSocketReadable can tell that its own is gone.
    socketNotifier_ = nullptr;
}

void SupervisorHost::OnSocketReadable() {
    QSocketNotifier* notifier = socketNotifier_;
    if (notifier == nullptr) return;
    if (reading_) {
        // A dialog opened in the batch runs its own event loop: the data waiting is read once
        // the batch is done, not announced over and over meanwhile.
        notifier->setEnabled(false);
        return;
    }
    // Left enabled otherwise: switching it off and on wakes the event loop twice a batch.
    reading_ = true;
    core_->OnSocketReadable();
    reading_ = false;
    // The batch may have closed or replaced the socket, so the local pointer is compared with the
    // member before it is used. A notifier that a nested call switched off is switched on again,
    // and Qt then announces the data still waiting.
    if (socketNotifier_ == notifier && !notifier->isEnabled()) notifier->setEnabled(true);
}

void SupervisorHost::StartReconnectTimer(std::chrono::milliseconds pause) {
    // Starting a timer already running begins its wait again with the new pause.
    reconnectTimer_.start(static_cast<int>(pause.count()));
}

void SupervisorHost::StopReconnectTimer() {
    reconnectTimer_.stop();
}

bool SupervisorHost::ReconnectTimerActive() const {
    return reconnectTimer_.isActive();
}

void SupervisorHost::StartSampling(bool restart) {
    // Without `restart` a running timer is left alone, so repeated calls do not keep putting off
    // the next sample.
    if (restart || !graphTimer_.isActive()) graphTimer_.start(GraphPeriodMs());
}

// Guards, options and the FA master go through here. The geometry, the notices and the dashboard's
// values are written to the settings file directly.
const SavedSettings& SupervisorHost::Writable() const {
    return stateFile_ ? *stateFile_ : settingsFile_;
}

// Works on a copy, so that after a failed write saved_ still holds the last guards that were kept.
bool SupervisorHost::SaveGuards(const std::map<std::string, SavedValues>& guards) {
    SavedSettings::Values v = saved_;
    v.guards = guards;
    const bool ok = Writable().SaveGuards(v);
    if (ok) saved_ = v;
    return ok;
}

// Collects the current values from the link, the supervisor and graphSpeed, where they live during
// the run; saved_ supplies the rest.
bool SupervisorHost::SaveOptions() {
    const supervisor::Supervisor& core = *core_;
    const CInteractiveBrokersBase& link = core.Link();
    SavedSettings::Values v = saved_;
    v.priceMethod = link.priceMethod;
    v.graphSpeed = graphSpeed >= 0 && graphSpeed <= 2 ? graphSpeed : 0;
    v.host = link.Endpoint().host;
    v.port = link.Endpoint().port;
    v.clientId = link.Endpoint().clientId;
    v.autoReconnect = core.autoReconnect;
    v.startDisengaged = core.startDisengaged;
    v.cancelOrdersOnFire = core.cancelOrdersWhenGuardFires;
    v.equityTolerancePercent = core.equityTolerance * 100;
    const bool ok = Writable().SaveOptions(v);
    if (ok) saved_ = v;
    return ok;
}

bool SupervisorHost::SaveFaMaster(const std::string& account) {
    SavedSettings::Values v = saved_;
    v.faMasterAccount = account;
    const bool ok = Writable().SaveAccount(v);
    if (ok) saved_ = v;
    return ok;
}

bool SupervisorHost::SaveGeometry(const QByteArray& geometry) {
    const bool ok = settingsFile_.SaveGeometry(geometry);
    if (ok) saved_.geometry = geometry;
    return ok;
}

std::string SupervisorHost::SettingsFileName() const {
    return Writable().FileName();
}

} // namespace host
