/*
 * The guard's end of the channel: it passes the front's commands to the Api and sends the Api's
 * snapshots, rows and answers back. Start sends the settings and then registers as the Api's sink,
 * an order the other end insists on. Snapshots are thinned to the newest while the front is slow,
 * whereas rows are all queued and count towards the backlog bound. A ping timer finds a front that
 * has stopped answering, and a message that cannot be understood ends the channel.
 */
#include "dashboard/FrontLink.h"

#include <QJsonArray>
#include <QPointer>

#include <cmath>
#include <utility>

namespace dashboard {

namespace {

QString Text(const QByteArray& utf8) {
    return QString::fromUtf8(utf8);
}

// A whole number from 0 to 2^53, as a JSON number can carry it exactly.
std::optional<qint64> WholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // Written as a negated range so that a NaN fails too. 3 passes, -1 fails the range, and 2.5
    // fails because its floor is 2.
    if (!(d >= 0 && d <= 9007199254740992.0) || std::floor(d) != d) return std::nullopt;
    return static_cast<qint64>(d);
}

} // namespace

FrontLink::FrontLink(Api& api, int fd, Limits limits, QObject* parent)
    : QObject(parent), api_(api),
      channel_(fd, Channel::kFromFront, Channel::kToFront, limits.maxBacklog, this),
      limits_(limits) {
    channel_.onMessage = [this](const QJsonObject& m) { OnMessage(m); };
    // A drained channel is the moment for the snapshot held back by SnapshotMoved.
    channel_.onDrained = [this] { SendPending(); };
    channel_.onEnded = [this](const std::string& why) {
        pingTimer_.stop();
        Detach();
        if (onEnded) onEnded(why);
    };
    connect(&pingTimer_, &QTimer::timeout, this, [this] { Ping(); });
}

FrontLink::~FrontLink() {
    Detach();
}

// Can run twice, at the channel's end and again in the destructor; started_ makes the second run
// do nothing.
void FrontLink::Detach() {
    // The front started after this one may have the Api's ear already.
    if (started_ && api_.Sink() == this) api_.SetSink(nullptr);
    started_ = false;
}

void FrontLink::Start(const QJsonObject& settings) {
    QJsonObject first = settings;
    first.insert(QStringLiteral("type"), QStringLiteral("settings"));
    // If the settings cannot be sent, the link does not become the sink and no pings start.
    if (!channel_.Send(first)) return;
    started_ = true;
    api_.SetSink(this);
    pingTimer_.start(limits_.pingMs);
}

// With pingMs at 5000, pings go out at 5 and 10 seconds; with no pong, the tick at 15 seconds ends
// the channel and reports 10 seconds.
void FrontLink::Ping() {
    // Two pings unanswered: the front has stopped, whatever it still holds open.
    if (unanswered_ >= 2) {
        channel_.End("answered nothing for " + std::to_string(2 * limits_.pingMs / 1000) +
                     " seconds");
        return;
    }
    ++unanswered_;
    channel_.Send(QJsonObject{{QStringLiteral("type"), QStringLiteral("ping")},
                              {QStringLiteral("n"), static_cast<double>(++pingNumber_)}});
}

void FrontLink::SendSnapshot(const Snapshot& s) {
    channel_.Send(QJsonObject{{QStringLiteral("type"), QStringLiteral("snapshot")},
                              {QStringLiteral("state"), Text(s.state)},
                              {QStringLiteral("equity"), Text(s.equity)},
                              {QStringLiteral("healthStatus"), s.healthStatus},
                              {QStringLiteral("health"), Text(s.health)},
                              {QStringLiteral("readyStatus"), s.readyStatus},
                              {QStringLiteral("ready"), Text(s.ready)},
                              {QStringLiteral("metrics"), Text(s.metrics)}});
}

void FrontLink::SnapshotMoved(Snapshot snapshot) {
    if (!channel_.IsOpen()) return;
    // Only the newest waits while the front has not read what it was sent.
    if (channel_.Backlog() > 0) {
        // Replaces a snapshot already waiting, so a front that does not read costs one snapshot
        // here and not a growing queue.
        pending_ = std::move(snapshot);
        return;
    }
    // Cleared before sending: Send can drain at once and call SendPending, which would put an
    // older snapshot out after this newer one.
    pending_.reset();
    SendSnapshot(snapshot);
}

void FrontLink::SendPending() {
    if (!pending_) return;
    // Moved out and reset before sending, because a Send that drains at once calls this method
    // again; with pending_ still set it would go on without end.
    const Snapshot s = std::move(*pending_);
    pending_.reset();
    SendSnapshot(s);
}

void FrontLink::Row(QJsonObject row) {
    channel_.Send(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("row")}, {QStringLiteral("row"), row}});
}

void FrontLink::Rows(std::vector<QJsonObject> rows) {
    QJsonArray list;
    for (const QJsonObject& row : rows)
        list.append(row);
    channel_.Send(QJsonObject{{QStringLiteral("type"), QStringLiteral("rows")},
                              {QStringLiteral("rows"), list}});
}

// The reason is worded to follow "sent", so what should be a noun phrase.
void FrontLink::Refuse(const std::string& what) {
    channel_.End("sent " + what);
}

void FrontLink::OnMessage(const QJsonObject& m) {
    const QString type = m.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("ask")) return OnAsk(m);
    if (type == QLatin1String("pong")) {
        // Any pong clears the count, whatever number it carries, so a late answer to an earlier
        // ping is enough.
        unanswered_ = 0;
        return;
    }
    if (type == QLatin1String("session-ended")) {
        const QJsonValue session = m.value(QStringLiteral("session"));
        if (!session.isString()) return Refuse("a session's end without its id");
        api_.SessionEnded(session.toString().toStdString());
        return;
    }
    if (type == QLatin1String("journal")) {
        const QJsonValue status = m.value(QStringLiteral("status"));
        if (!status.isString()) return Refuse("a journal row without its text");
        std::string text = status.toString().toStdString();
        // Measured in bytes of UTF-8; the three dots come on top of the limit.
        if (text.size() > kMaxJournalText) text = text.substr(0, kMaxJournalText) + "...";
        api_.Journal(text);
        return;
    }
    Refuse("a message of no known type");
}

// Checks every field before using any. A malformed command ends the channel without a reply, while
// one too many is answered 503 and the channel stays open.
void FrontLink::OnAsk(const QJsonObject& m) {
    const std::optional<qint64> id = WholeNumber(m.value(QStringLiteral("id")));
    const QJsonValue path = m.value(QStringLiteral("path"));
    const QJsonValue body = m.value(QStringLiteral("body"));
    const QJsonValue session = m.value(QStringLiteral("session"));
    const QJsonValue address = m.value(QStringLiteral("address"));
    if (!id || !path.isString() || !body.isObject() || !session.isString() || !address.isString() ||
        address.toString().size() > 64)
        return Refuse("a command the guard cannot read");
    // Uses this directly, so it may run only while the link exists: at once below, or after the
    // callback's check of self.
    const auto reply = [this, n = static_cast<double>(*id)](const ApiReply& r) {
        // What moved before the answer goes first.
        SendPending();
        channel_.Send(QJsonObject{{QStringLiteral("type"), QStringLiteral("reply")},
                                  {QStringLiteral("id"), n},
                                  {QStringLiteral("status"), r.status},
                                  {QStringLiteral("body"), r.body}});
    };
    // Refused before it is counted, so outstanding_ holds only commands handed to the Api.
    if (outstanding_ >= kMaxOutstanding)
        return reply(ErrorReply(503, QStringLiteral("Too many commands at once: nothing was "
                                                    "done, try again in a moment")));
    // Counted before Ask, so that an answer given during the call still finds its command in the
    // count.
    ++outstanding_;
    ApiRequest request{path.toString().toStdString(), body.toObject(),
                       session.toString().toStdString(), address.toString().toStdString()};
    const QPointer<FrontLink> self(this);
    api_.Ask(request, [self, reply](ApiReply r) {
        // An answer may come after the link is gone; it is then dropped, since there is no channel
        // to carry it.
        if (!self) return;
        // Lowered even if the channel has ended in the meantime, when the reply itself is not
        // sent.
        --self->outstanding_;
        reply(r);
    });
}

} // namespace dashboard
