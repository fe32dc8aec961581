#pragma once

// The dashboard's own HTTP/1.1 server, bounded at every step. It parses requests itself, as
// the bytes arrive, and refuses at once (the answer, then the connection closed) what goes
// over a bound, before holding more of it:
//
//   bound                              default     beyond it
//   connections in all                 128         closed at once, nothing read
//   connections from one address       32          closed at once, nothing read
//   request line                       8 KiB       414
//   header block (line and headers)    16 KiB      431
//   header fields                      64          431
//   body (Content-Length or chunked)   16 KiB      413, by Content-Length before reading it
//   whole request after its first byte 10 s        408 (slow headers or body)
//   connection left unused             30 s        closed (before a first request too)
//   TLS handshake                      10 s        closed
//   bytes waiting to go to a client    256 KiB     nothing more read from it; closed when
//                                                  still over after 30 s
//   live WebSockets                    16          503 on the upgrade
//   WebSocket frame and message        64 KiB      closed (1009), the data not held
//   after a refusal, bytes read away   64 KiB, 2 s then closed
//
// One request is handled at a time per connection: the next is not read before the answer to
// this one has been given and the bytes waiting for that client are under the bound, so a
// client that sends without reading gets nothing more read from it. Malformed requests are
// 400, unknown methods 501, CONNECT and TRACE 405, other HTTP versions 505, a
// Transfer-Encoding other than chunked 501, an Expect other than 100-continue 417. HEAD is
// handled as GET and answered without the body. Under TLS: TLS 1.2 with ECDHE key exchange and
// AEAD ciphers only (AES-GCM, ChaCha20-Poly1305), or TLS 1.3.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace dashboard {

class HttpConnection;

class HttpListener : public QObject {
public:
    struct Limits {
        std::size_t maxConnections = 128;
        std::size_t maxConnectionsPerAddress = 32;
        qsizetype maxRequestLine = 8 * 1024;
        qsizetype maxHeaderBytes = 16 * 1024;
        int maxHeaderCount = 64;
        qsizetype maxBody = 16 * 1024;
        qint64 maxPendingOutput = 256 * 1024;
        std::chrono::milliseconds headerTimeout{10000};
        std::chrono::milliseconds idleTimeout{30000};
        std::chrono::milliseconds writeTimeout{30000};
        std::chrono::milliseconds tlsHandshakeTimeout{10000};
        std::size_t maxWebSockets = 16;
        quint64 maxFrame = 64 * 1024;
        quint64 maxMessage = 64 * 1024;
        qint64 lingerBytes = 64 * 1024;
        std::chrono::milliseconds lingerTimeout{2000};
    };

    // A whole request, as the handler sees it.
    struct Request {
        std::string method;  // "GET" (also for HEAD), "POST", "PUT", "DELETE", ...
        std::string path;    // percent-decoded, starts with '/'
        std::string query;   // as sent, without '?'
        std::string version; // "HTTP/1.1" or "HTTP/1.0"
        // Lower-cased names; fields given more than once joined with ", ".
        std::map<std::string, std::string> headers;
        QByteArray body;
        std::string peer; // "127.0.0.1", "::1": an IPv4 address never in IPv6 dress
        bool secure = false;
        bool upgrade = false; // a WebSocket upgrade: answer it with Accept or Respond

        // The field's value, or "" when absent.
        std::string Header(const std::string& lowerName) const;
    };

    struct Response {
        int status = 200;
        // Besides these the listener writes Content-Length and, when it closes, Connection.
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool close = false; // close the connection once this has gone out
    };

    // How a handler answers, at once or later. Copyable; when the connection is gone or the
    // request answered already, answering does nothing. Use on the listener's thread.
    class Responder {
    public:
        void Respond(Response response) const;
        // For an upgrade: hands the connection to the WebSocket server; `open` gets the socket
        // once its handshake is through (the listener owns it, and deletes it after its
        // `disconnected`). 503 when the live WebSockets are at their bound; 400 for a request
        // that is no upgrade.
        void Accept(std::function<void(QWebSocket*)> open) const;
        // Whether the connection is still there and waits for this answer.
        bool Pending() const;

    private:
        friend class HttpConnection;
        Responder(HttpConnection* connection, quint64 serial);
        QPointer<HttpConnection> connection_;
        quint64 serial_ = 0;
    };

    using Handler = std::function<void(const Request&, Responder)>;

    HttpListener(Limits limits, Handler handler, QObject* parent = nullptr);
    ~HttpListener() override;

    // Serve over TLS with this certificate and key (before listening). False when this Qt has
    // no TLS or the pair is null.
    bool SetTls(const QSslCertificate& certificate, const QSslKey& key);
    // On an address and port (0: one the system chooses; see Port()).
    bool Listen(const QHostAddress& address, quint16 port);
    // On a listening descriptor given by whoever opened it.
    bool ListenOn(qintptr descriptor);
    quint16 Port() const;

    // Closes the listening socket, every connection and every WebSocket at once; answers
    // still to come do nothing.
    void Stop();

    // What the listener holds, counted by itself.
    std::size_t Connections() const { return connections_.size(); }
    std::size_t WebSockets() const;
    // Bytes read and not yet taken, bodies being read, bytes waiting to be sent.
    qint64 BufferedBytes() const;
    // The most BufferedBytes() has been, checked at every read and write.
    qint64 PeakBufferedBytes() const { return peakBuffered_; }
    // Whether more than the bound waits to be sent on `socket`: skip a push rather than queue it.
    bool Backlogged(const QWebSocket* socket) const;

    // The TLS the listener serves: the cipher policy above over `certificate` and `key`.
    static QSslConfiguration ServerTls(const QSslCertificate& certificate, const QSslKey& key);
    // How the listener writes a peer's address.
    static std::string AddressText(const QHostAddress& address);

private:
    friend class HttpConnection;
    class Server;

    void Incoming(qintptr descriptor);
    void Closed(HttpConnection* connection);
    // Takes over `socket` (already holding the upgrade request) for the WebSocket server.
    void Upgrade(QTcpSocket* socket, std::function<void(QWebSocket*)> open);
    void WebSocketReady();
    void NoteBuffered();

    const Limits limits_;
    Handler handler_;
    std::unique_ptr<QSslConfiguration> tls_;
    Server* server_ = nullptr;
    QWebSocketServer* webSockets_ = nullptr;
    std::set<HttpConnection*> connections_;
    std::map<std::string, std::size_t> perAddress_;
    // A socket handed to the WebSocket server, and its WebSocket once the handshake is through;
    // it counts until both are gone.
    struct Upgraded {
        std::string key; // "address|port", to know the WebSocket again
        QPointer<QTcpSocket> socket;
        QPointer<QWebSocket> webSocket;
        std::function<void(QWebSocket*)> open;
    };
    std::vector<Upgraded> upgraded_;
    qint64 peakBuffered_ = 0;
};

} // namespace dashboard
