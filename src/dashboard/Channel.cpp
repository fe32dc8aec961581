/*
 * Frames JSON objects over a non-blocking stream socket, driven by two Qt notifiers on the owner's
 * event loop. Outgoing messages are appended to out_ and written at once as far as the socket
 * takes them; the write notifier carries on with the rest. Incoming bytes gather in in_ until a
 * whole message is there to parse and hand to onMessage. Both paths finish through End on an
 * error, which makes fd_ negative, and code that calls out to a handler checks fd_ again before
 * going on.
 */
#include "dashboard/Channel.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dashboard {

namespace {

// Relies on the GNU strerror_r, which returns the text and may leave buffer untouched.
std::string ErrorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

// The caller must have checked that four bytes follow at. Bytes 00 00 01 02 give 256 + 2 = 258;
// going through unsigned char keeps a byte of 0x80 or more from being sign-extended.
quint32 LengthAt(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

} // namespace

bool Channel::Pair(int (&fds)[2]) {
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
}

Channel::Channel(int fd, qsizetype maxIn, qsizetype maxOut, qsizetype maxBacklog, QObject* parent)
    : QObject(parent), fd_(fd), maxIn_(maxIn), maxOut_(maxOut), maxBacklog_(maxBacklog) {
    // A negative fd gives a channel that is already ended: it has no notifiers, Send returns false
    // and onEnded is not called.
    if (fd_ < 0) return;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    reader_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(reader_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    writer_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    // Off until something waits: a socket with room is writable nearly all the time and would wake
    // the loop for nothing.
    writer_->setEnabled(false);
    connect(writer_, &QSocketNotifier::activated, this, [this] { OnWritable(); });
}

Channel::~Channel() {
    delete reader_;
    delete writer_;
    if (fd_ >= 0) ::close(fd_);
}

void Channel::End(const std::string& why) {
    // Only the first call counts, so the first reason is the one kept and told.
    if (fd_ < 0) return;
    why_ = why;
    // The notifiers go before their descriptor; possibly from inside their own signal.
    for (QSocketNotifier* n : {reader_, writer_}) {
        n->setEnabled(false);
        n->deleteLater();
    }
    reader_ = writer_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    out_.clear();
    outAt_ = 0;
    in_.clear();
    // Queued, so a Send or a read loop further up the stack returns before the owner hears of the
    // end; if the channel is destroyed first, the call is dropped.
    QMetaObject::invokeMethod(
        this,
        [this, why] {
            if (onEnded) onEnded(why);
        },
        Qt::QueuedConnection);
}

bool Channel::Send(const QJsonObject& message) {
    if (fd_ < 0) return false;
    const QByteArray json = QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (json.size() > maxOut_) return false;
    // The 4 bytes of length count too. With a bound of 1000 and 900 waiting, a message of 96 bytes
    // still fits and one of 97 ends the channel.
    if (Backlog() + json.size() + 4 > maxBacklog_) {
        End("did not read what it was sent (over " + std::to_string(maxBacklog_) +
            " bytes waiting)");
        return false;
    }
    const auto n = static_cast<quint32>(json.size());
    const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    out_.append(length, 4);
    out_.append(json);
    Flush();
    // Flush may have ended the channel on a write error, so being queued is not enough to report
    // success.
    return fd_ >= 0;
}

void Channel::Flush() {
    while (fd_ >= 0 && Backlog() > 0) {
        const ssize_t n = ::send(fd_, out_.constData() + outAt_, static_cast<size_t>(Backlog()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outAt_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Must read errno before anything else can change it. A peer that has gone is an ordinary
        // "closed", not an error text.
        End(n < 0 && errno != EPIPE && errno != ECONNRESET ? ErrorText(errno) : "closed");
        return;
    }
    if (fd_ < 0) return;
    if (Backlog() == 0) {
        out_.clear();
        outAt_ = 0;
        writer_->setEnabled(false);
        // Runs inside Send when the socket takes everything at once. The handler may call Send,
        // which enters Flush again, so the state is settled before this and not touched after it.
        if (onDrained) onDrained();
        return;
    }
    // What was written is dropped now and then, not at every write.
    if (outAt_ > 1024 * 1024) {
        out_.remove(0, outAt_);
        outAt_ = 0;
    }
    writer_->setEnabled(true);
}

void Channel::OnWritable() {
    Flush();
}

void Channel::OnReadable() {
    if (fd_ < 0) return;
    const QPointer<Channel> self(this);
    const qsizetype had = in_.size();
    // Room for a full slice is made first, then cut back to what was received. Bytes left in the
    // socket signal the notifier again.
    in_.resize(had + kReadSlice);
    const ssize_t n = ::recv(fd_, in_.data() + had, static_cast<size_t>(kReadSlice), MSG_DONTWAIT);
    if (n <= 0) {
        in_.resize(had);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        End(n < 0 && errno != ECONNRESET ? ErrorText(errno) : "closed");
        return;
    }
    in_.resize(had + n);
    qsizetype at = 0;
    while (self && fd_ >= 0 && in_.size() - at >= 4) {
        const quint32 length = LengthAt(in_, at);
        // Judged by its length alone, before any of it is kept.
        if (length > static_cast<quint32>(maxIn_)) {
            End("sent a message of " + std::to_string(length) + " bytes, over the limit of " +
                std::to_string(maxIn_));
            return;
        }
        // A partial message stays for the next read: with 100 bytes held and a length of 200, 96
        // is less than 200, so at does not move.
        if (in_.size() - at - 4 < static_cast<qsizetype>(length)) break;
        QJsonParseError error{};
        const QJsonDocument doc =
            QJsonDocument::fromJson(in_.mid(at + 4, static_cast<qsizetype>(length)), &error);
        at += 4 + static_cast<qsizetype>(length);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            End("sent a message that is not a JSON object");
            return;
        }
        if (onMessage) onMessage(doc.object());
    }
    // Whole messages are removed in one go after the loop. A handler may have destroyed the
    // channel, hence self, or ended it, which has emptied in_ already.
    if (self && fd_ >= 0) in_.remove(0, at);
}

} // namespace dashboard
