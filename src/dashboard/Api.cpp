/*
 * Answers the dashboard's commands and keeps its front supplied with what it reads. A command
 * enters at Ask, which routes it by path: a guard's settings are read and checked whole, staged,
 * judged by the guard and taken back when refused, while an emergency action needs a code from an
 * earlier call. Changes at the supervisor come in through StateMoved, which spaces out the pushes;
 * Push takes a fresh snapshot and hands it to the sink when it differs from the last. Journal rows
 * arrive through Write, possibly from another thread, and are kept for a sink set later.
 */
#include "dashboard/Api.h"

#include "dashboard/ProcessMetrics.h"
#include "dashboard/Readiness.h"
#include "dashboard/StateJson.h"
#include "rules/BlackoutGuard.h"
#include "rules/CooldownGuard.h"
#include "rules/GuardDistances.h"
#include "rules/GuardNumbers.h"
#include "rules/OrderSizeGuard.h"
#include "rules/PositionCapGuard.h"
#include "rules/ResetTimes.h"
#include "rules/TradesPerDayGuard.h"
#include "rules/TradingHoursGuard.h"
#include "supervisor/PrometheusText.h"

#include <QJsonArray>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

using namespace rules;

namespace dashboard {

namespace {

// Starts with a blank because it is appended to a finished phrase: GuardCommand adds it to its
// journal text, and Emergency hands it to the supervisor's actions.
std::string From(const std::string& address) {
    return " from the dashboard at " + address;
}

// The fields a body may have; the first other one, when there is one.
std::optional<QString> UnknownField(const QJsonObject& body,
                                    const std::vector<const char*>& known) {
    // Names are compared exactly, letter case included, so "Engage" counts as unknown. Refusing a
    // stray name means a misspelled option comes back as an error; skipped, it would let the guard
    // engage with the old value unnoticed.
    for (auto it = body.begin(); it != body.end(); ++it)
        if (std::none_of(known.begin(), known.end(),
                         [&](const char* k) { return it.key() == QLatin1String(k); }))
            return it.key();
    return std::nullopt;
}

// ---- what a guard's body may set -----------------------------------------------------------

// The guards a body can engage from here; the others are only disengaged.
bool Engageable(const Guard& guard) {
    // A cast to a base class also matches the guards derived from it, so one line can cover
    // several kinds. A type added here needs a branch in ReadSettings or ReadOrderRules as well,
    // and its names in FieldsOf; without a branch the command ends in the "cannot be engaged"
    // reply.
    return dynamic_cast<const CloseAfterGuard*>(&guard) != nullptr ||
           dynamic_cast<const LossLimitGuard*>(&guard) != nullptr ||
           dynamic_cast<const DrawdownFloorGuard*>(&guard) != nullptr ||
           dynamic_cast<const EquityGuard*>(&guard) != nullptr ||
           dynamic_cast<const PositionCapGuard*>(&guard) != nullptr ||
           dynamic_cast<const OrderSizeGuard*>(&guard) != nullptr ||
           dynamic_cast<const TradesPerDayGuard*>(&guard) != nullptr ||
           dynamic_cast<const CooldownGuard*>(&guard) != nullptr ||
           dynamic_cast<const TradingHoursGuard*>(&guard) != nullptr ||
           dynamic_cast<const BlackoutGuard*>(&guard) != nullptr;
}

// The fields of a guard's body, by the guard's kind.
std::vector<const char*> FieldsOf(const Guard& guard) {
    const std::string kind = guard.Kind();
    // "code" lifts a lock, which any guard may come to hold.
    std::vector<const char*> fields{"engage", "code"};
    // The names are string literals, which outlive the call, so the list can hand out bare
    // pointers.
    const auto add = [&](std::initializer_list<const char*> more) {
        fields.insert(fields.end(), more);
    };
    // The guards without a level have fields of their own, named as their settings keys.
    if (kind == "close-after") add({"time"});
    if (kind == "position-cap") add({"caps", "reduceToCap"});
    if (kind == "order-size-cap") add({"quantity", "value"});
    if (kind == "trades-per-day") add({"limit", "reset"});
    if (kind == "cooldown") add({"losingTrips", "loss", "lossMinutes", "coolMinutes"});
    if (kind == "trading-hours") add({"hours", "closeAtEnd"});
    if (kind == "blackouts")
        add({"minutesBefore", "minutesAfter", "closeAtStart", "eventsFile", "url"});
    // Two names are in from the start, so more than two means the guard has fields of its own and
    // takes no amount: "cooldown" stands at six here and returns. A guard that cannot be engaged
    // keeps just "engage" and "code".
    if (fields.size() > 2 || !Engageable(guard)) return fields;
    add({"amount", "unit"});
    if (kind == "profit-target") add({"flatUntilReset", "reset", "block"});
    if (kind == "daily-loss") add({"reset", "flatUntilReset", "block"});
    if (kind == "weekly-loss") add({"resetDay", "reset", "flatUntilReset", "block"});
    if (kind == "drawdown-floor") add({"mode", "lockLevel", "reset"});
    return fields;
}

// What an engaging body sets on its guard: read and checked whole before any of it reaches the
// guard, put on it for the guard to judge, and taken back when the guard refuses.
struct Staged {
    // Both start as lambdas that do nothing, not as empty functions: the first Set wraps them and
    // calls what it wrapped, and calling an empty std::function throws.
    std::function<void()> put = [] {};
    std::function<void()> takeBack = [] {};

    // `field` becomes `next` when put, and what it is now when taken back.
    template <class T>
    void Set(T& field, T next) {
        // The old value is copied here, when the body is read, not when put runs. The field itself
        // is held by reference, so the guard must outlive the Staged.
        const T old = field;
        // The chain so far moves into the new link. put runs the earlier links first, takeBack its
        // own step first: with caps set before reduceToCap, put writes caps and then reduceToCap,
        // and takeBack restores them in reverse.
        put = [before = std::move(put), &field, next] {
            before();
            field = next;
        };
        takeBack = [after = std::move(takeBack), &field, old] {
            field = old;
            after();
        };
    }
};

// "amount" (a number) and "unit" ("currency" or "percent"), both needed; the guard judges the
// amount itself.
std::optional<QString> ReadAmount(const QJsonObject& body, double& amount, int& unit) {
    const QJsonValue a = body.value(QStringLiteral("amount"));
    if (!a.isDouble()) return QStringLiteral("\"amount\" must be a number");
    // A missing unit is an undefined value, equal to neither text, and is refused like a wrong
    // one. No default is assumed: 5 percent and 5 of the currency are different limits.
    const QJsonValue u = body.value(QStringLiteral("unit"));
    if (u != QJsonValue(QStringLiteral("currency")) && u != QJsonValue(QStringLiteral("percent")))
        return QStringLiteral("\"unit\" must be \"currency\" or \"percent\"");
    // Written once both values have passed, so a refusal leaves the caller's variables alone.
    amount = a.toDouble();
    unit = u.toString() == QLatin1String("percent") ? UNIT_PERCENT : UNIT_BASE_CURRENCY;
    return std::nullopt;
}

// The optional ones: left out, the guard keeps what it has.

// "reset": "HH:MM", into minutes after midnight.
std::optional<QString> ReadReset(const QJsonObject& body, int& minute) {
    const QJsonValue reset = body.value(QStringLiteral("reset"));
    // Undefined means the key is absent. A null is a value of the wrong type and is refused, so it
    // cannot serve to clear the reset.
    if (reset.isUndefined()) return std::nullopt;
    const auto seconds = reset.isString() ? ReadTimeOfDay(reset.toString(), false) : std::nullopt;
    if (!seconds) return QStringLiteral("\"reset\" must be a time of day as \"HH:MM\"");
    // ReadTimeOfDay counts in seconds: "17:30" is 63000, stored as minute 1050.
    minute = *seconds / 60;
    return std::nullopt;
}

// Takes a JSON boolean alone: 0, 1 or the text "true" are refused, not converted. The name goes
// into the message, so one reader serves the flags of different guards.
std::optional<QString> ReadFlag(const QJsonObject& body, const char* name, bool& flag) {
    const QJsonValue value = body.value(QLatin1String(name));
    if (value.isUndefined()) return std::nullopt;
    if (!value.isBool()) return QStringLiteral("\"%1\" must be true or false").arg(name);
    flag = value.toBool();
    return std::nullopt;
}

// "resetDay": "Monday" to "Sunday", as the state writes it.
std::optional<QString> ReadResetDay(const QJsonObject& body, int& weekday) {
    const QJsonValue day = body.value(QStringLiteral("resetDay"));
    if (day.isUndefined()) return std::nullopt;
    // The match is exact, so "monday" or "Mon" is refused. The index that matched is what the
    // guard stores.
    for (int k = 0; k < 7; ++k)
        if (day == QJsonValue(QString::fromStdString(WeekdayName(k)))) {
            weekday = k;
            return std::nullopt;
        }
    return QStringLiteral("\"resetDay\" must be a day of the week, \"Monday\" to \"Sunday\"");
}

// Left out, the floor keeps its mode; another text, or a null, is refused and not taken for one of
// the two.
std::optional<QString> ReadMode(const QJsonObject& body, FloorMode& mode) {
    const QJsonValue m = body.value(QStringLiteral("mode"));
    if (m.isUndefined()) return std::nullopt;
    if (m == QJsonValue(QStringLiteral("intraday")))
        mode = FloorMode::Intraday;
    else if (m == QJsonValue(QStringLiteral("end-of-day")))
        mode = FloorMode::EndOfDay;
    else
        return QStringLiteral("\"mode\" must be \"intraday\" or \"end-of-day\"");
    return std::nullopt;
}

// ---- the fields of the guards without a level -----------------------------------------------

bool IsWhole(const QJsonValue& v) {
    // 3.0 passes as 3, since JSON has a single number type. The finite check is needed because
    // infinity equals its own floor.
    return v.isDouble() && std::isfinite(v.toDouble()) && std::floor(v.toDouble()) == v.toDouble();
}

// A whole number whose range the guard judges itself: one far outside any range is held at
// a billion either way, so that the guard's own words refuse it.
std::optional<QString> ReadWhole(const QJsonObject& body, const char* name, int& out) {
    const QJsonValue v = body.value(QLatin1String(name));
    if (!IsWhole(v)) return QStringLiteral("\"%1\" must be a whole number").arg(name);
    // The clamp comes before the cast because converting a double outside int's range is
    // undefined: 5e12 becomes 1000000000, which fits.
    out = static_cast<int>(std::clamp(v.toDouble(), -1e9, 1e9));
    return std::nullopt;
}

// A whole number from `low` to `high`, a range the guard takes as given.
std::optional<QString> ReadCount(const QJsonObject& body, const char* name, int low, int high,
                                 int& out) {
    const QJsonValue v = body.value(QLatin1String(name));
    if (!IsWhole(v) || v.toDouble() < low || v.toDouble() > high)
        return QStringLiteral("\"%1\" must be a whole number from %2 to %3")
            .arg(name)
            .arg(low)
            .arg(high);
    out = static_cast<int>(v.toDouble());
    return std::nullopt;
}

// A number from 0 (none) to `high`.
std::optional<QString> ReadCap(const QJsonObject& body, const char* name, double high,
                               double& out) {
    const QJsonValue v = body.value(QLatin1String(name));
    // Written as !(x >= 0) so that a NaN fails too; x < 0 would let it through.
    if (!v.isDouble() || !(v.toDouble() >= 0) || v.toDouble() > high)
        return QStringLiteral("\"%1\" must be a number from 0 (none) to %2")
            .arg(name, QString::fromStdString(DecimalText(high)));
    out = v.toDouble();
    return std::nullopt;
}

// "caps": [{"symbol": "AAPL", "limit": 400}, ...], read as the settings file's table is.
std::optional<QString> ReadCaps(const QJsonObject& body, std::vector<broker::PositionCap>& caps) {
    const QString wrong = QStringLiteral(
        "\"caps\" must be a list of {\"symbol\": text, \"limit\": number}: each symbol once, "
        "of letters, digits, blanks and \".-/\", each limit above 0 and at most 1000000000");
    const QJsonValue list = body.value(QStringLiteral("caps"));
    if (!list.isArray()) return wrong;
    // Two rows become text such as "AAPL:400|ES:2". ReadCapTable then applies the checks not made
    // here, and a table it refuses gets the general message.
    std::string table;
    for (const QJsonValue& row : list.toArray()) {
        if (!row.isObject()) return wrong;
        const QJsonObject cap = row.toObject();
        if (const auto unknown = UnknownField(cap, {"symbol", "limit"}))
            return QStringLiteral("Unknown field \"%1\" in \"caps\"").arg(*unknown);
        const QJsonValue symbol = cap.value(QStringLiteral("symbol"));
        const QJsonValue limit = cap.value(QStringLiteral("limit"));
        if (!symbol.isString() || !limit.isDouble() || !(limit.toDouble() > 0)) return wrong;
        // As an example, the name "A:1|B" with limit 2 would be written as "A:1|B:2", which has
        // the form of two rows.
        const std::string name = symbol.toString().toStdString();
        // The table's own separators would make one row two.
        if (name.find_first_of("|:") != std::string::npos) return wrong;
        table += (table.empty() ? "" : "|") + name + ":" + DecimalText(limit.toDouble());
    }
    const auto read = ReadCapTable(table);
    if (!read) return wrong;
    caps = *read;
    return std::nullopt;
}

// "hours": {"Mon": "09:30-16:00", ...}: the open days, each from a time of day to another; a day
// left out does not trade.
std::optional<QString> ReadHours(const QJsonObject& body, TradingWeek& week) {
    // A name's position in this list is its index into the TradingWeek, Sunday at 0, so the order
    // must not change. Letter case counts.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const QJsonValue hours = body.value(QStringLiteral("hours"));
    if (!hours.isObject())
        return QStringLiteral(
            "\"hours\" must be an object of the open days, as {\"Mon\": \"09:30-16:00\"}");
    // Built aside, so that a bad day leaves the caller's week untouched. An empty object is
    // accepted here and gives a week without an open day.
    TradingWeek next{};
    const QJsonObject days = hours.toObject();
    for (auto it = days.begin(); it != days.end(); ++it) {
        const auto day = std::find_if(std::begin(kDays), std::end(kDays),
                                      [&](const char* d) { return it.key() == QLatin1String(d); });
        if (day == std::end(kDays))
            return QStringLiteral("\"hours\" has no day \"%1\": the days are \"Mon\" to \"Sun\"")
                .arg(it.key());
        // For "09:30-16:00" the length is 11 and the dash stands at index 5; left(5) gives "09:30"
        // and mid(6) gives "16:00", stored as minutes 570 and 960. Testing the length first keeps
        // text[5] inside the text.
        const QString text = it.value().toString();
        const auto start = it.value().isString() && text.size() == 11 && text[5] == QLatin1Char('-')
                               ? ReadTimeOfDay(text.left(5), false)
                               : std::nullopt;
        // Without a start there is no end either, so the single test of end below covers both
        // halves.
        const auto end = start ? ReadTimeOfDay(text.mid(6), false) : std::nullopt;
        if (!end)
            return QStringLiteral("The hours of \"%1\" must be \"HH:MM-HH:MM\"").arg(it.key());
        // Whether they start before they end is the guard's to judge.
        next[static_cast<std::size_t>(day - std::begin(kDays))] = {true, *start / 60, *end / 60};
    }
    week = next;
    return std::nullopt;
}

// A text of at most 2048 characters without control characters (a path, a URL); left out, it
// keeps what it is.
std::optional<QString> ReadText(const QJsonObject& body, const char* name, std::string& out) {
    const QJsonValue v = body.value(QLatin1String(name));
    if (v.isUndefined()) return std::nullopt;
    // Length and control characters are judged before trimming, so a trailing line break is
    // refused, not cut off. An empty text passes.
    const QString text = v.toString();
    if (!v.isString() || text.size() > 2048 || std::any_of(text.begin(), text.end(), [](QChar c) {
            return c.category() == QChar::Other_Control;
        }))
        return QStringLiteral("\"%1\" must be a text of at most 2048 characters, without "
                              "control characters")
            .arg(name);
    out = text.trimmed().toStdString();
    return std::nullopt;
}

// The settings of a guard without a level, or what is wrong with them. Its main values are
// needed; its options (reduceToCap, reset, closeAtEnd) left out keep what it has.
std::optional<std::variant<Staged, QString>> ReadOrderRules(Guard& guard, const QJsonObject& body) {
    // There are three outcomes: nothing when the guard is none of these types, so that
    // ReadSettings goes on to look for an amount; a text when a value is wrong; otherwise the
    // staged settings. Staging comes before the test of wrong, which does no harm because the
    // guard's fields change when put runs, not before.
    Staged staged;
    std::optional<QString> wrong;
    // Keeps the first complaint, though the later readers still run. They write into locals, which
    // are dropped when something is wrong.
    const auto check = [&](std::optional<QString> said) {
        if (!wrong) wrong = std::move(said);
    };
    if (auto* cap = dynamic_cast<PositionCapGuard*>(&guard)) {
        std::vector<broker::PositionCap> caps;
        // Options start from what the guard holds, since their readers leave the variable alone
        // when the key is missing. The main values start empty because their readers demand the
        // key.
        bool reduce = cap->reduceToCap;
        check(ReadCaps(body, caps));
        check(ReadFlag(body, "reduceToCap", reduce));
        staged.Set(cap->caps, caps);
        staged.Set(cap->reduceToCap, reduce);
    } else if (auto* size = dynamic_cast<OrderSizeGuard*>(&guard)) {
        double quantity = 0, value = 0;
        // As the settings file takes them back.
        check(ReadCap(body, "quantity", 1e9, quantity));
        check(ReadCap(body, "value", 1e12, value));
        staged.Set(size->quantity, quantity);
        staged.Set(size->value, value);
    } else if (auto* trades = dynamic_cast<TradesPerDayGuard*>(&guard)) {
        int limit = 0;
        int reset = trades->resetMinute;
        check(ReadWhole(body, "limit", limit));
        if (!wrong) wrong = ReadReset(body, reset);
        staged.Set(trades->limit, limit);
        staged.Set(trades->resetMinute, reset);
    } else if (auto* cool = dynamic_cast<CooldownGuard*>(&guard)) {
        int trips = 0, lossMinutes = 0, coolMinutes = 0;
        double loss = 0;
        // These three are held to their ranges here, while coolMinutes below passes through
        // ReadWhole, so a value out of range reaches the guard and is refused there.
        check(ReadCount(body, "losingTrips", 0, 1000, trips));
        check(ReadCap(body, "loss", 1e12, loss));
        // Kept, and read back at a restart, even while no loss is counted.
        check(ReadCount(body, "lossMinutes", 1, CooldownGuard::kLongestCool, lossMinutes));
        check(ReadWhole(body, "coolMinutes", coolMinutes));
        staged.Set(cool->losingTrips, trips);
        staged.Set(cool->loss, loss);
        staged.Set(cool->lossMinutes, lossMinutes);
        staged.Set(cool->coolMinutes, coolMinutes);
    } else if (auto* hours = dynamic_cast<TradingHoursGuard*>(&guard)) {
        TradingWeek week{};
        bool close = hours->closeAtEnd;
        check(ReadHours(body, week));
        check(ReadFlag(body, "closeAtEnd", close));
        staged.Set(hours->week, week);
        staged.Set(hours->closeAtEnd, close);
    } else if (auto* blackouts = dynamic_cast<BlackoutGuard*>(&guard)) {
        int before = 0, after = 0;
        bool close = blackouts->closeAtStart;
        // Both texts start from the guard's own, so a key left out compares equal below. A client
        // that sends back unchanged what the guard holds passes as well.
        std::string file = blackouts->eventsFile, url = blackouts->url;
        check(ReadCount(body, "minutesBefore", 0, BlackoutGuard::kLongestMinutes, before));
        check(ReadCount(body, "minutesAfter", 0, BlackoutGuard::kLongestMinutes, after));
        check(ReadFlag(body, "closeAtStart", close));
        check(ReadText(body, "eventsFile", file));
        check(ReadText(body, "url", url));
        // Where the events come from is the machine owner's choice: a client that could name
        // a file would have the guard read it and journal its lines, and one that could name a
        // URL would have it fetch from this machine's loopback services.
        if (file != blackouts->eventsFile)
            check(QStringLiteral("\"eventsFile\" is chosen in the window or the settings file: "
                                 "the dashboard cannot change it"));
        else if (url != blackouts->url)
            check(QStringLiteral("\"url\" is chosen in the window or the settings file: the "
                                 "dashboard cannot change it"));
        // eventsFile and url are not staged: at this point they equal what the guard holds, or
        // wrong is set and the staging is dropped.
        staged.Set(blackouts->minutesBefore, before);
        staged.Set(blackouts->minutesAfter, after);
        staged.Set(blackouts->closeAtStart, close);
    } else {
        return std::nullopt;
    }
    if (wrong) return *wrong;
    return staged;
}

// "lockLevel": a number; the floor judges it (0 is none).
std::optional<QString> ReadLockLevel(const QJsonObject& body, double& level) {
    const QJsonValue l = body.value(QStringLiteral("lockLevel"));
    if (l.isUndefined()) return std::nullopt;
    if (!l.isDouble()) return QStringLiteral("\"lockLevel\" must be a number (0 for none)");
    level = l.toDouble();
    return std::nullopt;
}

// The settings an engaging body gives `guard`, or what is wrong with them.
std::variant<Staged, QString> ReadSettings(Guard& guard, const QJsonObject& body) {
    // The guard's type picks the branch, in three steps: the closing time, the guards with fields
    // of their own, then those with an amount. The guard itself is not changed here; GuardCommand
    // applies what comes back.
    Staged staged;
    std::optional<QString> wrong;
    // The first wrong value wins; the readers after it are not asked.
    const auto read = [&](auto reader, auto&... out) {
        if (!wrong) wrong = reader(body, out...);
    };
    // ReadFlag also needs the key's name, which read has no place for. The first wrong value wins
    // here too.
    const auto flag = [&](const char* name, bool& out) {
        if (!wrong) wrong = ReadFlag(body, name, out);
    };
    if (auto* close = dynamic_cast<CloseAfterGuard*>(&guard)) {
        const QJsonValue time = body.value(QStringLiteral("time"));
        const auto seconds = time.isString() ? ReadTimeOfDay(time.toString(), true) : std::nullopt;
        if (!seconds) return QStringLiteral("\"time\" must be a time of day as \"HH:MM:SS\"");
        // The seconds are split up again: "15:59:30" is 57570, so 57570 / 3600 = 15, 959 % 60 = 59
        // and 57570 % 60 = 30.
        staged.Set(close->closeTime,
                   CloseAfterGuard::TimeOfDay(*seconds / 3600, *seconds / 60 % 60, *seconds % 60));
        return staged;
    }
    // A complaint about a value returns through here as well, so the code below sees just the
    // guards that ReadOrderRules does not handle.
    if (auto rules = ReadOrderRules(guard, body)) return *rules;
    // Only a guard with an amount reads one.
    if (!Engageable(guard))
        return QStringLiteral("%1 cannot be engaged from the dashboard").arg(guard.Title());
    double amount = 0;
    int unit = UNIT_BASE_CURRENCY;
    read(ReadAmount, amount, unit);
    if (auto* limit = dynamic_cast<LossLimitGuard*>(&guard)) {
        // The whole state is copied, changed and staged as one value. Parts the body does not name
        // keep what they hold, and takeBack restores them together.
        LossLimitState next = limit->state;
        next.limit = amount;
        next.unit = unit;
        // A negative resetWeekday means this limit has no reset day to set; FieldsOf offers
        // "resetDay" for "weekly-loss" alone.
        if (next.resetWeekday >= 0) read(ReadResetDay, next.resetWeekday);
        read(ReadReset, next.resetMinute);
        flag("flatUntilReset", next.flatUntilReset);
        flag("block", next.block);
        staged.Set(limit->state, next);
    } else if (auto* floor = dynamic_cast<DrawdownFloorGuard*>(&guard)) {
        // distance and unit are replaced by each engaging body, while mode, lockLevel and the
        // reset stay as they are when left out.
        FloorState next = floor->state;
        next.distance = amount;
        next.unit = unit;
        read(ReadMode, next.mode);
        read(ReadLockLevel, next.lockLevel);
        read(ReadReset, next.resetMinute);
        staged.Set(floor->state, next);
    } else if (auto* equity = dynamic_cast<EquityGuard*>(&guard)) {
        // Distance and unit are enough for a plain equity guard. The second cast finds a profit
        // target among them, whose three options join the same Staged and so are put and taken
        // back along with the distance.
        staged.Set(equity->distance, amount);
        staged.Set(equity->unit, unit);
        if (auto* profit = dynamic_cast<ProfitTargetGuard*>(&guard)) {
            bool flat = profit->flatUntilReset;
            bool block = profit->block;
            int reset = profit->resetMinute;
            flag("flatUntilReset", flat);
            read(ReadReset, reset);
            flag("block", block);
            staged.Set(profit->flatUntilReset, flat);
            staged.Set(profit->block, block);
            staged.Set(profit->resetMinute, reset);
        }
    } else {
        // Reached by a type that Engageable lists but no branch here reads.
        return QStringLiteral("%1 cannot be engaged from the dashboard").arg(guard.Title());
    }
    // A wrong value outranks whatever was staged, which is then dropped without having touched the
    // guard.
    if (wrong) return *wrong;
    return staged;
}

ApiReply Json(int status, const QJsonObject& object) {
    return {status, object};
}

} // namespace

// The shape shared by the refusals. Its statuses here are 400 for a body that cannot be used, 404
// for an unknown path, and 409 when the present state, the guard or the code stands in the way.
ApiReply ErrorReply(int status, const QString& text) {
    return {status, QJsonObject{{QStringLiteral("error"), text}}};
}

// Registers with the supervisor and the journal last, once the timer is set up, since from then on
// both may call in. The timer is single shot: StateMoved starts it anew for a later change.
Api::Api(supervisor::Supervisor& core, QObject* parent)
    : QObject(parent), core_(core), codes_(core.Clock()) {
    // The results of a test notice may come back after this object is gone, so their callback
    // reaches it through the shared alive_ and not through a bare this.
    alive_->api = this;
    pushTimer_.setSingleShot(true);
    connect(&pushTimer_, &QTimer::timeout, this, [this] { Push(); });
    sincePush_.start();
    core_.AddObserver(this);
    core_.Journal().AddSink(this);
}

Api::~Api() {
    {
        // A results callback holds the same mutex while it posts to this object, so clearing the
        // pointer waits for it, and a later callback finds null. The inner block releases the lock
        // before the sink and the observer are removed.
        std::lock_guard lock(alive_->mutex);
        alive_->api = nullptr;
    }
    core_.Journal().RemoveSink(this);
    core_.RemoveObserver(this);
}

// A new sink starts with the whole picture: the current snapshot, then the journal rows held so
// far. That snapshot becomes last_, against which Push compares, and moved_ is cleared because the
// snapshot already contains the change. Null detaches the sink, while Write goes on collecting
// rows.
void Api::SetSink(FrontSink* sink) {
    sink_ = sink;
    if (sink_ == nullptr) return;
    last_ = Take();
    moved_ = false;
    sincePush_.restart();
    sink_->SnapshotMoved(last_);
    sink_->Rows(Rows());
}

void Api::Journal(const std::string& status) {
    core_.AddJournalEntry("Dashboard", journal::OneLine(status));
}

void Api::SessionEnded(const std::string& session) {
    codes_.Close(session);
}

// Guard and emergency commands are answered before this returns. A test notice that goes out is
// answered later, when its results are in, so done must stay usable after the call.
void Api::Ask(const ApiRequest& request, std::function<void(ApiReply)> done) {
    const QString path = QString::fromStdString(request.path);
    // Calls Push directly, so the spacing that StateMoved applies does not hold the answer up.
    // done is captured by reference, which works because answer runs before Ask returns.
    const auto answer = [&](ApiReply reply) {
        // What the command changed reaches the front before its answer does.
        if (moved_) Push();
        done(std::move(reply));
    };
    if (path == QLatin1String("/api/close-all"))
        return answer(
            Emergency(Gate::Action::CloseAll, request.body, request.session, request.address));
    if (path == QLatin1String("/api/cancel-all"))
        return answer(
            Emergency(Gate::Action::CancelAll, request.body, request.session, request.address));
    if (path == QLatin1String("/api/test-notice")) {
        if (!request.body.isEmpty()) return answer(ErrorReply(400, "The body must be {}"));
        // testNotice is a hook that may be unset, and calling an empty std::function throws;
        // SendTestNotice relies on this test.
        if (!testNotice) return answer(ErrorReply(409, "No channel for notices is set up"));
        return SendTestNotice(std::move(done));
    }
    // The prefix is 12 characters long: "/api/guards/daily-loss" leaves "daily-loss" as the kind
    // to look up.
    if (path.startsWith(QLatin1String("/api/guards/")))
        return answer(GuardCommand(path.mid(12).toStdString(), request.body, request.session,
                                   request.address));
    answer(ErrorReply(404, QStringLiteral("Not found")));
}

void Api::SendTestNotice(std::function<void(ApiReply)> done) {
    const std::shared_ptr<Alive> alive = alive_;
    // Shared because two paths may need it: the callback with the results, and the refusal at the
    // end when nothing was sent.
    auto answer = std::make_shared<std::function<void(ApiReply)>>(std::move(done));
    const bool sent = testNotice([alive, answer](NoticeResults results) {
        std::lock_guard lock(alive->mutex);
        // With the Api gone the answer is dropped. Otherwise the lock stays held until the call is
        // posted, so the object cannot go away in between.
        if (alive->api == nullptr) return;
        // Queued, so the answer is built on the Api's thread, whichever thread delivered the
        // results. Qt discards a posted call whose receiver is destroyed first.
        QMetaObject::invokeMethod(
            alive->api,
            [answer, results = std::move(results)] {
                // The reply is 200 even when a channel failed: "ok" and "error" in its row tell
                // how that channel fared.
                QJsonArray channels;
                for (const NoticeResult& r : results) {
                    QJsonObject o{{QStringLiteral("channel"), QString::fromStdString(r.channel)},
                                  {QStringLiteral("ok"), r.ok}};
                    if (!r.ok) o.insert(QStringLiteral("error"), QString::fromStdString(r.error));
                    channels.append(o);
                }
                (*answer)(Json(200, QJsonObject{{QStringLiteral("channels"), channels}}));
            },
            Qt::QueuedConnection);
    });
    if (!sent) (*answer)(ErrorReply(409, QStringLiteral("No channel for notices is set up")));
}

// ---- what the front reads ----------------------------------------------------------------------

namespace {

// GET /healthz: 200 when the guards can act, 503 with the reason otherwise.
std::pair<int, QJsonObject> Health(const supervisor::Supervisor& core) {
    const broker::CInteractiveBrokersBase& link = core.Link();
    const bool connected = link.twsConnected;
    // Ready as the guards see it: the whole account, every currency rated, the account they
    // were armed on.
    const bool ready = connected && core.AccountReady();
    // "account" reads "waiting" without a link too, since ready needs both the link and the
    // account.
    QJsonObject o{
        {QStringLiteral("tws"),
         connected ? QStringLiteral("connected") : QStringLiteral("disconnected")},
        {QStringLiteral("account"), ready ? QStringLiteral("ready") : QStringLiteral("waiting")}};
    if (ready) return {200, o};
    QString reason = QStringLiteral("Not connected to TWS");
    // The last branch takes any connected case, so the two with a cause of their own must stand
    // before it.
    if (connected && core.AccountMismatch())
        reason = QStringLiteral("TWS serves another account than the guards were armed on");
    else if (connected && link.AccountWhole() && !core.MissingRates().empty())
        reason = QStringLiteral("Waiting for an exchange rate from TWS");
    else if (connected)
        reason = QString::fromLatin1(kWaitingForAccount);
    o.insert(QStringLiteral("reason"), reason);
    return {503, o};
}

} // namespace

Snapshot Api::Take() const {
    Snapshot s;
    // The lamp is an optional hook; while it is unset, StateText is given no value for it.
    s.state = StateText(core_, internetLamp ? internetLamp() : std::nullopt);
    s.equity = Compact(EquityJson(core_));
    const auto [status, health] = Health(core_);
    s.healthStatus = status;
    s.health = Compact(health);
    // Judged once and used for the status, the body and the gauge, so the three cannot disagree
    // within one snapshot.
    const Readiness ready = JudgeReadiness(core_, priceStaleAfter);
    s.readyStatus = ready.ready ? 200 : 503;
    s.ready = ReadinessJson(ready);
    // The one figure an alert on "not guarding" needs, first.
    const std::string guarding =
        std::string("# HELP tervalo_guarding 1 while Tervalo guards the account, as /readyz "
                    "says it.\n# TYPE tervalo_guarding gauge\ntervalo_guarding ") +
        (ready.ready ? "1" : "0") + "\n";
    // The pieces are joined as they are, so a piece must end its own last line, as the gauge above
    // does; otherwise the next would run on in it.
    s.metrics = QByteArray::fromStdString(
        guarding + supervisor::PrometheusText(core_, core_.SteadyNow()) +
        (metricsExtra ? metricsExtra() : std::string()) + ProcessMetricsText());
    return s;
}

void Api::StateMoved() {
    moved_ = true;
    if (sink_ == nullptr || pushTimer_.isActive()) return;
    // The wait is what is left of kPushMs since the last push: a change t ms after it waits
    // kPushMs - t. Long after it the difference is negative and becomes 0, so the push goes out at
    // the next turn of the event loop. Changes that follow meet an active timer and share that
    // push.
    pushTimer_.start(static_cast<int>(std::max<qint64>(0, kPushMs - sincePush_.elapsed())));
}

void Api::Push() {
    // Ask also calls in directly, and a timer left running would fire for a change already sent.
    pushTimer_.stop();
    if (!moved_ || sink_ == nullptr) return;
    moved_ = false;
    sincePush_.restart();
    Snapshot now = Take();
    // The spacing was restarted above even if nothing is sent now: it limits how often a snapshot
    // is taken, while this test spares the sink one that is the same.
    if (now == last_) return;
    // Copied before the move below, which leaves now without its contents.
    last_ = now;
    sink_->SnapshotMoved(std::move(now));
}

void Api::Write(const journal::JournalEntry& entry) {
    // An entry may be written on another thread, while rows_ and sink_ are used on this one. It is
    // captured by value, since the reference may be gone when the queued call runs; that call then
    // passes this test and goes on.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, entry] { Write(entry); }, Qt::QueuedConnection);
        return;
    }
    // The time is read when the row is built, so an entry from another thread carries the time of
    // its queued call.
    QJsonObject row =
        JournalRowJson(journal::FormatLocalTime(core_.Clock().now(), "%m/%d/%y %H:%M:%S"),
                       entry.operation, entry.status);
    // Stored as a copy before the row is moved to the sink. Rows are kept without a sink as well,
    // for SetSink to hand over; past kRows the oldest one goes.
    rows_.push_back(row);
    if (rows_.size() > kRows) rows_.pop_front();
    if (sink_ != nullptr) sink_->Row(std::move(row));
}

// ---- commands ----------------------------------------------------------------------------------

ApiReply Api::GuardCommand(const std::string& kind, const QJsonObject& body,
                           const std::string& session, const std::string& address) {
    // The checks run from the guard to the field names to "engage", which then picks one of two
    // paths. A return before Disengage or put leaves the guard as it was.
    Guard* guard = core_.GuardOfKind(kind);
    if (guard == nullptr)
        return ErrorReply(400,
                          QStringLiteral("Unknown guard \"%1\"").arg(QString::fromStdString(kind)));
    // Said before any field is read: none of them could engage it.
    if (body.value(QStringLiteral("engage")) == QJsonValue(true) && !Engageable(*guard))
        return ErrorReply(
            400, QStringLiteral("%1 cannot be engaged from the dashboard").arg(guard->Title()));
    // The list is the guard's own, so "caps" sent to a loss limit is refused although another
    // guard knows it.
    if (const auto unknown = UnknownField(body, FieldsOf(*guard)))
        return ErrorReply(400, QStringLiteral("Unknown field \"%1\"").arg(*unknown));
    const QJsonValue engage = body.value(QStringLiteral("engage"));
    if (!engage.isBool())
        return ErrorReply(400, QStringLiteral("\"engage\" must be true or false"));
    const QString title = QString::fromLatin1(guard->Title());
    const std::string titleText = title.toStdString();
    // A function and not a value, because GuardJson must be read after the change for the reply to
    // show the guard as the command left it.
    const auto guardReply = [&] {
        return Json(200, QJsonObject{{QStringLiteral("guard"), GuardJson(core_, *guard)}});
    };

    if (!engage.toBool()) {
        const QJsonValue code = body.value(QStringLiteral("code"));
        if (!code.isUndefined() && !code.isString())
            return ErrorReply(400, QStringLiteral("\"code\" must be a string"));
        if (!guard->IsEngaged())
            return ErrorReply(409, title + QLatin1Char(' ') + QLatin1String(guard->TitleVerb()) +
                                       QStringLiteral(" not engaged"));
        // A lock set to block holds until its reset: no code lifts it, and none is issued.
        const std::time_t now = std::chrono::system_clock::to_time_t(core_.Clock().now());
        if (const auto refusal = guard->DisengageRefusal(now))
            return ErrorReply(409, QString::fromStdString(*refusal));
        // Without a lock one call is enough, and a code sent along is not looked at.
        if (guard->HoldsLock()) {
            // Lifting a lock takes what an emergency action takes: a code typed back, issued
            // for this guard alone.
            if (code.isUndefined()) {
                // The first of two calls changes nothing and gives out a code; the second brings
                // it back in the body. Session, action and kind must be the same in both.
                const std::string digits = codes_.IssueCode(session, Gate::Action::Unlock, kind);
                return Json(200,
                            QJsonObject{{QStringLiteral("code"), QString::fromStdString(digits)}});
            }
            if (!codes_.UseCode(session, Gate::Action::Unlock, code.toString().toStdString(), kind))
                return ErrorReply(409, QStringLiteral("Wrong or expired code: nothing was done"));
        }
        guard->Disengage();
        core_.AddJournalEntry(guard->Name(), titleText + " disengaged" + From(address));
        core_.GuardsEdited();
        return guardReply();
    }
    // An engaged guard takes no new settings: otherwise a limit could be loosened without meeting
    // the refusal or the code that disengaging asks for.
    if (guard->IsEngaged())
        return ErrorReply(409, title + QLatin1Char(' ') + QLatin1String(guard->TitleVerb()) +
                                   QStringLiteral(" already engaged: disengage it first"));
    if (body.contains(QStringLiteral("code")))
        return ErrorReply(400, QStringLiteral("\"code\" is only for disengaging"));

    // The values, all checked before any reaches the guard.
    std::variant<Staged, QString> read = ReadSettings(*guard, body);
    if (const QString* wrong = std::get_if<QString>(&read)) return ErrorReply(400, *wrong);
    const Staged& staged = std::get<Staged>(read);

    // The guard judges; what it refuses leaves it as it was.
    staged.put();
    // Engage is not handed the new values, so put has to place them on the guard first. A refusal
    // returns before the journal entry and GuardsEdited below.
    const std::optional<std::string> refusal =
        guard->Engage(core_.EngageContextNow(), std::nullopt);
    if (refusal) {
        staged.takeBack();
        return ErrorReply(409, QString::fromStdString(*refusal));
    }

    // Engaged at its level as shown, at its time, or, for the guards that judge orders and
    // fills, with what it now holds.
    const QJsonObject shown = GuardJson(core_, *guard);
    // A level counts when it is a number and a time when it is text. With neither, the entry goes
    // straight from "engaged" to where the command came from.
    const QJsonValue level = shown.value(QStringLiteral("level"));
    const QJsonValue time = shown.value(QStringLiteral("time"));
    const std::string at = level.isDouble()  ? " at " + FormatLevel(level.toDouble())
                           : time.isString() ? " at " + time.toString().toStdString()
                                             : std::string();
    core_.AddJournalEntry(guard->Name(), titleText + " engaged" + at + From(address));
    core_.GuardsEdited();
    return guardReply();
}

// Takes two calls. The first, without a code, is refused or given one and does nothing else; the
// second brings the code back and acts. Issue and use name the same session and action, so closing
// and cancelling are confirmed separately.
ApiReply Api::Emergency(Gate::Action action, const QJsonObject& body, const std::string& session,
                        const std::string& address) {
    if (const auto field = UnknownField(body, {"code"}))
        return ErrorReply(400, QStringLiteral("Unknown field \"%1\"").arg(*field));
    const QJsonValue code = body.value(QStringLiteral("code"));
    if (!code.isUndefined() && !code.isString())
        return ErrorReply(400, QStringLiteral("\"code\" must be a string"));
    const bool close = action == Gate::Action::CloseAll;
    // Asked on both calls, since what allowed the first may have changed by the time the code
    // comes back.
    const auto refusal = close ? core_.CloseAllRefusal() : core_.CancelAllRefusal();
    if (code.isUndefined()) {
        // No code is given out for an action that would be refused at this moment.
        if (refusal) return ErrorReply(409, QString::fromStdString(*refusal));
        const std::string digits = codes_.IssueCode(session, action);
        return Json(200, QJsonObject{{QStringLiteral("code"), QString::fromStdString(digits)}});
    }
    // The code is tried before the refusal is looked at, so a wrong one gets this answer whatever
    // the state of the account.
    if (!codes_.UseCode(session, action, code.toString().toStdString()))
        return ErrorReply(409, QStringLiteral("Wrong or expired code: nothing was done"));
    if (refusal) return ErrorReply(409, QString::fromStdString(*refusal));
    // The supervisor's own account of what it did becomes the answer's "done" text.
    const std::string done =
        close ? core_.CloseAllPositions(From(address)) : core_.CancelAllOrders(From(address));
    return Json(200, QJsonObject{{QStringLiteral("done"), QString::fromStdString(done)}});
}

} // namespace dashboard
