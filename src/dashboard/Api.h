#pragma once

#include "dashboard/Backend.h"
#include "dashboard/Gate.h"
#include "journal/Journal.h"
#include "supervisor/Supervisor.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dashboard {

// How one channel took a test notice.
struct NoticeResult {
    std::string channel;
    bool ok = false;
    std::string error; // no secret in it
};
using NoticeResults = std::vector<NoticeResult>;
// Sends a test notice to every channel set and gives `done` every channel's result once all
// are in, on any thread. False, and no call, when no channel is set up.
using TestNotice = std::function<bool(std::function<void(NoticeResults)> done)>;

// The dashboard's half in the guard's process: all of it that touches the supervisor. It
// answers the commands of signed-in sessions (the guards, the emergency actions with their
// typed-back codes, the test notice), and tells the front what it answers reads from: the
// state, the equity and the health, at most every kPushMs while the supervisor says something
// moved, and the journal's rows. No sockets: whoever carries the requests feeds them in. It
// runs on the supervisor's thread.
class Api : public QObject, private supervisor::Observer, private journal::JournalSink {
    Q_OBJECT
public:
    // At most this often a new snapshot goes to the front.
    static constexpr int kPushMs = 250;
    // Journal rows kept for a front's start.
    static constexpr std::size_t kRows = 1000;
    // The default of Options/priceStaleSeconds.
    static constexpr int kPriceStaleSeconds = 300;

    explicit Api(supervisor::Supervisor& core, QObject* parent = nullptr);
    ~Api() override;

    // Answers `request` with `done`, once, on this thread: at once, or later for a test
    // notice. When a command moved something, the front is sent the new snapshot before the
    // answer, so what it reads next is what the command left.
    void Ask(const ApiRequest& request, std::function<void(ApiReply)> done);
    // The session's codes end with it.
    void SessionEnded(const std::string& session);
    // A row under "Dashboard" from the front, on one line.
    void Journal(const std::string& status);

    // What the front answers reads with, as of now.
    Snapshot Take() const;
    // The newest rows, oldest first.
    std::vector<QJsonObject> Rows() const { return {rows_.begin(), rows_.end()}; }

    // Where snapshots and rows go; nullptr for nowhere. It is given the snapshot of now and
    // the rows at once. Not owned.
    void SetSink(FrontSink* sink);
    FrontSink* Sink() const { return sink_; }

    // The Internet lamp, for a face that probes the Internet; without it the lamp is "off".
    std::function<std::optional<bool>()> internetLamp;
    // POST /api/test-notice; without it the answer is 409 "No channel for notices is set up".
    TestNotice testNotice;
    // How old the newest price of a position may be while /readyz says ready; zero leaves
    // the prices' age out.
    std::chrono::seconds priceStaleAfter{kPriceStaleSeconds};
    // More of the metrics, from parts the supervisor does not know (the notices').
    std::function<std::string()> metricsExtra;

    supervisor::Supervisor& Core() { return core_; }

private:
    ApiReply GuardCommand(const std::string& kind, const QJsonObject& body,
                          const std::string& session, const std::string& address);
    ApiReply Emergency(Gate::Action action, const QJsonObject& body, const std::string& session,
                       const std::string& address);
    // Answered when every channel has, on this thread.
    void SendTestNotice(std::function<void(ApiReply)> done);

    void StateMoved();
    void Push();

    // ---- supervisor::Observer ----
    void SummaryChanged(const broker::AccountSummary&) override { StateMoved(); }
    void EquityChanged(double) override { StateMoved(); }
    void GuardsChanged() override { StateMoved(); }
    void AccountsChanged() override { StateMoved(); }
    void Supervised() override { StateMoved(); }
    void Sampled() override { StateMoved(); }
    void LinkChanged(bool) override { StateMoved(); }
    // ---- journal::JournalSink ----
    void Write(const journal::JournalEntry& entry) override;

    supervisor::Supervisor& core_;
    Gate codes_; // the typed-back codes alone: the sessions are the front's
    FrontSink* sink_ = nullptr;

    // The way back from the notice channels' threads, closed when the Api goes.
    struct Alive {
        std::mutex mutex;
        Api* api = nullptr;
    };
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();

    QTimer pushTimer_;
    QElapsedTimer sincePush_;
    bool moved_ = false;
    Snapshot last_;
    std::deque<QJsonObject> rows_; // newest last
};

// The answer {"error": text}.
ApiReply ErrorReply(int status, const QString& text);

} // namespace dashboard
