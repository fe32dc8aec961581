// The probes and the metrics as the host serves them, against the simulator: /readyz says
// whether Tervalo guards and why not, /metrics gives Prometheus's text, open on loopback and
// behind a bearer token where the settings ask for one.

#include "tests/dashboard/DashboardFixture.h"

#include "dashboard/MetricsToken.h"
#include "journal/Clock.h"
#include "sim/Instruments.h"

#include "tests/dashboard/TestCertificate.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSslCertificate>
#include <QStandardPaths>

#include <cstdio>
#include <string>

using namespace test;
using namespace std::chrono_literals;

namespace {

QStringList Reasons(const Response& r) {
    QStringList reasons;
    for (const QJsonValue& v : r.json.value("reasons").toArray())
        reasons << v.toString();
    return reasons;
}

// promtool's verdict on `text` ("" when all is well); none where promtool is missing.
std::optional<QString> Promtool(const QByteArray& text) {
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty()) return std::nullopt;
    QProcess check;
    check.start(promtool, {"check", "metrics"});
    check.write(text);
    check.closeWriteChannel();
    if (!check.waitForFinished(60000)) return QStringLiteral("promtool did not finish");
    const QString said =
        QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
    if (check.exitCode() != 0) return said.isEmpty() ? QStringLiteral("promtool failed") : said;
    return said;
}

class ProbeTest : public DashboardTest {
protected:
    // /readyz until its reasons are `reasons` (none: ready).
    Response ReadyWhen(const QStringList& reasons) {
        Response r;
        const bool came = RunUntil(
            [&] {
                r = Call("GET", "/readyz");
                return reasons.isEmpty() ? r.status == 200 : Reasons(r) == reasons;
            },
            20000);
        EXPECT_TRUE(came) << r.status << " " << r.body.constData();
        return r;
    }
    std::string Now() const { return journal::FormatLocalTime(clock.now(), "%H:%M:%S"); }
};

// Each cause in turn, and back to guarding after it; no answer names the account or an amount.
TEST_F(ProbeTest, ReadyzSaysWhyTervaloIsNotGuarding) {
    std::vector<QByteArray> bodies;
    // Nothing engaged: nothing guards, whatever the link.
    Response r = ReadyWhen({"No guard is engaged"});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, R"({"ready":false,"reasons":["No guard is engaged"]})");
    EXPECT_EQ(r.Header("cache-control"), "no-store");
    EXPECT_EQ(Call("POST", "/readyz").status, 405);

    const Signed s = SignIn();
    ASSERT_EQ(
        Post("/api/guards/trailing-stop", R"({"engage":true,"amount":1000,"unit":"currency"})", s)
            .status,
        200);
    r = ReadyWhen({});
    EXPECT_EQ(r.body, R"({"ready":true})");

    // TWS without its link to IB, and with it again.
    sim.sendError(1100);
    bodies.push_back(
        ReadyWhen({QString::fromStdString("TWS has lost its connection to IB since " + Now())})
            .body);
    sim.sendError(1102);
    ReadyWhen({});

    // Prices that stand still past the age set (300 s by default), until one comes.
    steadyAhead = 301s;
    r = ReadyWhen({});
    ASSERT_TRUE(RunUntil([&] {
        r = Call("GET", "/readyz");
        return Reasons(r).size() == 1 &&
               Reasons(r)[0].startsWith(QStringLiteral("No new price for AAPL since "));
    })) << r.body.constData();
    bodies.push_back(r.body);
    sim.setQuote(kAapl, sim::quoteAt(211, 210, 0.01));
    ReadyWhen({});

    // No link to TWS at all; with the guard disengaged, both are said.
    host->Core().Disconnect();
    bodies.push_back(ReadyWhen({QString::fromStdString("No link to TWS since " + Now())}).body);
    host->Core().trailingGuard.Disengage();
    host->Core().GuardsEdited();
    bodies.push_back(ReadyWhen({"No guard is engaged", "No link to TWS"}).body);

    for (const QByteArray& body : bodies) {
        EXPECT_FALSE(body.contains(kAccount)) << body.constData();
        EXPECT_FALSE(body.contains("121")) << body.constData();
    }
}

// TWS logs in to another account: not ready, without naming either account.
TEST_F(ProbeTest, AnotherAccountServedIsNotReadyAndNamesNoAccount) {
    const Signed s = SignIn();
    ASSERT_EQ(
        Post("/api/guards/trailing-stop", R"({"engage":true,"amount":1000,"unit":"currency"})", s)
            .status,
        200);
    ReadyWhen({});
    supervisor::Supervisor& core = host->Core();
    sim.setSingleAccount("DU7654321");
    sim.dropConnections();
    ASSERT_TRUE(RunUntil([&] { return !core.Link().twsConnected; }));
    core.Connect();
    ASSERT_TRUE(RunUntil([&] { return core.AccountMismatch().has_value(); }, 20000));
    Response r;
    ASSERT_TRUE(RunUntil([&] {
        r = Call("GET", "/readyz");
        return Reasons(r).size() == 1 &&
               Reasons(r)[0].startsWith(
                   "TWS serves another account than the guards were armed on since ");
    })) << r.body.constData();
    EXPECT_EQ(r.status, 503);
    EXPECT_FALSE(r.body.contains("DU")) << r.body.constData();
}

// On loopback the metrics need no session and no token; promtool takes the text as served.
TEST_F(ProbeTest, MetricsOnLoopbackNeedNoToken) {
    Response r;
    ASSERT_TRUE(RunUntil([&] {
        r = Call("GET", "/metrics");
        return r.body.contains("tervalo_equity{currency=\"USD\"} 121000\n");
    })) << r.body.left(400).constData();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(r.Header("cache-control"), "no-store");
    EXPECT_TRUE(r.body.contains("\ntervalo_guard_engaged{guard=\"trailing-stop\"} 0\n"));
    // Nothing engaged: not guarding, as /readyz says.
    EXPECT_TRUE(r.body.startsWith("# HELP tervalo_guarding ")) << r.body.left(200).constData();
    EXPECT_TRUE(r.body.contains("\ntervalo_guarding 0\n"));
    EXPECT_TRUE(r.body.contains("# TYPE tervalo_notices_failed_total counter\n"));
    for (const char* own : {"process_resident_memory_bytes ", "process_open_fds ",
                            "process_cpu_seconds_total ", "process_start_time_seconds "})
        EXPECT_TRUE(r.body.contains(QByteArray("\n") + own)) << own;
    EXPECT_FALSE(r.body.contains(kAccount));
    if (const auto said = Promtool(r.body)) {
        EXPECT_EQ(*said, QString()) << r.body.constData();
    }
    EXPECT_EQ(Call("POST", "/metrics").status, 405);
}

// The dashboard over TLS with the token asked for: only the right bearer token reads.
class MetricsTokenTest : public ProbeTest {
protected:
    void SetUp() override {
        const test::MadeCertificate made = test::MakeTestCertificate(keys);
        if (made.noOpenssl) GTEST_SKIP() << made.error;
        ASSERT_EQ(made.error, "");
        tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({made.certificate});
        scheme = QStringLiteral("https");
        ProbeTest::SetUp();
    }
    std::string DashboardGroup() const override {
        return "port=0\ncertificate=" + keys.filePath("cert.pem").toStdString() +
               "\nprivateKey=" + keys.filePath("key.pem").toStdString() +
               "\n\n[Metrics]\nrequireToken=true\ntoken=" + dashboard::MetricsTokenHash(token) +
               "\n";
    }
    QTemporaryDir keys;
    const std::string token = dashboard::NewMetricsToken();
};

TEST_F(MetricsTokenTest, OnlyTheRightBearerTokenReadsTheMetrics) {
    ASSERT_NE(port, 0);
    const Response none = Call("GET", "/metrics");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.Header("www-authenticate"), "Bearer");
    EXPECT_EQ(none.Error(), "The metrics need Authorization: Bearer <token>");
    EXPECT_FALSE(none.body.contains("tervalo_"));
    const Response wrong =
        Call("GET", "/metrics", {}, {{"Authorization", "Bearer " + QByteArray(64, 'f')}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.Error(), "Wrong token");
    // The hash the settings keep is no token.
    EXPECT_EQ(Call("GET", "/metrics", {},
                   {{"Authorization",
                     "Bearer " + QByteArray::fromStdString(dashboard::MetricsTokenHash(token))}})
                  .status,
              401);
    // A session is no token either.
    const Signed s = SignIn();
    EXPECT_EQ(Get("/metrics", s).status, 401);

    const Response right = Call("GET", "/metrics", {},
                                {{"Authorization", "Bearer " + QByteArray::fromStdString(token)}});
    EXPECT_EQ(right.status, 200) << right.body.constData();
    EXPECT_TRUE(right.body.contains("\ntervalo_tws_connected 1\n")) << right.body.constData();
    // The probes stay open: they tell nothing a token would guard.
    EXPECT_EQ(Call("GET", "/readyz").Header("content-type"), "application/json");
    // No token reaches the journal.
    for (const auto& e : entries)
        EXPECT_EQ(e.status.find(token), std::string::npos) << e.status;
}

} // namespace
