/*
 * Turns the supervisor's state into the JSON the dashboard serves: the whole state as text, a
 * single guard, the equity samples with the guards' levels, and a journal row; it also parses
 * times of day. For the whole state, StateText lets StateHead build an object, with GuardJson
 * called for each guard, and then appends the orders and positions as bytes behind it, each list
 * under its own lock of the link. Amounts that are not known go out as null. The functions keep
 * nothing between calls and read what the supervisor holds at that moment.
 */
#include "dashboard/StateJson.h"

#include "broker/AccountSummary.h"
#include "broker/ClosingOrderBook.h"
#include "journal/Clock.h"
#include "rules/GuardDistances.h"
#include "rules/GuardNumbers.h"
#include "rules/ResetTimes.h"
#include "rules/SavedValues.h"
#include "supervisor/Supervisor.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

using namespace rules;

namespace dashboard {

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

const char* UnitName(int unit) {
    return unit == UNIT_PERCENT ? "percent" : "currency";
}

// Takes the time from the supervisor's clock instead of the system's, so the distances shown
// follow whatever clock the supervisor was given.
std::time_t NowOf(const supervisor::Supervisor& core) {
    return std::chrono::system_clock::to_time_t(core.Clock().now());
}

// Grey means that no nearness can be told: the guard gave no distance, or the caller is waiting.
// The return after the switch covers a value outside its three cases.
const char* StripColour(const std::optional<GuardDistance>& d, bool waiting) {
    if (!d || waiting) return "grey";
    switch (d->nearness) {
    case Nearness::Far:
        return "green";
    case Nearness::Near:
        return "yellow";
    case Nearness::AtHand:
        return "red";
    }
    return "grey";
}

std::string Percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", value);
    return text;
}

// An empty optional becomes JSON null, so the key stays in place and a reader can tell "not known"
// from a real 0.
QJsonValue Money(std::optional<double> value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// A reset time of day as the API writes it: "17:00".
QJsonValue ResetJson(int resetMinute) {
    return Text(MinuteText(resetMinute));
}

} // namespace

// Asks the guard for its distance at the link's present equity and lets StripLine word it, with
// one formatter for money and one for percent. The money formatter adds the currency code after a
// space, or nothing while no base currency is known. The result is empty when the guard gives no
// distance, which GuardJson uses to fall back on another text.
std::string DistanceText(const supervisor::Supervisor& core, const Guard& guard, std::time_t now) {
    const auto d = guard.Distance(core.Link().equity, now);
    if (!d) return {};
    const std::string currency = core.BaseCurrency();
    const std::string code = currency.empty() ? std::string() : " " + currency;
    // The lambda holds `code` by reference, so `format` must not be used after `code` is gone.
    const StripFormat format{[&code](double money) { return FormatLevel(money) + code; }, Percent};
    return StripLine(*d, format);
}

// Writes the fields common to the guards first, then finds the concrete class by dynamic_cast and
// adds its own fields; the first match in the chain wins, so a class derived from another one
// listed here has to be tested before it or inside its branch. The lock text, distance text and
// strip colour come last, because the general lock text is added only if no branch has written
// one.
QJsonObject GuardJson(const supervisor::Supervisor& core, const Guard& guard) {
    const std::time_t now = NowOf(core);
    const bool waiting = core.WaitingForAccount();
    const double equity = core.Link().equity;
    // While the account is not whole the strip shows levels without distances.
    const std::optional<GuardDistance> d = guard.Distance(equity, now);
    QJsonObject o;
    o.insert(QStringLiteral("kind"), QLatin1String(guard.Kind()));
    o.insert(QStringLiteral("title"), QLatin1String(guard.Title()));
    o.insert(QStringLiteral("engaged"), guard.IsEngaged());
    o.insert(QStringLiteral("locked"), guard.HoldsLock());
    // What the equity guards, the loss limits and the floor share: an amount in a unit, the
    // level it gave, and the equity's distance to it.
    const auto level = [&](double amount, int unit, std::optional<double> at) {
        // An amount of 0 or less goes out as null. The distance is null while the account is
        // awaited too, although the level stays visible then.
        o.insert(QStringLiteral("amount"),
                 Money(amount > 0 ? std::optional(amount) : std::nullopt));
        o.insert(QStringLiteral("unit"), QLatin1String(UnitName(unit)));
        o.insert(QStringLiteral("level"), Money(at));
        o.insert(QStringLiteral("distance"), Money(d && !waiting ? d->distance : std::nullopt));
    };
    // While a lock holds: "Locked until 17:00", "Locked until disengaged".
    const auto lock = [&](const std::string& text) {
        // The key is written even without a lock, as null. Guards whose branch does not call this
        // lambda have no such key unless they hold a lock.
        o.insert(QStringLiteral("lockedText"),
                 guard.HoldsLock() ? QJsonValue(Text(text)) : QJsonValue(QJsonValue::Null));
    };
    if (const auto* close = dynamic_cast<const CloseAfterGuard*>(&guard)) {
        o.insert(QStringLiteral("time"),
                 Text(journal::FormatLocalTime(close->closeTime, "%H:%M:%S")));
    } else if (const auto* limit = dynamic_cast<const LossLimitGuard*>(&guard)) {
        const LossLimitState& s = limit->state;
        // Without a starting equity an engaged limit has no level to show yet: `level` then writes
        // null, while the amount and unit still go out.
        const bool hasPeriod = s.engaged && s.startingEquity > 0;
        level(s.limit, s.unit, hasPeriod ? std::optional(limit->Level()) : std::nullopt);
        // A weekday below 0 names no day; the key is then left out, not set to null.
        if (s.resetWeekday >= 0)
            o.insert(QStringLiteral("resetDay"), Text(WeekdayName(s.resetWeekday)));
        o.insert(QStringLiteral("reset"), ResetJson(s.resetMinute));
        o.insert(QStringLiteral("flatUntilReset"), s.flatUntilReset);
        o.insert(QStringLiteral("block"), s.block);
        lock(limit->LockedText());
    } else if (const auto* floor = dynamic_cast<const DrawdownFloorGuard*>(&guard)) {
        const FloorState& s = floor->state;
        // Both the level and the high depend on this: an engaged floor still at 0 shows null for
        // each of them.
        const bool engaged = s.engaged && s.floor > 0;
        level(s.distance, s.unit, engaged ? std::optional(s.floor) : std::nullopt);
        o.insert(QStringLiteral("mode"),
                 QLatin1String(s.mode == FloorMode::EndOfDay ? "end-of-day" : "intraday"));
        o.insert(QStringLiteral("lockLevel"), s.lockLevel);
        o.insert(QStringLiteral("reset"), ResetJson(s.resetMinute));
        // An armed floor has neither until its first valued check.
        o.insert(QStringLiteral("high"),
                 Money(engaged && s.high > 0 ? std::optional(s.high) : std::nullopt));
        lock(DrawdownFloorGuard::LockedText());
    } else if (const auto* g = dynamic_cast<const EquityGuard*>(&guard)) {
        level(g->distance, g->unit, g->engaged ? std::optional(g->Level()) : std::nullopt);
        // A profit target is an equity guard with more fields, so it is picked out inside this
        // branch. Other equity guards end with the level fields and get a lock text, if they hold
        // a lock, from the general case below.
        if (const auto* profit = dynamic_cast<const ProfitTargetGuard*>(&guard)) {
            o.insert(QStringLiteral("flatUntilReset"), profit->flatUntilReset);
            o.insert(QStringLiteral("reset"), ResetJson(profit->resetMinute));
            o.insert(QStringLiteral("block"), profit->block);
            lock(profit->LockedText());
        }
    } else if (const auto* cap = dynamic_cast<const PositionCapGuard*>(&guard)) {
        // The guards without a level show back what their body sets, named as it names it.
        QJsonArray caps;
        for (const broker::PositionCap& c : cap->caps)
            caps.append(QJsonObject{{QStringLiteral("symbol"), Text(c.symbol)},
                                    {QStringLiteral("limit"), c.quantity}});
        o.insert(QStringLiteral("caps"), caps);
        o.insert(QStringLiteral("reduceToCap"), cap->reduceToCap);
    } else if (const auto* size = dynamic_cast<const OrderSizeGuard*>(&guard)) {
        o.insert(QStringLiteral("quantity"), size->quantity);
        o.insert(QStringLiteral("value"), size->value);
    } else if (const auto* trades = dynamic_cast<const TradesPerDayGuard*>(&guard)) {
        o.insert(QStringLiteral("limit"), trades->limit);
        o.insert(QStringLiteral("reset"), ResetJson(trades->resetMinute));
    } else if (const auto* cool = dynamic_cast<const CooldownGuard*>(&guard)) {
        o.insert(QStringLiteral("losingTrips"), cool->losingTrips);
        o.insert(QStringLiteral("loss"), cool->loss);
        o.insert(QStringLiteral("lossMinutes"), cool->lossMinutes);
        o.insert(QStringLiteral("coolMinutes"), cool->coolMinutes);
    } else if (const auto* hours = dynamic_cast<const TradingHoursGuard*>(&guard)) {
        static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        QJsonObject week;
        // The index is the weekday with Sunday as 0, and `week` must not have more entries than
        // kDays. Closed days are left out: a Monday open from minute 600 to 960 gives
        // {"Mon":"10:00-16:00"}. The loop's `d` hides the guard's distance of the same name.
        for (std::size_t d = 0; d < hours->week.size(); ++d)
            if (hours->week[d].open)
                week.insert(QLatin1String(kDays[d]), Text(MinuteText(hours->week[d].start) + "-" +
                                                          MinuteText(hours->week[d].end)));
        o.insert(QStringLiteral("hours"), week);
        o.insert(QStringLiteral("closeAtEnd"), hours->closeAtEnd);
    } else if (const auto* blackouts = dynamic_cast<const BlackoutGuard*>(&guard)) {
        o.insert(QStringLiteral("minutesBefore"), blackouts->minutesBefore);
        o.insert(QStringLiteral("minutesAfter"), blackouts->minutesAfter);
        o.insert(QStringLiteral("closeAtStart"), blackouts->closeAtStart);
        o.insert(QStringLiteral("eventsFile"), Text(blackouts->eventsFile));
        o.insert(QStringLiteral("url"), Text(blackouts->url));
        o.insert(QStringLiteral("events"), static_cast<int>(blackouts->Events().size()));
        // This `now` is an event and hides the time of the same name inside the branch. The
        // current event is asked for only while the guard is engaged; without one, "blackout" is
        // null.
        const BlackoutEvent* now = blackouts->IsEngaged() ? blackouts->Current() : nullptr;
        o.insert(QStringLiteral("blackout"), now ? QJsonValue(Text(now->label)) : QJsonValue());
    }
    // A lock of a guard without a level of its own: "Locked until 17:00".
    if (!o.contains(QStringLiteral("lockedText")) && guard.HoldsLock())
        o.insert(QStringLiteral("lockedText"), Text("Locked until " + guard.LockEndText()));
    const std::string distance = DistanceText(core, guard, now);
    // Three cases in order: an engaged guard waiting for the account gets the fixed waiting text,
    // a guard with a distance gets that, and an engaged guard without one gets its state text. A
    // disengaged guard without a distance gets an empty string.
    o.insert(QStringLiteral("distanceText"),
             guard.IsEngaged() && waiting
                 ? QLatin1String(kWaitingForAccount)
                 : Text(distance.empty() && guard.IsEngaged() ? guard.StateText() : distance));
    // A level nothing acts on is no comfort: grey, not green.
    o.insert(QStringLiteral("strip"),
             QLatin1String(StripColour(d, waiting || !core.Unguarded().empty())));
    return o;
}

namespace {

// JSON text of a string: quotes, backslashes and control characters escaped.
void AppendString(QByteArray& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// A number as the shortest text that reads back the same; null for one JSON cannot say.
void AppendNumber(QByteArray& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308,
    // so 32 are enough. to_chars ignores the locale, so the decimal sign stays a point, and it
    // writes no terminator, which is why the length is passed on.
    char digits[32];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    if (ec == std::errc())
        out.append(digits, static_cast<qsizetype>(end - digits));
    else
        out += "null";
}

// `,"key":` (or `{"key":` for the first of an object).
void AppendKey(QByteArray& out, const char* key, bool first = false) {
    // The key goes out unescaped, so it must be a plain literal without quotes or backslashes.
    out += first ? "{\"" : ",\"";
    out += key;
    out += "\":";
}

void AppendPositions(QByteArray& out, const broker::CInteractiveBrokersBase& link) {
    out += '[';
    // The link is const here, but locking changes the mutex, hence the cast. The lock is held for
    // the whole loop, so the list cannot change under it through code that takes the same lock.
    auto& lock = const_cast<std::recursive_mutex&>(link.positionsLock);
    std::lock_guard guard(lock);
    bool first = true;
    for (const broker::OpenPosition& p : link.positions) {
        // Closed positions are skipped before the comma is written; the other way round, a skipped
        // row would leave a stray comma and break the JSON.
        if (p.position == 0) continue;
        if (!std::exchange(first, false)) out += ',';
        AppendKey(out, "symbol", true);
        AppendString(out, broker::DisplaySymbol(p.contract));
        AppendKey(out, "secType");
        AppendString(out, p.contract.secType);
        AppendKey(out, "exchange");
        AppendString(out, p.contract.exchange);
        // As the window's table has them.
        const broker::PositionRow row = broker::PositionRowOf(p);
        AppendKey(out, "currency");
        AppendString(out, row.currency);
        AppendKey(out, "valuedBy");
        AppendString(out, row.valuedBy);
        AppendKey(out, "quantity");
        AppendNumber(out, p.position);
        AppendKey(out, "price");
        AppendNumber(out, p.marketPrice);
        AppendKey(out, "value");
        AppendNumber(out, p.marketValue);
        AppendKey(out, "pnl");
        AppendNumber(out, p.unrealizedPNL);
        out += '}';
    }
    out += ']';
}

// Appends the orders as AppendPositions does the positions, under ordersLock for the whole loop.
// No order is skipped here, and prices that do not apply to an order's type are left out instead
// of being written as null.
void AppendOrders(QByteArray& out, const broker::CInteractiveBrokersBase& link) {
    out += '[';
    auto& lock = const_cast<std::recursive_mutex&>(link.ordersLock);
    std::lock_guard guard(lock);
    bool first = true;
    for (const broker::OpenOrder& o : link.orders) {
        if (!std::exchange(first, false)) out += ',';
        AppendKey(out, "orderId", true);
        out += QByteArray::number(o.orderId);
        AppendKey(out, "clientId");
        out += QByteArray::number(o.order.clientId);
        AppendKey(out, "symbol");
        AppendString(out, broker::DisplaySymbol(o.contract));
        AppendKey(out, "secType");
        AppendString(out, o.contract.secType);
        AppendKey(out, "action");
        AppendString(out, o.order.action);
        AppendKey(out, "quantity");
        AppendNumber(out, static_cast<double>(o.order.totalQuantity));
        AppendKey(out, "type");
        AppendString(out, o.order.orderType);
        // The prices the order waits for: a limit's (LMT, STP LMT, ...), a stop's.
        const std::string& type = o.order.orderType;
        // The two tests are independent: "STP LMT" matches both and carries limitPrice and
        // stopPrice, "LMT" carries the first, "STP" the second and "MKT" neither.
        if (type.find("LMT") != std::string::npos && std::isfinite(o.order.lmtPrice)) {
            AppendKey(out, "limitPrice");
            AppendNumber(out, o.order.lmtPrice);
        }
        if (type.find("STP") != std::string::npos && std::isfinite(o.order.auxPrice)) {
            AppendKey(out, "stopPrice");
            AppendNumber(out, o.order.auxPrice);
        }
        AppendKey(out, "status");
        AppendString(out, o.status);
        AppendKey(out, "closing");
        out += o.order.orderRef == broker::kClosingOrderRef ? "true" : "false";
        out += '}';
    }
    out += ']';
}

// Everything of the state but its positions and orders.
QJsonObject StateHead(const supervisor::Supervisor& core, std::optional<bool> internet) {
    const broker::CInteractiveBrokersBase& link = core.Link();
    const bool connected = link.twsConnected;
    const bool whole = connected && link.AccountWhole();
    QJsonObject state;
    // Said first: the engaged guards cannot act, why and since when ([] while they can).
    QJsonArray unguarded;
    for (const supervisor::UnguardedReason& reason : core.Unguarded()) {
        QJsonObject r;
        r.insert(QStringLiteral("text"), Text(reason.text));
        r.insert(QStringLiteral("cause"), Text(reason.cause));
        // Milliseconds since the epoch. JSON numbers are doubles here, which hold whole numbers
        // exactly up to 2^53, about 9e15, far above today's 1.7e12 or so.
        r.insert(QStringLiteral("since"),
                 static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         reason.since.time_since_epoch())
                                         .count()));
        unguarded.append(r);
    }
    state.insert(QStringLiteral("unguarded"), unguarded);
    state.insert(QStringLiteral("link"), QLatin1String(connected                ? "connected"
                                                       : core.WantsConnection() ? "connecting"
                                                                                : "disconnected"));
    QJsonObject lamps;
    // `internet` has three states: no value gives "off", true gives "ok" and false gives "down".
    lamps.insert(QStringLiteral("internet"), QLatin1String(!internet   ? "off"
                                                           : *internet ? "ok"
                                                                       : "down"));
    lamps.insert(QStringLiteral("tws"), QLatin1String(connected ? "ok" : "down"));
    lamps.insert(QStringLiteral("supervisor"), QLatin1String(core.HasShutDown() ? "down" : "ok"));
    state.insert(QStringLiteral("lamps"), lamps);

    QJsonObject account;
    // The selected account goes before the account code, which serves when none is selected. If
    // both are empty, the id is null.
    const std::string& id = link.selectedAccount.empty() ? link.accountCode : link.selectedAccount;
    account.insert(QStringLiteral("id"), id.empty() ? QJsonValue(QJsonValue::Null) : Text(id));
    account.insert(QStringLiteral("ready"), whole);
    state.insert(QStringLiteral("account"), account);
    // The login served: "DU1234567 (paper) on 127.0.0.1:7497", null before TWS names one.
    const std::string login = core.LoginText();
    state.insert(QStringLiteral("login"),
                 login.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Text(login)));
    state.insert(QStringLiteral("loginKind"), Text(core.LoginKind()));
    // The equity and cash are known once an account has come at all.
    const bool valued = connected && (whole || link.equity != 0);
    state.insert(QStringLiteral("equity"),
                 Money(valued ? std::optional(link.equity) : std::nullopt));
    state.insert(QStringLiteral("partlyDelayed"), !core.DelayedSymbols().empty());
    state.insert(QStringLiteral("cash"),
                 Money(valued ? std::optional(link.totalCashValue) : std::nullopt));
    const std::string currency = core.BaseCurrency();
    state.insert(QStringLiteral("currency"),
                 currency.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Text(currency)));
    // What the trader must see beside the equity: the rates the guards wait for, another
    // account served than the guarded one, the equity against TWS's own.
    QJsonArray missingRates;
    for (const std::string& code : core.MissingRates())
        missingRates.append(Text(code));
    state.insert(QStringLiteral("missingRates"), missingRates);
    const auto optionalText = [](const std::optional<std::string>& text) {
        return text ? QJsonValue(Text(*text)) : QJsonValue(QJsonValue::Null);
    };
    state.insert(QStringLiteral("accountMismatch"), optionalText(core.AccountMismatch()));
    state.insert(QStringLiteral("equityDiscrepancy"), optionalText(core.EquityDiscrepancy()));

    QJsonArray guards;
    for (const Guard* guard : core.Guards())
        guards.append(GuardJson(core, *guard));
    state.insert(QStringLiteral("guards"), guards);

    return state;
}

} // namespace

// Joins two ways of writing: the head goes through QJsonDocument, while orders and positions,
// which can be many, are appended directly without building a JSON object per row. The outcome is
// one object whose last keys are "orders" and "positions".
QByteArray StateText(const supervisor::Supervisor& core, std::optional<bool> internet) {
    const broker::CInteractiveBrokersBase& link = core.Link();
    QByteArray text = Compact(StateHead(core, internet));
    // Room for every row at once: growing a quarter of a megabyte step by step copies it
    // again and again.
    text.reserve(text.size() +
                 200 * static_cast<qsizetype>(link.positions.size() + link.orders.size()) + 64);
    // The head is an object: its closing brace is its last byte (a brace inside a string is
    // inside quotes, and the object's own comes last).
    text.chop(1);
    // The leading comma relies on the head never being empty: StateHead sets its keys whatever the
    // state, so {"a":1} is cut to {"a":1 and goes on with ,"orders":[ and so forth.
    text += ",\"orders\":";
    // The orders' lock is released before the positions' lock is taken, so the two are not held
    // together here. Each list is consistent in itself, but an update may fall between them.
    AppendOrders(text, link);
    text += ",\"positions\":";
    AppendPositions(text, link);
    text += '}';
    return text;
}

QJsonObject EquityJson(const supervisor::Supervisor& core) {
    const supervisor::EquityHistory& h = core.History();
    QJsonArray samples;
    // The samples taken so far fill the end of the arrays. With 100 slots and 30 samples, k would
    // run from 70 to 99. Starting at 0 or above keeps the index valid even if the count exceeds
    // the slots.
    const int first = supervisor::EquityHistory::kSamples - h.equitySamples;
    for (int k = std::max(0, first); k < supervisor::EquityHistory::kSamples; ++k) {
        QJsonObject s;
        // The factor 1000 turns seconds into milliseconds, the unit "since" has in the state.
        s.insert(QStringLiteral("t"),
                 static_cast<double>(h.sampleTimes[static_cast<std::size_t>(k)]) * 1000.0);
        s.insert(QStringLiteral("equity"), h.equityHistory[static_cast<std::size_t>(k)]);
        samples.append(s);
    }
    QJsonArray levels;
    for (const Guard* guard : core.Guards()) {
        const std::optional<double> level = guard->GraphLevel();
        // A guard without a level to draw is left out of the list, so its entries do not line up
        // with the state's guards; match them by "kind".
        if (!level) continue;
        QJsonObject l;
        l.insert(QStringLiteral("kind"), QLatin1String(guard->Kind()));
        l.insert(QStringLiteral("level"), *level);
        levels.append(l);
    }
    QJsonObject o;
    o.insert(QStringLiteral("samples"), samples);
    o.insert(QStringLiteral("levels"), levels);
    return o;
}

// The time is taken as the caller formatted it; nothing here parses or checks it.
QJsonObject JournalRowJson(const std::string& time, const std::string& operation,
                           const std::string& status) {
    QJsonObject row;
    row.insert(QStringLiteral("time"), Text(time));
    row.insert(QStringLiteral("operation"), Text(operation));
    row.insert(QStringLiteral("status"), Text(status));
    return row;
}

// Accepts exactly HH:MM, or HH:MM:SS with `seconds`, and gives seconds since midnight in both
// cases, unlike the reset times above, which are in minutes: "17:00" gives 61200 and "09:30:15"
// gives 34215. "9:30" fails on its length.
std::optional<int> ReadTimeOfDay(const QString& text, bool seconds) {
    const qsizetype length = seconds ? 8 : 5;
    if (text.size() != length) return std::nullopt;
    int parts[3] = {0, 0, 0};
    for (qsizetype k = 0; k < length; ++k) {
        const QChar c = text[k];
        // Positions 2 and 5 must be colons; for the digits, k / 3 picks the hours, minutes or
        // seconds.
        if (k % 3 == 2) {
            if (c != QLatin1Char(':')) return std::nullopt;
            continue;
        }
        // Only ASCII digits pass. QChar::isDigit would also accept digits of other scripts, for
        // which subtracting '0' gives no value from 0 to 9.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        parts[k / 3] = parts[k / 3] * 10 + (c.unicode() - '0');
    }
    // "24:00" and a second of 60 are refused. For HH:MM the third part is still 0 and passes.
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
    return (parts[0] * 60 + parts[1]) * 60 + parts[2];
}

// StateText depends on the compact form, whose last byte is the closing brace. The indented form
// ends in a line break, and cutting one byte there would leave the brace in place.
QByteArray Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace dashboard
