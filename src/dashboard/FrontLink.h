#pragma once

#include "dashboard/Api.h"
#include "dashboard/Backend.h"
#include "dashboard/Channel.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>

namespace dashboard {

// The guard's end of the channel to one front: it feeds the front's requests to the Api and
// sends the front its settings, the snapshots and the journal's rows. It never waits on the
// front: of the snapshots only the newest waits while the front has not read, a backlog past
// its bound or a front that answers no ping ends the link, and at most kMaxOutstanding
// commands are in hand at once (more are answered 503 at once, and do nothing).
class FrontLink : public QObject, public FrontSink {
    Q_OBJECT
public:
    static constexpr int kMaxOutstanding = 4;
    // The longest text the front may journal.
    static constexpr std::size_t kMaxJournalText = 500;

    struct Limits {
        qsizetype maxBacklog = Channel::kFrontBacklog;
        // A ping this often; two unanswered end the link.
        int pingMs = 5000;
    };

    // Takes `fd`, the guard's end of the socketpair. Nothing is sent before Start.
    FrontLink(Api& api, int fd, Limits limits, QObject* parent = nullptr);
    ~FrontLink() override;

    // Sends `settings` as the first message, then the snapshot of now and the rows, and from
    // then on whatever moves.
    void Start(const QJsonObject& settings);
    // Ends the link now; `onEnded` is told.
    void End(const std::string& why) { channel_.End(why); }
    bool IsOpen() const { return channel_.IsOpen(); }
    qsizetype Backlog() const { return channel_.Backlog(); }
    const std::string& Why() const { return channel_.Why(); }

    // Why it ended: "closed" when the front closed it, else what the front did wrong. Once,
    // from the event loop.
    std::function<void(const std::string& why)> onEnded;

    // ---- FrontSink ----
    void SnapshotMoved(Snapshot snapshot) override;
    void Row(QJsonObject row) override;
    void Rows(std::vector<QJsonObject> rows) override;

private:
    void OnMessage(const QJsonObject& message);
    void OnAsk(const QJsonObject& message);
    void SendSnapshot(const Snapshot& snapshot);
    void SendPending();
    void Ping();
    void Refuse(const std::string& what);
    void Detach();

    Api& api_;
    Channel channel_;
    const Limits limits_;
    bool started_ = false;
    int outstanding_ = 0;
    std::optional<Snapshot> pending_; // the newest, while the front has not read the one before
    QTimer pingTimer_;
    int unanswered_ = 0;
    qint64 pingNumber_ = 0;
};

} // namespace dashboard
