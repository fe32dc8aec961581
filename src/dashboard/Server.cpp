#include "dashboard/Server.h"

#include "dashboard/Password.h"

#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace dashboard {

namespace {

const QByteArray kSecurityHeaders[][2] = {
    {"Content-Security-Policy",
     "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'; "
     "script-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

const char* const kCookie = "tervalo_session";

QByteArray StatusText(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    default:
        return "Internal Server Error";
    }
}

// The address a request came from, as the journal names it: IPv4 without its IPv6 dress.
std::string AddressText(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return (ok ? QHostAddress(v4) : address).toString().toStdString();
}

std::string From(const std::string& address) {
    return " from the dashboard at " + address;
}

// The session cookie's value in a Cookie header; "" without one.
std::string SessionOf(const QByteArray& header) {
    for (const QByteArray& part : header.split(';')) {
        const QByteArray p = part.trimmed();
        const qsizetype eq = p.indexOf('=');
        if (eq > 0 && p.left(eq) == kCookie) return p.mid(eq + 1).toStdString();
    }
    return {};
}

// The fields a body may have; the first other one, when there is one.
std::optional<QString> UnknownField(const QJsonObject& body,
                                    const std::vector<const char*>& known) {
    for (auto it = body.begin(); it != body.end(); ++it)
        if (std::none_of(known.begin(), known.end(),
                         [&](const char* k) { return it.key() == QLatin1String(k); }))
            return it.key();
    return std::nullopt;
}

QByteArray MethodName(QHttpServerRequest::Method method) {
    using M = QHttpServerRequest::Method;
    switch (method) {
    case M::Get:
        return "GET";
    case M::Post:
        return "POST";
    case M::Put:
        return "PUT";
    case M::Delete:
        return "DELETE";
    case M::Head:
        return "HEAD";
    case M::Options:
        return "OPTIONS";
    case M::Patch:
        return "PATCH";
    case M::Connect:
        return "CONNECT";
    case M::Trace:
        return "TRACE";
    default:
        return {};
    }
}

} // namespace

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    QHostAddress address;
    return address.setAddress(QString::fromStdString(host)) && address.isLoopback();
}

Server::Server(Backend& backend, FrontSettings settings, const journal::Clock& clock,
               QObject* parent)
    : QAbstractHttpServer(parent), backend_(backend), settings_(std::move(settings)), gate_(clock),
      metrics_(clock, settings_.metricsTokenHash, settings_.metricsNeedToken) {
    checks_.setMaxThreadCount(2);
    gate_.sessionEnded = [this](const std::string& id) { backend_.SessionEnded(id); };
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] { TakeWebSockets(); });
}

Server::~Server() {
    gate_.sessionEnded = nullptr;
    // No check outlives the server it answers for.
    checks_.waitForDone();
    for (Client& c : clients_) {
        c.socket->disconnect(this);
        c.socket->abort();
        delete c.socket;
    }
}

bool Server::Listen() {
    const auto refuse = [&](const std::string& why) {
        Journal("Not serving the dashboard: " + why);
        if (settings_.listenFd >= 0) ::close(settings_.listenFd);
        return false;
    };
    QTcpServer* server = nullptr;
    if (settings_.secure) {
        if (!QSslSocket::supportsSsl()) return refuse("this system's Qt has no TLS");
        QFile certFile(QString::fromStdString(settings_.certificate));
        if (!certFile.open(QIODevice::ReadOnly))
            return refuse("cannot read the certificate " + settings_.certificate);
        const QSslCertificate certificate(&certFile, QSsl::Pem);
        if (certificate.isNull()) return refuse("no PEM certificate in " + settings_.certificate);
        QFile keyFile(QString::fromStdString(settings_.privateKey));
        if (!keyFile.open(QIODevice::ReadOnly))
            return refuse("cannot read the private key " + settings_.privateKey);
        const QByteArray pem = keyFile.readAll();
        QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull()) key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
        if (key.isNull()) return refuse("no PEM private key in " + settings_.privateKey);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate);
        tls.setPrivateKey(key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* ssl = new QSslServer(this);
        ssl->setSslConfiguration(tls);
        server = ssl;
    } else {
        server = new QTcpServer(this);
    }
    if (settings_.listenFd < 0 || !server->setSocketDescriptor(settings_.listenFd)) {
        delete server;
        return refuse("the listening socket cannot be used");
    }
    bind(server);
    return true;
}

// ---- responses ---------------------------------------------------------------------------------

Server::Reply Server::Json(int status, const QJsonObject& object) {
    Reply r;
    r.status = status;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

Server::Reply Server::Error(int status, const QString& text) {
    return Json(status, QJsonObject{{QStringLiteral("error"), text}});
}

void Server::Send(QTcpSocket* socket, const Reply& reply, bool api) const {
    if (socket == nullptr) return;
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + StatusText(reply.status) + "\r\n";
    const auto header = [&](const QByteArray& name, const QByteArray& value) {
        out += name + ": " + value + "\r\n";
    };
    for (const auto& h : kSecurityHeaders)
        header(h[0], h[1]);
    if (api) header("Cache-Control", "no-store");
    header("Content-Type", reply.type);
    header("Content-Length", QByteArray::number(reply.body.size()));
    for (const auto& [name, value] : reply.headers)
        header(name, value);
    out += "\r\n";
    out += reply.body;
    socket->write(out);
}

void Server::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (std::exchange(answered_, nullptr) == socket) return;
    const bool api = request.url().path().startsWith(QLatin1String("/api/"));
    Send(socket, Error(404, QStringLiteral("Not found")), api);
}

bool Server::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    Request r;
    r.method = MethodName(request.method());
    r.path = request.url().path();
    r.query = request.url().query();
    r.header = [&request](const char* name) { return request.value(name); };
    r.body = request.body();
    r.address = AddressText(request.remoteAddress());
    const bool api = r.path.startsWith(QLatin1String("/api/")) ||
                     r.path == QLatin1String("/healthz") || r.path == QLatin1String("/readyz") ||
                     r.path == QLatin1String("/metrics");
    // A WebSocket's upgrade is judged before it is taken. Qt HttpServer upgrades what the
    // handler takes (true); what it leaves (false) is closed after the refusal in plain HTTP.
    if (r.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        const Reply refusal = LiveRefusal(r);
        if (refusal.status == 200) return true;
        Send(socket, refusal, true);
        answered_ = socket;
        return false;
    }
    if (const std::optional<Reply> reply = Route(r, socket)) Send(socket, *reply, api);
    return true;
}

Server::Reply Server::File(const QString& path) const {
    static const std::pair<const char*, const char*> kFiles[] = {
        {"/", "index.html"},
        {"/app.js", "app.js"},
        {"/app.css", "app.css"},
        {"/vendor/uPlot.iife.min.js", "vendor/uPlot.iife.min.js"},
        {"/vendor/uPlot.min.css", "vendor/uPlot.min.css"},
    };
    for (const auto& [served, name] : kFiles) {
        if (path != QLatin1String(served)) continue;
        QFile file(QStringLiteral(":/dashboard/") + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly)) break;
        Reply r;
        r.body = file.readAll();
        const QString n = QLatin1String(name);
        r.type = n.endsWith(QLatin1String(".html")) ? "text/html; charset=utf-8"
                 : n.endsWith(QLatin1String(".js")) ? "text/javascript; charset=utf-8"
                                                    : "text/css; charset=utf-8";
        return r;
    }
    return Error(404, QStringLiteral("Not found"));
}

std::optional<Server::Reply> Server::Route(const Request& request, QTcpSocket* socket) {
    const QString& path = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (path == QLatin1String("/healthz")) {
        if (!get) return Error(405, QStringLiteral("Use GET"));
        if (!snapshot_) return Error(503, QStringLiteral("The guard's state has not come yet"));
        Reply r;
        r.status = snapshot_->healthStatus;
        r.body = snapshot_->health;
        return r;
    }
    if (path == QLatin1String("/readyz")) {
        if (!get) return Error(405, QStringLiteral("Use GET"));
        if (!snapshot_) return Error(503, QStringLiteral("The guard's state has not come yet"));
        Reply r;
        r.status = snapshot_->readyStatus;
        r.body = snapshot_->ready;
        return r;
    }
    if (path == QLatin1String("/metrics")) {
        if (!get) return Error(405, QStringLiteral("Use GET"));
        const MetricsAccess::Verdict v =
            metrics_.Check(request.header("authorization").toStdString(), request.address);
        if (v.status != 200) {
            Reply r = Error(v.status, QString::fromStdString(v.error));
            if (v.status == 401) r.headers.emplace_back("WWW-Authenticate", "Bearer");
            if (v.retryAfter > 0)
                r.headers.emplace_back("Retry-After", QByteArray::number(v.retryAfter));
            return r;
        }
        if (!snapshot_) return Error(503, QStringLiteral("The guard's state has not come yet"));
        Reply r;
        r.body = snapshot_->metrics;
        r.type = "text/plain; version=0.0.4; charset=utf-8";
        return r;
    }
    if (!path.startsWith(QLatin1String("/api/"))) {
        if (!get) return Error(405, QStringLiteral("Use GET"));
        return File(path);
    }
    if (path == QLatin1String("/api/login")) {
        if (!post) return Error(405, QStringLiteral("Use POST"));
        Login(request, socket);
        return std::nullopt;
    }

    const std::string session = SessionOf(request.header("cookie"));
    if (session.empty() || gate_.Find(session) == nullptr)
        return Error(401, QStringLiteral("Sign in first"));
    if (post && !gate_.CsrfMatches(session, request.header("x-tervalo-csrf").toStdString()))
        return Error(403, QStringLiteral("The request lacks this session's X-Tervalo-CSRF token"));
    if (!post && !get) return Error(405, QStringLiteral("Use GET or POST"));

    if (!post) {
        const bool state = path == QLatin1String("/api/state");
        if (state || path == QLatin1String("/api/equity")) {
            if (!snapshot_) return Error(503, QStringLiteral("The guard's state has not come yet"));
            Reply r;
            r.body = state ? snapshot_->state : snapshot_->equity;
            return r;
        }
        if (path == QLatin1String("/api/journal")) return JournalRows(request);
        if (path == QLatin1String("/api/live"))
            return Error(400, QStringLiteral("/api/live is a WebSocket"));
        return Error(404, QStringLiteral("Not found"));
    }

    const bool guards = path.startsWith(QLatin1String("/api/guards/"));
    const bool known =
        guards || path == QLatin1String("/api/logout") || path == QLatin1String("/api/close-all") ||
        path == QLatin1String("/api/cancel-all") || path == QLatin1String("/api/test-notice");
    if (!known) return Error(404, QStringLiteral("Not found"));
    const QByteArray& raw = request.body;
    if (raw.size() > kMaxBody) return Error(400, QStringLiteral("The body is over 16 KiB"));
    QJsonObject body;
    if (!raw.trimmed().isEmpty() || path != QLatin1String("/api/logout")) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
        if (error.error != QJsonParseError::NoError)
            return Error(400, QStringLiteral("The body is not JSON: ") + error.errorString());
        if (!doc.isObject()) return Error(400, QStringLiteral("The body must be a JSON object"));
        body = doc.object();
    }
    if (path == QLatin1String("/api/logout")) return Logout(session);
    Command(request, session, body, socket);
    return std::nullopt;
}

void Server::Command(const Request& request, const std::string& session, const QJsonObject& body,
                     QTcpSocket* socket) {
    const QPointer<QTcpSocket> client(socket);
    const QPointer<Server> self(this);
    backend_.Ask({request.path.toStdString(), body, session, request.address},
                 [self, client](ApiReply reply) {
                     if (self && client) self->Send(client, Json(reply.status, reply.body), true);
                 });
}

// ---- signing in and out -----------------------------------------------------------------------

void Server::Login(const Request& request, QTcpSocket* socket) {
    const std::string& address = request.address;
    const auto reply = [&](const Reply& r) { Send(socket, r, true); };
    if (const auto minutes = gate_.LockedMinutes(address)) {
        reply(Error(429, QStringLiteral("Too many failed sign-ins from this address: try again "
                                        "in %1 minute%2")
                             .arg(*minutes)
                             .arg(*minutes == 1 ? "" : "s")));
        return;
    }
    const QByteArray& raw = request.body;
    if (raw.size() > kMaxBody) return reply(Error(400, QStringLiteral("The body is over 16 KiB")));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return reply(Error(400, QStringLiteral("The body must be a JSON object")));
    const QJsonObject body = doc.object();
    if (const auto field = UnknownField(body, {"password"}))
        return reply(Error(400, QStringLiteral("Unknown field \"%1\"").arg(*field)));
    if (!body.value(QStringLiteral("password")).isString())
        return reply(Error(400, QStringLiteral("\"password\" must be a string")));
    // One check at a time per address: a flood of sign-ins gets no more hashing.
    if (checking_.count(address) != 0)
        return reply(Error(429, QStringLiteral("A sign-in from this address is still being "
                                               "checked: try again in a moment")));
    checking_.insert(address);
    const std::string password = body.value(QStringLiteral("password")).toString().toStdString();
    const std::string hash = settings_.passwordHash;
    const QPointer<QTcpSocket> client(socket);
    checks_.start([this, hash, password, address, client] {
        const bool right = VerifyPassword(hash, password);
        QMetaObject::invokeMethod(
            this, [this, right, address, client] { LoginChecked(right, address, client); },
            Qt::QueuedConnection);
    });
}

void Server::LoginChecked(bool right, const std::string& address, QTcpSocket* socket) {
    checking_.erase(address);
    Reply reply;
    const bool secure = settings_.secure;
    if (right) {
        gate_.Succeeded(address);
        const Gate::Session session = gate_.Open();
        Journal("Signed in" + From(address));
        reply =
            Json(200, QJsonObject{{QStringLiteral("csrf"), QString::fromStdString(session.csrf)}});
        reply.headers.emplace_back(
            "Set-Cookie", QByteArray(kCookie) + "=" + QByteArray::fromStdString(session.id) +
                              "; Path=/; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : ""));
    } else {
        Journal("Wrong password" + From(address));
        if (gate_.Failed(address))
            Journal("Sign-ins from " + address + " locked for 15 minutes after " +
                    std::to_string(Gate::kFailuresBeforeLock) + " failed attempts");
        reply = Error(401, QStringLiteral("Wrong password"));
    }
    Send(socket, reply, true);
}

Server::Reply Server::Logout(const std::string& session) {
    gate_.Close(session);
    for (const Client& c : std::vector<Client>(clients_))
        if (c.session == session)
            c.socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Signed out"));
    Reply r = Json(200, QJsonObject{});
    r.headers.emplace_back("Set-Cookie", QByteArray(kCookie) +
                                             "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                             (settings_.secure ? "; Secure" : ""));
    return r;
}

// ---- reading -----------------------------------------------------------------------------------

Server::Reply Server::JournalRows(const Request& request) const {
    int limit = 100;
    const QUrlQuery query(request.query);
    if (query.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        limit = query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit < 1 || limit > 1000)
            return Error(400, QStringLiteral("limit must be a whole number from 1 to 1000"));
    }
    QJsonArray rows;
    const std::size_t count = std::min(rows_.size(), static_cast<std::size_t>(limit));
    for (std::size_t k = rows_.size() - count; k < rows_.size(); ++k)
        rows.append(rows_[k]);
    return Json(200, QJsonObject{{QStringLiteral("rows"), rows}});
}

// ---- what the guard's process tells ----------------------------------------------------------

void Server::SnapshotMoved(Snapshot snapshot) {
    // A session that ended (idle, too old, signed out) ends its live clients too.
    for (const Client& c : std::vector<Client>(clients_))
        if (!gate_.Alive(c.session))
            c.socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                            QStringLiteral("Sign in first"));
    const bool same = snapshot_ && snapshot_->state == snapshot.state;
    snapshot_ = std::move(snapshot);
    if (!same) SendTo("{\"type\":\"state\",\"state\":" + snapshot_->state + "}");
}

void Server::Row(QJsonObject row) {
    rows_.push_back(row);
    if (rows_.size() > kRows) rows_.pop_front();
    if (clients_.empty()) return;
    SendTo(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("journal")},
                                     {QStringLiteral("row"), row}})
               .toJson(QJsonDocument::Compact));
}

void Server::Rows(std::vector<QJsonObject> rows) {
    rows_.assign(rows.begin(), rows.end());
    while (rows_.size() > kRows)
        rows_.pop_front();
}

// ---- /api/live ---------------------------------------------------------------------------------

Server::Reply Server::LiveRefusal(const Request& request) {
    if (request.path != QLatin1String("/api/live") || request.method != "GET")
        return Error(404, QStringLiteral("Not found"));
    const std::string session = SessionOf(request.header("cookie"));
    if (session.empty() || gate_.Find(session) == nullptr)
        return Error(401, QStringLiteral("Sign in first"));
    // A page of another site may open a WebSocket with the trader's cookie: only the
    // dashboard's own page is let in.
    const QByteArray host = request.header("host");
    const QByteArray own = QByteArray(settings_.secure ? "https://" : "http://") + host;
    if (host.isEmpty() || request.header("origin") != own)
        return Error(403, QStringLiteral("Only the dashboard's own page may open /api/live"));
    Reply ok;
    return ok;
}

void Server::TakeWebSockets() {
    while (hasPendingWebSocketConnections()) {
        QWebSocket* socket = nextPendingWebSocketConnection().release();
        if (socket == nullptr) continue;
        socket->setParent(this);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { Drop(socket); });
        const QNetworkRequest request = socket->request();
        const std::string session = SessionOf(request.rawHeader("Cookie"));
        const QString own = QString::fromLatin1(settings_.secure ? "https://" : "http://") +
                            QString::fromLatin1(request.rawHeader("Host"));
        QString refusal;
        if (socket->requestUrl().path() != QLatin1String("/api/live"))
            refusal = QStringLiteral("Not found");
        else if (session.empty() || gate_.Find(session) == nullptr)
            refusal = QStringLiteral("Sign in first");
        else if (request.rawHeader("Host").isEmpty() || socket->origin() != own)
            refusal = QStringLiteral("Foreign origin");
        if (!refusal.isEmpty()) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, refusal);
            continue;
        }
        clients_.push_back({socket, session});
        if (snapshot_)
            socket->sendTextMessage(
                QString::fromUtf8("{\"type\":\"state\",\"state\":" + snapshot_->state + "}"));
    }
}

void Server::Drop(QWebSocket* socket) {
    std::erase_if(clients_, [&](const Client& c) { return c.socket == socket; });
    socket->deleteLater();
}

void Server::SendTo(const QByteArray& message) {
    const QString text = QString::fromUtf8(message);
    for (const Client& c : clients_) {
        // A client that does not read is skipped, never waited for.
        if (c.socket->bytesToWrite() > kMaxBacklog) continue;
        c.socket->sendTextMessage(text);
    }
}

} // namespace dashboard
