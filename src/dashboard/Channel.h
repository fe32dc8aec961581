#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

#include <functional>
#include <string>

class QSocketNotifier;

namespace dashboard {

// One end of a connected Unix stream socket between the guard's process and the dashboard's
// front. A message is a JSON object: 4 bytes of its length (big-endian), then that many bytes
// of compact UTF-8 JSON. Neither reading nor writing ever blocks: what the other end has not
// read waits here, up to a bound. Bounded both ways: a message over `maxIn` from the other end,
// anything that is not a JSON object, or more than `maxBacklog` waiting to be written ends the
// channel. One thread uses it.
class Channel : public QObject {
    Q_OBJECT
public:
    // The largest message from the front, and to it.
    static constexpr qsizetype kFromFront = 128 * 1024;
    static constexpr qsizetype kToFront = 8 * 1024 * 1024;
    // The most the guard's side lets wait for a front that does not read.
    static constexpr qsizetype kFrontBacklog = 16 * 1024 * 1024;
    // What is read at one turn of the event loop, so that a flood from the other end is taken a
    // slice at a time.
    static constexpr qsizetype kReadSlice = 64 * 1024;

    // Takes `fd` (one end of a socketpair) and closes it when it goes or ends. `maxOut` is
    // the other end's `maxIn`: a message over it is not sent.
    Channel(int fd, qsizetype maxIn, qsizetype maxOut, qsizetype maxBacklog,
            QObject* parent = nullptr);
    ~Channel() override;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // A pair of connected Unix stream sockets, close-on-exec; false when none could be made.
    static bool Pair(int (&fds)[2]);

    // Queues `message` and writes what the socket takes now. False when it was not sent: the
    // channel has ended, the message is over `maxOut`, or the backlog passed its bound (which
    // ends the channel).
    bool Send(const QJsonObject& message);
    // Bytes waiting to be written.
    qsizetype Backlog() const { return out_.size() - outAt_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Why it ended, as `onEnded` is told; "" while open.
    const std::string& Why() const { return why_; }
    // Ends the channel now (the other end sees it closed); `onEnded` is told once, from the
    // event loop.
    void End(const std::string& why);

    // Each message from the other end, in order. It may end the channel.
    std::function<void(const QJsonObject&)> onMessage;
    // Everything queued has been written.
    std::function<void()> onDrained;
    // Why the channel ended: "closed" when the other end closed it, else what went wrong.
    std::function<void(const std::string& why)> onEnded;

private:
    void OnReadable();
    void OnWritable();
    void Flush();

    int fd_ = -1;
    const qsizetype maxIn_;
    const qsizetype maxOut_;
    const qsizetype maxBacklog_;
    QSocketNotifier* reader_ = nullptr;
    QSocketNotifier* writer_ = nullptr;
    QByteArray in_;
    QByteArray out_;
    qsizetype outAt_ = 0;
    std::string why_;
};

} // namespace dashboard
