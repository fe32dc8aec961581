#pragma once

#include "dashboard/Backend.h"
#include "dashboard/CheckQueue.h"
#include "dashboard/Gate.h"
#include "dashboard/HttpListener.h"
#include "dashboard/MetricsAccess.h"
#include "dashboard/SignInThrottle.h"
#include "journal/Clock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWebSocket;

namespace dashboard {

// Where and how the dashboard listens, as the settings file's Dashboard group says.
struct ServerSettings {
    std::string host = "127.0.0.1";
    unsigned port = 8490;    // 0 picks a free one
    std::string certificate; // PEM files; both, or neither
    std::string privateKey;
    std::string passwordHash;      // Argon2id, crypto_pwhash_str's
    std::string metricsTokenHash;  // Metrics/token's "sha256:..."; "" none
    bool metricsNeedToken = false; // beyond loopback always
};

// What the front serves with: the listening socket the guard's process bound, and TLS.
struct FrontSettings {
    int listenFd = -1; // taken by the server
    bool secure = false;
    std::string certificate; // PEM files, read again by the front
    std::string privateKey;
    std::string passwordHash;
    std::string metricsTokenHash;
    bool metricsNeedToken = true;
};

// The dashboard's front: the JSON API of the contract, the WebSocket /api/live and the page's
// files from the resources under /dashboard/, served by the bounded HttpListener. It checks
// every request whole, keeps the sessions and the throttle of failed sign-ins, answers reads
// from what the guard's process last told it, and passes only a signed-in session's commands
// on to the backend. Passwords are checked on a small pool with a bounded queue, and a
// WebSocket client that does not read is skipped.
class Server : public QObject, public FrontSink {
    Q_OBJECT
public:
    // Journal rows kept for GET /api/journal.
    static constexpr std::size_t kRows = 1000;

    // The sessions and the throttle run on `clock`.
    Server(Backend& backend, FrontSettings settings, const journal::Clock& clock,
           QObject* parent = nullptr);
    ~Server() override;

    // Serves on the listening socket of the settings. False, journalled, when it cannot.
    bool Listen();
    bool Secure() const { return settings_.secure; }

    // The WebSocket clients signed in now.
    std::size_t LiveClients() const { return clients_.size(); }
    Gate& SignIns() { return gate_; }
    const HttpListener& Listener() const { return *listener_; }

    // ---- FrontSink ----
    void SnapshotMoved(Snapshot snapshot) override;
    void Row(QJsonObject row) override;
    void Rows(std::vector<QJsonObject> rows) override;

private:
    using Request = HttpListener::Request;
    using Responder = HttpListener::Responder;

    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray type = "application/json";
        std::vector<std::pair<QByteArray, QByteArray>> headers;
    };
    struct Client {
        QWebSocket* socket = nullptr;
        std::string session;
    };

    static Reply Json(int status, const QJsonObject& object);
    static Reply Error(int status, const QString& text);
    // The one way out of every answer.
    static void Send(const Responder& responder, const Reply& reply, bool api);

    void Handle(const Request& request, const Responder& responder);
    // An answer, or none yet when it comes later through `responder`.
    std::optional<Reply> Route(const Request& request, const Responder& responder);
    Reply File(const std::string& path) const;
    void Login(const Request& request, const Responder& responder);
    void LoginChecked(bool right, const std::string& address, const Responder& responder);
    Reply Logout(const std::string& session);
    Reply JournalRows(const Request& request) const;
    void Command(const Request& request, const std::string& session, const QJsonObject& body,
                 const Responder& responder);

    // ---- /api/live ----
    // Why an upgrade to a WebSocket is refused; status 200 when it is not.
    Reply LiveRefusal(const Request& request);
    void Opened(QWebSocket* socket, const std::string& session);
    void Drop(QWebSocket* socket);
    void SendTo(const QByteArray& message);

    void Journal(const std::string& status) { backend_.Journal(status); }

    Backend& backend_;
    const FrontSettings settings_;
    Gate gate_;
    SignInThrottle throttle_;
    CheckQueue checks_; // password checks, off the front's thread
    MetricsAccess metrics_;
    std::unique_ptr<HttpListener> listener_;

    std::vector<Client> clients_;
    std::optional<Snapshot> snapshot_;
    std::deque<QJsonObject> rows_; // newest last
};

// Whether `host` names the loopback: 127.0.0.0/8, ::1, "localhost".
bool IsLoopbackHost(const std::string& host);

} // namespace dashboard
