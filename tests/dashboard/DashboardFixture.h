#pragma once

// The dashboard's server as the program runs it: a host on its own settings file, connected
// to the simulator, serving on a free loopback port; and an HTTP client that waits for each
// answer with the event loop running.

#include "host/SupervisorHost.h"
#include "journal/JournalSinks.h"
#include "sim/TwsSimulator.h"
#include "tests/dashboard/MovableClock.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace test {

inline constexpr const char* kPassword = "correct horse battery";
inline constexpr int kAapl = 265598;
inline constexpr const char* kAccount = "DU1234567";

struct Response {
    int status = 0;
    QByteArray body;
    QJsonObject json;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray Header(const char* name) const { return headers.value(QByteArray(name)); }
    QString Error() const;
};

struct Signed {
    QByteArray cookie; // "tervalo_session=..."
    QByteArray csrf;
};

// Runs the event loop until `done`, for at most a generous bound.
bool RunUntil(const std::function<bool()>& done, int boundMs = 60000);

// The Argon2id hash of kPassword, made once.
const std::string& PasswordHash();

class DashboardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Extra lines for the settings file's [Dashboard] group, before the host starts.
    virtual std::string DashboardGroup() const;
    // How the host runs the front: in this process unless a test says otherwise.
    virtual dashboard::FrontOptions FrontOptions() const;

    Response Call(const QByteArray& method, const QString& path, const QByteArray& body = {},
                  const std::vector<std::pair<QByteArray, QByteArray>>& headers = {});
    Response Get(const QString& path, const Signed& s);
    Response Post(const QString& path, const QByteArray& body, const Signed& s);
    // GET /api/state, /api/equity, /healthz or /readyz (`s` may be none) once the front answers
    // what the guard's process holds now: the front answers reads from the newest snapshot, which
    // follows a move by at most a quarter second.
    Response Fresh(const QString& path, const Signed& s = {});
    Signed SignIn(const char* password = kPassword);
    int Count(const std::string& operation, const std::string& status) const;
    QString Base() const;

    MovableClock clock;
    // How far the guards' monotonic clock is ahead of the steady clock.
    std::chrono::seconds steadyAhead{0};
    sim::TwsSimulator sim;
    QTemporaryDir dir;
    std::unique_ptr<host::SupervisorHost> host;
    std::vector<journal::JournalEntry> entries;
    journal::CallbackSink said{[this](const journal::JournalEntry& e) { entries.push_back(e); }};
    QNetworkAccessManager net;
    QString scheme = QStringLiteral("http");
    QSslConfiguration tls;
    quint16 port = 0;
};

} // namespace test
