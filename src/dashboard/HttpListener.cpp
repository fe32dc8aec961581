/*
 * Serves HTTP/1.x on a listening socket, plain or under TLS, and hands WebSocket upgrades to Qt's
 * server. Incoming checks the connection bounds and makes one HttpConnection per socket, whose
 * Process loop moves through its states: head, body or chunks, then the handler. The handler
 * answers through a Responder, at once or later, and the connection reads its next request only
 * after that. An accepted upgrade takes the socket away from the connection, and the listener
 * follows it in upgraded_ until socket and WebSocket are gone. One timer per connection bounds
 * each wait except the handler's.
 */
#include "dashboard/HttpListener.h"

#include <QSslCipher>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace dashboard {

namespace {

// Bounds a chunk's size line, its extension included, which would otherwise be limited only by the
// socket's read buffer.
constexpr qsizetype kMaxChunkLine = 1024;

const char* StatusText(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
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
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 417:
        return "Expectation Failed";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        // A status without a text of its own still gets a phrase: 299 gives "OK", 418 gives
        // "Error".
        return status < 400 ? "OK" : "Error";
    }
}

bool IsTokenChar(unsigned char c) {
    // strchr also finds the string's closing NUL, so a zero byte would pass here; IsToken rules it
    // out before calling.
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(const QByteArray& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c != 0 && IsTokenChar(c); });
}

std::string Lower(QByteArray text) {
    return text.toLower().toStdString();
}

// The token must be given in lower case. Whole elements of the comma-separated list are compared,
// so "keep-alive, Close" holds "close" but "closed" does not.
bool ContainsToken(const std::string& list, const std::string& token) {
    for (const QByteArray& part : QByteArray::fromStdString(list).split(','))
        if (part.trimmed().toLower() == QByteArray::fromStdString(token)) return true;
    return false;
}

// Percent-decoded; false for a bad escape or a NUL.
bool DecodePath(const QByteArray& raw, std::string& path) {
    path.clear();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // Both digits must be there: in "/a%4" the escape starts at 2 of 4 bytes and 2 + 2
            // reaches the end, so it is refused. "/a%20b" becomes "/a b". A plus sign is left as
            // it is.
            if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(raw[i + 2])))
                return false;
            c = static_cast<char>(QByteArray(raw.constData() + i + 1, 2).toInt(nullptr, 16));
            i += 2;
        }
        if (c == '\0') return false;
        path += c;
    }
    return true;
}

} // namespace

// ---- one connection ------------------------------------------------------------------------

class HttpConnection : public QObject {
public:
    HttpConnection(HttpListener* listener, QTcpSocket* socket, std::string peer, bool secure);
    ~HttpConnection() override;

    void Start();
    void Abort();
    qint64 Buffered() const;
    const std::string& Peer() const { return peer_; }

    void Answer(quint64 serial, HttpListener::Response response);
    void Accept(quint64 serial, std::function<void(QWebSocket*)> open);
    // An answer counts only while its own request is being handled. After a first answer, or once
    // a later request has a new serial, the old responder has no effect.
    bool Pending(quint64 serial) const { return state_ == State::Handling && serial == serial_; }

private:
    // Idle waits for a request's first byte, and Head to Trailers are the parts of its arrival.
    // Handling waits for the answer, Stalled for the client to read enough of the earlier ones.
    // Closing has written its last answer and only drains; Done is final, and the object is then
    // about to be deleted.
    enum class State {
        Handshaking,
        Idle,
        Head,
        Body,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailers,
        Handling,
        Stalled,
        Closing,
        Done
    };

    void Process();
    void ProcessHead();
    void ReadBody();
    void ReadChunks();
    bool ParseHead(const QByteArray& head, int& status, QByteArray& why);
    void Dispatch();
    void Refuse(int status, const QByteArray& text);
    void Write(const HttpListener::Response& response, qint64 length, bool close);
    void Written();
    void Lingering();
    qint64 Unsent() const;
    void Arm(std::chrono::milliseconds after);
    void TimedOut();
    void Finish();

    HttpListener* const listener_;
    const HttpListener::Limits& limits_;
    // Owned here until Accept passes it to the listener; null from then on.
    QTcpSocket* socket_;
    QTimer timer_;
    const std::string peer_;
    const bool secure_;
    State state_;

    HttpListener::Request request_;
    bool head_ = false;       // HEAD: the answer goes without its body
    bool closeAfter_ = false; // Connection: close, or HTTP/1.0
    bool expectContinue_ = false;
    qsizetype headBytes_ = 0; // an upgrade's head, left in the socket for the WebSocket server
    qint64 bodyLeft_ = 0;     // of Content-Length, or of the chunk being read
    qsizetype trailerBytes_ = 0;
    quint64 serial_ = 0;
    qint64 lingered_ = 0;
    bool processQueued_ = false;
    bool shutDown_ = false;
};

HttpConnection::HttpConnection(HttpListener* listener, QTcpSocket* socket, std::string peer,
                               bool secure)
    : QObject(listener), listener_(listener), limits_(listener->limits_), socket_(socket),
      peer_(std::move(peer)), secure_(secure), state_(secure ? State::Handshaking : State::Idle) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { TimedOut(); });
    // Enough for a whole header block: beyond it the head is refused, so Qt never buffers
    // more than this from the client.
    socket_->setReadBufferSize(limits_.maxHeaderBytes + 1);
    connect(socket_, &QTcpSocket::readyRead, this, [this] { Process(); });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] { Written(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { Finish(); });
    // A close by the client is left to the disconnected signal, which ends in Finish; any other
    // error drops the connection at once.
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError) Abort();
    });
    if (auto* tls = qobject_cast<QSslSocket*>(socket_)) {
        connect(tls, &QSslSocket::encryptedBytesWritten, this, [this] { Written(); });
        connect(tls, &QSslSocket::encrypted, this, [this] {
            state_ = State::Idle;
            Arm(limits_.idleTimeout);
            Process();
        });
        connect(tls, &QSslSocket::sslErrors, this, [this] { Abort(); });
    }
}

HttpConnection::~HttpConnection() {
    if (socket_ != nullptr) {
        // Disconnected first, because abort can emit disconnected, which would call Finish on an
        // object already being destroyed.
        socket_->disconnect(this);
        socket_->abort();
        delete socket_;
    }
}

void HttpConnection::Start() {
    if (auto* tls = qobject_cast<QSslSocket*>(socket_)) {
        Arm(limits_.tlsHandshakeTimeout);
        tls->startServerEncryption();
    } else {
        Arm(limits_.idleTimeout);
        Process();
    }
}

qint64 HttpConnection::Buffered() const {
    if (socket_ == nullptr) return 0;
    // Bytes are counted wherever they wait: the socket's buffers both ways, the body gathered so
    // far and, under TLS, the encrypted buffers as well.
    qint64 n = socket_->bytesAvailable() + socket_->bytesToWrite() + request_.body.size();
    if (const auto* tls = qobject_cast<const QSslSocket*>(socket_))
        n += tls->encryptedBytesAvailable() + tls->encryptedBytesToWrite();
    return n;
}

qint64 HttpConnection::Unsent() const {
    qint64 n = socket_->bytesToWrite();
    if (const auto* tls = qobject_cast<const QSslSocket*>(socket_))
        n += tls->encryptedBytesToWrite();
    return n;
}

void HttpConnection::Arm(std::chrono::milliseconds after) {
    // Starting the single timer again replaces the deadline before it. What a timeout means is
    // decided by the state at the moment it fires.
    timer_.start(after);
}

void HttpConnection::TimedOut() {
    switch (state_) {
    case State::Head:
    case State::Body:
    case State::ChunkSize:
    case State::ChunkData:
    case State::ChunkEnd:
    case State::Trailers:
        // A request that has begun gets a 408. Where no request is under way, or the client does
        // not read or finish the handshake, the connection is dropped without a word.
        Refuse(408, "The request did not arrive in time");
        break;
    case State::Handling:
        break;
    default:
        Abort();
    }
}

void HttpConnection::Abort() {
    if (state_ == State::Done) return;
    // abort can emit disconnected and so run Finish within this call; the Finish below then finds
    // the state Done and returns.
    if (socket_ != nullptr) socket_->abort();
    Finish();
}

void HttpConnection::Finish() {
    if (state_ == State::Done) return;
    state_ = State::Done;
    timer_.stop();
    // Closed deletes by deleteLater, so methods still on the stack can go on using this object
    // until they return.
    listener_->Closed(this);
}

void HttpConnection::Process() {
    processQueued_ = false;
    if (socket_ == nullptr || state_ == State::Done) return;
    // Each step either takes what it needs and moves on, or waits for more bytes.
    for (;;) {
        const State before = state_;
        const qint64 available = socket_->bytesAvailable();
        switch (state_) {
        case State::Idle:
        case State::Head:
            ProcessHead();
            break;
        case State::Body:
            ReadBody();
            break;
        case State::ChunkSize:
        case State::ChunkData:
        case State::ChunkEnd:
        case State::Trailers:
            ReadChunks();
            break;
        case State::Closing:
            Lingering();
            break;
        default:
            break;
        }
        listener_->NoteBuffered();
        // In these states the loop has nothing more to parse: an answer, drained output, the end
        // of the handshake or new bytes will call Process again. Bytes of a next request stay in
        // the socket meanwhile.
        if (state_ == State::Done || state_ == State::Handling || state_ == State::Stalled ||
            state_ == State::Handshaking || state_ == State::Closing)
            return;
        // Neither the state nor the bytes have changed, so the step is waiting for more input.
        // Without this test the loop would spin.
        if (state_ == before && socket_->bytesAvailable() == available) return;
    }
}

void HttpConnection::ProcessHead() {
    // One byte past the bound is enough to tell a head that is too large from one that just fits.
    const QByteArray data = socket_->peek(limits_.maxHeaderBytes + 1);
    // Without a byte the state stays Idle, so the header deadline starts with the request and not
    // with the wait before it.
    if (data.isEmpty()) return;
    if (state_ == State::Idle) {
        state_ = State::Head;
        // This deadline is not renewed when the body begins, so head, body and trailers together
        // must arrive within headerTimeout. Sending byte by byte gains no time; Dispatch stops the
        // timer.
        Arm(limits_.headerTimeout);
    }
    const qsizetype end = data.indexOf("\r\n\r\n");
    const qsizetype lineEnd = data.indexOf("\r\n");
    // Before the first CR LF has come, all the bytes so far belong to the request line, so a line
    // without end is refused as soon as it passes the bound.
    if ((lineEnd < 0 ? data.size() : lineEnd) > limits_.maxRequestLine)
        return Refuse(414, "The request line is too long");
    if (end < 0 || end + 4 > limits_.maxHeaderBytes) {
        if (data.size() > limits_.maxHeaderBytes || end + 4 > limits_.maxHeaderBytes)
            return Refuse(431, "The request's header fields are too large");
        // The request line brings one CR LF of its own, hence the 1: with a bound of 2 fields, 3
        // line ends are accepted while waiting and a fourth is refused.
        if (data.count("\r\n") > limits_.maxHeaderCount + 1)
            return Refuse(431, "The request has too many header fields");
        return; // wait for the rest
    }
    int status = 400;
    QByteArray why;
    if (!ParseHead(data.left(end), status, why)) return Refuse(status, why);
    // 4 for the CR LF CR LF that ends the head.
    headBytes_ = end + 4;
    if (request_.upgrade) {
        // Left in the socket: the WebSocket server reads the handshake itself.
        Dispatch();
        return;
    }
    socket_->skip(headBytes_);
    headBytes_ = 0;
    // ParseHead leaves ChunkSize as the state for a chunked body, and the length in bodyLeft_ for
    // a counted one. Process goes on from either.
    const bool chunked = state_ == State::ChunkSize;
    // A client that sent Expect waits for this line before it sends its body. Without a body to
    // come, only the final answer is written.
    if ((chunked || bodyLeft_ > 0) && expectContinue_)
        socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
    if (chunked) return;
    if (bodyLeft_ > 0) {
        state_ = State::Body;
        return;
    }
    Dispatch();
}

// Fills request_ and the framing fields from a head without its closing CR LF CR LF. On false,
// status and why hold the answer to give, and request_ may be half filled; Refuse clears it.
bool HttpConnection::ParseHead(const QByteArray& head, int& status, QByteArray& why) {
    request_ = HttpListener::Request{};
    request_.peer = peer_;
    request_.secure = secure_;
    head_ = closeAfter_ = expectContinue_ = false;
    bodyLeft_ = 0;
    trailerBytes_ = 0;
    const auto bad = [&](int code, const char* text) {
        status = code;
        why = text;
        return false;
    };
    if (head.contains('\0')) return bad(400, "The request holds a NUL byte");
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Every line but the last ends in CRLF (the head was cut before its CRLF CRLF).
        const QByteArray& line = lines[i];
        const bool lastLine = i + 1 == lines.size();
        if (!lastLine && !line.endsWith('\r')) return bad(400, "A line ends without CR LF");
    }
    // The first line is the request line, not a field, so it is taken off the count.
    if (static_cast<int>(lines.size()) - 1 > limits_.maxHeaderCount)
        return bad(431, "The request has too many header fields");
    // Cuts the CR that split left at the end of each line but the last: "GET / HTTP/1.1\r\nHost:
    // a" comes as "GET / HTTP/1.1\r" and "Host: a". A CR still in a line after that stood alone
    // and is refused.
    const auto lineAt = [&](qsizetype i) {
        const QByteArray& l = lines[i];
        return i + 1 == lines.size() ? l : l.left(l.size() - 1);
    };
    const QByteArray requestLine = lineAt(0);
    if (requestLine.contains('\r')) return bad(400, "A line ends without CR LF");
    const QList<QByteArray> parts = requestLine.split(' ');
    // Exactly one space between the parts: two in a row give an empty fourth part and are refused.
    if (parts.size() != 3) return bad(400, "The request line is malformed");
    const QByteArray& method = parts[0];
    const QByteArray& target = parts[1];
    const QByteArray& version = parts[2];
    if (!IsToken(method)) return bad(400, "The request's method is malformed");
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        if (version.size() == 8 && version.startsWith("HTTP/") &&
            std::isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
            std::isdigit(static_cast<unsigned char>(version[7])))
            return bad(505, "Only HTTP/1.1 is served");
        return bad(400, "The request's version is malformed");
    }
    static const std::set<QByteArray> kServed = {"GET",    "HEAD",  "POST",   "PUT",
                                                 "DELETE", "PATCH", "OPTIONS"};
    if (method == "CONNECT" || method == "TRACE") return bad(405, "That method is not allowed");
    if (kServed.count(method) == 0) return bad(501, "That method is not implemented");
    if (!target.startsWith('/') ||
        !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; }) ||
        target.contains('#'))
        return bad(400, "The request's target is malformed");
    const qsizetype q = target.indexOf('?');
    if (!DecodePath(q < 0 ? target : target.left(q), request_.path))
        return bad(400, "The request's path is malformed");
    if (q >= 0) request_.query = target.mid(q + 1).toStdString();
    request_.version = version.toStdString();
    head_ = method == "HEAD";
    // The handler sees HEAD as GET and needs no case for it; head_ makes Answer leave out the
    // body.
    request_.method = head_ ? "GET" : method.toStdString();

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lineAt(i);
        if (line.contains('\r')) return bad(400, "A line ends without CR LF");
        if (line.startsWith(' ') || line.startsWith('\t'))
            return bad(400, "A header field is folded");
        const qsizetype colon = line.indexOf(':');
        // The name must be a token right up to the colon, so "Host : a", with its space, is
        // malformed.
        if (colon <= 0 || !IsToken(line.left(colon)))
            return bad(400, "A header field is malformed");
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (std::any_of(value.begin(), value.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return (u < 0x20 && u != '\t') || u == 0x7f;
            }))
            return bad(400, "A header field holds a control character");
        const std::string name = Lower(line.left(colon));
        auto [it, fresh] = request_.headers.emplace(name, value.toStdString());
        // Repeated fields are joined in order, "a" and "b" to "a, b". Host may not repeat, and a
        // repeated length must be the same text, since two lengths would leave the end of the body
        // in doubt.
        if (!fresh) {
            if (name == "host") return bad(400, "The request names its host twice");
            if (name == "content-length") {
                if (it->second != value.toStdString())
                    return bad(400, "The request gives two lengths");
                continue;
            }
            it->second += ", " + value.toStdString();
        }
    }
    const auto& h = request_.headers;
    const auto field = [&](const char* name) -> const std::string* {
        const auto it = h.find(name);
        return it == h.end() ? nullptr : &it->second;
    };
    if (version == "HTTP/1.1" && field("host") == nullptr)
        return bad(400, "The request names no host");
    const std::string* te = field("transfer-encoding");
    const std::string* cl = field("content-length");
    if (te != nullptr && cl != nullptr)
        return bad(400, "The request gives both a length and a transfer encoding");
    if (te != nullptr) {
        // Only the single coding passes. Two Transfer-Encoding fields arrive joined as "chunked,
        // chunked" and are refused as well.
        if (QByteArray::fromStdString(*te).trimmed().toLower() != "chunked")
            return bad(501, "Only the chunked transfer encoding is served");
        state_ = State::ChunkSize;
    }
    if (cl != nullptr) {
        const QByteArray digits = QByteArray::fromStdString(*cl);
        // 18 digits stay below the 19-digit maximum of a qint64, so the conversion cannot overflow
        // before the size is compared with maxBody.
        if (digits.isEmpty() || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return bad(400, "The request's length is malformed");
        bodyLeft_ = digits.toLongLong();
        if (bodyLeft_ > limits_.maxBody) return bad(413, "The request's body is too large");
    }
    if (const std::string* expect = field("expect")) {
        if (QByteArray::fromStdString(*expect).trimmed().toLower() != "100-continue")
            return bad(417, "Only Expect: 100-continue is understood");
        expectContinue_ = true;
    }
    const std::string* connection = field("connection");
    // HTTP/1.0 closes after its answer even if the client asks to keep the connection alive.
    closeAfter_ = version == "HTTP/1.0" || (connection && ContainsToken(*connection, "close"));
    // head_ is tested too, because HEAD already reads as GET here. An Upgrade field that does not
    // qualify is ignored and the request handled as plain HTTP.
    if (const std::string* upgrade = field("upgrade");
        upgrade && ContainsToken(*upgrade, "websocket") && request_.method == "GET" && !head_) {
        if (te != nullptr || bodyLeft_ > 0) return bad(400, "An upgrade carries no body");
        request_.upgrade = true;
    }
    return true;
}

void HttpConnection::ReadBody() {
    // At most the body's own bytes are taken, so that a following request in the same buffer stays
    // for the next head.
    const qint64 n = std::min(bodyLeft_, socket_->bytesAvailable());
    if (n > 0) {
        request_.body += socket_->read(n);
        bodyLeft_ -= n;
    }
    if (bodyLeft_ == 0) Dispatch();
}

// Takes a chunked body apart state by state and keeps its place when bytes run out.
// "5\r\nhello\r\n0\r\n\r\n" reads 5, takes "hello", checks the CR LF, reads 0, finds an empty
// trailer line and dispatches a body of 5 bytes.
void HttpConnection::ReadChunks() {
    for (;;) {
        switch (state_) {
        case State::ChunkSize: {
            const QByteArray data = socket_->peek(kMaxChunkLine + 2);
            const qsizetype end = data.indexOf("\r\n");
            if (end < 0) {
                if (data.size() > kMaxChunkLine)
                    return Refuse(400, "A chunk's size line is too long");
                return;
            }
            QByteArray size = data.left(end);
            if (const qsizetype ext = size.indexOf(';'); ext >= 0) size = size.left(ext);
            size = size.trimmed();
            // 15 hex digits reach at most 2^60 - 1, which fits a qint64, so a huge size cannot
            // wrap into a small or negative one.
            if (size.isEmpty() || size.size() > 15 ||
                !std::all_of(size.begin(), size.end(),
                             [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
                return Refuse(400, "A chunk's size is malformed");
            const qint64 length = size.toLongLong(nullptr, 16);
            // Checked before the chunk's data is read, and by subtraction, so the sum cannot
            // overflow. With a bound of 1000 and 900 bytes gathered, 64 (100) passes and 65 (101)
            // is refused.
            if (length > limits_.maxBody - request_.body.size())
                return Refuse(413, "The request's body is too large");
            socket_->skip(end + 2);
            bodyLeft_ = length;
            state_ = length == 0 ? State::Trailers : State::ChunkData;
            break;
        }
        case State::ChunkData: {
            const qint64 n = std::min(bodyLeft_, socket_->bytesAvailable());
            if (n == 0) return;
            request_.body += socket_->read(n);
            bodyLeft_ -= n;
            if (bodyLeft_ == 0) state_ = State::ChunkEnd;
            break;
        }
        case State::ChunkEnd: {
            const QByteArray crlf = socket_->peek(2);
            if (crlf.size() < 2) return;
            if (crlf != "\r\n") return Refuse(400, "A chunk does not end in CR LF");
            socket_->skip(2);
            state_ = State::ChunkSize;
            break;
        }
        case State::Trailers: {
            const QByteArray data = socket_->peek(limits_.maxHeaderBytes + 2);
            const qsizetype end = data.indexOf("\r\n");
            if (end < 0) {
                if (trailerBytes_ + data.size() > limits_.maxHeaderBytes)
                    return Refuse(431, "The request's trailer fields are too large");
                return;
            }
            // Summed over all the trailer lines, so many short lines meet the same bound as one
            // long line.
            trailerBytes_ += end + 2;
            if (trailerBytes_ > limits_.maxHeaderBytes)
                return Refuse(431, "The request's trailer fields are too large");
            socket_->skip(end + 2);
            // Trailer fields are read past, never taken as headers.
            if (end == 0) return Dispatch();
            break;
        }
        default:
            return;
        }
    }
}

void HttpConnection::Dispatch() {
    timer_.stop();
    state_ = State::Handling;
    // The responder carries this number, which ties its answer to this request and to none after
    // it on the same connection.
    ++serial_;
    const HttpListener::Responder responder(this, serial_);
    // The handler may answer at once, and even stop the listener: nothing here touches this
    // object after it returns but through the guard.
    QPointer<HttpConnection> self(this);
    listener_->handler_(request_, responder);
    // The handler has returned without answering: the body is let go now instead of being held
    // until the answer comes.
    if (self && state_ == State::Handling) request_.body.clear();
}

void HttpConnection::Answer(quint64 serial, HttpListener::Response response) {
    if (!Pending(serial)) return;
    if (headBytes_ > 0) {
        // An upgrade answered in plain HTTP: its head is read away, the connection closed.
        socket_->skip(headBytes_);
        headBytes_ = 0;
        response.close = true;
    }
    const bool close = response.close || closeAfter_;
    // Taken before the body is cleared for HEAD, so that Content-Length still tells what a GET
    // would have sent.
    const qint64 length = response.body.size();
    if (head_) response.body.clear();
    Write(response, length, close);
    request_ = HttpListener::Request{};
    if (close) {
        state_ = State::Closing;
        Arm(limits_.writeTimeout);
        // Called here as well, because with nothing left unsent no bytesWritten signal would
        // follow to move the closing on.
        Written();
        return;
    }
    // A client that sends requests without reading the answers is held here: its next request is
    // not parsed until the unsent bytes are back within the bound, and the write timeout drops it
    // if they do not get there.
    if (Unsent() > limits_.maxPendingOutput) {
        state_ = State::Stalled;
        Arm(limits_.writeTimeout);
        return;
    }
    state_ = State::Idle;
    Arm(limits_.idleTimeout);
    // The next request may already be buffered, and then no readyRead announces it. The call is
    // queued because Answer can run inside Dispatch, where a direct call would nest one level
    // deeper for each request; the flag keeps it to one call in the queue.
    if (!processQueued_) {
        processQueued_ = true;
        QMetaObject::invokeMethod(
            this, [this] { Process(); }, Qt::QueuedConnection);
    }
}

void HttpConnection::Accept(quint64 serial, std::function<void(QWebSocket*)> open) {
    if (!Pending(serial)) return;
    if (!request_.upgrade) {
        HttpListener::Response r;
        r.status = 400;
        r.body = "Not a WebSocket upgrade";
        return Answer(serial, std::move(r));
    }
    if (socket_->bytesAvailable() > headBytes_) {
        // A client sends frames only after the server's handshake.
        HttpListener::Response r;
        r.status = 400;
        r.body = "Data before the WebSocket handshake";
        return Answer(serial, std::move(r));
    }
    // WebSockets also counts upgrades whose handshake is still under way, so a burst of them
    // cannot pass the bound together.
    if (listener_->WebSockets() >= limits_.maxWebSockets) {
        HttpListener::Response r;
        r.status = 503;
        r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        r.body = "Too many live connections";
        return Answer(serial, std::move(r));
    }
    timer_.stop();
    // The socket changes hands here. Its signals are cut from this object, and Done makes every
    // later answer a no-op. Closed gives back the connection's place in the bounds and leaves the
    // deletion for later, so listener_ can still be used below.
    QTcpSocket* socket = std::exchange(socket_, nullptr);
    socket->disconnect(this);
    state_ = State::Done;
    listener_->Closed(this);
    listener_->Upgrade(socket, std::move(open));
}

// `length` is the body's, also for HEAD whose answer goes without it.
void HttpConnection::Write(const HttpListener::Response& response, qint64 length, bool close) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     StatusText(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        // The framing is the listener's alone.
        const QByteArray lower = name.toLower();
        if (lower == "connection" || lower == "transfer-encoding" || lower == "content-length")
            continue;
        out += name + ": " + value + "\r\n";
    }
    // HTTP gives 204 and 304 no body, so neither a length nor any body bytes are written for them.
    const bool bodiless = response.status == 204 || response.status == 304;
    if (!bodiless) out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    if (!bodiless) out += response.body;
    socket_->write(out);
    listener_->NoteBuffered();
}

// Answers a request that cannot be served and closes. The connection is not used again, because
// after a broken head or chunk it is unknown where the next request would begin.
void HttpConnection::Refuse(int status, const QByteArray& text) {
    if (state_ == State::Closing || state_ == State::Done) return;
    if (headBytes_ > 0) socket_->skip(headBytes_);
    headBytes_ = 0;
    request_ = HttpListener::Request{};
    head_ = false;
    HttpListener::Response r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Cache-Control", "no-store"}};
    if (status == 405)
        r.headers.emplace_back("Allow", "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS");
    r.body = text + "\n";
    Write(r, r.body.size(), true);
    state_ = State::Closing;
    Arm(limits_.writeTimeout);
    Written();
}

void HttpConnection::Written() {
    listener_->NoteBuffered();
    if (state_ == State::Stalled && Unsent() <= limits_.maxPendingOutput) {
        state_ = State::Idle;
        Arm(limits_.idleTimeout);
        // Called directly: the bytes that waited while the output was stalled are in the socket
        // already and may bring no new readyRead.
        Process();
    } else if (state_ == State::Closing && Unsent() == 0 && !shutDown_) {
        // The answer has gone: no more to send. What the client still sends is read away for a
        // moment, so that closing with unread bytes does not reset the answer away.
        shutDown_ = true;
        // Under TLS the answer's "Connection: close" must do: a half-closed TLS stream would
        // lose its close_notify.
        if (qobject_cast<QSslSocket*>(socket_) == nullptr)
            ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
        Arm(limits_.lingerTimeout);
        Lingering();
    }
}

void HttpConnection::Lingering() {
    if (state_ != State::Closing) return;
    const qint64 n = socket_->bytesAvailable();
    if (n > 0) socket_->skip(n);
    // Summed over the whole linger, so a client that keeps sending is cut off at lingerBytes and
    // does not last until the timeout.
    lingered_ += n;
    if (lingered_ > limits_.lingerBytes) Abort();
}

// ---- the responder ---------------------------------------------------------------------------

HttpListener::Responder::Responder(HttpConnection* connection, quint64 serial)
    : connection_(connection), serial_(serial) {}

// An answer that comes too late, for a connection that is gone or a request already answered, is
// dropped silently, so a handler may call this without asking Pending first.
void HttpListener::Responder::Respond(Response response) const {
    if (connection_) connection_->Answer(serial_, std::move(response));
}

void HttpListener::Responder::Accept(std::function<void(QWebSocket*)> open) const {
    if (connection_) connection_->Accept(serial_, std::move(open));
}

bool HttpListener::Responder::Pending() const {
    return connection_ && connection_->Pending(serial_);
}

// Names were put in lower case when parsed, so lowerName must be too. A missing field and an empty
// one both give an empty string.
std::string HttpListener::Request::Header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

// ---- the listener ----------------------------------------------------------------------------

class HttpListener::Server : public QTcpServer {
public:
    explicit Server(HttpListener* listener) : QTcpServer(listener), listener_(listener) {}

protected:
    // Taking the raw descriptor here lets Incoming turn a connection away before any socket object
    // is made for it.
    void incomingConnection(qintptr descriptor) override { listener_->Incoming(descriptor); }

private:
    HttpListener* const listener_;
};

HttpListener::HttpListener(Limits limits, Handler handler, QObject* parent)
    : QObject(parent), limits_(limits), handler_(std::move(handler)) {
    server_ = new Server(this);
    // Non-secure even when the listener has TLS: the sockets handed over are decrypted by their
    // own QSslSocket already. This server does not listen; it is given one socket per accepted
    // upgrade.
    webSockets_ =
        new QWebSocketServer(QStringLiteral("Tervalo"), QWebSocketServer::NonSecureMode, this);
    webSockets_->setHandshakeTimeout(
        std::chrono::duration_cast<std::chrono::milliseconds>(limits_.headerTimeout).count());
    connect(webSockets_, &QWebSocketServer::newConnection, this, [this] { WebSocketReady(); });
}

HttpListener::~HttpListener() {
    Stop();
}

QSslConfiguration HttpListener::ServerTls(const QSslCertificate& certificate, const QSslKey& key) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    // No certificate is asked of the client.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // TLS 1.3's suites are all AEAD with forward secrecy; for TLS 1.2 only ECDHE with GCM or
    // ChaCha20-Poly1305.
    QList<QSslCipher> ciphers;
    for (const QSslCipher& c : QSslConfiguration::supportedCiphers()) {
        const QString name = c.name();
        const bool tls13 = c.protocol() == QSsl::TlsV1_3 || name.startsWith(QLatin1String("TLS_"));
        // ECDHE-RSA-AES128-GCM-SHA256 passes both tests. DHE-RSA-AES128-GCM-SHA256 fails on its
        // prefix, and ECDHE-RSA-AES256-SHA384, a CBC suite, fails here.
        const bool aead = name.contains(QLatin1String("-GCM-")) ||
                          name.endsWith(QLatin1String("CHACHA20-POLY1305"));
        if (tls13 || (name.startsWith(QLatin1String("ECDHE-")) && aead)) ciphers.append(c);
    }
    tls.setCiphers(ciphers);
    return tls;
}

// Applies to connections taken after it; those already open keep what they started with. On false
// the setting before it stays.
bool HttpListener::SetTls(const QSslCertificate& certificate, const QSslKey& key) {
    if (!QSslSocket::supportsSsl() || certificate.isNull() || key.isNull()) return false;
    tls_ = std::make_unique<QSslConfiguration>(ServerTls(certificate, key));
    return true;
}

bool HttpListener::Listen(const QHostAddress& address, quint16 port) {
    return server_->listen(address, port);
}

// Takes over a socket that is already bound and listening, such as one inherited from the process
// that opened it.
bool HttpListener::ListenOn(qintptr descriptor) {
    return server_->setSocketDescriptor(descriptor);
}

quint16 HttpListener::Port() const {
    return server_->serverPort();
}

std::string HttpListener::AddressText(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    return (v4 ? QHostAddress(ipv4) : address).toString().toStdString();
}

void HttpListener::Incoming(qintptr descriptor) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = static_cast<int>(descriptor);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        ::close(fd);
        return;
    }
    const std::string address = AddressText(QHostAddress(reinterpret_cast<sockaddr*>(&peer)));
    // Over a bound, nothing is read or written: the descriptor goes at once.
    if (connections_.size() >= limits_.maxConnections ||
        perAddress_[address] >= limits_.maxConnectionsPerAddress) {
        // Looking an address up creates its entry, so a zero left by a refusal is removed again;
        // otherwise each refused address would stay in the map.
        if (perAddress_[address] == 0) perAddress_.erase(address);
        ::close(fd);
        return;
    }
    QTcpSocket* socket = tls_ ? new QSslSocket : new QTcpSocket;
    if (auto* s = qobject_cast<QSslSocket*>(socket)) s->setSslConfiguration(*tls_);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(fd);
        return;
    }
    auto* connection = new HttpConnection(this, socket, address, tls_ != nullptr);
    // Registered and counted before Start, which may read and even end the connection at once.
    // Closed ignores a connection that is not in the set, so one that ended earlier would then
    // stay counted.
    connections_.insert(connection);
    ++perAddress_[address];
    connection->Start();
}

void HttpListener::Closed(HttpConnection* connection) {
    // The erase decides whether this is the first call, so the count per address drops once for
    // each connection.
    if (connections_.erase(connection) == 0) return;
    const auto it = perAddress_.find(connection->Peer());
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
    connection->deleteLater();
}

namespace {

std::string PeerKey(const QHostAddress& address, quint16 port) {
    return HttpListener::AddressText(address) + "|" + std::to_string(port);
}

} // namespace

void HttpListener::Upgrade(QTcpSocket* socket, std::function<void(QWebSocket*)> open) {
    std::erase_if(upgraded_, [](const Upgraded& u) { return !u.socket && !u.webSocket; });
    // Room for one frame at its bound with its header: a frame is read whole before the
    // message it belongs to is checked.
    socket->setReadBufferSize(static_cast<qint64>(limits_.maxFrame) + 16);
    socket->setParent(nullptr);
    // Entered before the handshake is started, because WebSocketReady can run within the readyRead
    // below and looks the entry up.
    upgraded_.push_back(Upgraded{PeerKey(socket->peerAddress(), socket->peerPort()),
                                 QPointer<QTcpSocket>(socket), nullptr, std::move(open)});
    // A handshake that has not gone through by then has failed: its socket goes.
    QTimer::singleShot(limits_.headerTimeout + std::chrono::seconds(1), this,
                       [this, s = QPointer<QTcpSocket>(socket)] {
                           // By now the socket may be gone, which leaves s null and equal to the
                           // null socket of other entries; the test of s keeps those out.
                           for (const Upgraded& u : upgraded_)
                               if (u.socket == s && s && !u.webSocket) {
                                   s->abort();
                                   s->deleteLater();
                               }
                       });
    webSockets_->handleConnection(socket);
    // The handshake is in the socket already: no new bytes will announce it.
    emit socket->readyRead();
}

void HttpListener::WebSocketReady() {
    while (webSockets_->hasPendingConnections()) {
        QWebSocket* ws = webSockets_->nextPendingConnection();
        if (ws == nullptr) break;
        // Set before any frame is read: the handshake was the last of the bytes buffered (an
        // upgrade followed by more is refused), and this runs within the handshake's read.
        ws->setMaxAllowedIncomingFrameSize(limits_.maxFrame);
        ws->setMaxAllowedIncomingMessageSize(limits_.maxMessage);
        connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        const std::string key = PeerKey(ws->peerAddress(), ws->peerPort());
        // Only an entry with a live socket and no WebSocket yet can match, so a client port used
        // again is not taken for an earlier connection's entry.
        const auto it = std::find_if(upgraded_.begin(), upgraded_.end(), [&](const Upgraded& u) {
            return u.key == key && u.socket && !u.webSocket;
        });
        if (it == upgraded_.end()) {
            ws->abort();
            ws->deleteLater();
            continue;
        }
        // Set before open runs: it marks the handshake as done, and the timer armed in Upgrade
        // then leaves the socket alone.
        it->webSocket = ws;
        // The WebSocket does not delete the socket it ran on.
        connect(ws, &QObject::destroyed, this, [s = it->socket] {
            if (s) s->deleteLater();
        });
        // Moved into a local because the callback may change upgraded_, as Stop does, and it would
        // then no longer be valid.
        const auto open = std::move(it->open);
        if (open) open(ws);
    }
}

std::size_t HttpListener::WebSockets() const {
    return static_cast<std::size_t>(
        std::count_if(upgraded_.begin(), upgraded_.end(),
                      [](const Upgraded& u) { return u.socket || u.webSocket; }));
}

bool HttpListener::Backlogged(const QWebSocket* socket) const {
    // Only output past the bound counts as a backlog; exactly at it, or without a socket, the
    // answer is false.
    return socket != nullptr && socket->bytesToWrite() > limits_.maxPendingOutput;
}

qint64 HttpListener::BufferedBytes() const {
    qint64 n = 0;
    for (const HttpConnection* c : connections_)
        n += c->Buffered();
    for (const Upgraded& u : upgraded_)
        if (u.socket) n += u.socket->bytesAvailable() + u.socket->bytesToWrite();
    return n;
}

void HttpListener::NoteBuffered() {
    // The largest sum seen at a moment of noting, taken over all connections together and not for
    // each one.
    peakBuffered_ = std::max(peakBuffered_, BufferedBytes());
}

void HttpListener::Stop() {
    server_->close();
    // A copy, because each Abort leads to Closed, which erases from connections_ while this loop
    // runs.
    const std::set<HttpConnection*> open = connections_;
    for (HttpConnection* c : open)
        c->Abort();
    for (const Upgraded& u : upgraded_) {
        if (u.webSocket) {
            u.webSocket->abort();
            u.webSocket->deleteLater();
        }
        if (u.socket) {
            u.socket->abort();
            u.socket->deleteLater();
        }
    }
    upgraded_.clear();
}

} // namespace dashboard
