/*
 * Sets up a simulated TWS, a supervisor host connected to it and the host's dashboard, and gives
 * tests an HTTP client to call that dashboard. SetUp writes a settings file into a temporary
 * directory, starts the host from it and returns once the account is complete and priced. Requests
 * go through Call, with Get, Post, SignIn and Fresh built on it. Waiting is done by RunUntil,
 * which keeps this thread's events moving, so a blocking wait in a test would stall whatever runs
 * on them.
 */
#include "tests/dashboard/DashboardFixture.h"

#include "dashboard/Password.h"
#include "sim/Instruments.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace test {

QString Response::Error() const {
    return json.value(QStringLiteral("error")).toString();
}

// Returns false once the bound has passed, leaving the caller to report it. The bound is looked at
// between rounds, so a slow condition or event handler can overrun it.
bool RunUntil(const std::function<bool()>& done, int boundMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Hashed on first use and then kept for the whole run, so that not every test pays for a password
// hash.
const std::string& PasswordHash() {
    static const std::string hash = *dashboard::HashPassword(kPassword);
    return hash;
}

dashboard::FrontOptions DashboardTest::FrontOptions() const {
    dashboard::FrontOptions options;
    // In this process, so that the clock moves its sessions and throttle too.
    options.inProcess = true;
    return options;
}

// Port 0 lets the system pick a free port, which SetUp reads back once the dashboard is up. SetUp
// puts this text at the end of the [Dashboard] section, so it needs lines in the settings file's
// form.
std::string DashboardTest::DashboardGroup() const {
    return "port=0\n";
}

// The order matters: the simulator must be running before its port can be written to the settings
// file, and the file must be complete before the host is made from it.
void DashboardTest::SetUp() {
    // Cash 100000 and 100 AAPL at 210: an equity of 121000.
    sim.addInstrument(sim::stock({.conId = kAapl, .symbol = "AAPL"}), sim::quoteAt(210, 210, 0.01));
    sim.setSingleAccount(kAccount);
    sim.setCash(kAccount, 100000);
    sim.setPosition(kAccount, kAapl, 100, 200);
    sim.holdFills();
    sim.start();
    ASSERT_TRUE(dir.isValid());
    const QString conf = dir.filePath(QStringLiteral("Tervalo.conf"));
    QFile file(conf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("[Connection]\nport=" + std::to_string(sim.port()) +
                "\n\n[Dashboard]\npasswordHash=" + PasswordHash() + "\n" + DashboardGroup())
                   .c_str());
    // Closing writes out what is still buffered, so the host reads the whole file.
    file.close();

    host::HostSettings settings;
    settings.settingsFile = conf.toStdString();
    settings.broker.logFileName = dir.filePath(QStringLiteral("Tervalo.log")).toStdString();
    settings.clock = &clock;
    // Real time plus an offset: a test moves steadyAhead to let time pass without sleeping. The
    // function holds a pointer to the fixture, which therefore has to outlive the host.
    settings.steadyClock = [this] { return std::chrono::steady_clock::now() + steadyAhead; };
    settings.dashboard = FrontOptions();
    host = std::make_unique<host::SupervisorHost>(settings);
    // Added before Start, so that rows journalled while starting and connecting are caught too.
    host->Core().Journal().AddSink(&said);
    host->Start();
    host->Core().Connect();
    auto& link = host->Core().Link();
    ASSERT_TRUE(RunUntil([&] {
        // An empty list counts as not priced, since the loop below would otherwise pass with no
        // position at all.
        bool priced = !link.positions.empty();
        for (const auto& p : link.positions)
            priced = priced && p.tickerId >= 0;
        // The equity is the last proof that cash and price have both arrived: 100000 + 100 × 210 =
        // 121000, whole numbers that a double holds exactly.
        return link.twsConnected && link.AccountWhole() && priced && link.nextOrderId > 0 &&
               link.equity == 121000;
    }));
    if (!host->ServeDashboard()) return; // a test of a refusal reads the journal
    port = host->Dashboard()->Port();
}

// The dashboard goes before the host it shows. The sink is removed after Stop, so rows written
// while stopping are still recorded, and before the reset, while the journal still exists.
void DashboardTest::TearDown() {
    host->StopDashboard();
    host->Stop();
    host->Core().Journal().RemoveSink(&said);
    host.reset();
}

QString DashboardTest::Base() const {
    return scheme + QStringLiteral("://127.0.0.1:") + QString::number(port);
}

// Sends one request and waits for its answer while events go on. A missing answer is recorded as a
// test failure and gives an empty Response, so the caller carries on with status 0.
Response DashboardTest::Call(const QByteArray& method, const QString& path, const QByteArray& body,
                             const std::vector<std::pair<QByteArray, QByteArray>>& headers) {
    QNetworkRequest request(QUrl(Base() + path));
    // Cookies are left to the caller: none is stored from an answer or added to a request.
    // Otherwise a call meant to be signed out could carry the cookie of an earlier sign-in.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (scheme == QLatin1String("https")) request.setSslConfiguration(tls);
    if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = net.sendCustomRequest(request, method, body);
    bool finished = false;
    QObject::connect(reply, &QNetworkReply::finished, [&] { finished = true; });
    Response r;
    if (!RunUntil([&] { return finished; })) {
        // Aborting emits finished at once, which sets the local flag above, so it has to happen
        // before this function returns.
        reply->abort();
        delete reply;
        ADD_FAILURE() << "no answer to " << method.constData() << " " << path.toStdString();
        return r;
    }
    // Gives 0 when no HTTP answer came, as on a refused connection.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    // A body that is not a JSON object leaves this empty; r.body still has the text.
    r.json = QJsonDocument::fromJson(r.body).object();
    // Header names have no fixed case in HTTP, so they are stored in lower case and looked up that
    // way, as SignIn does with set-cookie.
    for (const auto& [name, value] : reply->rawHeaderPairs())
        r.headers.insert(name.toLower(), value);
    delete reply;
    return r;
}

Response DashboardTest::Get(const QString& path, const Signed& s) {
    return Call("GET", path, {}, {{"Cookie", s.cookie}});
}

// Sends the token beside the cookie; a test of a missing or wrong token can change csrf in its
// Signed and keep the cookie.
Response DashboardTest::Post(const QString& path, const QByteArray& body, const Signed& s) {
    return Call("POST", path, body, {{"Cookie", s.cookie}, {"X-Tervalo-CSRF", s.csrf}});
}

// Asks again until the front's answer equals what the guard's side holds now, as the front may lag
// behind it. The snapshot is taken anew in each round, so a state that moves meanwhile is not
// compared with an old one.
Response DashboardTest::Fresh(const QString& path, const Signed& s) {
    Response r;
    const auto now = [&] {
        const dashboard::Snapshot guard = host->DashboardApi()->Take();
        r = s.cookie.isEmpty() ? Call("GET", path) : Get(path, s);
        if (path == QLatin1String("/healthz"))
            return r.status == guard.healthStatus && r.body == guard.health;
        if (path == QLatin1String("/readyz"))
            return r.status == guard.readyStatus && r.body == guard.ready;
        // Any path other than the three named is compared with the state, so a new endpoint needs
        // its own case here.
        return r.body == (path == QLatin1String("/api/equity") ? guard.equity : guard.state);
    };
    EXPECT_TRUE(RunUntil(now, 20000))
        << path.toStdString() << " never caught up: " << r.body.left(200).constData();
    return r;
}

// Keeps the part of the cookie before the first semicolon, which is the name=value pair a client
// sends back; the attributes after it are dropped. A failed sign-in is recorded and the test goes
// on with what it got.
Signed DashboardTest::SignIn(const char* password) {
    const Response r = Call("POST", QStringLiteral("/api/login"),
                            QByteArray("{\"password\":\"") + password + "\"}");
    Signed s;
    EXPECT_EQ(r.status, 200) << r.body.constData();
    s.cookie = r.Header("set-cookie").split(';').value(0);
    s.csrf = r.json.value(QStringLiteral("csrf")).toString().toLatin1();
    return s;
}

// Both texts must match in full; a row that merely contains the status is not counted.
int DashboardTest::Count(const std::string& operation, const std::string& status) const {
    int n = 0;
    for (const auto& e : entries)
        n += e.operation == operation && e.status == status;
    return n;
}

} // namespace test
