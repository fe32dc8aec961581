#pragma once

#include "dashboard/Api.h"
#include "dashboard/FrontProcess.h"
#include "host/GatewayKeeper.h"
#include "host/SavedSettings.h"
#include "notices/SupervisorNotices.h"
#include "supervisor/Supervisor.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace host {

// What a host takes from outside besides the supervisor's own settings.
struct HostSettings : supervisor::SupervisorSettings {
    // The settings file; "" is the usual per-user file, ~/.config/Tervalo/Tervalo.conf. Its
    // endpoint, once saved, replaces `broker`'s.
    std::string settingsFile;
    // The file the guards' moving state goes to when the settings file is not to be written
    // (a service: the trader's file keeps its comments and order); "" writes everything to
    // the settings file, as the window does.
    std::string stateFile;
    // How the dashboard's front runs: tervalo-dashboard beside the running executable unless
    // it names another; tests may run it in this process (the window and the service never
    // do), or give it other limits.
    dashboard::FrontOptions dashboard;
};

// The timers by their classic numbers: the pump (1), the supervision (2), the renewal (4)
// and the equity graph's samples (5).
inline constexpr int kPumpTimer = 1;
inline constexpr int kSuperviseTimer = 2;
inline constexpr int kRenewTimer = 4;
inline constexpr int kGraphTimer = 5;

// Drives one supervisor with QtCore: its timers, the socket notifier that reads TWS's messages
// as they arrive, and the settings file (and the state file of a service). The window and the
// service each build on one; neither drives the supervisor any other way.
class SupervisorHost : public QObject, public supervisor::Host {
    Q_OBJECT
public:
    explicit SupervisorHost(HostSettings settings, QObject* parent = nullptr);
    ~SupervisorHost() override;

    supervisor::Supervisor& Core() { return *core_; }
    const supervisor::Supervisor& Core() const { return *core_; }

    // Reads the settings (and state) file, applies the options and the endpoint, restores the
    // guards and starts the supervision. Every value that cannot be used is journalled under
    // "Settings" and kept in `problems`. True when a guard came back engaged.
    bool Start(std::vector<std::string>* problems = nullptr);
    // What the files held at start, with every save since.
    const SavedSettings::Values& Saved() const { return saved_; }
    // Quitting: the dashboard stops, the link ends for good, the guards are saved, every timer
    // stops.
    void Stop();

    // Serves the dashboard as the Dashboard group of the settings file says, when it holds a
    // password; journals why not otherwise. False when it does not listen. The front runs in
    // a process of its own, started again by itself whenever it goes.
    bool ServeDashboard();
    void StopDashboard();
    // The notices to the trader's phone as the Notices group of the settings file sets them
    // (Start reads it); nullptr when no channel is set.
    notices::SupervisorNotices* Notices() { return notices_.get(); }
    // The Notices group as the settings file holds it; Options keeps a new one there and the
    // notices go on with it.
    notices::NoticeConfig LoadNotices() const { return settingsFile_.LoadNotices(); }
    bool SaveNotices(const notices::NoticeConfig& config);
    // A test notice to every channel set; `done` gets each one's result, in the channels'
    // order, once all are in, on a channel's thread. False when no channel is set up.
    bool SendTestNotice(std::function<void(dashboard::NoticeResults)> done);
    // The notices' metrics, each channel's tries sent and failed, in Prometheus's text format.
    std::string NoticeMetrics() const;
    // The dashboard while it listens; nullptr otherwise.
    dashboard::FrontProcess* Dashboard() { return dashboard_.get(); }
    // The dashboard's half in this process, once it has been served; nullptr before.
    dashboard::Api* DashboardApi() { return dashboardApi_.get(); }
    // What keeps IB Gateway's session alive through IBC, as the Gateway group of the settings
    // file sets it (Start reads it); nullptr without Gateway/ibcCommandPort.
    GatewayKeeper* Gateway() { return gateway_.get(); }
    // The window's Options: a new password hash, and whether the dashboard is served; each
    // kept in the settings file (false when it could not be written) and taken by the next
    // ServeDashboard.
    bool SaveDashboardPassword(const std::string& hash);
    bool SaveDashboardEnabled(bool enabled);

    // The equity graph's pace: 0 Fast (1 s), 1 Normal (2 s), 2 Slow (5 s).
    int graphSpeed = 0;
    int GraphPeriodMs() const;
    // Options changed by the user: the sampling follows the new pace.
    void RestartSampling();
    bool SaveGeometry(const QByteArray& geometry);

    // The timers by number (1, 2, 4, 5); the reconnect timer.
    QTimer& Timer(int id);
    const QTimer& ReconnectTimer() const { return reconnectTimer_; }
    // The work of timer `id`; the timers call it, and so may tests.
    void OnTimer(int id);

    // ---- supervisor::Host ---------------------------------------------------------------
    void StartLinkTimers(int fd) override;
    void StopLinkTimers() override;
    void StartReconnectTimer(std::chrono::milliseconds pause) override;
    void StopReconnectTimer() override;
    bool ReconnectTimerActive() const override;
    void StartSampling(bool restart) override;
    bool SaveGuards(const std::map<std::string, rules::SavedValues>& guards) override;
    bool SaveOptions() override;
    bool SaveFaMaster(const std::string& account) override;
    std::string SettingsFileName() const override;

private:
    // The notices as the settings file's Notices group sets them; problems to the journal.
    void StartNotices();
    void OnSocketReadable();
    void StopWatchingSocket();
    // The file the program writes: the state file of a service, else the settings file.
    const SavedSettings& Writable() const;

    HostSettings settings_;
    SavedSettings settingsFile_;
    std::unique_ptr<SavedSettings> stateFile_;
    SavedSettings::Values saved_;
    std::unique_ptr<supervisor::Supervisor> core_;
    // After the supervisor: they go first, the front before the Api it is fed by.
    std::unique_ptr<dashboard::Api> dashboardApi_;
    std::unique_ptr<dashboard::FrontProcess> dashboard_;
    std::unique_ptr<notices::SupervisorNotices> notices_;
    std::unique_ptr<GatewayKeeper> gateway_;
    QSocketNotifier* socketNotifier_ = nullptr;
    bool reading_ = false; // inside OnSocketReadable
    bool stopped_ = false;

    QTimer pumpTimer_;      // TWS's messages, a safety net beside the socket notifier
    QTimer superviseTimer_; // the summary and the guards, once a second
    QTimer renewTimer_;     // order ids, open orders, account subscription
    QTimer graphTimer_;     // one sample of the equity history
    QTimer reconnectTimer_; // the next automatic connection attempt
};

// A guard group of the settings file as one line, to tell whether the state kept for it was
// derived from what the file arms now.
std::string ArmedFingerprint(const rules::SavedValues& values);
// The group a fingerprint was made of, as far as its line can say.
rules::SavedValues ReadFingerprint(const std::string& line);

} // namespace host
