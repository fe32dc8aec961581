/*
 * Turns backend calls into channel messages and sorts what comes back. Ask numbers a command,
 * sends it and keeps its callback in waiting_ until a reply with that number arrives or the
 * channel ends. Incoming messages are held to one order: settings first, which lets the owner set
 * the sink, then pings, replies, snapshots and rows. Each callback leaves waiting_ before it is
 * called, so it is answered once.
 */
#include "dashboard/ChannelBackend.h"

#include <QJsonArray>

#include <utility>
#include <vector>

namespace dashboard {

namespace {

ApiReply NoAnswer() {
    return {503, QJsonObject{{QStringLiteral("error"),
                              QStringLiteral("The guard's process did not answer: the journal "
                                             "says whether it was done")}}};
}

} // namespace

// The limits mirror those of the guard's end: up to 8 MiB per message in and 128 KiB out, with 64
// times 128 KiB, or 8 MiB, allowed to wait.
ChannelBackend::ChannelBackend(int fd, QObject* parent)
    : QObject(parent),
      channel_(fd, Channel::kToFront, Channel::kFromFront, Channel::kFromFront * 64, this) {
    channel_.onMessage = [this](const QJsonObject& m) { OnMessage(m); };
    channel_.onEnded = [this](const std::string& why) {
        // Open commands get their 503 before the owner is told, as the owner may start to shut
        // down on hearing it.
        AnswerAll();
        if (onEnded) onEnded(why);
    };
}

ChannelBackend::~ChannelBackend() {
    // Cleared first, so that an end already queued cannot reach the owner from an object being
    // destroyed.
    channel_.onEnded = nullptr;
    AnswerAll();
}

void ChannelBackend::AnswerAll() {
    std::map<double, std::function<void(ApiReply)>> waiting;
    // Swapped out before the walk: a callback that calls Ask changes waiting_, not the map being
    // walked.
    waiting.swap(waiting_);
    for (auto& [id, done] : waiting)
        done(NoAnswer());
}

void ChannelBackend::Ask(ApiRequest request, std::function<void(ApiReply)> done) {
    // A double because that is what a JSON number becomes in Qt; whole numbers stay exact up to
    // 2^53, which is also the bound the guard's end accepts.
    const double id = nextId_++;
    const bool sent = channel_.Send(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("ask")},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("path"), QString::fromStdString(request.path)},
                    {QStringLiteral("body"), request.body},
                    {QStringLiteral("session"), QString::fromStdString(request.session)},
                    {QStringLiteral("address"), QString::fromStdString(request.address)}});
    if (!sent) {
        // A message over the size limit leaves the channel open and gets 400; a channel that has
        // ended, before or during Send, gets 503. Either way done runs before Ask returns.
        done(channel_.IsOpen()
                 ? ApiReply{400, QJsonObject{{QStringLiteral("error"),
                                              QStringLiteral("The body is too large")}}}
                 : NoAnswer());
        return;
    }
    // Storing it after Send is early enough, since replies are read only from the event loop. It
    // also keeps a failed command out of AnswerAll, which would answer it a second time.
    waiting_[id] = std::move(done);
}

void ChannelBackend::SessionEnded(const std::string& session) {
    channel_.Send(QJsonObject{{QStringLiteral("type"), QStringLiteral("session-ended")},
                              {QStringLiteral("session"), QString::fromStdString(session)}});
}

void ChannelBackend::Journal(const std::string& status) {
    channel_.Send(QJsonObject{{QStringLiteral("type"), QStringLiteral("journal")},
                              {QStringLiteral("status"), QString::fromStdString(status)}});
}

void ChannelBackend::OnMessage(const QJsonObject& m) {
    const QString type = m.value(QStringLiteral("type")).toString();
    if (!set_) {
        if (type != QLatin1String("settings")) {
            channel_.End("sent something before the settings");
            return;
        }
        // Set before the handler runs, so messages that follow in the same read are taken as
        // ordinary ones.
        set_ = true;
        if (onSettings) onSettings(m);
        return;
    }
    if (type == QLatin1String("ping")) {
        // Sends the number back as it came. This stands before the sink check, so pings are
        // answered even with no sink.
        channel_.Send(QJsonObject{{QStringLiteral("type"), QStringLiteral("pong")},
                                  {QStringLiteral("n"), m.value(QStringLiteral("n"))}});
        return;
    }
    if (type == QLatin1String("reply")) {
        // A missing or non-numeric id becomes -1, which matches nothing because numbering starts
        // at 1. A reply nobody waits for is dropped.
        const auto it = waiting_.find(m.value(QStringLiteral("id")).toDouble(-1));
        if (it == waiting_.end()) return;
        // Taken out of the map before it is called, since done may call Ask or bring about
        // AnswerAll.
        auto done = std::move(it->second);
        waiting_.erase(it);
        done({m.value(QStringLiteral("status")).toInt(500),
              m.value(QStringLiteral("body")).toObject()});
        return;
    }
    if (sink == nullptr) return;
    if (type == QLatin1String("snapshot")) {
        Snapshot s;
        s.state = m.value(QStringLiteral("state")).toString().toUtf8();
        s.equity = m.value(QStringLiteral("equity")).toString().toUtf8();
        // A status that is missing reads as 503, so an incomplete snapshot does not pass for a
        // healthy one.
        s.healthStatus = m.value(QStringLiteral("healthStatus")).toInt(503);
        s.health = m.value(QStringLiteral("health")).toString().toUtf8();
        s.readyStatus = m.value(QStringLiteral("readyStatus")).toInt(503);
        s.ready = m.value(QStringLiteral("ready")).toString().toUtf8();
        s.metrics = m.value(QStringLiteral("metrics")).toString().toUtf8();
        sink->SnapshotMoved(std::move(s));
    } else if (type == QLatin1String("row")) {
        sink->Row(m.value(QStringLiteral("row")).toObject());
    } else if (type == QLatin1String("rows")) {
        std::vector<QJsonObject> rows;
        for (const QJsonValue& row : m.value(QStringLiteral("rows")).toArray())
            rows.push_back(row.toObject());
        sink->Rows(std::move(rows));
    }
}

} // namespace dashboard
