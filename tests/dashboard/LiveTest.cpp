// The dashboard's WebSocket and its TLS, on loopback as the host serves them.

#include "tests/dashboard/DashboardFixture.h"

#include "tests/dashboard/TestCertificate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QWebSocket>

#include <memory>

using namespace test;

namespace {

// A client of /api/live that keeps what it is sent.
struct Live {
    std::unique_ptr<QWebSocket> socket;
    std::vector<QJsonObject> messages;
    bool closed = false;

    // The handlers are connected before open() and capture this, so no message is missed and a
    // Live has to stay at the address where it was built. open() only starts the handshake:
    // messages and closed change later, while the event loop runs.
    Live(quint16 port, const QByteArray& cookie, const QString& origin) {
        socket = std::make_unique<QWebSocket>(origin);
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [this](const QString& m) {
            // Text that is no JSON object is kept as an empty object, so it still counts as a
            // message.
            messages.push_back(QJsonDocument::fromJson(m.toUtf8()).object());
        });
        QObject::connect(socket.get(), &QWebSocket::disconnected, [this] { closed = true; });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(port)));
        if (!cookie.isEmpty()) request.setRawHeader("Cookie", cookie);
        socket->open(request);
    }
    // Looks through everything received so far, since what a test waits for may come among other
    // messages; false while nothing has come.
    bool Has(const std::function<bool(const QJsonObject&)>& match) const {
        return std::any_of(messages.begin(), messages.end(), match);
    }
};

} // namespace

TEST_F(DashboardTest, TheLiveSocketNeedsASessionAndTheDashboardsOwnOrigin) {
    const Signed s = SignIn();
    const QString own = QStringLiteral("http://127.0.0.1:%1").arg(port);
    struct Case {
        const char* what;
        QByteArray cookie;
        QString origin;
        const char* status; // refused on the upgrade, in plain HTTP
    };
    // Each case spoils one thing of a connection that would be accepted: the cookie, answered 401,
    // or the origin, answered 403. The foreign origin begins with the dashboard's own address and
    // the other port differs by one, so comparing prefixes or hosts alone would let them in.
    const Case refused[] = {
        {"no session", {}, own, "401"},
        {"a forged session", "tervalo_session=" + QByteArray(64, '0'), own, "401"},
        {"a foreign origin", s.cookie, QStringLiteral("http://127.0.0.1.example:8490"), "403"},
        {"another port", s.cookie, QStringLiteral("http://127.0.0.1:%1").arg(port + 1), "403"},
        {"no origin", s.cookie, QString(), "403"},
    };
    for (const Case& c : refused) {
        Live live(port, c.cookie, c.origin);
        ASSERT_TRUE(RunUntil([&] { return live.closed; })) << c.what;
        EXPECT_TRUE(live.socket->errorString().contains(QLatin1String(c.status)))
            << c.what << ": " << live.socket->errorString().toStdString();
        EXPECT_TRUE(live.messages.empty()) << c.what;
    }

    Live live(port, s.cookie, own);
    const auto state = [](const QJsonObject& m) { return m.value("type") == "state"; };
    // Waiting for closed as well ends the wait at once on a refusal, and the next check then shows
    // the socket's error.
    ASSERT_TRUE(RunUntil([&] { return live.Has(state) || live.closed; }));
    ASSERT_FALSE(live.closed) << live.socket->errorString().toStdString();
    // The state has to be the very first message, not just one of them.
    EXPECT_EQ(live.messages[0].value("state").toObject().value("link").toString(), "connected");

    ASSERT_EQ(
        Post("/api/guards/trailing-stop", R"({"engage":true,"amount":1000,"unit":"currency"})", s)
            .status,
        200);
    const auto row = [](const QJsonObject& m) {
        return m.value("type") == "journal" &&
               m.value("row").toObject().value("status") ==
                   "Trailing stop engaged at 120000.00 from the dashboard at 127.0.0.1";
    };
    const auto engaged = [](const QJsonObject& m) {
        return m.value("type") == "state" && m.value("state")
                                                 .toObject()
                                                 .value("guards")
                                                 .toArray()[0]
                                                 .toObject()
                                                 .value("engaged")
                                                 .toBool();
    };
    // The journal row and the state are separate messages that may come in either order, so both
    // are looked for in all that was kept.
    EXPECT_TRUE(RunUntil([&] { return live.Has(row) && live.Has(engaged); }));

    // Signing out ends the live socket of that session.
    ASSERT_EQ(Post("/api/logout", {}, s).status, 200);
    EXPECT_TRUE(RunUntil([&] { return live.closed; }));
}

namespace {

// The dashboard over TLS with a certificate made for the test.
class TlsTest : public DashboardTest {
protected:
    // The key files, tls and scheme are set before the base SetUp runs. Without OpenSSL the test
    // is skipped; any other failure to make the certificate fails it.
    void SetUp() override {
        const test::MadeCertificate made = test::MakeTestCertificate(keys);
        if (made.noOpenssl) GTEST_SKIP() << made.error;
        ASSERT_EQ(made.error, "");
        tls = QSslConfiguration::defaultConfiguration();
        // This replaces the list of authorities, so the client verifies the server against the
        // made certificate alone.
        tls.setCaCertificates({made.certificate});
        scheme = QStringLiteral("https");
        DashboardTest::SetUp();
    }
    std::string DashboardGroup() const override {
        return "port=0\ncertificate=" + keys.filePath("cert.pem").toStdString() +
               "\nprivateKey=" + keys.filePath("key.pem").toStdString() + "\n";
    }
    QTemporaryDir keys;
};

} // namespace

TEST_F(TlsTest, ServesOverTlsWithASecureCookie) {
    ASSERT_NE(port, 0);
    EXPECT_EQ(Count("Dashboard", "Listening on https://127.0.0.1:" + std::to_string(port)), 1);
    const Response r =
        Call("POST", "/api/login", QByteArray(R"({"password":")") + kPassword + "\"}");
    ASSERT_EQ(r.status, 200) << r.body.constData();
    EXPECT_TRUE(r.Header("set-cookie").endsWith("; Secure")) << r.Header("set-cookie").constData();
    // The cookie to send back is the part before the first semicolon, name=value, without
    // attributes such as Secure.
    const Signed s{r.Header("set-cookie").split(';')[0],
                   r.json.value("csrf").toString().toLatin1()};
    EXPECT_EQ(Get("/api/state", s).status, 200);
}
