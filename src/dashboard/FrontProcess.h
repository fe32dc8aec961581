#pragma once

#include "dashboard/Api.h"
#include "dashboard/Front.h"
#include "dashboard/FrontLink.h"
#include "dashboard/Server.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

#include <sys/types.h>

namespace dashboard {

// How the guard's process runs the dashboard's front.
struct FrontOptions {
    // The front's program; "" is tervalo-dashboard beside the running executable.
    std::string program;
    // Tests: the front in this process over the same channel, its sessions on the
    // supervisor's clock. The window and the service always run the program.
    bool inProcess = false;
    FrontLimits limits;
    FrontLink::Limits link;
};

// The dashboard as the guard's process runs it: it binds the listening socket itself (so the
// port is known at once and every refusal is journalled at once), then hands it with a
// channel to the front, a process of its own, which it starts again by itself whenever it
// dies or its channel ends: after 1 second, twice as long each time up to 30, and after 1 again
// once a front has run a minute. Nothing of it waits on the front: the worst a client can do
// is take the front down. Runs on the supervisor's thread.
class FrontProcess : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kFirstPause{1};
    static constexpr std::chrono::seconds kLongestPause{30};
    static constexpr std::chrono::seconds kSteady{60};
    // Asked to stop, a front has this long before it is killed.
    static constexpr std::chrono::seconds kStopGrace{2};

    FrontProcess(Api& api, ServerSettings settings, FrontOptions options,
                 QObject* parent = nullptr);
    ~FrontProcess() override;

    // Binds as the settings say and starts the front; journals "Dashboard" with where
    // ("Listening on http://127.0.0.1:8490") or why not. False when it does not listen.
    bool Listen();
    // Ends the front (SIGTERM, SIGKILL 2 seconds later, without waiting for it) and closes
    // the listening socket. No restart after it.
    void Stop();

    quint16 Port() const { return port_; }
    bool Secure() const { return secure_; }
    // "http://127.0.0.1:8490", once listening.
    std::string Address() const;

    // The front's process now; -1 while none runs (and in this process).
    pid_t Pid() const;
    // How many fronts have been started.
    int Starts() const { return starts_; }
    // The front run in this process; nullptr otherwise.
    Front* InProcessFront() { return inProcess_; }

private:
    class Child;

    bool StartFront();
    QJsonObject SettingsMessage(int listenFd) const;
    void LinkEnded();
    void ChildExited(int status);
    // The front is gone for `why`: journalled once, and another started after the pause.
    void Gone(const std::string& why);
    void DropLink();

    Api& api_;
    const ServerSettings settings_;
    const FrontOptions options_;
    int listenFd_ = -1;
    quint16 port_ = 0;
    bool secure_ = false;
    std::string shownHost_;
    bool stopped_ = false;

    FrontLink* link_ = nullptr;
    Front* inProcess_ = nullptr;
    Child* child_ = nullptr;
    int starts_ = 0;
    std::chrono::steady_clock::time_point startedAt_{};
    std::chrono::seconds pause_ = kFirstPause;
    QTimer restart_;
};

} // namespace dashboard
