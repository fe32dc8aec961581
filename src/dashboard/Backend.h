#pragma once

// Between the dashboard's front, which faces the clients in a process of its own, and the
// guard's process, which alone touches the supervisor. The front checks a request whole
// (sizes, sign-in, CSRF, a JSON object without repeated keys) before any of it goes on, and
// answers reads from what it was last told; only a signed-in session's commands reach the
// guard's process.

#include <QByteArray>
#include <QJsonObject>

#include <functional>
#include <string>
#include <vector>

namespace dashboard {

// A command of a signed-in session: POST /api/guards/<kind>, /api/close-all,
// /api/cancel-all or /api/test-notice, its body already read as one JSON object.
struct ApiRequest {
    std::string path;
    QJsonObject body;
    std::string session; // the session's id: the codes a command issues are bound to it
    std::string address; // where it came from, as the journal names it: "127.0.0.1"
};

struct ApiReply {
    int status = 200;
    QJsonObject body;
};

// What the guard's process tells the front, at most every quarter second while something
// moved: the answers of GET /api/state, /api/equity, /healthz, /readyz and /metrics.
struct Snapshot {
    QByteArray state;
    QByteArray equity;
    int healthStatus = 503;
    QByteArray health;
    int readyStatus = 503;
    QByteArray ready;
    QByteArray metrics; // Prometheus's text format

    bool operator==(const Snapshot&) const = default;
};

// The guard's side as the front sees it.
class Backend {
public:
    virtual ~Backend() = default;
    // Answers with `done`, once, on the front's thread; a command still unanswered when the
    // guard's process goes is answered 503 by whoever loses it.
    virtual void Ask(ApiRequest request, std::function<void(ApiReply)> done) = 0;
    // A session ended (signed out, idle, too old, pushed out): its codes end with it.
    virtual void SessionEnded(const std::string& session) = 0;
    // A row of the journal under "Dashboard": "Signed in from the dashboard at 127.0.0.1".
    virtual void Journal(const std::string& status) = 0;
};

// The front as the guard's side sees it.
class FrontSink {
public:
    virtual ~FrontSink() = default;
    virtual void SnapshotMoved(Snapshot snapshot) = 0;
    // One new row of the journal, {"time","operation","status"}.
    virtual void Row(QJsonObject row) = 0;
    // The newest rows (at most 1000, oldest first), at the start of the front or its restart.
    virtual void Rows(std::vector<QJsonObject> rows) = 0;
};

} // namespace dashboard
