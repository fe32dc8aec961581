#pragma once

#include "dashboard/Gate.h"
#include "journal/Journal.h"
#include "supervisor/Supervisor.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QTcpSocket;
class QWebSocket;

namespace dashboard {

// Where and how the dashboard listens, as the settings file's Dashboard group says.
struct ServerSettings {
    std::string host = "127.0.0.1";
    unsigned port = 8490;    // 0 picks a free one
    std::string certificate; // PEM files; both, or neither
    std::string privateKey;
    std::string passwordHash; // Argon2id, crypto_pwhash_str's
};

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

// The dashboard's server: the JSON API of the contract, the WebSocket /api/live and the
// page's files from the resources under /dashboard/. It runs on the supervisor's thread and
// never makes it wait: passwords are checked on a worker thread, what goes to the WebSocket
// clients is coalesced on a timer, and a client that does not read is skipped.
class Server : public QAbstractHttpServer,
               private supervisor::Observer,
               private journal::JournalSink {
    Q_OBJECT
public:
    // The largest body of a request.
    static constexpr qsizetype kMaxBody = 16 * 1024;
    // At most this often a new state goes to the WebSocket clients.
    static constexpr int kPushMs = 250;
    // A client with more than this waiting to be sent gets nothing more until it has read.
    static constexpr qint64 kMaxBacklog = 256 * 1024;
    // Journal rows kept for GET /api/journal.
    static constexpr std::size_t kRows = 1000;

    Server(supervisor::Supervisor& core, ServerSettings settings, QObject* parent = nullptr);
    ~Server() override;

    // Listens as the settings say, and journals "Dashboard" with where ("Listening on
    // http://127.0.0.1:8490") or why not. False when it does not listen.
    bool Listen();
    quint16 Port() const { return port_; }
    bool Secure() const { return secure_; }
    // "http://127.0.0.1:8490", once listening.
    std::string Address() const;

    // The Internet lamp, for a face that probes the Internet; without it the lamp is "off".
    std::function<std::optional<bool>()> internetLamp;
    // POST /api/test-notice; without it the answer is 409 "No channel for notices is set up".
    TestNotice testNotice;

    // The WebSocket clients signed in now.
    std::size_t LiveClients() const { return clients_.size(); }
    Gate& SignIns() { return gate_; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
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
    void Send(QTcpSocket* socket, const Reply& reply, bool api) const;

    Reply Route(const QHttpServerRequest& request, const std::string& address, bool& deferred,
                QTcpSocket* socket);
    Reply File(const QString& path) const;
    Reply Health() const;
    void Login(const QHttpServerRequest& request, const std::string& address, QTcpSocket* socket);
    void LoginChecked(bool right, const std::string& address, QTcpSocket* socket);
    Reply Logout(const std::string& session);
    Reply JournalRows(const QHttpServerRequest& request) const;
    Reply GuardCommand(const std::string& kind, const QJsonObject& body, const std::string& session,
                       const std::string& address);
    Reply Emergency(Gate::Action action, const QJsonObject& body, const std::string& session,
                    const std::string& address);
    std::string Cookie() const;
    // Answered when every channel has, on the supervisor's thread.
    void SendTestNotice(QTcpSocket* socket);

    // ---- /api/live ----
    // Why an upgrade to a WebSocket is refused; status 200 when it is not.
    Reply LiveRefusal(const QHttpServerRequest& request);
    void TakeWebSockets();
    void Drop(QWebSocket* socket);
    void StateMoved();
    void Push();
    void SendRows();
    void SendTo(const QByteArray& message);

    // ---- supervisor::Observer ----
    void SummaryChanged(const broker::AccountSummary&) override { StateMoved(); }
    void EquityChanged(double) override { StateMoved(); }
    void GuardsChanged() override { StateMoved(); }
    void AccountsChanged() override { StateMoved(); }
    void Supervised() override { StateMoved(); }
    void LinkChanged(bool) override { StateMoved(); }
    // ---- journal::JournalSink ----
    void Write(const journal::JournalEntry& entry) override;

    void Journal(const std::string& status);

    supervisor::Supervisor& core_;
    const ServerSettings settings_;
    Gate gate_;
    quint16 port_ = 0;
    bool secure_ = false;
    std::string shownHost_;

    // The way back from the channels' threads, closed when the server goes.
    struct Alive {
        std::mutex mutex;
        Server* server = nullptr;
    };
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();

    QThreadPool checks_;             // password checks, off the supervisor's thread
    std::set<std::string> checking_; // addresses whose sign-in is being checked

    // An upgrade refused just now: answered already, not to be answered "not found" too.
    QTcpSocket* answered_ = nullptr;
    std::vector<Client> clients_;
    QTimer pushTimer_;
    QElapsedTimer sincePush_;
    bool moved_ = false;
    QByteArray lastState_;
    std::deque<QJsonObject> rows_; // newest last
    std::vector<QByteArray> rowsToSend_;
};

// Whether `host` names the loopback: 127.0.0.0/8, ::1, "localhost".
bool IsLoopbackHost(const std::string& host);

} // namespace dashboard
