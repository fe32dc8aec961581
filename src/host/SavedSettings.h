#pragma once

#include "notices/NoticeConfig.h"

#include "rules/SavedValues.h"

#include <QByteArray>
#include <QString>
#include <QTime>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSettings;

// What Tervalo remembers between runs, in a QSettings file: the Options, each guard's group of
// values (its amount, unit, level and engaged state), the FA master account, and where the
// window was. Reading checks every value of its own: a missing one keeps its default silently,
// one that cannot be used keeps it too and is reported; each guard checks its own group. Once
// the file holds a secret (a token or password of the notices, the dashboard's password hash)
// every save leaves it readable by its owner only. Only one thread uses it.
class SavedSettings {
public:
    struct Values {
        int priceMethod = 0; // the Options dialog's order: 0 (Bid+Ask)/2 ... 3 bid or ask
        int graphSpeed = 0;  // 0 Fast, 1 Normal, 2 Slow
        std::string host = "127.0.0.1";
        unsigned port = 7496;
        int clientId = 0;
        bool autoReconnect = true;
        bool startDisengaged = false;
        // On unless the file says otherwise: no resting order may open a position again once
        // a guard has flattened the account.
        bool cancelOrdersOnFire = true;
        // How far, in percent, the equity may be from TWS's net liquidation before it is said.
        double equityTolerancePercent = 0.5;
        // How old, in seconds, the newest price of a position may be while /readyz says
        // Tervalo guards; 0 leaves the prices' age out.
        int priceStaleSeconds = 300;
        // Each guard's group of the file, as text: the guards read and check their own.
        std::map<std::string, rules::SavedValues> guards;
        // The FA master account last chosen; "" when none was.
        std::string faMasterAccount;
        QByteArray geometry; // QWidget::saveGeometry's; empty when none was saved
        // The dashboard: served by the window when enabled, by the service when it has a
        // password; on loopback unless a certificate and key allow another address.
        struct Dashboard {
            bool enabled = false;
            std::string host = "127.0.0.1";
            unsigned port = 8490; // 0 picks a free one
            std::string certificate;
            std::string privateKey;
            std::string passwordHash; // Argon2id; "" when none was set
            bool operator==(const Dashboard&) const = default;
        } dashboard;
        // Who may read the dashboard's /metrics: beyond loopback, or with requireToken on
        // loopback too, only a scrape with the token whose SHA-256 is kept here.
        struct Metrics {
            std::string tokenHash; // "sha256:" and 64 hexadecimal digits; "" none
            bool requireToken = false;
            bool operator==(const Metrics&) const = default;
        } metrics;
        bool operator==(const Values&) const = default;
    };

    // `file` "" is the usual per-user file, ~/.config/Tervalo/Tervalo.conf.
    explicit SavedSettings(std::string file);
    ~SavedSettings();

    // Every saved value, checked. What is missing keeps its value in `defaults`; what is
    // there and cannot be used keeps it too and adds a line to `problems` ("Saved port
    // \"abc\" is not valid: using 7496"). Every group but Options, Connection, Account and
    // Window is taken as a guard's, as text. Reads the file once; never throws.
    Values Load(const Values& defaults, std::vector<std::string>& problems) const;

    // Each writes its part of `values` through a new file renamed over the old one (QSettings
    // does that); false when the file could not be written.
    bool SaveOptions(const Values& values) const;
    bool SaveGuards(const Values& values) const;
    bool SaveGeometry(const QByteArray& geometry) const;
    bool SaveAccount(const Values& values) const;
    // The dashboard's password hash, and whether the window serves the dashboard.
    bool SaveDashboardPassword(const std::string& hash) const;
    bool SaveDashboardEnabled(bool enabled) const;
    // The hash of the metrics' token (see Values::Metrics).
    bool SaveMetricsToken(const std::string& hash) const;
    // The group "Notices": the channels, their secrets and events, the summary's time.
    notices::NoticeConfig LoadNotices() const;
    // Every key of `group` as text (a comma list for a list), for a part that reads its own.
    rules::SavedValues LoadGroup(const std::string& group) const;
    bool SaveNotices(const notices::NoticeConfig& config) const;

    // The file's path, for the journal.
    std::string FileName() const;

    // What a host, a port and a client id may be, typed or saved: a name or address of
    // letters, digits and ".-_:", a port 1..65535, a client id 0..2147483647.
    static bool IsHost(const QString& text);
    static std::optional<unsigned> ReadPort(const QString& text);
    static std::optional<int> ReadClientId(const QString& text);
    // What an account code may be: up to 32 letters, digits and ".-_".
    static bool IsAccountCode(const QString& text);

private:
    std::unique_ptr<QSettings> Open() const;
    static bool Sync(QSettings& settings);

    std::string file_;
};
