/*
 * Answers the dashboard's HTTP requests and live WebSockets from the last state handed to it, and
 * passes commands on to the backend. The listener calls Handle; an upgrade is judged by
 * LiveRefusal and ends in Opened, while other requests go through Route, which returns a reply or
 * leaves the answer to Login or Command. SnapshotMoved, Row and Rows store what reads are answered
 * from, and the first two also push it to live clients through SendTo. The gate holds the
 * sessions, and each live client is tied to one.
 */
#include "dashboard/Server.h"

#include "dashboard/Password.h"
#include "dashboard/SignInRules.h"
#include "dashboard/StrictJson.h"
#include "dashboard/TlsFiles.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include <unistd.h>

namespace dashboard {

namespace {

// Send puts these on every reply. The policy allows scripts, styles and connections from the
// dashboard's own origin only, so an inline script added to the page would not run.
const QByteArray kSecurityHeaders[][2] = {
    {"Content-Security-Policy",
     "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'; "
     "script-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

// Login sets this cookie, Logout clears it and SessionOf reads it, so all three must use the one
// name.
const char* const kCookie = "tervalo_session";

std::string From(const std::string& address) {
    return " from the dashboard at " + address;
}

// The session cookie's value in a Cookie header; "" without one.
std::string SessionOf(const std::string& header) {
    // In "a=1; tervalo_session=xyz" the second part is trimmed of its space and gives "xyz"; the
    // first cookie of that name wins.
    for (const QByteArray& part : QByteArray::fromStdString(header).split(';')) {
        const QByteArray p = part.trimmed();
        const qsizetype eq = p.indexOf('=');
        if (eq > 0 && p.left(eq) == kCookie) return p.mid(eq + 1).toStdString();
    }
    return {};
}

// The fields a body may have; the first other one, when there is one.
std::optional<QString> UnknownField(const QJsonObject& body,
                                    const std::vector<const char*>& known) {
    // Lets a caller name the field it refuses, instead of silently ignoring a misspelt one.
    for (auto it = body.begin(); it != body.end(); ++it)
        if (std::none_of(known.begin(), known.end(),
                         [&](const char* k) { return it.key() == QLatin1String(k); }))
            return it.key();
    return std::nullopt;
}

bool StartsWith(const std::string& text, const char* prefix) {
    // Searching backwards from position 0 can match only there, so the rest of the text is never
    // scanned.
    return text.rfind(prefix, 0) == 0;
}

// The listener's bounds, with the body of the API's largest request.
HttpListener::Limits Limits() {
    HttpListener::Limits limits;
    // Set here although it equals the listener's default, so that a change of that default leaves
    // the API's bound alone.
    limits.maxBody = 16 * 1024;
    return limits;
}

} // namespace

// Apart from the exact name "localhost", only a literal address can pass: setAddress parses and
// looks no name up, so any other host name gives false.
bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    QHostAddress address;
    return address.setAddress(QString::fromStdString(host)) && address.isLoopback();
}

Server::Server(Backend& backend, FrontSettings settings, const journal::Clock& clock,
               QObject* parent)
    : QObject(parent), backend_(backend), settings_(std::move(settings)), gate_(clock),
      throttle_(clock), checks_(this),
      metrics_(clock, settings_.metricsTokenHash, settings_.metricsNeedToken),
      listener_(std::make_unique<HttpListener>(
          Limits(), [this](const Request& r, Responder responder) { Handle(r, responder); },
          this)) {
    // The backend hears of every ending the gate reports, whichever way the session ended.
    gate_.sessionEnded = [this](const std::string& id) { backend_.SessionEnded(id); };
}

Server::~Server() {
    // The order matters: first the gate's callback and the checks are silenced, then the sockets'
    // signals, so that closing them with the listener calls neither the backend nor Drop on a
    // server half destroyed.
    gate_.sessionEnded = nullptr;
    // Checks waiting are dropped, and no result comes after this.
    checks_.Stop();
    for (const Client& c : clients_)
        c.socket->disconnect(this);
    clients_.clear();
    listener_.reset();
}

bool Server::Listen() {
    // Every failure goes through here, so that it is journaled and the descriptor received in the
    // settings does not stay open.
    const auto refuse = [&](const std::string& why) {
        Journal("Not serving the dashboard: " + why);
        if (settings_.listenFd >= 0) ::close(settings_.listenFd);
        return false;
    };
    if (settings_.secure) {
        // The variant holds either the identity or the reason it could not be read. The identity
        // must reach the listener before ListenOn, as SetTls takes effect only for a listener not
        // yet listening.
        const auto identity = ReadTlsIdentity(settings_.certificate, settings_.privateKey);
        if (const auto* why = std::get_if<std::string>(&identity)) return refuse(*why);
        const TlsIdentity& tls = std::get<TlsIdentity>(identity);
        if (!listener_->SetTls(tls.certificate, tls.key))
            return refuse("this system's Qt has no TLS");
    }
    if (settings_.listenFd < 0 || !listener_->ListenOn(settings_.listenFd))
        return refuse("the listening socket cannot be used");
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

// Needs no Server object, so an answer that comes late can still be sent through its responder.
// `api` adds no-store, which keeps account data and session tokens out of caches.
void Server::Send(const Responder& responder, const Reply& reply, bool api) {
    HttpListener::Response out;
    out.status = reply.status;
    for (const auto& h : kSecurityHeaders)
        out.headers.emplace_back(h[0], h[1]);
    if (api) out.headers.emplace_back("Cache-Control", "no-store");
    out.headers.emplace_back("Content-Type", reply.type);
    for (const auto& header : reply.headers)
        out.headers.push_back(header);
    out.body = reply.body;
    responder.Respond(std::move(out));
}

void Server::Handle(const Request& request, const Responder& responder) {
    const bool api = StartsWith(request.path, "/api/") || request.path == "/healthz" ||
                     request.path == "/readyz" || request.path == "/metrics";
    // A WebSocket's upgrade is judged before it is taken; a refusal closes the connection.
    if (request.upgrade) {
        // An upgrade never reaches Route, so LiveRefusal has to make the session check itself;
        // status 200 from it means no refusal.
        const Reply refusal = LiveRefusal(request);
        if (refusal.status != 200) return Send(responder, refusal, true);
        const std::string session = SessionOf(request.Header("cookie"));
        // The handshake finishes later, when this server may be gone; the pointer is then null and
        // the socket is left alone.
        const QPointer<Server> self(this);
        responder.Accept([self, session](QWebSocket* socket) {
            if (self) self->Opened(socket, session);
        });
        return;
    }
    // Nothing returned means that Login or Command has the responder and answers through it, now
    // or later.
    if (const std::optional<Reply> reply = Route(request, responder)) Send(responder, *reply, api);
}

Server::Reply Server::File(const std::string& path) const {
    // The request's path is only compared with this table and never made into a file name, so a
    // new asset needs a line here as well as its resource.
    static const std::pair<const char*, const char*> kFiles[] = {
        {"/", "index.html"},
        {"/app.js", "app.js"},
        {"/app.css", "app.css"},
        {"/vendor/uPlot.iife.min.js", "vendor/uPlot.iife.min.js"},
        {"/vendor/uPlot.min.css", "vendor/uPlot.min.css"},
    };
    for (const auto& [served, name] : kFiles) {
        if (path != served) continue;
        QFile file(QStringLiteral(":/dashboard/") + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly)) break;
        Reply r;
        r.body = file.readAll();
        const QString n = QLatin1String(name);
        // The type must be right, because with nosniff the browser refuses a script or style sheet
        // sent under another one.
        r.type = n.endsWith(QLatin1String(".html")) ? "text/html; charset=utf-8"
                 : n.endsWith(QLatin1String(".js")) ? "text/javascript; charset=utf-8"
                                                    : "text/css; charset=utf-8";
        return r;
    }
    return Error(404, QStringLiteral("Not found"));
}

// The order of the checks is the access rule: health, readiness, metrics and the static files come
// before the session check, as does signing in. Whatever stands below that check needs a session,
// and a POST needs its CSRF token too. A new path must be placed with that in mind.
std::optional<Server::Reply> Server::Route(const Request& request, const Responder& responder) {
    const std::string& path = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (path == "/healthz") {
        if (!get) return Error(405, QStringLiteral("Use GET"));
        // There is no snapshot until the first SnapshotMoved, so reads that need one get 503 until
        // then.
        if (!snapshot_) return Error(503, QStringLiteral("The guard's state has not come yet"));
        Reply r;
        r.status = snapshot_->healthStatus;
        r.body = snapshot_->health;
        return r;
    }
    if (path == "/readyz") {
        if (!get) return Error(405, QStringLiteral("Use GET"));
        if (!snapshot_) return Error(503, QStringLiteral("The guard's state has not come yet"));
        Reply r;
        r.status = snapshot_->readyStatus;
        r.body = snapshot_->ready;
        return r;
    }
    if (path == "/metrics") {
        if (!get) return Error(405, QStringLiteral("Use GET"));
        // Judged before the snapshot is looked at, so a scrape without the token gets the same
        // refusal whether or not there is a state.
        const MetricsAccess::Verdict v =
            metrics_.Check(request.Header("authorization"), request.peer);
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
        // Version 0.0.4 is that of Prometheus's text format, not of this program.
        r.type = "text/plain; version=0.0.4; charset=utf-8";
        return r;
    }
    if (!StartsWith(path, "/api/")) {
        if (!get) return Error(405, QStringLiteral("Use GET"));
        return File(path);
    }
    if (path == "/api/login") {
        if (!post) return Error(405, QStringLiteral("Use POST"));
        Login(request, responder);
        return std::nullopt;
    }

    const std::string session = SessionOf(request.Header("cookie"));
    if (session.empty() || gate_.Find(session) == nullptr)
        return Error(401, QStringLiteral("Sign in first"));
    // A browser sends the cookie along by itself, but not this header; the page must add the value
    // it was given at sign-in. Logout is held to it as well.
    if (post && !gate_.CsrfMatches(session, request.Header("x-tervalo-csrf")))
        return Error(403, QStringLiteral("The request lacks this session's X-Tervalo-CSRF token"));
    if (!post && !get) return Error(405, QStringLiteral("Use GET or POST"));

    if (!post) {
        const bool state = path == "/api/state";
        if (state || path == "/api/equity") {
            if (!snapshot_) return Error(503, QStringLiteral("The guard's state has not come yet"));
            Reply r;
            r.body = state ? snapshot_->state : snapshot_->equity;
            return r;
        }
        if (path == "/api/journal") return JournalRows(request);
        // Only a plain GET gets here, as Handle takes upgrades away earlier.
        if (path == "/api/live") return Error(400, QStringLiteral("/api/live is a WebSocket"));
        return Error(404, QStringLiteral("Not found"));
    }

    // Any path below /api/guards/ is let through; the backend receives the path with the body and
    // decides what it means.
    const bool guards = StartsWith(path, "/api/guards/");
    const bool known = guards || path == "/api/logout" || path == "/api/close-all" ||
                       path == "/api/cancel-all" || path == "/api/test-notice";
    if (!known) return Error(404, QStringLiteral("Not found"));
    // The listener refused a body over its bound already (413).
    QJsonObject body;
    // Only a logout may come without a body. If it has one, that must be a JSON object like any
    // other command's.
    if (!request.body.trimmed().isEmpty() || path != "/api/logout") {
        const JsonBody read = ReadJsonObject(request.body);
        if (!read.object) return Error(400, read.error);
        body = *read.object;
    }
    if (path == "/api/logout") return Logout(session);
    Command(request, session, body, responder);
    return std::nullopt;
}

void Server::Command(const Request& request, const std::string& session, const QJsonObject& body,
                     const Responder& responder) {
    // The callback holds the responder and not `this`, so it stays valid however late the backend
    // answers.
    backend_.Ask({request.path, body, session, request.peer}, [responder](ApiReply reply) {
        // Nothing when the client has gone.
        Send(responder, Json(reply.status, reply.body), true);
    });
}

// ---- signing in and out -----------------------------------------------------------------------

void Server::Login(const Request& request, const Responder& responder) {
    const std::string& address = request.peer;
    const auto reply = [&](const Reply& r) { Send(responder, r, true); };
    // What another site's page can send is refused before it counts as a try.
    if (const std::optional<Refusal> refusal = SignInRefusal(request.headers, request.secure))
        return reply(Error(refusal->status, QString::fromStdString(refusal->text)));
    const JsonBody read = ReadJsonObject(request.body);
    if (!read.object) return reply(Error(400, read.error));
    const QJsonObject& body = *read.object;
    // The first field other than "password" refuses the whole body, even when the password is
    // there too.
    if (const auto field = UnknownField(body, {"password"}))
        return reply(Error(400, QStringLiteral("Unknown field \"%1\"").arg(*field)));
    if (!body.value(QStringLiteral("password")).isString())
        return reply(Error(400, QStringLiteral("\"password\" must be a string")));
    // Asked only once the body is well formed, so a malformed one never reaches the throttle, and
    // before the check is queued, so a slowed address costs no password hashing.
    const SignInThrottle::Verdict verdict = throttle_.Try(address);
    if (!verdict.allowed) {
        const auto seconds = verdict.wait.count();
        return reply(Error(429, QStringLiteral("Too many failed sign-ins: try again in %1 second%2")
                                    .arg(seconds)
                                    .arg(seconds == 1 ? "" : "s")));
    }
    const std::string password = body.value(QStringLiteral("password")).toString().toStdString();
    const QPointer<Server> self(this);
    // The hash is checked elsewhere and the result comes back later, so the callback keeps its own
    // copies of the address and responder.
    const bool queued = checks_.SubmitPassword(
        settings_.passwordHash, password, [self, address, responder](bool right) {
            if (self) self->LoginChecked(right, address, responder);
        });
    // A check that was not queued never calls back, so the answer has to be given here.
    if (!queued)
        reply(Error(503, QStringLiteral("Too many sign-ins are being checked: try again in a "
                                        "moment")));
}

void Server::LoginChecked(bool right, const std::string& address, const Responder& responder) {
    Reply reply;
    if (right) {
        throttle_.Succeeded(address);
        // The session has two secrets. The id goes into an HttpOnly cookie that scripts cannot
        // read; the CSRF token goes into the body, for the page to send back in X-Tervalo-CSRF.
        const Gate::Session session = gate_.Open();
        Journal("Signed in" + From(address));
        reply =
            Json(200, QJsonObject{{QStringLiteral("csrf"), QString::fromStdString(session.csrf)}});
        reply.headers.emplace_back("Set-Cookie", QByteArray(kCookie) + "=" +
                                                     QByteArray::fromStdString(session.id) +
                                                     "; Path=/; HttpOnly; SameSite=Strict" +
                                                     (settings_.secure ? "; Secure" : ""));
    } else {
        Journal("Wrong password" + From(address));
        // Made only for the numbers in the journal lines. They are right as long as throttle_ runs
        // on the default settings, so giving it others means changing this too.
        const SignInThrottle::Settings limits;
        // Failed is what counts the wrong password, so it must be called on every one; its result
        // merely picks the journal line, and None writes none.
        switch (throttle_.Failed(address)) {
        case SignInThrottle::Scope::Address:
            Journal("Sign-ins from " + address + " slowed after " +
                    std::to_string(limits.perAddress) + " failed attempts within 15 minutes");
            break;
        case SignInThrottle::Scope::Network:
            Journal("Sign-ins from " + SignInThrottle::Network(address) + " slowed after " +
                    std::to_string(limits.perNetwork) + " failed attempts within 15 minutes");
            break;
        case SignInThrottle::Scope::Everyone:
            Journal("All sign-ins slowed after " + std::to_string(limits.overall) +
                    " failed attempts within 15 minutes");
            break;
        case SignInThrottle::Scope::None:
            break;
        }
        reply = Error(401, QStringLiteral("Wrong password"));
    }
    Send(responder, reply, true);
}

Server::Reply Server::Logout(const std::string& session) {
    gate_.Close(session);
    // A copy is walked, because closing a socket can lead to Drop, which erases from clients_
    // while the loop is running.
    for (const Client& c : std::vector<Client>(clients_))
        if (c.session == session)
            c.socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Signed out"));
    Reply r = Json(200, QJsonObject{});
    // Max-Age=0 makes the browser delete the cookie. The name and path must be those Login used,
    // or it would keep the old one.
    r.headers.emplace_back("Set-Cookie", QByteArray(kCookie) +
                                             "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                             (settings_.secure ? "; Secure" : ""));
    return r;
}

// ---- reading -----------------------------------------------------------------------------------

Server::Reply Server::JournalRows(const Request& request) const {
    int limit = 100;
    const QUrlQuery query(QString::fromStdString(request.query));
    if (query.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        limit = query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
        // Text that is no number, 0 and 1001 are all refused rather than brought into range;
        // without the parameter the limit is 100.
        if (!ok || limit < 1 || limit > 1000)
            return Error(400, QStringLiteral("limit must be a whole number from 1 to 1000"));
    }
    QJsonArray rows;
    const std::size_t count = std::min(rows_.size(), static_cast<std::size_t>(limit));
    // The newest rows, oldest of them first: with 250 kept and a limit of 100, k runs from 150 to
    // 249. With fewer rows than the limit, all are given.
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
    // Compared before the old snapshot is replaced. Only the state decides whether clients are
    // told; health, readiness, metrics and equity are renewed silently.
    const bool same = snapshot_ && snapshot_->state == snapshot.state;
    snapshot_ = std::move(snapshot);
    if (!same) SendTo("{\"type\":\"state\",\"state\":" + snapshot_->state + "}");
}

void Server::Row(QJsonObject row) {
    // Kept even with nobody connected, since /api/journal reads from here; beyond kRows the oldest
    // goes.
    rows_.push_back(row);
    if (rows_.size() > kRows) rows_.pop_front();
    if (clients_.empty()) return;
    SendTo(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("journal")},
                                     {QStringLiteral("row"), row}})
               .toJson(QJsonDocument::Compact));
}

// Replaces the whole store and tells no live client; when there are too many, the last kRows stay.
void Server::Rows(std::vector<QJsonObject> rows) {
    rows_.assign(rows.begin(), rows.end());
    while (rows_.size() > kRows)
        rows_.pop_front();
}

// ---- /api/live ---------------------------------------------------------------------------------

Server::Reply Server::LiveRefusal(const Request& request) {
    if (request.path != "/api/live" || request.method != "GET")
        return Error(404, QStringLiteral("Not found"));
    const std::string session = SessionOf(request.Header("cookie"));
    if (session.empty() || gate_.Find(session) == nullptr)
        return Error(401, QStringLiteral("Sign in first"));
    // A page of another site may open a WebSocket with the trader's cookie: only the
    // dashboard's own page is let in.
    const std::string host = request.Header("host");
    const std::string own = (settings_.secure ? "https://" : "http://") + host;
    if (host.empty() || request.Header("origin") != own)
        return Error(403, QStringLiteral("Only the dashboard's own page may open /api/live"));
    return Reply{};
}

void Server::Opened(QWebSocket* socket, const std::string& session) {
    // The session may have ended while the handshake went on.
    if (!gate_.Alive(session)) {
        // The socket is not added to clients_, so nothing is ever pushed to it.
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Sign in first"));
        return;
    }
    // The listener owns the socket and deletes it once it is closed.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { Drop(socket); });
    // clients_ holds plain pointers, so the entry must go even if the socket is destroyed without
    // `disconnected`. Drop may then run twice for one socket; the second time it finds nothing.
    connect(socket, &QObject::destroyed, this, [this, socket] { Drop(socket); });
    clients_.push_back({socket, session});
    // SnapshotMoved sends only changes, so without this a new client would show nothing until the
    // next one.
    if (snapshot_)
        socket->sendTextMessage(
            QString::fromUtf8("{\"type\":\"state\",\"state\":" + snapshot_->state + "}"));
}

void Server::Drop(QWebSocket* socket) {
    std::erase_if(clients_, [&](const Client& c) { return c.socket == socket; });
}

void Server::SendTo(const QByteArray& message) {
    // Converted once for all clients.
    const QString text = QString::fromUtf8(message);
    for (const Client& c : clients_) {
        // A client that does not read is skipped, never waited for.
        if (listener_->Backlogged(c.socket)) continue;
        // A skipped message is not sent again. A later state message is complete in itself, and
        // missed journal rows can be read from /api/journal while they are kept.
        c.socket->sendTextMessage(text);
    }
}

} // namespace dashboard
