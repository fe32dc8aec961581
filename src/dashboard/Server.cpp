#include "dashboard/Server.h"

#include "dashboard/Password.h"
#include "dashboard/StateJson.h"
#include "rules/GuardDistances.h"
#include "rules/GuardNumbers.h"
#include "rules/ResetTimes.h"

#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

using namespace rules;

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

// ---- what a guard's body may set -----------------------------------------------------------

// The fields of a guard's body, by the guard's kind.
std::vector<const char*> FieldsOf(const Guard& guard) {
    const std::string kind = guard.Kind();
    // "code" lifts a lock, which any guard may come to hold.
    std::vector<const char*> fields{"engage", "code"};
    const auto add = [&](std::initializer_list<const char*> more) {
        fields.insert(fields.end(), more);
    };
    if (kind == "close-after") {
        add({"time"});
        return fields;
    }
    add({"amount", "unit"});
    if (kind == "profit-target") add({"flatUntilReset", "reset", "block"});
    if (kind == "daily-loss") add({"reset", "flatUntilReset", "block"});
    if (kind == "weekly-loss") add({"resetDay", "reset", "flatUntilReset", "block"});
    if (kind == "drawdown-floor") add({"mode", "lockLevel", "reset"});
    return fields;
}

// What an engaging body sets on its guard: read and checked whole before any of it reaches the
// guard, put on it for the guard to judge, and taken back when the guard refuses.
struct Staged {
    std::function<void()> put = [] {};
    std::function<void()> takeBack = [] {};

    // `field` becomes `next` when put, and what it is now when taken back.
    template <class T>
    void Set(T& field, T next) {
        const T old = field;
        put = [before = std::move(put), &field, next] {
            before();
            field = next;
        };
        takeBack = [after = std::move(takeBack), &field, old] {
            field = old;
            after();
        };
    }
};

// "amount" (a number) and "unit" ("currency" or "percent"), both needed; the guard judges the
// amount itself.
std::optional<QString> ReadAmount(const QJsonObject& body, double& amount, int& unit) {
    const QJsonValue a = body.value(QStringLiteral("amount"));
    if (!a.isDouble()) return QStringLiteral("\"amount\" must be a number");
    const QJsonValue u = body.value(QStringLiteral("unit"));
    if (u != QJsonValue(QStringLiteral("currency")) && u != QJsonValue(QStringLiteral("percent")))
        return QStringLiteral("\"unit\" must be \"currency\" or \"percent\"");
    amount = a.toDouble();
    unit = u.toString() == QLatin1String("percent") ? UNIT_PERCENT : UNIT_BASE_CURRENCY;
    return std::nullopt;
}

// The optional ones: left out, the guard keeps what it has.

// "reset": "HH:MM", into minutes after midnight.
std::optional<QString> ReadReset(const QJsonObject& body, int& minute) {
    const QJsonValue reset = body.value(QStringLiteral("reset"));
    if (reset.isUndefined()) return std::nullopt;
    const auto seconds = reset.isString() ? ReadTimeOfDay(reset.toString(), false) : std::nullopt;
    if (!seconds) return QStringLiteral("\"reset\" must be a time of day as \"HH:MM\"");
    minute = *seconds / 60;
    return std::nullopt;
}

std::optional<QString> ReadFlag(const QJsonObject& body, const char* name, bool& flag) {
    const QJsonValue value = body.value(QLatin1String(name));
    if (value.isUndefined()) return std::nullopt;
    if (!value.isBool()) return QStringLiteral("\"%1\" must be true or false").arg(name);
    flag = value.toBool();
    return std::nullopt;
}

// "resetDay": "Monday" to "Sunday", as the state writes it.
std::optional<QString> ReadResetDay(const QJsonObject& body, int& weekday) {
    const QJsonValue day = body.value(QStringLiteral("resetDay"));
    if (day.isUndefined()) return std::nullopt;
    for (int k = 0; k < 7; ++k)
        if (day == QJsonValue(QString::fromStdString(WeekdayName(k)))) {
            weekday = k;
            return std::nullopt;
        }
    return QStringLiteral("\"resetDay\" must be a day of the week, \"Monday\" to \"Sunday\"");
}

std::optional<QString> ReadMode(const QJsonObject& body, FloorMode& mode) {
    const QJsonValue m = body.value(QStringLiteral("mode"));
    if (m.isUndefined()) return std::nullopt;
    if (m == QJsonValue(QStringLiteral("intraday")))
        mode = FloorMode::Intraday;
    else if (m == QJsonValue(QStringLiteral("end-of-day")))
        mode = FloorMode::EndOfDay;
    else
        return QStringLiteral("\"mode\" must be \"intraday\" or \"end-of-day\"");
    return std::nullopt;
}

// "lockLevel": a number; the floor judges it (0 is none).
std::optional<QString> ReadLockLevel(const QJsonObject& body, double& level) {
    const QJsonValue l = body.value(QStringLiteral("lockLevel"));
    if (l.isUndefined()) return std::nullopt;
    if (!l.isDouble()) return QStringLiteral("\"lockLevel\" must be a number (0 for none)");
    level = l.toDouble();
    return std::nullopt;
}

// The settings an engaging body gives `guard`, or what is wrong with them.
std::variant<Staged, QString> ReadSettings(Guard& guard, const QJsonObject& body) {
    Staged staged;
    std::optional<QString> wrong;
    // The first wrong value wins; the readers after it are not asked.
    const auto read = [&](auto reader, auto&... out) {
        if (!wrong) wrong = reader(body, out...);
    };
    const auto flag = [&](const char* name, bool& out) {
        if (!wrong) wrong = ReadFlag(body, name, out);
    };
    if (auto* close = dynamic_cast<CloseAfterGuard*>(&guard)) {
        const QJsonValue time = body.value(QStringLiteral("time"));
        const auto seconds = time.isString() ? ReadTimeOfDay(time.toString(), true) : std::nullopt;
        if (!seconds) return QStringLiteral("\"time\" must be a time of day as \"HH:MM:SS\"");
        staged.Set(close->closeTime,
                   CloseAfterGuard::TimeOfDay(*seconds / 3600, *seconds / 60 % 60, *seconds % 60));
        return staged;
    }
    double amount = 0;
    int unit = UNIT_BASE_CURRENCY;
    read(ReadAmount, amount, unit);
    if (auto* limit = dynamic_cast<LossLimitGuard*>(&guard)) {
        LossLimitState next = limit->state;
        next.limit = amount;
        next.unit = unit;
        if (next.resetWeekday >= 0) read(ReadResetDay, next.resetWeekday);
        read(ReadReset, next.resetMinute);
        flag("flatUntilReset", next.flatUntilReset);
        flag("block", next.block);
        staged.Set(limit->state, next);
    } else if (auto* floor = dynamic_cast<DrawdownFloorGuard*>(&guard)) {
        FloorState next = floor->state;
        next.distance = amount;
        next.unit = unit;
        read(ReadMode, next.mode);
        read(ReadLockLevel, next.lockLevel);
        read(ReadReset, next.resetMinute);
        staged.Set(floor->state, next);
    } else if (auto* equity = dynamic_cast<EquityGuard*>(&guard)) {
        staged.Set(equity->distance, amount);
        staged.Set(equity->unit, unit);
        if (auto* profit = dynamic_cast<ProfitTargetGuard*>(&guard)) {
            bool flat = profit->flatUntilReset;
            bool block = profit->block;
            int reset = profit->resetMinute;
            flag("flatUntilReset", flat);
            read(ReadReset, reset);
            flag("block", block);
            staged.Set(profit->flatUntilReset, flat);
            staged.Set(profit->block, block);
            staged.Set(profit->resetMinute, reset);
        }
    } else {
        return QStringLiteral("%1 cannot be engaged from the dashboard").arg(guard.Title());
    }
    if (wrong) return *wrong;
    return staged;
}

} // namespace

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    QHostAddress address;
    return address.setAddress(QString::fromStdString(host)) && address.isLoopback();
}

Server::Server(supervisor::Supervisor& core, ServerSettings settings, QObject* parent)
    : QAbstractHttpServer(parent), core_(core), settings_(std::move(settings)),
      gate_(core.Clock()) {
    alive_->server = this;
    checks_.setMaxThreadCount(2);
    pushTimer_.setSingleShot(true);
    connect(&pushTimer_, &QTimer::timeout, this, [this] { Push(); });
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] { TakeWebSockets(); });
    sincePush_.start();
    core_.AddObserver(this);
    core_.Journal().AddSink(this);
}

Server::~Server() {
    {
        std::lock_guard lock(alive_->mutex);
        alive_->server = nullptr;
    }
    core_.Journal().RemoveSink(this);
    core_.RemoveObserver(this);
    // No check outlives the server it answers for.
    checks_.waitForDone();
    for (Client& c : clients_) {
        c.socket->disconnect(this);
        c.socket->abort();
        delete c.socket;
    }
}

void Server::Journal(const std::string& status) {
    core_.AddJournalEntry("Dashboard", status);
}

std::string Server::Address() const {
    return (secure_ ? "https://" : "http://") + shownHost_ + ":" + std::to_string(port_);
}

bool Server::Listen() {
    const std::string& host = settings_.host;
    const auto refuse = [&](const std::string& why) {
        Journal("Not listening on " + host + ": " + why);
        return false;
    };
    QHostAddress address;
    if (host == "localhost")
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(QString::fromStdString(host)))
        return refuse("Dashboard/host must be an IP address");
    const bool tls = !settings_.certificate.empty() || !settings_.privateKey.empty();
    if (!address.isLoopback() && (settings_.certificate.empty() || settings_.privateKey.empty()))
        return refuse("an address other than loopback needs Dashboard/certificate and "
                      "Dashboard/privateKey");
    if (tls) {
        if (settings_.certificate.empty() || settings_.privateKey.empty())
            return refuse("TLS needs both Dashboard/certificate and Dashboard/privateKey");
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
        sslSetup(certificate, key);
    }
    port_ = listen(address, static_cast<quint16>(settings_.port));
    if (port_ == 0)
        return refuse("port " + std::to_string(settings_.port) +
                      " cannot be opened (in use by another program?)");
    secure_ = tls;
    shownHost_ = address.protocol() == QAbstractSocket::IPv6Protocol
                     ? "[" + address.toString().toStdString() + "]"
                     : address.toString().toStdString();
    Journal("Listening on " + Address());
    return true;
}

// ---- responses ---------------------------------------------------------------------------------

Server::Reply Server::Json(int status, const QJsonObject& object) {
    Reply r;
    r.status = status;
    r.body = Compact(object);
    return r;
}

Server::Reply Server::Error(int status, const QString& text) {
    return Json(status, QJsonObject{{QStringLiteral("error"), text}});
}

void Server::Send(QTcpSocket* socket, const Reply& reply, bool api) const {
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
    const std::string address = AddressText(request.remoteAddress());
    const QString path = request.url().path();
    const bool api = path.startsWith(QLatin1String("/api/")) || path == QLatin1String("/healthz");
    // A WebSocket's upgrade is judged before it is taken. Qt HttpServer upgrades what the
    // handler takes (true); what it leaves (false) is closed after the refusal in plain HTTP.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        const Reply refusal = LiveRefusal(request);
        if (refusal.status == 200) return true;
        Send(socket, refusal, true);
        answered_ = socket;
        return false;
    }
    bool deferred = false;
    Reply reply = Route(request, address, deferred, socket);
    if (!deferred) Send(socket, reply, api);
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

Server::Reply Server::Health() const {
    const broker::CInteractiveBrokersBase& link = core_.Link();
    const bool connected = link.twsConnected;
    // Ready as the guards see it: the whole account, every currency rated, the account they
    // were armed on.
    const bool ready = connected && core_.AccountReady();
    QJsonObject o{
        {QStringLiteral("tws"),
         connected ? QStringLiteral("connected") : QStringLiteral("disconnected")},
        {QStringLiteral("account"), ready ? QStringLiteral("ready") : QStringLiteral("waiting")}};
    if (ready) return Json(200, o);
    QString reason = QStringLiteral("Not connected to TWS");
    if (connected && core_.AccountMismatch())
        reason = QStringLiteral("TWS serves another account than the guards were armed on");
    else if (connected && link.AccountWhole() && !core_.MissingRates().empty())
        reason = QStringLiteral("Waiting for an exchange rate from TWS");
    else if (connected)
        reason = QString::fromLatin1(kWaitingForAccount);
    o.insert(QStringLiteral("reason"), reason);
    return Json(503, o);
}

Server::Reply Server::Route(const QHttpServerRequest& request, const std::string& address,
                            bool& deferred, QTcpSocket* socket) {
    using Method = QHttpServerRequest::Method;
    const QString path = request.url().path();
    const Method method = request.method();
    if (path == QLatin1String("/healthz")) {
        if (method != Method::Get) return Error(405, QStringLiteral("Use GET"));
        return Health();
    }
    if (!path.startsWith(QLatin1String("/api/"))) {
        if (method != Method::Get) return Error(405, QStringLiteral("Use GET"));
        return File(path);
    }
    if (path == QLatin1String("/api/login")) {
        if (method != Method::Post) return Error(405, QStringLiteral("Use POST"));
        Login(request, address, socket);
        deferred = true;
        return {};
    }

    const std::string session = SessionOf(request.value("cookie"));
    if (session.empty() || gate_.Find(session) == nullptr)
        return Error(401, QStringLiteral("Sign in first"));
    const bool post = method == Method::Post;
    if (post && !gate_.CsrfMatches(session, request.value("x-tervalo-csrf").toStdString()))
        return Error(403, QStringLiteral("The request lacks this session's X-Tervalo-CSRF token"));
    if (!post && method != Method::Get) return Error(405, QStringLiteral("Use GET or POST"));

    if (!post) {
        if (path == QLatin1String("/api/state")) {
            Reply r;
            r.status = 200;
            r.body = StateText(core_, internetLamp ? internetLamp() : std::nullopt);
            return r;
        }
        if (path == QLatin1String("/api/equity")) return Json(200, EquityJson(core_));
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
    const QByteArray raw = request.body();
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
    if (path == QLatin1String("/api/close-all"))
        return Emergency(Gate::Action::CloseAll, body, session, address);
    if (path == QLatin1String("/api/cancel-all"))
        return Emergency(Gate::Action::CancelAll, body, session, address);
    if (path == QLatin1String("/api/test-notice")) {
        if (!body.isEmpty()) return Error(400, QStringLiteral("The body must be {}"));
        if (!testNotice) return Error(409, QStringLiteral("No channel for notices is set up"));
        SendTestNotice(socket);
        deferred = true;
        return {};
    }
    return GuardCommand(path.mid(12).toStdString(), body, session, address);
}

void Server::SendTestNotice(QTcpSocket* socket) {
    const QPointer<QTcpSocket> client(socket);
    const std::shared_ptr<Alive> alive = alive_;
    const bool sent = testNotice([alive, client](NoticeResults results) {
        std::lock_guard lock(alive->mutex);
        if (alive->server == nullptr) return;
        Server* server = alive->server;
        QMetaObject::invokeMethod(
            server,
            [server, client, results = std::move(results)] {
                if (client == nullptr) return;
                QJsonArray channels;
                for (const NoticeResult& r : results) {
                    QJsonObject o{{QStringLiteral("channel"), QString::fromStdString(r.channel)},
                                  {QStringLiteral("ok"), r.ok}};
                    if (!r.ok) o.insert(QStringLiteral("error"), QString::fromStdString(r.error));
                    channels.append(o);
                }
                server->Send(client, Json(200, QJsonObject{{QStringLiteral("channels"), channels}}),
                             true);
            },
            Qt::QueuedConnection);
    });
    if (!sent) Send(socket, Error(409, QStringLiteral("No channel for notices is set up")), true);
}

// ---- signing in and out -----------------------------------------------------------------------

void Server::Login(const QHttpServerRequest& request, const std::string& address,
                   QTcpSocket* socket) {
    const auto reply = [&](const Reply& r) { Send(socket, r, true); };
    if (const auto minutes = gate_.LockedMinutes(address)) {
        reply(Error(429, QStringLiteral("Too many failed sign-ins from this address: try again "
                                        "in %1 minute%2")
                             .arg(*minutes)
                             .arg(*minutes == 1 ? "" : "s")));
        return;
    }
    const QByteArray raw = request.body();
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
    if (right) {
        gate_.Succeeded(address);
        const Gate::Session session = gate_.Open();
        Journal("Signed in" + From(address));
        reply =
            Json(200, QJsonObject{{QStringLiteral("csrf"), QString::fromStdString(session.csrf)}});
        reply.headers.emplace_back(
            "Set-Cookie", QByteArray(kCookie) + "=" + QByteArray::fromStdString(session.id) +
                              "; Path=/; HttpOnly; SameSite=Strict" + (secure_ ? "; Secure" : ""));
    } else {
        Journal("Wrong password" + From(address));
        if (gate_.Failed(address))
            Journal("Sign-ins from " + address + " locked for 15 minutes after " +
                    std::to_string(Gate::kFailuresBeforeLock) + " failed attempts");
        reply = Error(401, QStringLiteral("Wrong password"));
    }
    if (socket != nullptr) Send(socket, reply, true);
}

Server::Reply Server::Logout(const std::string& session) {
    gate_.Close(session);
    for (const Client& c : std::vector<Client>(clients_))
        if (c.session == session)
            c.socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Signed out"));
    Reply r = Json(200, QJsonObject{});
    r.headers.emplace_back("Set-Cookie", QByteArray(kCookie) +
                                             "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                             (secure_ ? "; Secure" : ""));
    return r;
}

// ---- reading -----------------------------------------------------------------------------------

Server::Reply Server::JournalRows(const QHttpServerRequest& request) const {
    int limit = 100;
    const QUrlQuery query = request.query();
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

// ---- commands ----------------------------------------------------------------------------------

Server::Reply Server::GuardCommand(const std::string& kind, const QJsonObject& body,
                                   const std::string& session, const std::string& address) {
    Guard* guard = core_.GuardOfKind(kind);
    if (guard == nullptr)
        return Error(400, QStringLiteral("Unknown guard \"%1\"").arg(QString::fromStdString(kind)));
    if (const auto unknown = UnknownField(body, FieldsOf(*guard)))
        return Error(400, QStringLiteral("Unknown field \"%1\"").arg(*unknown));
    const QJsonValue engage = body.value(QStringLiteral("engage"));
    if (!engage.isBool()) return Error(400, QStringLiteral("\"engage\" must be true or false"));
    const QString title = QString::fromLatin1(guard->Title());
    const std::string titleText = title.toStdString();
    const auto guardReply = [&] {
        return Json(200, QJsonObject{{QStringLiteral("guard"), GuardJson(core_, *guard)}});
    };

    if (!engage.toBool()) {
        const QJsonValue code = body.value(QStringLiteral("code"));
        if (!code.isUndefined() && !code.isString())
            return Error(400, QStringLiteral("\"code\" must be a string"));
        if (!guard->IsEngaged()) return Error(409, title + QStringLiteral(" is not engaged"));
        // A lock set to block holds until its reset: no code lifts it, and none is issued.
        const std::time_t now = std::chrono::system_clock::to_time_t(core_.Clock().now());
        if (const auto refusal = guard->DisengageRefusal(now))
            return Error(409, QString::fromStdString(*refusal));
        if (guard->HoldsLock()) {
            // Lifting a lock takes what an emergency action takes: a code typed back, issued
            // for this guard alone.
            if (code.isUndefined()) {
                const std::string digits = gate_.IssueCode(session, Gate::Action::Unlock, kind);
                return Json(200,
                            QJsonObject{{QStringLiteral("code"), QString::fromStdString(digits)}});
            }
            if (!gate_.UseCode(session, Gate::Action::Unlock, code.toString().toStdString(), kind))
                return Error(409, QStringLiteral("Wrong or expired code: nothing was done"));
        }
        guard->Disengage();
        core_.AddJournalEntry(guard->Name(), titleText + " disengaged" + From(address));
        core_.GuardsEdited();
        return guardReply();
    }
    if (guard->IsEngaged())
        return Error(409, title + QStringLiteral(" is already engaged: disengage it first"));
    if (body.contains(QStringLiteral("code")))
        return Error(400, QStringLiteral("\"code\" is only for disengaging"));

    // The values, all checked before any reaches the guard.
    std::variant<Staged, QString> read = ReadSettings(*guard, body);
    if (const QString* wrong = std::get_if<QString>(&read)) return Error(400, *wrong);
    const Staged& staged = std::get<Staged>(read);

    // The guard judges; what it refuses leaves it as it was.
    staged.put();
    const std::optional<std::string> refusal =
        guard->Engage(core_.EngageContextNow(), std::nullopt);
    if (refusal) {
        staged.takeBack();
        return Error(409, QString::fromStdString(*refusal));
    }

    // Engaged at its level as shown, or at its time for a guard without one.
    const QJsonObject shown = GuardJson(core_, *guard);
    const QJsonValue level = shown.value(QStringLiteral("level"));
    const std::string at = level.isDouble()
                               ? FormatLevel(level.toDouble())
                               : shown.value(QStringLiteral("time")).toString().toStdString();
    core_.AddJournalEntry(guard->Name(), titleText + " engaged at " + at + From(address));
    core_.GuardsEdited();
    return guardReply();
}

Server::Reply Server::Emergency(Gate::Action action, const QJsonObject& body,
                                const std::string& session, const std::string& address) {
    if (const auto field = UnknownField(body, {"code"}))
        return Error(400, QStringLiteral("Unknown field \"%1\"").arg(*field));
    const QJsonValue code = body.value(QStringLiteral("code"));
    if (!code.isUndefined() && !code.isString())
        return Error(400, QStringLiteral("\"code\" must be a string"));
    const bool close = action == Gate::Action::CloseAll;
    const auto refusal = close ? core_.CloseAllRefusal() : core_.CancelAllRefusal();
    if (code.isUndefined()) {
        if (refusal) return Error(409, QString::fromStdString(*refusal));
        const std::string digits = gate_.IssueCode(session, action);
        return Json(200, QJsonObject{{QStringLiteral("code"), QString::fromStdString(digits)}});
    }
    if (!gate_.UseCode(session, action, code.toString().toStdString()))
        return Error(409, QStringLiteral("Wrong or expired code: nothing was done"));
    if (refusal) return Error(409, QString::fromStdString(*refusal));
    const std::string done =
        close ? core_.CloseAllPositions(From(address)) : core_.CancelAllOrders(From(address));
    return Json(200, QJsonObject{{QStringLiteral("done"), QString::fromStdString(done)}});
}

// ---- /api/live ---------------------------------------------------------------------------------

Server::Reply Server::LiveRefusal(const QHttpServerRequest& request) {
    if (request.url().path() != QLatin1String("/api/live") ||
        request.method() != QHttpServerRequest::Method::Get)
        return Error(404, QStringLiteral("Not found"));
    const std::string session = SessionOf(request.value("cookie"));
    if (session.empty() || gate_.Find(session) == nullptr)
        return Error(401, QStringLiteral("Sign in first"));
    // A page of another site may open a WebSocket with the trader's cookie: only the
    // dashboard's own page is let in.
    const QByteArray host = request.value("host");
    const QByteArray own = QByteArray(secure_ ? "https://" : "http://") + host;
    if (host.isEmpty() || request.value("origin") != own)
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
        const QString own = QString::fromLatin1(secure_ ? "https://" : "http://") +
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
        if (lastState_.isEmpty() || moved_) {
            moved_ = true;
            Push();
        } else {
            socket->sendTextMessage(QString::fromUtf8(lastState_));
        }
    }
}

void Server::Drop(QWebSocket* socket) {
    std::erase_if(clients_, [&](const Client& c) { return c.socket == socket; });
    socket->deleteLater();
}

void Server::StateMoved() {
    moved_ = true;
    if (clients_.empty() || pushTimer_.isActive()) return;
    pushTimer_.start(static_cast<int>(std::max<qint64>(0, kPushMs - sincePush_.elapsed())));
}

void Server::SendTo(const QByteArray& message) {
    const QString text = QString::fromUtf8(message);
    for (const Client& c : clients_) {
        // A client that does not read is skipped, never waited for.
        if (c.socket->bytesToWrite() > kMaxBacklog) continue;
        c.socket->sendTextMessage(text);
    }
}

void Server::Push() {
    // A session that ended (idle, too old, signed out) ends its live clients too.
    for (const Client& c : std::vector<Client>(clients_))
        if (!gate_.Alive(c.session))
            c.socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                            QStringLiteral("Sign in first"));
    if (!moved_ || clients_.empty()) return;
    moved_ = false;
    sincePush_.restart();
    const QByteArray state = StateText(core_, internetLamp ? internetLamp() : std::nullopt);
    if (state == lastState_) return;
    lastState_ = state;
    SendTo("{\"type\":\"state\",\"state\":" + state + "}");
}

void Server::Write(const journal::JournalEntry& entry) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, entry] { Write(entry); }, Qt::QueuedConnection);
        return;
    }
    QJsonObject row =
        JournalRowJson(journal::FormatLocalTime(core_.Clock().now(), "%m/%d/%y %H:%M:%S"),
                       entry.operation, entry.status);
    rows_.push_back(row);
    if (rows_.size() > kRows) rows_.pop_front();
    if (clients_.empty()) return;
    // Sent from the event loop, not from inside whatever journalled it.
    if (rowsToSend_.empty())
        QMetaObject::invokeMethod(
            this, [this] { SendRows(); }, Qt::QueuedConnection);
    rowsToSend_.push_back(Compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("journal")},
                                              {QStringLiteral("row"), row}}));
}

void Server::SendRows() {
    std::vector<QByteArray> rows;
    rows.swap(rowsToSend_);
    for (const QByteArray& row : rows)
        SendTo(row);
}

} // namespace dashboard
