// The dashboard's own HTTP listener over real loopback sockets: each attack shape against a
// small handler, what the listener holds during it (counted by the listener itself), and a
// normal request answered right after.

#include "dashboard/HttpListener.h"

#include "tests/dashboard/TestCertificate.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslCipher>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace dashboard;
using namespace std::chrono_literals;

namespace {

// Runs the condition between rounds of Qt event processing, so sockets and timers on this thread
// get on while a test waits. The condition may have side effects, and many callers send or read in
// it; it runs at least once, even with a zero bound.
bool RunUntil(const std::function<bool()>& done, int boundMs = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        // The deadline is looked at only after the condition came out false, so something that
        // became true during the last round still counts as success.
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A pause per round keeps the wait from spinning when processEvents has nothing to do and
        // returns at once.
        QThread::msleep(1);
    }
    return true;
}

// A client over a plain socket, for byte-level attacks; never blocks.
class Raw {
public:
    // The connect happens while the socket still blocks, so `connected` is final when the
    // constructor ends; non-blocking mode comes after it. The kernel completes a loopback connect
    // from the listen backlog, so no event loop has to run meanwhile. `from` picks the source
    // address, which the per-address bound is tested with.
    explicit Raw(quint16 port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system picks a free source port.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // True says only that the kernel took the connection. One beyond the listener's bounds
        // connects as well and is seen to close afterwards.
        connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~Raw() { ::close(fd_); }
    // The object owns the descriptor; a copy would close the same number a second time, perhaps
    // after another socket had been given it.
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    // Sends what the socket takes now; how much.
    std::size_t SendSome(const char* data, std::size_t size) {
        // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return.
        // Without it SIGPIPE would end the whole test program.
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        // A full socket buffer is no end, just a return of 0. Other errors set `closed`, so a
        // caller that gets 0 has to look at `closed` to tell the two apart.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) closed = true;
        if (n > 0) sent += static_cast<std::size_t>(n);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // Sends all of it, running the event loop while the socket is full.
    bool Send(const std::string& data) {
        // Counts across partial sends. Reading in the same round matters: an early answer is
        // collected and an early close ends the wait. The result is true only if the last byte
        // went, even when the connection closed in the same round.
        std::size_t done = 0;
        return RunUntil([&] {
                   done += SendSome(data.data() + done, data.size() - done);
                   Pump();
                   return done == data.size() || closed;
               }) &&
               done == data.size();
    }
    // Reads what has come; notes the end.
    void Pump() {
        char buffer[65536];
        // Reads until the socket is empty or ended. Bytes are appended before `closed` can be set,
        // so once a caller sees `closed`, `received` already holds all that recv delivered.
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // Zero is the peer's orderly end; an error such as a reset counts as closed too. An
            // empty but open socket leaves the flag alone.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
            return;
        }
    }
    bool WaitClosed(int boundMs = 20000) {
        return RunUntil(
            [&] {
                Pump();
                return closed;
            },
            boundMs);
    }
    bool WaitFor(const std::string& text) {
        // A close ends the wait as well, so a missing text fails at once and not after the full 20
        // seconds. The search is repeated afterwards because the wait alone does not say which of
        // the two happened.
        return RunUntil([&] {
                   Pump();
                   return received.find(text) != std::string::npos || closed;
               }) &&
               received.find(text) != std::string::npos;
    }
    // Keeps sending `filler` until the listener closes or `most` bytes went, reading all the
    // while.
    void Flood(const std::string& filler, std::size_t most) {
        // Position in the filler, kept across partial sends so that the stream is an unbroken
        // repetition. With the six bytes of "A: b\\r\\n" and a send that takes four, the next one
        // sends the last two and then starts over at 0.
        std::size_t at = 0;
        RunUntil([&] {
            Pump();
            if (closed) return true;
            // At most four sends a round, then the event loop gets its turn and Pump can notice an
            // answer. A full socket ends the round early.
            for (int i = 0; i < 4 && !closed; ++i) {
                const std::size_t n = SendSome(filler.data() + at, filler.size() - at);
                at = (at + n) % filler.size();
                if (n == 0) break;
            }
            // `sent` counts from the construction of the client, so the head sent before the flood
            // is part of it. Whether the listener closed or the limit was reached is not reported;
            // callers follow up with WaitClosed.
            return closed || sent >= most;
        });
    }
    // The first line received, without its line end. If no line end has come, find gives npos and
    // the whole text is returned.
    std::string Status() const { return received.substr(0, received.find("\r\n")); }

    bool connected = false;
    bool closed = false;
    std::size_t sent = 0;
    std::string received;

private:
    int fd_ = -1;
};

// `extra` has to be whole header lines, each with its own CRLF, since the blank line that ends the
// head follows directly.
std::string GetRequest(const std::string& path, const std::string& extra = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Owns the listener, its limits and a record of what the handler saw. A test changes `limits`
// first and then calls Start, which hands them to the listener's constructor. The handler captures
// the fixture, so the listener has to go before the fixture's members do; TearDown sees to that.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The header, write and linger times are well under the 20 s that RunUntil waits, so a
        // test that depends on one of them sees it run out in time. The idle time is as long as
        // that wait; the idle test lowers it.
        limits.headerTimeout = 5s;
        limits.idleTimeout = 20s;
        limits.writeTimeout = 2s;
        limits.lingerTimeout = 500ms;
    }
    void TearDown() override {
        // Null when SetUp skipped the test or the test never started a listener, as TearDown runs
        // in those cases too.
        if (listener) {
            listener->Stop();
            listener.reset();
        }
        // Lets events left over from the shutdown run while the members they may refer to still
        // exist.
        QCoreApplication::processEvents();
    }

    // Certificate and key come as a pair: the key is dereferenced whenever a certificate is given.
    // A failed ASSERT here leaves only this helper, not the test that called it.
    void Start(const QSslCertificate* certificate = nullptr, const QSslKey* key = nullptr) {
        listener = std::make_unique<HttpListener>(
            limits, [this](const HttpListener::Request& r, HttpListener::Responder a) {
                Handle(r, std::move(a));
            });
        if (certificate != nullptr) {
            // Set before Listen, so that even the first connection is met with TLS.
            ASSERT_TRUE(listener->SetTls(*certificate, *key));
        }
        // Port 0 lets the system choose a free one, which is why the number is read back
        // afterwards and tests can run side by side.
        ASSERT_TRUE(listener->Listen(QHostAddress::LocalHost, 0));
        port = listener->Port();
    }

    void Handle(const HttpListener::Request& r, HttpListener::Responder answer) {
        // Recorded before any branch, so refused upgrades and deferred requests count as seen too.
        // An empty `seen` therefore proves that the listener turned a request away without calling
        // the handler.
        seen.push_back(r);
        HttpListener::Response response;
        response.headers = {{"Content-Type", "text/plain"}};
        // Upgrades are decided before the paths below: "/live" opens a WebSocket only when an
        // upgrade was asked for, and as a plain GET it gets the ordinary text answer.
        if (r.upgrade) {
            if (r.path != "/live") {
                response.status = 401;
                response.body = "Sign in first";
                return answer.Respond(response);
            }
            return answer.Accept([this](QWebSocket* ws) {
                // Counted in the callback that receives the socket, so `opened` tells a test that
                // the server side exists, not merely that the upgrade was requested.
                ++opened;
                // The socket is also the context object of the connection, so the connection ends
                // with it and the captured pointer is not used after its death.
                QObject::connect(ws, &QWebSocket::textMessageReceived, ws,
                                 [ws](const QString& text) { ws->sendTextMessage(text); });
            });
        }
        if (r.path == "/defer") {
            // Keeping a copy of the responder leaves the request open after the handler returns;
            // the test answers through this copy when it wants to.
            deferred.push_back(answer);
            return;
        }
        if (r.path == "/big") {
            response.body = QByteArray(64 * 1024, 'b');
        } else if (r.path == "/echo") {
            response.body = r.body;
        } else if (r.path == "/peer") {
            response.body = QByteArray::fromStdString(r.peer);
        } else {
            // Repeats what the handler was given, so decoding and splitting show in the answer:
            // "/x?a=1" comes back as "GET /x", without its query.
            response.body = QByteArray::fromStdString(r.method + " " + r.path);
        }
        answer.Respond(response);
    }

    // A normal request on a fresh connection, answered whole.
    void ExpectServes() {
        // A connection of its own, so it needs a free place under the listener's bounds. It also
        // adds one entry to `seen`, so checks on `seen` belong before this call.
        Raw client(port);
        ASSERT_TRUE(client.connected);
        // With "Connection: close" the end of the connection marks the end of the answer, and the
        // body can be compared with the very end of what was received.
        ASSERT_TRUE(client.Send(GetRequest("/after", "Connection: close\r\n")));
        ASSERT_TRUE(client.WaitClosed());
        EXPECT_EQ(client.Status(), "HTTP/1.1 200 OK");
        EXPECT_TRUE(client.received.ends_with("\r\n\r\nGET /after")) << client.received;
    }
    void ExpectAllClosed() {
        // Connections() does not count accepted WebSockets; those are waited for through
        // WebSockets().
        EXPECT_TRUE(RunUntil([&] { return listener->Connections() == 0; }));
    }

    HttpListener::Limits limits;
    std::unique_ptr<HttpListener> listener;
    quint16 port = 0;
    std::vector<HttpListener::Request> seen;
    // In order of arrival. These responders outlive the listener, which TearDown destroys before
    // the fixture's members go.
    std::vector<HttpListener::Responder> deferred;
    int opened = 0;
};

} // namespace

// ---- oversized requests ----------------------------------------------------------------------

namespace {

// `head` opens some part of a request and leaves it unfinished; `filler` then makes that part grow
// without ever ending it.
struct FloodCase {
    const char* name;
    std::string head;
    std::string filler; // sent over and over after the head
    const char* status;
};

class FloodTest : public ListenerTest, public ::testing::WithParamInterface<FloodCase> {};

// One chunk of a chunked body: the size in hex, the data, a line end. Chunk(1000) is "3e8\\r\\n",
// 1000 times 'c' and "\\r\\n", 1007 bytes in all. A size of 0 would be the last chunk and end the
// body.
std::string Chunk(std::size_t size) {
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    return line + std::string(size, 'c') + "\r\n";
}

} // namespace

TEST_P(FloodTest, IsRefusedAtItsBoundWithoutBeingHeld) {
    Start();
    Raw client(port);
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(client.Send(GetParam().head));
    // Up to 64 MiB, far more than the listener may hold. If it swallowed all of it without
    // closing, the WaitClosed below would fail.
    client.Flood(GetParam().filler, 64u << 20);
    ASSERT_TRUE(client.WaitClosed());
    EXPECT_EQ(client.Status(), GetParam().status) << client.received.substr(0, 200);
    // One header block, one body and one answer at most, though megabytes came.
    EXPECT_LE(listener->PeakBufferedBytes(), limits.maxHeaderBytes + limits.maxBody + 4096);
    // Has to come before ExpectServes, whose own request is recorded too.
    EXPECT_TRUE(seen.empty());
    ExpectAllClosed();
    ExpectServes();
}

// The part that grows decides the status: 414 for the request line, 431 for header fields and for
// trailers after the last chunk, 413 for a body. The two huge bodies are the same size, 314572800
// bytes or 300 MiB, written once in decimal and once as hex 12c00000. A chunk size line that never
// ends is malformed and not a large body, hence 400.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FloodTest,
    ::testing::Values(
        FloodCase{"RequestLine", "GET /", std::string(4096, 'a'), "HTTP/1.1 414 URI Too Long"},
        FloodCase{"HeaderField", "GET / HTTP/1.1\r\nHost: x\r\nX-Long: ", std::string(4096, 'a'),
                  "HTTP/1.1 431 Request Header Fields Too Large"},
        FloodCase{"ManyHeaderFields", "GET / HTTP/1.1\r\nHost: x\r\n", "A: b\r\n",
                  "HTTP/1.1 431 Request Header Fields Too Large"},
        FloodCase{"BodyByLength",
                  "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 314572800\r\n\r\n",
                  std::string(4096, 'a'), "HTTP/1.1 413 Content Too Large"},
        FloodCase{"ChunkedBody",
                  "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
                  Chunk(1000), "HTTP/1.1 413 Content Too Large"},
        FloodCase{
            "OneHugeChunk",
            "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n12c00000\r\n",
            std::string(4096, 'c'), "HTTP/1.1 413 Content Too Large"},
        FloodCase{"ChunkSizeLine",
                  "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1",
                  std::string(4096, '0'), "HTTP/1.1 400 Bad Request"},
        FloodCase{"Trailers",
                  "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n",
                  "T: t\r\n", "HTTP/1.1 431 Request Header Fields Too Large"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- requests refused or taken by their shape ------------------------------------------------

namespace {

// An empty `body` marks the case as a refusal, so a case that is to succeed needs some text there.
struct ShapeCase {
    const char* name;
    std::string request;
    const char* status;
    std::string body; // what the answer ends with, when it is not a refusal
};

class ShapeTest : public ListenerTest, public ::testing::WithParamInterface<ShapeCase> {};

} // namespace

TEST_P(ShapeTest, IsAnsweredAsItsShapeDeserves) {
    Start();
    Raw client(port);
    ASSERT_TRUE(client.Send(GetParam().request));
    // Waits for the first blank line only. For "100-continue" that ends the interim answer and the
    // real one is still to come, so the accepted cases wait for their body separately.
    ASSERT_TRUE(client.WaitFor("\r\n\r\n"));
    const bool refused = GetParam().body.empty();
    if (refused) {
        // A refusal closes.
        ASSERT_TRUE(client.WaitClosed());
        EXPECT_NE(client.received.find("Connection: close\r\n"), std::string::npos);
        EXPECT_TRUE(seen.empty());
    } else {
        ASSERT_TRUE(client.WaitFor(GetParam().body));
    }
    EXPECT_EQ(client.Status(), GetParam().status) << client.received;
    if (!refused) {
        // Nothing may follow the body. The connection is still open here, so this looks at what
        // has arrived by now.
        EXPECT_TRUE(client.received.ends_with(GetParam().body)) << client.received;
    }
    ExpectServes();
}

// In the chunked case "3;x=y" is a size of 3 with an extension, so "hel" and "lo" join to "hello",
// and the trailer must not show up in the body. Sending both a length and chunked coding, or two
// different lengths, leaves the end of the body in doubt and is refused. In the "100-continue"
// case the expected status is the interim line, as Status() returns the first line received.
INSTANTIATE_TEST_SUITE_P(
    Requests, ShapeTest,
    ::testing::Values(
        ShapeCase{"Get", GetRequest("/x?a=1"), "HTTP/1.1 200 OK", "GET /x"},
        ShapeCase{"PercentDecodedPath", GetRequest("/a%20b"), "HTTP/1.1 200 OK", "GET /a b"},
        ShapeCase{"BodyByLength",
                  "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
                  "HTTP/1.1 200 OK", "\r\n\r\nhello"},
        ShapeCase{"ChunkedBody",
                  "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\nTrailer: t\r\n\r\n",
                  "HTTP/1.1 200 OK", "\r\n\r\nhello"},
        ShapeCase{"ExpectContinue",
                  "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n"
                  "\r\nhi",
                  "HTTP/1.1 100 Continue", "\r\n\r\nhi"},
        ShapeCase{"UnknownMethod",
                  "BREW / HTTP/1.1\r\nHost: x\r\n\r\n",
                  "HTTP/1.1 501 Not Implemented",
                  {}},
        ShapeCase{
            "Trace", "TRACE / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", {}},
        ShapeCase{"NoVersion", "GET /\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request", {}},
        ShapeCase{"OtherVersion",
                  "GET / HTTP/2.0\r\nHost: x\r\n\r\n",
                  "HTTP/1.1 505 HTTP Version Not Supported",
                  {}},
        ShapeCase{"NoHost", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", {}},
        ShapeCase{"TwoHosts",
                  "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
                  "HTTP/1.1 400 Bad Request",
                  {}},
        ShapeCase{"AbsoluteTarget",
                  "GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n",
                  "HTTP/1.1 400 Bad Request",
                  {}},
        ShapeCase{"NulInPath", GetRequest("/a%00b"), "HTTP/1.1 400 Bad Request", {}},
        ShapeCase{
            "BareLineFeed", "GET / HTTP/1.1\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request", {}},
        ShapeCase{"SpaceBeforeColon",
                  "GET / HTTP/1.1\r\nHost : x\r\n\r\n",
                  "HTTP/1.1 400 Bad Request",
                  {}},
        ShapeCase{"FoldedField",
                  "GET / HTTP/1.1\r\nHost: x\r\nA: b\r\n c\r\n\r\n",
                  "HTTP/1.1 400 Bad Request",
                  {}},
        ShapeCase{"ControlInValue",
                  "GET / HTTP/1.1\r\nHost: x\r\nA: b\x01\r\n\r\n",
                  "HTTP/1.1 400 Bad Request",
                  {}},
        ShapeCase{"LengthAndChunked",
                  "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: "
                  "chunked\r\n\r\n0\r\n\r\n",
                  "HTTP/1.1 400 Bad Request",
                  {}},
        ShapeCase{"TwoLengths",
                  "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
                  "HTTP/1.1 400 Bad Request",
                  {}},
        ShapeCase{"NegativeLength",
                  "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
                  "HTTP/1.1 400 Bad Request",
                  {}},
        ShapeCase{"OtherTransferEncoding",
                  "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
                  "HTTP/1.1 501 Not Implemented",
                  {}},
        ShapeCase{"BadChunkSize",
                  "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
                  "HTTP/1.1 400 Bad Request",
                  {}},
        ShapeCase{"OtherExpectation",
                  "GET / HTTP/1.1\r\nHost: x\r\nExpect: magic\r\n\r\n",
                  "HTTP/1.1 417 Expectation Failed",
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListenerTest, HeadIsAnsweredAsGetWithoutItsBody) {
    Start();
    Raw client(port);
    // Both requests go out in one send. If the first answer carried a body, that body would stand
    // between its head and the second status line and break the exact comparison below.
    ASSERT_TRUE(client.Send("HEAD /page HTTP/1.1\r\nHost: x\r\n\r\n" +
                            GetRequest("/next", "Connection: close\r\n")));
    ASSERT_TRUE(client.WaitClosed());
    // The first answer has the length of "GET /page" and no body: the next answer follows its
    // head at once.
    EXPECT_EQ(client.received.substr(0, client.received.find("HTTP/1.1", 1)),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\n");
    EXPECT_TRUE(client.received.ends_with("\r\n\r\nGET /next")) << client.received;
    ASSERT_EQ(seen.size(), 2u);
    // The handler is given GET for a HEAD, which is why the stated length is the 9 of "GET /page"
    // and not the 10 of "HEAD /page".
    EXPECT_EQ(seen[0].method, "GET");
}

TEST_F(ListenerTest, PipelinedRequestsAreAnsweredInTurn) {
    Start();
    Raw client(port);
    // Three requests in one send, the middle one with a body: its end has to be found exactly for
    // the third to be parsed at all.
    ASSERT_TRUE(client.Send(
        GetRequest("/a") +
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nX-Seen: 1\r\nx-seen: 2\r\n\r\nabc" +
        GetRequest("/c", "Connection: close\r\n")));
    ASSERT_TRUE(client.WaitClosed());
    const auto a = client.received.find("GET /a");
    const auto b = client.received.find("\r\n\r\nabc");
    const auto c = client.received.find("GET /c");
    // Only `c` needs this check. A missing `a` or `b` is npos, the largest value, and fails its
    // comparison below, but a missing `c` would let the last one pass.
    ASSERT_NE(c, std::string::npos) << client.received;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    ASSERT_EQ(seen.size(), 3u);
    // Two fields whose names differ only in case are one field, their values joined with a comma
    // in the order they came.
    EXPECT_EQ(seen[1].Header("x-seen"), "1, 2");
    EXPECT_EQ(seen[1].Header("content-length"), "3");
    EXPECT_EQ(seen[0].query, "");
}

// ---- clients that hold on ----------------------------------------------------------------------

TEST_F(ListenerTest, PipelinedRequestsWhoseAnswersAreNeverReadStopBeingRead) {
    // Room for two of the 64 KiB answers. All 20000 would come to more than 1 GiB, while the
    // requests themselves are only 38 bytes each and cost the client next to nothing.
    limits.maxPendingOutput = 128 * 1024;
    Start();
    Raw client(port);
    std::string requests;
    for (int i = 0; i < 20000; ++i)
        requests += GetRequest("/big");
    std::size_t at = 0;
    // Never reads; the listener gives up on it.
    ASSERT_TRUE(RunUntil([&] {
        at += client.SendSome(requests.data() + at, requests.size() - at);
        // Connections() is also 0 before the listener has accepted this client; a request seen
        // proves that it was there and has gone.
        return listener->Connections() == 0 && !seen.empty();
    }));
    // 64 KiB answers: most of the 20000 were never read from the socket.
    EXPECT_LT(seen.size(), 2000u);
    EXPECT_LE(listener->PeakBufferedBytes(),
              limits.maxPendingOutput + 64 * 1024 + limits.maxHeaderBytes + 4096);
    ExpectServes();
}

namespace {

// `start` is a valid beginning. `trickle` is repeated byte by byte and keeps the request well
// formed but unfinished.
struct SlowCase {
    const char* name;
    std::string start;
    std::string trickle; // a byte of it now and then, never the end
};

class SlowTest : public ListenerTest, public ::testing::WithParamInterface<SlowCase> {};

} // namespace

TEST_P(SlowTest, ARequestThatTakesTooLongIsRefused) {
    // The same limit governs the bodies too: all three shapes expect a 408, not just the
    // unfinished header.
    limits.headerTimeout = 300ms;
    Start();
    Raw client(port);
    ASSERT_TRUE(client.Send(GetParam().start));
    std::size_t at = 0;
    ASSERT_TRUE(RunUntil([&] {
        // About one byte every 20 ms, so the connection is never quiet for anything like 300 ms. A
        // limit that started anew with each byte would not fire; it has to run over the request as
        // a whole. The 9999 byte body would take more than three minutes at this pace.
        client.SendSome(GetParam().trickle.data() + at % GetParam().trickle.size(), 1);
        ++at;
        QThread::msleep(20);
        client.Pump();
        return client.closed;
    }));
    EXPECT_EQ(client.Status(), "HTTP/1.1 408 Request Timeout");
    EXPECT_TRUE(seen.empty());
    ExpectServes();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SlowTest,
    ::testing::Values(
        SlowCase{"Header", "GET / HTTP/1.1\r\nHost: x\r\n", "X: y\r\n"},
        SlowCase{"Body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 9999\r\n\r\n", "a"},
        SlowCase{"Chunks", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
                 "1\r\na\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListenerTest, IdleConnectionsAreClosed) {
    limits.idleTimeout = 300ms;
    Start();
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 5; ++i)
        idle.push_back(std::make_unique<Raw>(port));
    // One of them after a request, kept alive.
    ASSERT_TRUE(idle[0]->Send(GetRequest("/")));
    ASSERT_TRUE(idle[0]->WaitFor("GET /"));
    for (auto& c : idle)
        EXPECT_TRUE(c->WaitClosed());
    ExpectAllClosed();
    limits.idleTimeout = 20s;
    ExpectServes();
}

TEST_F(ListenerTest, ConnectionsBeyondTheBoundsAreClosedAtOnce) {
    // Chosen so that each bound is hit by itself: seven clients from one address run into the 5,
    // and five more from another run into the 8.
    limits.maxConnections = 8;
    limits.maxConnectionsPerAddress = 5;
    Start();
    std::vector<std::unique_ptr<Raw>> clients;
    for (int i = 0; i < 7; ++i)
        clients.push_back(std::make_unique<Raw>(port, "127.0.0.1"));
    // Five from 127.0.0.1 stay, the other two go at once.
    ASSERT_TRUE(RunUntil([&] {
        int closed = 0;
        for (auto& c : clients) {
            c->Pump();
            // Adds 1 for each client that is closed. The count starts afresh in every round, so
            // nobody is counted twice.
            closed += c->closed;
        }
        return closed == 2;
    }));
    EXPECT_EQ(listener->Connections(), 5u);
    // Another address has room up to the whole bound.
    std::vector<std::unique_ptr<Raw>> others;
    // Five are held already, so 8 - 5 = 3 of these stay and two are closed. Three is below the
    // bound per address, so it is the total that turns the two away.
    for (int i = 0; i < 5; ++i)
        others.push_back(std::make_unique<Raw>(port, "127.0.0.2"));
    ASSERT_TRUE(RunUntil([&] {
        int closed = 0;
        for (auto& c : others) {
            c->Pump();
            closed += c->closed;
        }
        return closed == 2 && listener->Connections() == 8;
    }));
    // A kept one is served, and knows where it came from.
    Raw* kept = nullptr;
    for (auto& c : others)
        if (!c->closed) kept = c.get();
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(kept->Send(GetRequest("/peer", "Connection: close\r\n")));
    ASSERT_TRUE(kept->WaitClosed());
    EXPECT_TRUE(kept->received.ends_with("\r\n\r\n127.0.0.2")) << kept->received;
    // Destroying the clients closes their sockets. The places have to be free again before
    // ExpectServes can connect.
    clients.clear();
    others.clear();
    ExpectAllClosed();
    ExpectServes();
}

TEST_F(ListenerTest, ADescriptorGivenIsServedAndPeersAreNotInIPv6Dress) {
    // A dual-stack socket on the IPv4 loopback: its peers come as ::ffff:127.0.0.1.
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Switching V6ONLY off lets the IPv6 socket be bound to an IPv4-mapped address and take IPv4
    // clients.
    int no = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &at.sin6_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(fd, 16), 0);
    // The address was bound with port 0; this call fills in the port the system chose, in network
    // byte order.
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    // Built here and not by Start(), which would open a socket of its own. This listener is given
    // one that is already bound and listening.
    listener = std::make_unique<HttpListener>(
        limits, [this](const HttpListener::Request& r, HttpListener::Responder a) {
            Handle(r, std::move(a));
        });
    ASSERT_TRUE(listener->ListenOn(fd));
    port = ntohs(at.sin6_port);
    Raw client(port);
    ASSERT_TRUE(client.Send(GetRequest("/peer", "Connection: close\r\n")));
    ASSERT_TRUE(client.WaitClosed());
    EXPECT_TRUE(client.received.ends_with("\r\n\r\n127.0.0.1")) << client.received;
}

// ---- answers given later ---------------------------------------------------------------------

TEST_F(ListenerTest, ADeferredAnswerGoesOutOrIsDroppedWhenTheClientWent) {
    Start();
    {
        // The inner block ends this client while its request is still unanswered, which leaves a
        // responder without a connection.
        Raw gone(port);
        ASSERT_TRUE(gone.Send(GetRequest("/defer")));
        ASSERT_TRUE(RunUntil([&] { return deferred.size() == 1; }));
    }
    ExpectAllClosed();
    // The responder has noticed that its connection is gone. Answering through it all the same, as
    // the test does next, must have no effect.
    EXPECT_FALSE(deferred[0].Pending());
    HttpListener::Response late;
    late.body = "late";
    deferred[0].Respond(late);

    Raw waiting(port);
    ASSERT_TRUE(waiting.Send(GetRequest("/defer")));
    ASSERT_TRUE(RunUntil([&] { return deferred.size() == 2; }));
    EXPECT_TRUE(deferred[1].Pending());
    deferred[1].Respond(late);
    EXPECT_FALSE(deferred[1].Pending());
    // A second answer to the same request does nothing.
    deferred[1].Respond(late);
    ASSERT_TRUE(waiting.WaitFor("late"));
    // The connection has to go on normally after a deferred answer, and the ignored second answer
    // must not turn up in front of this one.
    ASSERT_TRUE(waiting.Send(GetRequest("/then", "Connection: close\r\n")));
    ASSERT_TRUE(waiting.WaitClosed());
    EXPECT_TRUE(waiting.received.ends_with("\r\n\r\nGET /then")) << waiting.received;
    // First and last occurrence are the same place, so "late" was sent exactly once. WaitFor above
    // has already ruled out that it is missing.
    EXPECT_EQ(waiting.received.find("late"), waiting.received.rfind("late"));
}

TEST_F(ListenerTest, StoppingClosesEverythingAtOnce) {
    Start();
    // Stop() meets one of each: a connection that sent nothing, one waiting for its answer, and an
    // open WebSocket.
    Raw idle(port);
    Raw waiting(port);
    ASSERT_TRUE(waiting.Send(GetRequest("/defer")));
    QWebSocket ws;
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
    ASSERT_TRUE(RunUntil(
        [&] { return deferred.size() == 1 && ws.state() == QAbstractSocket::ConnectedState; }));
    EXPECT_EQ(listener->WebSockets(), 1u);
    listener->Stop();
    // Checked without running the event loop: plain connections are off the count when Stop()
    // returns. The WebSocket count gets some event rounds to reach zero.
    EXPECT_EQ(listener->Connections(), 0u);
    EXPECT_TRUE(idle.WaitClosed());
    EXPECT_TRUE(waiting.WaitClosed());
    EXPECT_TRUE(RunUntil([&] { return ws.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(RunUntil([&] { return listener->WebSockets() == 0; }));
    // The responder is used after Stop() while the listener object still exists; this must do
    // nothing.
    deferred[0].Respond(HttpListener::Response{});
    Raw after(port);
    // The listening socket is gone as well, so the kernel refuses the connect itself.
    EXPECT_FALSE(after.connected);
}

// ---- WebSockets --------------------------------------------------------------------------------

namespace {

const std::string kUpgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Sec-WebSocket-Version: 13\r\n";

// A client's frame, masked with a zero key; `declared` overrides the length it states.
std::string Frame(int opcode, bool fin, const std::string& payload, quint64 declared = 0) {
    // 0 means "state the true length", so a length of 0 cannot be claimed for a payload that is
    // not empty.
    const quint64 length = declared ? declared : payload.size();
    // First byte: the top bit marks the last fragment, the low bits are the opcode. A whole text
    // frame (opcode 1) starts with 0x81, an unfinished binary one (opcode 2) with 0x02.
    std::string f(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
    // Lengths take 7, 16 or 64 bits, the marks 126 and 127 announcing the longer forms, high byte
    // first. 1024 becomes 0xfe 0x04 0x00; 300 MiB becomes 0xff and then 00 00 00 00 12 c0 00 00.
    // The 0x80 in each form is the mask bit.
    if (length < 126) {
        f += static_cast<char>(0x80 | length);
    } else if (length < 65536) {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(length >> 8);
        f += static_cast<char>(length & 0xff);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            f += static_cast<char>((length >> (8 * i)) & 0xff);
    }
    // The mask bit set above promises four key bytes between the length and the payload. Leaving
    // them out would shift the payload by four.
    f += std::string(4, '\0');
    return f + payload;
}

struct FrameCase {
    const char* name;
    std::string start;  // after the handshake
    std::string filler; // then over and over
};

class FrameTest : public ListenerTest, public ::testing::WithParamInterface<FrameCase> {};

} // namespace

TEST_F(ListenerTest, AnAcceptedWebSocketEchoesAndARefusedOneIsAnsweredInHttp) {
    Start();
    QWebSocket ws;
    QString echoed;
    QObject::connect(&ws, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { echoed = text; });
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
    ASSERT_TRUE(RunUntil([&] { return ws.state() == QAbstractSocket::ConnectedState; }));
    // Large enough to need the 16-bit length form or several frames, unlike the short texts
    // elsewhere.
    const QString message(60 * 1024, QLatin1Char('m'));
    ws.sendTextMessage(message);
    ASSERT_TRUE(RunUntil([&] { return echoed == message; }));
    EXPECT_EQ(opened, 1);
    // Once accepted, the socket is counted as a WebSocket and no longer as a connection, so the
    // two bounds apply separately.
    EXPECT_EQ(listener->Connections(), 0u);
    EXPECT_EQ(listener->WebSockets(), 1u);

    Raw refused(port);
    // Asks for an upgrade on a path the handler turns down. The answer is an ordinary HTTP one,
    // and the connection is closed after it.
    ASSERT_TRUE(refused.Send(GetRequest("/elsewhere", kUpgrade)));
    ASSERT_TRUE(refused.WaitClosed());
    EXPECT_EQ(refused.Status(), "HTTP/1.1 401 Unauthorized");
    ws.close();
    EXPECT_TRUE(RunUntil([&] { return listener->WebSockets() == 0; }));
    ExpectServes();
}

TEST_F(ListenerTest, WebSocketsBeyondTheirBoundAre503) {
    limits.maxWebSockets = 2;
    Start();
    QWebSocket a, b;
    a.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
    b.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
    ASSERT_TRUE(RunUntil([&] {
        return a.state() == QAbstractSocket::ConnectedState &&
               b.state() == QAbstractSocket::ConnectedState;
    }));
    Raw third(port);
    ASSERT_TRUE(third.Send(GetRequest("/live", kUpgrade)));
    ASSERT_TRUE(third.WaitClosed());
    EXPECT_EQ(third.Status(), "HTTP/1.1 503 Service Unavailable");
    a.close();
    // The place is free only when the listener has noticed the close, so the fourth client waits
    // for the count to drop.
    ASSERT_TRUE(RunUntil([&] { return listener->WebSockets() == 1; }));
    Raw fourth(port);
    ASSERT_TRUE(fourth.Send(GetRequest("/live", kUpgrade)));
    EXPECT_TRUE(fourth.WaitFor("HTTP/1.1 101 "));
}

TEST_F(ListenerTest, BytesBeforeTheHandshakeEndAreRefused) {
    Start();
    Raw client(port);
    // The frame goes out together with the request, before the client can have seen a 101.
    // `opened` staying 0 shows that the handler's socket was never made.
    ASSERT_TRUE(client.Send(GetRequest("/live", kUpgrade) + Frame(1, true, "early")));
    ASSERT_TRUE(client.WaitClosed());
    EXPECT_EQ(client.Status(), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(opened, 0);
    ExpectServes();
}

TEST_P(FrameTest, IsClosedWithoutItsDataHeld) {
    Start();
    Raw client(port);
    ASSERT_TRUE(client.Send(GetRequest("/live", kUpgrade)));
    ASSERT_TRUE(client.WaitFor("\r\n\r\n"));
    ASSERT_EQ(client.Status(), "HTTP/1.1 101 Switching Protocols");
    ASSERT_TRUE(RunUntil([&] { return opened == 1; }));
    // Drops the handshake answer, so that index 0 below is the first byte of the first frame from
    // the server.
    client.received.clear();
    ASSERT_TRUE(client.Send(GetParam().start));
    client.Flood(GetParam().filler, 64u << 20);
    ASSERT_TRUE(client.WaitClosed());
    // A close frame with 1009 (too big), or the connection dropped.
    if (!client.received.empty()) {
        ASSERT_GE(client.received.size(), 4u);
        // 0x88 is a whole frame with opcode 8, close. Byte 1 is the length, and bytes 2 and 3 are
        // the code, high byte first: 0x03 0xf1 is 1009.
        EXPECT_EQ(static_cast<unsigned char>(client.received[0]), 0x88);
        EXPECT_EQ((static_cast<unsigned char>(client.received[2]) << 8) |
                      static_cast<unsigned char>(client.received[3]),
                  1009);
    }
    // Half of what Flood would send at most, so the listener ended it and not the flood's own
    // limit.
    EXPECT_LT(client.sent, 32u << 20);
    EXPECT_LE(listener->PeakBufferedBytes(), static_cast<qint64>(limits.maxFrame) * 2 + 65536);
    EXPECT_TRUE(RunUntil([&] { return listener->WebSockets() == 0; }));
    ExpectServes();
}

// The first case states 300 MiB in its header, so it can be refused before the data comes. In the
// second each frame is small and valid, but the last-fragment bit never comes; only a bound on the
// sum of the fragments stops it.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FrameTest,
    ::testing::Values(FrameCase{"OneHugeFrame", Frame(2, true, "", 300ull << 20),
                                std::string(65536, 'f')},
                      FrameCase{"FragmentedMessage", Frame(2, false, std::string(1024, 'f')),
                                Frame(0, false, std::string(1024, 'f'))}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- TLS
// -----------------------------------------------------------------------------------------

namespace {

struct TlsCase {
    const char* name;
    QSsl::SslProtocol protocol;
    const char* cipher; // the only one the client offers; null: the client's own choice
    bool connects;
};

class TlsTest : public ListenerTest, public ::testing::WithParamInterface<TlsCase> {
protected:
    void SetUp() override {
        ListenerTest::SetUp();
        // A skip in SetUp keeps the test body from running, while TearDown still runs and finds no
        // listener.
        if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "this Qt has no TLS";
        const test::MadeCertificate made = test::MakeTestCertificate(keys);
        // A missing tool skips the test; any other error in making the certificate fails it in the
        // next line.
        if (made.noOpenssl) GTEST_SKIP() << made.error;
        ASSERT_EQ(made.error, "");
        certificate = made.certificate;
        key = made.key;
    }
    QTemporaryDir keys;
    QSslCertificate certificate;
    QSslKey key;
};

} // namespace

TEST_P(TlsTest, OnlyForwardSecretAeadCiphersAreServed) {
    // As long as RunUntil's own wait, so a slow machine does not turn a good handshake into a
    // timeout.
    limits.tlsHandshakeTimeout = 20s;
    Start(&certificate, &key);
    QSslSocket client;
    QSslConfiguration tls = client.sslConfiguration();
    // The certificate is made for the test and no authority vouches for it; with verification on,
    // the client would break off by itself.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(GetParam().protocol);
    if (GetParam().cipher != nullptr) {
        const QSslCipher cipher(QString::fromLatin1(GetParam().cipher));
        // If the local TLS library lacks the cipher, the refusal could not be put down to the
        // listener, so the case is skipped rather than counted as passed.
        if (cipher.isNull()) GTEST_SKIP() << GetParam().cipher << " is not offered by this TLS";
        tls.setCiphers({cipher});
    }
    client.setSslConfiguration(tls);
    bool failed = false;
    QObject::connect(&client, &QSslSocket::errorOccurred, [&] { failed = true; });
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // Either outcome ends the wait, so an expected refusal is seen as soon as it happens and not
    // after 20 seconds.
    ASSERT_TRUE(RunUntil([&] { return client.isEncrypted() || failed; }));
    EXPECT_EQ(client.isEncrypted(), GetParam().connects) << client.errorString().toStdString();
    if (GetParam().connects) {
        client.write("GET /tls HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        ASSERT_TRUE(RunUntil([&] {
            answer += client.readAll();
            return answer.endsWith("GET /tls");
        }));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].secure);
    }
    ExpectAllClosed();
}

// The refused three differ in what they lack. AES128-SHA has neither forward secrecy nor an AEAD
// mode, AES128-GCM-SHA256 lacks the ephemeral key exchange, and ECDHE-RSA-AES128-SHA has that but
// uses CBC. For TLS 1.3 the client's own list stays.
INSTANTIATE_TEST_SUITE_P(
    Clients, TlsTest,
    ::testing::Values(TlsCase{"Tls12EcdheGcm", QSsl::TlsV1_2, "ECDHE-RSA-AES128-GCM-SHA256", true},
                      TlsCase{"Tls12EcdheChaCha", QSsl::TlsV1_2, "ECDHE-RSA-CHACHA20-POLY1305",
                              true},
                      TlsCase{"Tls13", QSsl::TlsV1_3, nullptr, true},
                      TlsCase{"Tls12RsaKeyExchange", QSsl::TlsV1_2, "AES128-SHA", false},
                      TlsCase{"Tls12RsaKeyExchangeGcm", QSsl::TlsV1_2, "AES128-GCM-SHA256", false},
                      TlsCase{"Tls12EcdheCbc", QSsl::TlsV1_2, "ECDHE-RSA-AES128-SHA", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A suite of its own, because googletest does not let TEST_F and TEST_P share one. It inherits the
// certificate set-up; GetParam() has no value in these tests.
class TlsHandshakeTest : public TlsTest {};

TEST_F(TlsHandshakeTest, AnOversizedHeaderOverTlsIsNotHeldEither) {
    Start(&certificate, &key);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslSocket client;
    client.setSslConfiguration(tls);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(RunUntil([&] { return client.isEncrypted(); }));
    client.write("GET / HTTP/1.1\r\nHost: x\r\nX-Long: ");
    const QByteArray filler(16 * 1024, 'a');
    qint64 written = 0;
    QByteArray answer;
    ASSERT_TRUE(RunUntil([&] {
        answer += client.readAll();
        if (client.state() != QAbstractSocket::ConnectedState) return true;
        // Tops up only while less than 64 KiB waits in the client, plain and encrypted together.
        // Otherwise `written` would measure the client's own queue and not what the listener let
        // through.
        if (client.bytesToWrite() + client.encryptedBytesToWrite() < 64 * 1024 &&
            written < (16 << 20)) {
            client.write(filler);
            written += filler.size();
        }
        return false;
    }));
    // Picks up what arrived along with the disconnect, since the loop ends as soon as the state
    // changes.
    answer += client.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 431 ")) << answer.left(100).constData();
    // The filler stops at 16 MiB; staying below that shows that the listener cut the stream short.
    EXPECT_LT(written, 16 << 20);
    EXPECT_LE(listener->PeakBufferedBytes(), 3 * limits.maxHeaderBytes + 4096);
    ExpectAllClosed();
}

TEST_F(TlsHandshakeTest, ABodyAtItsBoundAndAWebSocketGoOverTls) {
    Start(&certificate, &key);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslSocket client;
    client.setSslConfiguration(tls);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // Exactly the largest body allowed, so the bound itself is still accepted. The request is
    // written before the handshake is done; QSslSocket queues it until the connection is
    // encrypted.
    const QByteArray body(static_cast<int>(limits.maxBody), 'x');
    client.write("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    QByteArray answer;
    ASSERT_TRUE(RunUntil([&] {
        answer += client.readAll();
        return answer.endsWith(body);
    }));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));

    QWebSocket ws;
    // The WebSocket client needs the same settings, or it would reject the test certificate.
    ws.setSslConfiguration(tls);
    QString echoed;
    QObject::connect(&ws, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { echoed = text; });
    ws.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/live").arg(port)));
    ASSERT_TRUE(RunUntil([&] { return ws.state() == QAbstractSocket::ConnectedState; }));
    ws.sendTextMessage(QStringLiteral("over tls"));
    ASSERT_TRUE(RunUntil([&] { return echoed == QLatin1String("over tls"); }));
    EXPECT_EQ(listener->WebSockets(), 1u);
}

TEST_F(TlsHandshakeTest, AHandshakeThatDoesNotFinishIsClosed) {
    limits.tlsHandshakeTimeout = 300ms;
    Start(&certificate, &key);
    // One client sends nothing at all, the other a few bytes and then no more; both have to run
    // into the 300 ms limit.
    Raw silent(port);
    Raw partial(port);
    // The length is given because the last byte is zero: read as a C string, the literal would end
    // there and only four bytes would go out.
    ASSERT_TRUE(partial.Send(std::string("\x16\x03\x01\x02\x00", 5)));
    EXPECT_TRUE(silent.WaitClosed());
    EXPECT_TRUE(partial.WaitClosed());
    ExpectAllClosed();
}
