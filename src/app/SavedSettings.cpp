/*
 * Keeps options, connection, guards and window geometry in a QSettings store, and reads them back
 * without trusting what the file says. Load() starts from the caller's defaults and lets a Reader
 * replace each value only when its text parses and is in range; whatever is refused is reported as
 * a problem and the default stays. A guard saved as engaged comes back so only if its values can
 * be used. The three Save methods each write their own keys and then Sync() to learn whether that
 * worked.
 */
#include "app/SavedSettings.h"

#include "rules/CTabTrailingDlg.h"
#include "rules/EquityGuard.h"
#include "rules/GuardNumbers.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/TrailingStopGuard.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace {

// Group and name in the file. After a key is renamed, the value saved under its old name counts as
// missing and the default is used.
const char* const kPriceMethod = "Options/priceMethod";
const char* const kGraphSpeed = "Options/graphSpeed";
const char* const kStartDisengaged = "Options/startDisengaged";
const char* const kHost = "Connection/host";
const char* const kPort = "Connection/port";
const char* const kClientId = "Connection/clientId";
const char* const kAutoReconnect = "Connection/autoReconnect";
const char* const kGeometry = "Window/geometry";
// The form in the file, on the 24-hour clock; TimeText() is only for messages.
const char* const kTimeFormat = "HH:mm:ss";

// Indexed by the saved number, which Load() limits to 0 to 3. The names appear only in problem
// messages, while the file holds the number.
const std::array<const char*, 4> kMethodNames = {"(Bid+Ask)/2", "Last Price", "Previous Day Close",
                                                 "Bid for long positions & Ask for short"};
const std::array<const char*, 3> kSpeedNames = {"Fast", "Normal", "Slow"};
// Here the names themselves are saved. Reading stores the index as the unit, so UNIT_PERCENT has
// to be 1 for a saved "Percent" to come back as one.
const std::array<const char*, 2> kUnitNames = {"Base Currency", "Percent"};

// The keys of one equity guard.
struct EquityKeys {
    const char* distance;
    const char* unit;
    const char* engaged;
    const char* level;
    const char* name; // as the journal says it
    const char* distanceName;
    const char* levelName;
    // The largest distance accepted from the file; a larger one is reported and not cut down to
    // it.
    double maxDistance;
};

const EquityKeys kTrailingKeys{"TrailingStop/distance", "TrailingStop/unit",
                               "TrailingStop/engaged",  "TrailingStop/stop",
                               "trailing stop",         "trailing stop distance",
                               "trailing stop level",   CTabTrailingDlg::kMaxDistance};
// The amount has no practical upper bound here, unlike the trailing distance.
const EquityKeys kProfitKeys{"ProfitTarget/amount",  "ProfitTarget/unit",
                             "ProfitTarget/engaged", "ProfitTarget/target",
                             "profit target",        "profit target amount",
                             "profit target level",  std::numeric_limits<double>::max()};
const char* const kCloseTime = "CloseAfter/time";
const char* const kCancelOrdersOnFire = "Options/cancelOrdersOnFire";
const char* const kLossLimit = "DailyLoss/limit";
const char* const kLossUnit = "DailyLoss/unit";
const char* const kLossReset = "DailyLoss/reset";
const char* const kLossFlat = "DailyLoss/flatUntilReset";
const char* const kLossEngaged = "DailyLoss/engaged";
const char* const kLossStart = "DailyLoss/startingEquity";
const char* const kLossDay = "DailyLoss/day";
const char* const kLossLocked = "DailyLoss/locked";
const char* const kCloseEngaged = "CloseAfter/engaged";

// "03:55:00 PM", as the close-after page shows a time.
std::string TimeText(const QTime& t) {
    char buf[32];
    // Hours 0 and 12 both show as 12, and 13 as 1: 00:05:00 gives "12:05:00 AM" and 13:05:00 gives
    // "01:05:00 PM".
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d %s", hour12, t.minute(), t.second(),
                  t.hour() < 12 ? "AM" : "PM");
    return buf;
}

QString NumberText(double value) {
    // The shortest text that reads back as the same number: 1234567.89, not 1234567.8899999.
    return QString::fromStdString(DecimalText(value));
}

// Takes whole decimal numbers from low to high, both included, with blanks around them. Empty
// text, "12x" and a number too large for the type all give nullopt.
std::optional<long long> ReadInteger(const QString& text, long long low, long long high) {
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || v < low || v > high) return std::nullopt;
    return v;
}

// Text such as "nan" or "inf" can convert without an error, so finiteness is checked apart; NaN
// would also pass both range comparisons.
std::optional<double> ReadNumber(const QString& text, double low, double high) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < low || v > high) return std::nullopt;
    return v;
}

// Takes exactly the words QSettings writes for a bool; "True" or "1" is refused.
std::optional<bool> ReadBool(const QString& text) {
    const QString t = text.trimmed();
    if (t == QLatin1String("true")) return true;
    if (t == QLatin1String("false")) return false;
    return std::nullopt;
}

// Gives the position of the matching name: "Percent" in kUnitNames gives 1. Upper and lower case
// must match.
template <std::size_t N>
std::optional<int> ReadChoice(const QString& text, const std::array<const char*, N>& names) {
    const QString t = text.trimmed();
    for (std::size_t k = 0; k < N; ++k)
        if (t == QLatin1String(names[k])) return static_cast<int>(k);
    return std::nullopt;
}

// Reads the keys of one file and collects what is wrong with them.
class Reader {
public:
    // Both are held by reference and must outlive the reader.
    Reader(const QSettings& settings, std::vector<std::string>& problems)
        : settings_(settings), problems_(problems) {}

    // Sets `value` from `key` when it is there and `parse` takes it; otherwise keeps it, and
    // reports a value that is there but not taken. False only for such a value.
    template <class T, class Parse, class Text>
    bool Take(const char* key, const char* name, Parse parse, Text defaultText, T& value) {
        // A missing key is no fault: the default stands and the caller's `ok` remains true, as on
        // a first start.
        if (!settings_.contains(QLatin1String(key))) return true;
        const QVariant raw = settings_.value(QLatin1String(key));
        // A value with a comma reads as a list; put it back together.
        const QString text = raw.typeId() == QMetaType::QStringList
                                 ? raw.toStringList().join(QLatin1Char(','))
                                 : raw.toString();
        if (const auto parsed = parse(text)) {
            // The parser's type may be wider than the field's, as with long long into int; the
            // parser's range has to make the cast fit.
            value = static_cast<T>(*parsed);
            return true;
        }
        // `value` is still the default here, so the message names what will really be used.
        problems_.push_back(std::string("Saved ") + name + " \"" + text.toStdString() +
                            "\" is not valid: using " + defaultText(value));
        return false;
    }

    // For faults that show only when several values are taken together.
    void Report(std::string text) { problems_.push_back(std::move(text)); }

private:
    const QSettings& settings_;
    std::vector<std::string>& problems_;
};

std::string OnOff(bool on) {
    return on ? "on" : "off";
}
std::string EngagedText(bool engaged) {
    return engaged ? "engaged" : "disengaged";
}

// The state passed in holds the defaults, and the one returned has what the file could replace.
// Guard supplies the rule for which distances and units may be engaged.
template <class Guard>
SavedSettings::EquityGuardState ReadEquityGuard(Reader& r, const EquityKeys& k,
                                                SavedSettings::EquityGuardState state) {
    const auto distance = [&](const QString& t) { return ReadNumber(t, 0, k.maxDistance); };
    const auto level = [](const QString& t) {
        return ReadNumber(t, 0, std::numeric_limits<double>::max());
    };
    bool ok = r.Take(k.distance, k.distanceName, distance, DecimalText, state.distance);
    // Take stands before `&& ok` here and below, so each key is still read and reported after an
    // earlier one failed. The other order would skip the rest.
    ok =
        r.Take(
            k.unit, (std::string(k.name) + " unit").c_str(),
            [](const QString& t) { return ReadChoice(t, kUnitNames); },
            [](int u) { return std::string(kUnitNames[u == UNIT_PERCENT ? 1 : 0]); }, state.unit) &&
        ok;
    ok = r.Take(
             k.level, k.levelName, level, [](double v) { return FormatLevel(v); }, state.level) &&
         ok;
    ok = r.Take(k.engaged, (std::string(k.name) + " state").c_str(), ReadBool, EngagedText,
                state.engaged) &&
         ok;
    // While disengaged nothing acts on these values, so what could be read is kept without the
    // checks below.
    if (!state.engaged) return state;
    // Engaged with a value missing or unusable, it would act at a level nobody chose.
    Guard guard;
    // A scratch guard, used only to ask whether it would refuse this distance and unit.
    guard.distance = state.distance;
    guard.unit = state.unit;
    // The level is tested on its own because the scratch guard is not given it; a level of 0 is
    // refused too.
    if (!ok || guard.EngageRefusal() || !(state.level > 0)) {
        r.Report(std::string("Saved engaged ") + k.name + " is not valid: left disengaged");
        state.engaged = false;
    }
    return state;
}

void WriteEquityGuard(QSettings& s, const EquityKeys& k,
                      const SavedSettings::EquityGuardState& state) {
    s.setValue(QLatin1String(k.distance), NumberText(state.distance));
    // A unit other than UNIT_PERCENT is written as "Base Currency", so the file holds a name
    // ReadChoice() knows.
    s.setValue(QLatin1String(k.unit),
               QLatin1String(kUnitNames[state.unit == UNIT_PERCENT ? 1 : 0]));
    s.setValue(QLatin1String(k.engaged), state.engaged);
    s.setValue(QLatin1String(k.level), NumberText(state.level));
}

// The daily loss limit's state. Engaged with a limit that cannot be used, or a lock without a
// day, it would act on nothing anybody chose: it comes back disengaged.
DailyLossState ReadDailyLoss(Reader& r, DailyLossState d) {
    const auto decimal = [](double v) { return DecimalText(v); };
    // `ok` gathers the values an engagement depends on: limit, unit, reset time, starting equity
    // and day.
    bool ok = r.Take(
        kLossLimit, "daily loss limit",
        [](const QString& t) { return ReadNumber(t, 0, std::numeric_limits<double>::max()); },
        decimal, d.limit);
    ok = r.Take(
             kLossUnit, "daily loss limit unit",
             [](const QString& t) { return ReadChoice(t, kUnitNames); },
             [](int u) { return std::string(kUnitNames[u == UNIT_PERCENT ? 1 : 0]); }, d.unit) &&
         ok;
    ok = r.Take(
             kLossReset, "daily loss reset time",
             [](const QString& t) {
                 const QTime time = QTime::fromString(t.trimmed(), QStringLiteral("HH:mm"));
                 // Kept as minutes since midnight: "17:05" gives 17 * 60 + 5 = 1025.
                 return time.isValid() ? std::optional(time.hour() * 60 + time.minute())
                                       : std::nullopt;
             },
             [](int m) {
                 // The way back for the message: 1025 / 60 is 17 and 1025 % 60 is 5, so "17:05".
                 return QTime(m / 60 % 24, m % 60).toString(QStringLiteral("HH:mm")).toStdString();
             },
             d.resetMinute) &&
         ok;
    // Left out of `ok`: a bad value here is reported and the default used, but it does not
    // disengage the limit. The lock and the engaged flag below are treated alike.
    r.Take(kLossFlat, "flat-until-the-reset option", ReadBool, OnOff, d.flatUntilReset);
    ok = r.Take(
             kLossStart, "daily loss starting equity",
             [](const QString& t) { return ReadNumber(t, 0, std::numeric_limits<double>::max()); },
             decimal, d.startingEquity) &&
         ok;
    ok = r.Take(
             kLossDay, "daily loss day",
             [](const QString& t) {
                 // The LL makes the product 64 bits wide, about 8.59 billion; in 32 bits it would
                 // overflow.
                 return ReadInteger(t, 0, std::numeric_limits<std::int32_t>::max() * 4LL);
             },
             [](std::time_t) { return std::string("none"); }, d.day) &&
         ok;
    r.Take(kLossLocked, "daily loss lock", ReadBool, OnOff, d.locked);
    r.Take(kLossEngaged, "daily loss limit state", ReadBool, EngagedText, d.engaged);
    // A percentage must lie above 0 and below 100, so 5 percent is usable and 100 percent is not.
    // An amount in base currency needs only to be above 0.
    const bool usable = ok && d.limit > 0 && !(d.unit == UNIT_PERCENT && d.limit >= 100);
    if (d.engaged && !usable) {
        r.Report("Saved engaged daily loss limit is not valid: left disengaged");
        d.engaged = false;
    }
    // A lock belongs to a day; without one it would keep the account flat for ever.
    if (d.locked && d.day == 0) d.locked = false;
    return d;
}

} // namespace

SavedSettings::SavedSettings(std::string file) : file_(std::move(file)) {}

SavedSettings::~SavedSettings() = default;

// Each call gives a new QSettings owned by the caller. An empty file_ selects the user's own
// store, any other the INI file of that name.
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

// Checks the form only, not that the host exists. Letters and digits are ASCII; the colon lets an
// IPv6 address such as "::1" pass, and a leading hyphen is refused. Blanks are refused as well, so
// callers trim first.
bool SavedSettings::IsHost(const QString& text) {
    if (text.isEmpty() || text.size() > 253) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_' || u == ':';
        if (!ok) return false;
    }
    return text.front() != QLatin1Char('-');
}

// Refuses 0 and 65536; blanks around the number are allowed.
std::optional<unsigned> SavedSettings::ReadPort(const QString& text) {
    if (const auto v = ReadInteger(text, 1, 65535)) return static_cast<unsigned>(*v);
    return std::nullopt;
}

// 0 is a valid id. The upper bound makes the cast to int fit.
std::optional<int> SavedSettings::ReadClientId(const QString& text) {
    if (const auto v = ReadInteger(text, 0, std::numeric_limits<int>::max()))
        return static_cast<int>(*v);
    return std::nullopt;
}

// Always gives a full set of values; `problems` is added to, not cleared. Each default should
// itself be valid, since it stays whenever the saved text is refused.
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

    // The default's name is looked up by index when a saved method is refused, so the default must
    // be 0 to 3 as well. The graph speed below needs 0 to 2 in the same way.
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
            // Trimmed for the check and again for the result, so the host is kept without blanks
            // around it.
            return IsHost(t.trimmed()) ? std::optional(t.trimmed().toStdString()) : std::nullopt;
        },
        [](const std::string& h) { return h; }, v.host);
    r.Take(kPort, "port", ReadPort, number, v.port);
    r.Take(kClientId, "client id", ReadClientId, number, v.clientId);
    r.Take(kAutoReconnect, "reconnect option", ReadBool, OnOff, v.autoReconnect);

    // The defaults go in and the result replaces them, including an engaged flag that may have
    // been cleared.
    v.trailing = ReadEquityGuard<TrailingStopGuard>(r, kTrailingKeys, v.trailing);
    v.profit = ReadEquityGuard<ProfitTargetGuard>(r, kProfitKeys, v.profit);

    const bool timeOk = r.Take(
        kCloseTime, "close-after time",
        [](const QString& t) {
            const QTime time = QTime::fromString(t.trimmed(), QLatin1String(kTimeFormat));
            return time.isValid() ? std::optional(time) : std::nullopt;
        },
        TimeText, v.closeAfter.time);
    r.Take(kCloseEngaged, "close-after state", ReadBool, EngagedText, v.closeAfter.engaged);
    // timeOk is false only for a time that was there but could not be read. The default time then
    // stands, and closing at it was not what was saved, so the engagement is dropped.
    if (v.closeAfter.engaged && !timeOk) {
        r.Report("Saved engaged close-after time is not valid: left disengaged");
        v.closeAfter.engaged = false;
    }

    r.Take(kCancelOrdersOnFire, "cancel-orders option", ReadBool, OnOff, v.cancelOrdersOnFire);
    v.dailyLoss = ReadDailyLoss(r, v.dailyLoss);

    // The window checks the geometry itself when it restores it.
    if (settings->contains(QLatin1String(kGeometry)))
        v.geometry = settings->value(QLatin1String(kGeometry)).toByteArray();
    return v;
}

// setValue() reports no failure itself. sync() writes the pending changes out, and only then does
// the status tell whether the store could be written.
bool SavedSettings::Sync(QSettings& settings) {
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Writes the option and connection keys only. Guard and geometry keys stay as they are in the
// file, so the other fields of `v` need not be current.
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
    return Sync(*s);
}

// Writes settings and engaged state together, so that Load() can judge an engagement by the values
// saved with it.
bool SavedSettings::SaveGuards(const Values& v) const {
    const auto s = Open();
    WriteEquityGuard(*s, kTrailingKeys, v.trailing);
    WriteEquityGuard(*s, kProfitKeys, v.profit);
    // The same format Load() parses, to the second.
    s->setValue(QLatin1String(kCloseTime), v.closeAfter.time.toString(QLatin1String(kTimeFormat)));
    s->setValue(QLatin1String(kCloseEngaged), v.closeAfter.engaged);
    const DailyLossState& d = v.dailyLoss;
    s->setValue(QLatin1String(kLossLimit), NumberText(d.limit));
    s->setValue(QLatin1String(kLossUnit),
                QLatin1String(kUnitNames[d.unit == UNIT_PERCENT ? 1 : 0]));
    // Undoes the minutes since midnight: 1025 is written as "17:05". The % 24 keeps the hour
    // valid, so 1440 becomes "00:00".
    s->setValue(
        QLatin1String(kLossReset),
        QTime(d.resetMinute / 60 % 24, d.resetMinute % 60).toString(QStringLiteral("HH:mm")));
    s->setValue(QLatin1String(kLossFlat), d.flatUntilReset);
    s->setValue(QLatin1String(kLossEngaged), d.engaged);
    s->setValue(QLatin1String(kLossStart), NumberText(d.startingEquity));
    // The cast picks one of QVariant's integer types, since std::time_t may be a plain long, for
    // which it has no constructor of its own.
    s->setValue(QLatin1String(kLossDay), static_cast<qlonglong>(d.day));
    s->setValue(QLatin1String(kLossLocked), d.locked);
    return Sync(*s);
}

// Separate from the other saves, so storing the window's place never rewrites a guard or an
// option.
bool SavedSettings::SaveGeometry(const QByteArray& geometry) const {
    const auto s = Open();
    s->setValue(QLatin1String(kGeometry), geometry);
    return Sync(*s);
}
