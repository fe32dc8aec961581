/*
 * Reads and writes the settings file through QSettings, in a fresh object for each load or save.
 * Load starts from the caller's defaults, lets Reader replace them key by key with what parses,
 * and collects a line for what does not; groups outside kOwnGroups are passed on as plain text for
 * the guards. Each save sets only the keys it is about, leaves the rest of the file as it was and
 * ends in Sync, which limits the file to its owner whenever it holds a secret.
 */
#include "host/SavedSettings.h"

#include "broker/NumberText.h"
#include "dashboard/MetricsToken.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

using namespace rules;

namespace {

// The part before the slash is the group in the file. These strings are the saved format: with one
// changed, values already saved under it are no longer found.
const char* const kPriceMethod = "Options/priceMethod";
const char* const kGraphSpeed = "Options/graphSpeed";
const char* const kStartDisengaged = "Options/startDisengaged";
const char* const kHost = "Connection/host";
const char* const kPort = "Connection/port";
const char* const kClientId = "Connection/clientId";
const char* const kAutoReconnect = "Connection/autoReconnect";
const char* const kGeometry = "Window/geometry";
const char* const kFaMaster = "Connection/faMasterAccount";

// The position is the number saved for the method, so the order must stay, and the range 0 to 3 in
// Load must match the length.
const std::array<const char*, 4> kMethodNames = {"(Bid+Ask)/2", "Last Price", "Previous Day Close",
                                                 "Bid for long positions & Ask for short"};
const std::array<const char*, 3> kSpeedNames = {"Fast", "Normal", "Slow"};

const char* const kCancelOrdersOnFire = "Options/cancelOrdersOnFire";
const char* const kEquityTolerance = "Options/equityTolerancePercent";
const char* const kDashboardEnabled = "Dashboard/enabled";
const char* const kDashboardHost = "Dashboard/host";
const char* const kDashboardPort = "Dashboard/port";
const char* const kDashboardCertificate = "Dashboard/certificate";
const char* const kDashboardKey = "Dashboard/privateKey";
const char* const kDashboardHash = "Dashboard/passwordHash";
const char* const kPriceStale = "Options/priceStaleSeconds";
const char* const kMetricsToken = "Metrics/token";
const char* const kMetricsRequireToken = "Metrics/requireToken";

// The groups that are not a guard's. Notices above all: a guard's group is copied to the
// service's state file, and the secrets would go with it.
const std::array<const char*, 6> kOwnGroups = {"Options",   "Connection", "Window",
                                               "Dashboard", "Notices",    "Metrics"};

// Both ends belong to the range. A number too big for long long fails in toLongLong, so it comes
// back empty like any other bad text.
std::optional<long long> ReadInteger(const QString& text, long long low, long long high) {
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || v < low || v > high) return std::nullopt;
    return v;
}

// Lower case only: "1", "yes" and "True" are refused.
std::optional<bool> ReadBool(const QString& text) {
    const QString t = text.trimmed();
    if (t == QLatin1String("true")) return true;
    if (t == QLatin1String("false")) return false;
    return std::nullopt;
}

template <std::size_t N>
std::optional<int> ReadChoice(const QString& text, const std::array<const char*, N>& names) {
    const QString t = text.trimmed();
    for (std::size_t k = 0; k < N; ++k)
        if (t == QLatin1String(names[k])) return static_cast<int>(k);
    return std::nullopt;
}

// A value as the file holds it. A value with a comma reads as a list; put it back together.
QString TextOf(const QVariant& raw) {
    return raw.typeId() == QMetaType::QStringList ? raw.toStringList().join(QLatin1Char(','))
                                                  : raw.toString();
}

// Reads the keys of one file and collects what is wrong with them.
class Reader {
public:
    Reader(const QSettings& settings, std::vector<std::string>& problems)
        : settings_(settings), problems_(problems) {}

    // Sets `value` from `key` when it is there and `parse` takes it; otherwise keeps it, and
    // reports a value that is there but not taken. False only for such a value.
    template <class T, class Parse, class Text>
    bool Take(const char* key, const char* name, Parse parse, Text defaultText, T& value) {
        if (!settings_.contains(QLatin1String(key))) return true;
        const QString text = TextOf(settings_.value(QLatin1String(key)));
        if (const auto parsed = parse(text)) {
            // The cast may narrow, as from long long to int; the range checked in `parse` is what
            // keeps the number whole.
            value = static_cast<T>(*parsed);
            return true;
        }
        // `value` is still untouched here, so the text names the setting that stays in force. The
        // refused text is quoted, which is why Load handles the metrics token without Take.
        problems_.push_back(std::string("Saved ") + name + " \"" + text.toStdString() +
                            "\" is not valid: using " + defaultText(value));
        return false;
    }

    void Report(std::string text) { problems_.push_back(std::move(text)); }

private:
    const QSettings& settings_;
    std::vector<std::string>& problems_;
};

std::string OnOff(bool on) {
    return on ? "on" : "off";
}
} // namespace

SavedSettings::SavedSettings(std::string file) : file_(std::move(file)) {}

SavedSettings::~SavedSettings() = default;

// The caller owns the object. An empty file_ means the user's own settings; otherwise the named
// file is read as INI on any platform.
std::unique_ptr<QSettings> SavedSettings::Open() const {
    // On Linux the native format is this INI format, in ~/.config/<organisation>/<name>.conf.
    if (file_.empty())
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("Tervalo"), QStringLiteral("Tervalo"));
    return std::make_unique<QSettings>(QString::fromStdString(file_), QSettings::IniFormat);
}

std::string SavedSettings::FileName() const {
    return Open()->fileName().toStdString();
}

// Checks the spelling only and looks nothing up. Colons are let in so that IPv6 addresses such as
// "::1" pass; 253 is the longest a DNS name can be.
bool SavedSettings::IsHost(const QString& text) {
    if (text.isEmpty() || text.size() > 253) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_' || u == ':';
        if (!ok) return false;
    }
    // Not empty here, so front() is valid. "my-host" passes and "-host" does not.
    return text.front() != QLatin1Char('-');
}

// The characters of IsHost without the colon, and at most 32 of them. Load takes a blank code
// before it asks here.
bool SavedSettings::IsAccountCode(const QString& text) {
    if (text.isEmpty() || text.size() > 32) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_';
        if (!ok) return false;
    }
    return true;
}

// Port 0 is refused here, while the dashboard's port has its own check in Load that admits it.
std::optional<unsigned> SavedSettings::ReadPort(const QString& text) {
    if (const auto v = ReadInteger(text, 1, 65535)) return static_cast<unsigned>(*v);
    return std::nullopt;
}

std::optional<int> SavedSettings::ReadClientId(const QString& text) {
    if (const auto v = ReadInteger(text, 0, std::numeric_limits<int>::max()))
        return static_cast<int>(*v);
    return std::nullopt;
}

SavedSettings::Values SavedSettings::Load(const Values& defaults,
                                          std::vector<std::string>& problems) const {
    Values v = defaults;
    const auto settings = Open();
    // What could be parsed is still checked value by value.
    if (settings->status() != QSettings::NoError)
        problems.push_back("Saved settings in " + settings->fileName().toStdString() +
                           " could not all be read");
    Reader r(*settings, problems);
    const auto number = [](auto n) { return std::to_string(n); };

    // `m` is the default in force, not the refused number, and indexes the names unchecked:
    // defaults.priceMethod must lie in 0 to 3, and the graph speed below in 0 to 2.
    r.Take(
        kPriceMethod, "price method", [](const QString& t) { return ReadInteger(t, 0, 3); },
        [](int m) { return std::string(kMethodNames[static_cast<std::size_t>(m)]); },
        v.priceMethod);
    r.Take(
        kGraphSpeed, "graph speed", [](const QString& t) { return ReadInteger(t, 0, 2); },
        [](int s) { return std::string(kSpeedNames[static_cast<std::size_t>(s)]); }, v.graphSpeed);
    r.Take(kStartDisengaged, "start-disengaged option", ReadBool, OnOff, v.startDisengaged);

    r.Take(
        kHost, "host",
        [](const QString& t) {
            return IsHost(t.trimmed()) ? std::optional(t.trimmed().toStdString()) : std::nullopt;
        },
        [](const std::string& h) { return h; }, v.host);
    r.Take(kPort, "port", ReadPort, number, v.port);
    r.Take(kClientId, "client id", ReadClientId, number, v.clientId);
    r.Take(kAutoReconnect, "reconnect option", ReadBool, OnOff, v.autoReconnect);

    r.Take(kCancelOrdersOnFire, "cancel-orders option", ReadBool, OnOff, v.cancelOrdersOnFire);
    r.Take(
        kEquityTolerance, "equity tolerance",
        [](const QString& t) -> std::optional<double> {
            bool ok = false;
            const double percent = t.trimmed().toDouble(&ok);
            if (!ok || !(percent >= 0.01) || !(percent <= 50)) return std::nullopt;
            return percent;
        },
        [](double percent) { return broker::Money(percent); }, v.equityTolerancePercent);
    r.Take(
        kPriceStale, "price age for readiness",
        [](const QString& t) { return ReadInteger(t, 0, 86400); }, number, v.priceStaleSeconds);

    // Every other group is a guard's; each guard reads and checks its own.
    for (const QString& group : settings->childGroups()) {
        if (std::find_if(kOwnGroups.begin(), kOwnGroups.end(), [&](const char* own) {
                return group == QLatin1String(own);
            }) != kOwnGroups.end())
            continue;
        // Adds to what the defaults hold for the guard: a key in the file replaces its namesake
        // and the others stay.
        SavedValues& values = v.guards[group.toStdString()];
        settings->beginGroup(group);
        for (const QString& key : settings->childKeys())
            values[key.toStdString()] = TextOf(settings->value(key)).toStdString();
        // Needed before the next Take: its keys carry their group, and would be looked up inside
        // this one.
        settings->endGroup();
    }

    r.Take(
        kFaMaster, "FA master account",
        [](const QString& t) {
            const QString code = t.trimmed();
            // A blank entry is valid and replaces the default with no account.
            return code.isEmpty() || IsAccountCode(code) ? std::optional(code.toStdString())
                                                         : std::nullopt;
        },
        [](const std::string& a) { return a.empty() ? std::string("none") : a; },
        v.faMasterAccount);

    Values::Dashboard& d = v.dashboard;
    r.Take(kDashboardEnabled, "dashboard option", ReadBool, OnOff, d.enabled);
    r.Take(
        kDashboardHost, "dashboard host",
        [](const QString& t) {
            return IsHost(t.trimmed()) ? std::optional(t.trimmed().toStdString()) : std::nullopt;
        },
        [](const std::string& h) { return h; }, d.host);
    r.Take(
        kDashboardPort, "dashboard port",
        [](const QString& t) {
            const auto p = ReadInteger(t, 0, 65535);
            return p ? std::optional(static_cast<unsigned>(*p)) : std::nullopt;
        },
        number, d.port);
    // Takes whatever is there and only trims it, so a blank entry replaces a default with none.
    // Whether the file exists is not looked at here.
    const auto path = [](const QString& t) { return std::optional(t.trimmed().toStdString()); };
    const auto pathText = [](const std::string& p) { return p.empty() ? std::string("none") : p; };
    r.Take(kDashboardCertificate, "dashboard certificate", path, pathText, d.certificate);
    r.Take(kDashboardKey, "dashboard private key", path, pathText, d.privateKey);
    // Only an Argon2id hash: a password in clear is no password.
    r.Take(
        kDashboardHash, "dashboard password hash",
        [](const QString& t) {
            const std::string h = t.trimmed().toStdString();
            // rfind at position 0 asks whether the text begins with the prefix; what follows it is
            // not examined. A blank entry is valid and clears the default.
            return h.empty() || h.rfind("$argon2id$", 0) == 0 ? std::optional(h) : std::nullopt;
        },
        [](const std::string& h) {
            return h.empty() ? std::string("none") : std::string("the one before");
        },
        d.passwordHash);

    // Only a SHA-256 of the token: what else is there may be a token in clear, refused and
    // never repeated.
    if (settings->contains(QLatin1String(kMetricsToken))) {
        const std::string h =
            TextOf(settings->value(QLatin1String(kMetricsToken))).trimmed().toStdString();
        if (h.empty() || dashboard::IsMetricsTokenHash(h))
            v.metrics.tokenHash = h;
        else
            r.Report("Saved metrics token is not a hash as tervalo-service --set-metrics-token "
                     "writes it: using " +
                     std::string(v.metrics.tokenHash.empty() ? "none" : "the one before"));
    }
    r.Take(kMetricsRequireToken, "metrics token option", ReadBool, OnOff, v.metrics.requireToken);

    // The window checks the geometry itself when it restores it.
    if (settings->contains(QLatin1String(kGeometry)))
        v.geometry = settings->value(QLatin1String(kGeometry)).toByteArray();
    return v;
}

namespace {

// A new secret must be added here as well: without its key in this list the file is saved with
// whatever permissions it has.
const std::array<const char*, 5> kSecretKeys = {"Notices/ntfyToken", "Notices/telegramToken",
                                                "Notices/smtpPassword", kDashboardHash,
                                                kMetricsToken};

bool HoldsSecret(const QSettings& settings) {
    // Sees the values set but not yet written as well as those in the file, so even saving the
    // window's geometry keeps the file to its owner when a token was saved earlier. A missing key
    // reads as empty text.
    return std::any_of(kSecretKeys.begin(), kSecretKeys.end(), [&](const char* key) {
        return !TextOf(settings.value(QLatin1String(key))).trimmed().isEmpty();
    });
}

// The file made owner-only before it is written: QSettings writes a new file and gives it the
// old one's permissions, so the secret is never readable by others, not even for a moment.
void OwnerOnly(const QString& fileName) {
    QDir().mkpath(QFileInfo(fileName).absolutePath()); // a first save makes the folder
    const QByteArray path = fileName.toLocal8Bit();
    // There is no O_TRUNC, so existing settings are kept. The mode counts only for a file created
    // here; fchmod does the same for one that was there already.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return; // the write fails and says so
    ::fchmod(fd, 0600);
    ::close(fd);
}

} // namespace

// The permissions are set before writing and once more after, since the write may put a new file
// in the old one's place. Without a secret they are left alone. False means that QSettings
// reported an error, in reading or writing.
bool SavedSettings::Sync(QSettings& settings) {
    const bool secret = HoldsSecret(settings);
    if (secret) OwnerOnly(settings.fileName());
    settings.sync();
    if (secret) ::chmod(settings.fileName().toLocal8Bit().constData(), 0600);
    return settings.status() == QSettings::NoError;
}

// The price age that Load reads is not written here, so what the file holds for it stays.
bool SavedSettings::SaveOptions(const Values& v) const {
    const auto s = Open();
    s->setValue(QLatin1String(kPriceMethod), v.priceMethod);
    s->setValue(QLatin1String(kGraphSpeed), v.graphSpeed);
    s->setValue(QLatin1String(kStartDisengaged), v.startDisengaged);
    s->setValue(QLatin1String(kHost), QString::fromStdString(v.host));
    s->setValue(QLatin1String(kPort), v.port);
    s->setValue(QLatin1String(kClientId), v.clientId);
    s->setValue(QLatin1String(kAutoReconnect), v.autoReconnect);
    s->setValue(QLatin1String(kCancelOrdersOnFire), v.cancelOrdersOnFire);
    s->setValue(QLatin1String(kEquityTolerance), v.equityTolerancePercent);
    return Sync(*s);
}

// Sets keys and removes none: a key that is in the file but no longer in v.guards stays there and
// comes back with the next Load.
bool SavedSettings::SaveGuards(const Values& v) const {
    const auto s = Open();
    for (const auto& [group, values] : v.guards) {
        s->beginGroup(QString::fromStdString(group));
        for (const auto& [key, text] : values)
            s->setValue(QString::fromStdString(key), QString::fromStdString(text));
        // Without it the next group would be opened inside this one, as "first/second".
        s->endGroup();
    }
    return Sync(*s);
}

bool SavedSettings::SaveGeometry(const QByteArray& geometry) const {
    const auto s = Open();
    s->setValue(QLatin1String(kGeometry), geometry);
    return Sync(*s);
}

// A blank code is written too, and Load then takes it as no account instead of falling back to its
// default.
bool SavedSettings::SaveAccount(const Values& v) const {
    const auto s = Open();
    s->setValue(QLatin1String(kFaMaster), QString::fromStdString(v.faMasterAccount));
    return Sync(*s);
}

// Expects a finished hash or an empty string: the text is written as given, and Load refuses any
// other that does not begin with "$argon2id$".
bool SavedSettings::SaveDashboardPassword(const std::string& hash) const {
    const auto s = Open();
    s->setValue(QLatin1String(kDashboardHash), QString::fromStdString(hash));
    return Sync(*s);
}

bool SavedSettings::SaveMetricsToken(const std::string& hash) const {
    const auto s = Open();
    s->setValue(QLatin1String(kMetricsToken), QString::fromStdString(hash));
    return Sync(*s);
}

// Returns the texts as saved, neither trimmed nor checked. A group that is not in the file gives
// an empty map, and keys of groups nested inside it are left out.
rules::SavedValues SavedSettings::LoadGroup(const std::string& group) const {
    const auto s = Open();
    s->beginGroup(QString::fromStdString(group));
    rules::SavedValues values;
    for (const QString& key : s->childKeys())
        values[key.toStdString()] = TextOf(s->value(key)).toStdString();
    return values;
}

// There is no list of problems here: a key that is missing keeps the default of NoticeConfig, and
// what is there is trimmed and taken unchecked.
notices::NoticeConfig SavedSettings::LoadNotices() const {
    const auto s = Open();
    s->beginGroup(QStringLiteral("Notices"));
    notices::NoticeConfig c;
    const auto read = [&](const char* key, std::string& into) {
        // Invalid means that the key is missing. A blank entry is valid and does empty the field.
        const QVariant value = s->value(QLatin1String(key));
        // A list of events written by hand, "fired,near", reads as a list.
        if (value.isValid()) into = TextOf(value).trimmed().toStdString();
    };
    read("ntfyUrl", c.ntfyUrl);
    read("ntfyToken", c.ntfyToken);
    read("ntfyEvents", c.ntfyEvents);
    read("telegramToken", c.telegramToken);
    read("telegramChatId", c.telegramChatId);
    read("telegramApiBase", c.telegramApiBase);
    read("telegramEvents", c.telegramEvents);
    read("smtpUrl", c.smtpUrl);
    read("smtpUser", c.smtpUser);
    read("smtpPassword", c.smtpPassword);
    read("mailFrom", c.mailFrom);
    read("mailTo", c.mailTo);
    read("mailEvents", c.mailEvents);
    read("webhookUrl", c.webhookUrl);
    read("webhookEvents", c.webhookEvents);
    read("summaryTime", c.summaryTime);
    return c;
}

// Writes empty fields as well, so a cleared one overwrites the text saved before.
bool SavedSettings::SaveNotices(const notices::NoticeConfig& c) const {
    const auto s = Open();
    s->beginGroup(QStringLiteral("Notices"));
    const auto write = [&](const char* key, const std::string& value) {
        s->setValue(QLatin1String(key), QString::fromStdString(value));
    };
    write("ntfyUrl", c.ntfyUrl);
    write("ntfyToken", c.ntfyToken);
    write("ntfyEvents", c.ntfyEvents);
    write("telegramToken", c.telegramToken);
    write("telegramChatId", c.telegramChatId);
    write("telegramApiBase", c.telegramApiBase);
    write("telegramEvents", c.telegramEvents);
    write("smtpUrl", c.smtpUrl);
    write("smtpUser", c.smtpUser);
    write("smtpPassword", c.smtpPassword);
    write("mailFrom", c.mailFrom);
    write("mailTo", c.mailTo);
    write("mailEvents", c.mailEvents);
    write("webhookUrl", c.webhookUrl);
    write("webhookEvents", c.webhookEvents);
    write("summaryTime", c.summaryTime);
    // Must come before Sync: HoldsSecret asks for full keys, and inside the group
    // "Notices/ntfyToken" would be looked up as "Notices/Notices/ntfyToken" and the secret missed.
    s->endGroup();
    return Sync(*s);
}

// Touches the switch alone; host, port, certificate and password hash stay as saved.
bool SavedSettings::SaveDashboardEnabled(bool enabled) const {
    const auto s = Open();
    s->setValue(QLatin1String(kDashboardEnabled), enabled);
    return Sync(*s);
}
