/*
 * Counts the fills that open or add to a position and locks the account to closing only once the
 * day's limit is reached. Check drives it: each connected tick first settles whether a new day has
 * begun, then counts the tick's fills against that day. The span from day to dayEnd frames the
 * count, and zero in either one makes the next check of an engaged guard start a new day. Save and
 * Restore carry the count and the lock over a restart.
 */
#include "rules/TradesPerDayGuard.h"

#include "rules/SavedValues.h"

namespace rules {

namespace {

// Bounds both the limit and a saved count. The refusal text in RuleRefusal spells the number out,
// so the two must change together.
constexpr int kMostTrades = 100000;

std::string Of(int trades, int limit) {
    return std::to_string(trades) + " of " + std::to_string(limit) + " trades today";
}

} // namespace

void TradesPerDayGuard::Disengage() {
    engaged = false;
    locked = false;
}

void TradesPerDayGuard::EngageNow(const EngageContext& context, std::optional<double>) {
    engaged = true;
    locked = false;
    // The count starts at zero even in the middle of a day, while day and dayEnd still frame the
    // whole reset day: engaged at noon with a midnight reset, the guard has until the next
    // midnight.
    trades = 0;
    day = LastResetAt(context.now, resetMinute);
    dayEnd = NextResetAfter(context.now, resetMinute);
    lockClock_.Forget();
}

std::optional<std::string> TradesPerDayGuard::RuleRefusal(const EngageContext&) const {
    if (limit < 1 || limit > kMostTrades)
        return std::string("Enter how many trades a day, from 1 to 100000.");
    return std::nullopt;
}

// Puts back a lock without any fills being seen. The count is lifted to at least the limit so that
// it agrees with the lock: 3 of 10 becomes 10, while 12 stays 12. The engaged flag is left alone,
// and HoldsLock needs it as well.
void TradesPerDayGuard::RestoreLock(std::time_t now) {
    locked = true;
    trades = std::max(trades, limit);
    day = LastResetAt(now, resetMinute);
    dayEnd = NextResetAfter(now, resetMinute);
    lockClock_.Forget();
}

bool TradesPerDayGuard::Check(const GuardTick& tick, GuardActions& actions) {
    // Without a link nothing is touched, so the day, the count and the lock wait for the next
    // connected tick.
    if (!tick.connected) return false;
    JournalEngagementChange(actions);
    if (!engaged) return true;

    // The day ends at its end, never before; a lock only once both clocks are there.
    bool newDay = day == 0 || dayEnd == 0;
    if (!newDay && !locked) {
        // With no lock to lift, the wall clock alone may end the day; a lock has to pass through
        // lockClock_ instead.
        newDay = tick.wallTime >= dayEnd;
    } else if (!newDay) {
        const LockClock::Reset reset = lockClock_.At(dayEnd, tick.wallTime, tick.now);
        if (reset == LockClock::Reset::Jumped && !jumpSaid_)
            actions.AddJournalEntry(
                Name(), lockClock_.JumpText(tick.wallTime, tick.now, MinuteText(resetMinute)),
                true);
        // Remembers that the jump was told, so a clock that stays ahead over many ticks gives one
        // journal entry. Once the state is no longer Jumped, a later jump is told again.
        jumpSaid_ = reset == LockClock::Reset::Jumped;
        newDay = reset == LockClock::Reset::Come;
    }
    // Done before the fills are counted, so the fills of the tick that crosses the reset belong to
    // the new day and not to the old one.
    if (newDay) {
        if (locked)
            actions.AddJournalEntry(Name(), "Unlocked" + actions.OnAccount() + ": a new day", true);
        locked = false;
        trades = 0;
        day = LastResetAt(tick.wallTime, resetMinute);
        dayEnd = NextResetAfter(tick.wallTime, resetMinute);
    }
    const std::string until = "until " + MinuteText(resetMinute);
    for (const broker::SeenFill& fill : tick.fills) {
        // Fills after the lock are not counted, so the count stays where the lock was set even
        // when one tick brings several more.
        if (!fill.Opens() || locked) continue;
        ++trades;
        // With a limit of 10, the 8th and 9th fills warn and the 10th locks. With a limit of 1 the
        // first fill locks at once, as the count is never seen at 0 here.
        if (trades >= limit) {
            locked = true;
            // Marks the moment of the lock on both clocks, which the later reset is judged by.
            lockClock_.Mark(tick.wallTime, tick.now);
            jumpSaid_ = false;
            actions.AddJournalEntry(Name(),
                                    "Locked " + until + actions.OnAccount() + ": " +
                                        Of(trades, limit) + ", the account is closing only",
                                    true);
        } else if (trades == limit - 1) {
            actions.AddJournalEntry(
                Name(),
                Of(trades, limit) + ": the next one makes the account closing only " + until, true);
        } else if (trades == limit - 2) {
            actions.AddJournalEntry(
                Name(), Of(trades, limit) + ": 2 more make the account closing only " + until,
                true);
        }
    }
    return true;
}

void TradesPerDayGuard::Save(SavedValues& v) const {
    v["limit"] = std::to_string(limit);
    v["reset"] = MinuteText(resetMinute);
    v["engaged"] = BoolText(engaged);
    v["trades"] = std::to_string(trades);
    v["day"] = std::to_string(static_cast<long long>(day));
    v["dayEnd"] = std::to_string(static_cast<long long>(dayEnd));
    v["locked"] = BoolText(locked);
}

void TradesPerDayGuard::Restore(const SavedValues& values, std::time_t now,
                                std::vector<std::string>& problems) {
    SavedReader r(values, problems);
    const auto count = [](long long low) {
        return [low](const std::string& t) { return ReadSavedInteger(t, low, kMostTrades); };
    };
    const auto text = [](int v) { return std::to_string(v); };
    bool savedEngaged = false;
    bool ok = r.Take("limit", "trades per day limit", count(1), text, limit);
    // The read stands before "&& ok" so that it still runs when an earlier value was bad; the
    // other way round, the values after the first bad one would be left unread.
    ok = r.TakeMinute("reset", "trades per day reset time", resetMinute) && ok;
    ok = r.Take("trades", "trades of the day", count(0), text, trades) && ok;
    ok = r.TakeMoment("day", "trades per day day", day) && ok;
    ok = r.TakeMoment("dayEnd", "trades per day day end", dayEnd) && ok;
    r.Take("locked", "trades per day lock", ReadSavedBool, OnOffText, locked);
    r.Take("engaged", "trades per day state", ReadSavedBool, EngagedText, savedEngaged);
    // One bad value among the limit, the reset time, the count and the day's bounds leaves the
    // guard disengaged. A bad lock value does not count towards this.
    engaged = savedEngaged && ok;
    if (savedEngaged && !ok)
        r.Report("Saved engaged trades per day limit is not valid: left disengaged");
    if (!engaged || day == 0) locked = false;
    // Past its end the day is over: the count starts again, and the lock has ended.
    if (dayEnd == 0 || now >= dayEnd) {
        // Both zero is the mark for "no day yet": Check then works out the bounds from its first
        // tick, and RestoredText says "a new day".
        day = dayEnd = 0;
        trades = 0;
        locked = false;
    }
    lockClock_.Forget();
    jumpSaid_ = false;
}

std::string TradesPerDayGuard::StateText() const {
    if (!engaged) return {};
    if (locked) return "Trades per day: locked until " + MinuteText(resetMinute) + ", closing only";
    return "Trades per day: " + Of(trades, limit);
}

std::string TradesPerDayGuard::LevelText(const AmountText&) const {
    return "limit " + std::to_string(limit) + (limit == 1 ? " trade a day" : " trades a day");
}

std::string TradesPerDayGuard::RestoredText(const AmountText& money) const {
    const std::string restored = "Restored: " + LevelText(money) + ", ";
    // Restore has cleared the day when it was over, so there is no count worth telling.
    if (day == 0) return restored + "a new day";
    return restored + Of(trades, limit) + (locked ? ", locked" : "");
}

} // namespace rules
