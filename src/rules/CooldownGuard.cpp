/*
 * Puts the account into a closing-only lock after too many losing round trips in a row or too
 * large a realized loss within a time window. Check does the work on every tick: it first ends a
 * lock whose time has come, then books the tick's fills into `trips_`, `streak` and `realized_`,
 * and last compares these with the limits. It closes nothing itself; the lock is only the two
 * flags HoldsLock reads. Save and Restore carry the settings, the streak and the lock across
 * restarts, while open trips and the loss window start empty.
 */
#include "rules/CooldownGuard.h"

#include "rules/GuardNumbers.h"
#include "rules/SavedValues.h"

#include <cmath>
#include <limits>

namespace rules {

namespace {

// "14:35", the local time of day of an instant.
std::string ClockText(std::time_t t) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return "?";
    return MinuteText(local.tm_hour * 60 + local.tm_min);
}

} // namespace

// Drops the lock without asking whether it may; DisengageRefusal is the place where a running
// cooldown says no. The streak and the sums stay behind, which does no harm because EngageNow
// clears them.
void CooldownGuard::Disengage() {
    engaged = false;
    locked = false;
}

// Counting starts from nothing. A position already open still ends a round trip when it goes flat,
// judged only by what its fills realize from here on.
void CooldownGuard::EngageNow(const EngageContext&, std::optional<double>) {
    engaged = true;
    locked = false;
    streak = 0;
    trips_.clear();
    realized_.clear();
}

// One of the two limits is enough, and the loss window is checked only when a loss is set. Writing
// !(loss > 0) also turns away a loss that is not a number.
std::optional<std::string> CooldownGuard::RuleRefusal(const EngageContext&) const {
    if (losingTrips <= 0 && !(loss > 0))
        return std::string("Enter a number of losing round trips, a realized loss, or both.");
    if (coolMinutes < 1 || coolMinutes > kLongestCool)
        return std::string("Enter how long to cool down, from 1 to 1439 minutes.");
    if (loss > 0 && (lossMinutes < 1 || lossMinutes > kLongestCool))
        return std::string("Enter the minutes a loss is counted over, from 1 to 1439.");
    return std::nullopt;
}

std::optional<std::string> CooldownGuard::DisengageRefusal(std::time_t) const {
    if (!HoldsLock()) return std::nullopt;
    return "The cooldown holds until " + LockEndText() + ": it cannot be shortened, code or not.";
}

// Only a time of day is given, without the date. That is unambiguous because the longest cooldown,
// even rounded up to a minute, ends less than 24 hours after it began.
std::string CooldownGuard::LockEndText() const {
    return ClockText(until);
}

std::string CooldownGuard::CoolingText() const {
    return "Cooling down until " + LockEndText();
}

// The lock counts only while `engaged` is set too, since HoldsLock needs both. What `lockClock_`
// held belongs to an earlier lock, so it is dropped.
void CooldownGuard::RestoreLockUntil(std::time_t, std::time_t end) {
    locked = true;
    until = end;
    lockClock_.Forget();
}

bool CooldownGuard::Check(const GuardTick& tick, GuardActions& actions) {
    if (!tick.connected) return false;
    JournalEngagementChange(actions);
    if (!engaged) return true;

    if (locked) {
        // Looked at before the fills, so that fills arriving in the tick that ends the cooldown
        // already count towards the next one.
        const LockClock::Reset reset = lockClock_.At(until, tick.wallTime, tick.now);
        if (reset == LockClock::Reset::Jumped && !jumpSaid_)
            actions.AddJournalEntry(
                Name(), lockClock_.JumpText(tick.wallTime, tick.now, LockEndText()), true);
        // A clock jump is journaled once, not on every tick it lasts; a tick without one clears
        // the flag, so a later jump is told again.
        jumpSaid_ = reset == LockClock::Reset::Jumped;
        if (reset == LockClock::Reset::Come) {
            locked = false;
            actions.AddJournalEntry(
                Name(), "Cooled down" + actions.OnAccount() + ": the account may open again", true);
        }
    }
    for (const broker::SeenFill& fill : tick.fills) {
        const std::string key = broker::FillKey(fill);
        double& trip = trips_[key];
        // Summed even while locked, so a trip that outlasts the cooldown is judged on all its
        // fills.
        trip += fill.realized;
        // Going from 2 to 1 keeps the trip open; from 2 to 0, or past flat from 2 to -1, ends it.
        const bool ends =
            fill.before != 0 && (fill.after == 0 || (fill.before > 0) != (fill.after > 0));
        // `trip` refers into the map, so its value is copied before the erase makes the reference
        // invalid.
        const double result = trip;
        if (ends) trips_.erase(key);
        // Past flat, the rest of the fill begins a new round trip.
        if (ends && fill.after != 0) trips_[key] = 0;
        // What is closed while cooling down is not held against the next stretch.
        if (locked) continue;
        // A trip that breaks even ends the streak like a winning one: results of -20, -5 and 0
        // give streaks of 1, 2 and 0.
        if (ends) streak = result < 0 ? streak + 1 : 0;
        if (fill.realized != 0) realized_.push_back({tick.wallTime, fill.realized});
    }
    // An entry exactly `lossMinutes` old is already out: with 30 minutes, a tick at 10:30:00 drops
    // what was seen at 10:00:00. This runs while locked as well, hence before the return below.
    while (!realized_.empty() && realized_.front().first <= tick.wallTime - lossMinutes * 60)
        realized_.pop_front();
    if (locked) return true;

    double sum = 0;
    for (const auto& [at, amount] : realized_)
        sum += amount;
    std::string why;
    // The streak is tested first, so it is the reason journaled when both limits are reached. The
    // 0.005 absorbs rounding in the sum: with a loss of 500, a sum of -499.996 trips the guard and
    // -499.99 does not.
    if (losingTrips > 0 && streak >= losingTrips)
        why = std::to_string(streak) +
              (streak == 1 ? " losing round trip" : " losing round trips") + " in a row";
    else if (loss > 0 && -sum >= loss - 0.005)
        why = "a realized loss of " + actions.JournalMoney(-sum) + " within " +
              std::to_string(lossMinutes) + " minutes";
    if (why.empty()) return true;
    locked = true;
    // A whole minute, so that the time said is never earlier than the end.
    const std::time_t end = tick.wallTime + coolMinutes * 60;
    // A trip at 14:05:20 with 30 minutes gives 14:35:20, which becomes 14:36:00. The cooldown may
    // thus run up to 59 seconds long, never short.
    until = end % 60 == 0 ? end : end - end % 60 + 60;
    lockClock_.Mark(tick.wallTime, tick.now);
    jumpSaid_ = false;
    // Cleared so that the same losses cannot lock the account again once the cooldown ends.
    // `trips_` stays, because its positions may still be open.
    streak = 0;
    realized_.clear();
    actions.AddJournalEntry(
        Name(), CoolingText() + actions.OnAccount() + ": " + why + ", the account is closing only",
        true);
    return true;
}

// `until` is written next to `locked` because Restore needs it to tell a lock still running from
// one that ended meanwhile.
void CooldownGuard::Save(SavedValues& v) const {
    v["losingTrips"] = std::to_string(losingTrips);
    v["loss"] = DecimalText(loss);
    v["lossMinutes"] = std::to_string(lossMinutes);
    v["coolMinutes"] = std::to_string(coolMinutes);
    v["engaged"] = BoolText(engaged);
    v["streak"] = std::to_string(streak);
    v["locked"] = BoolText(locked);
    v["until"] = std::to_string(static_cast<long long>(until));
}

void CooldownGuard::Restore(const SavedValues& values, std::time_t now,
                            std::vector<std::string>& problems) {
    SavedReader r(values, problems);
    const auto minutes = [](long long low) {
        return [low](const std::string& t) { return ReadSavedInteger(t, low, kLongestCool); };
    };
    const auto text = [](int v) { return std::to_string(v); };
    bool savedEngaged = false;
    // Each Take stands before "&& ok", so every value is read even after an earlier one failed. A
    // bad streak does not count against `ok`.
    bool ok = r.Take(
        "losingTrips", "cooldown losing round trips",
        [](const std::string& t) { return ReadSavedInteger(t, 0, 1000); }, text, losingTrips);
    ok = r.Take(
             "loss", "cooldown loss",
             [](const std::string& t) {
                 return ReadSavedNumber(t, 0, std::numeric_limits<double>::max());
             },
             DecimalText, loss) &&
         ok;
    ok = r.Take("lossMinutes", "cooldown loss minutes", minutes(1), text, lossMinutes) && ok;
    ok = r.Take("coolMinutes", "cooldown length", minutes(1), text, coolMinutes) && ok;
    r.Take(
        "streak", "cooldown losing streak",
        [](const std::string& t) { return ReadSavedInteger(t, 0, 1000000); }, text, streak);
    // The lock is read whatever else is wrong: a bad value must not be a way out of it.
    const bool untilOk = r.TakeMoment("until", "cooldown end", until);
    r.Take("locked", "cooldown lock", ReadSavedBool, OnOffText, locked);
    r.Take("engaged", "cooldown state", ReadSavedBool, EngagedText, savedEngaged);
    const bool usable = ok && (losingTrips > 0 || loss > 0);
    // A lock that still has time to run keeps the guard engaged even with unusable settings, such
    // as an unreadable cooldown length. Without one, unusable settings leave it disengaged.
    engaged = savedEngaged && (usable || (locked && untilOk && until > now));
    if (savedEngaged && !usable && !engaged)
        r.Report("Saved engaged cooldown is not valid: left disengaged");
    if (!engaged || !untilOk || until <= now) locked = false;
    // Fills from before the restart are not known here, so a trip still open is judged by its
    // later fills alone.
    trips_.clear();
    realized_.clear();
    lockClock_.Forget();
    jumpSaid_ = false;
}

std::string CooldownGuard::StateText() const {
    if (!engaged) return {};
    if (locked) return "Cooldown: cooling down until " + LockEndText() + ", closing only";
    return "Cooldown: " + std::to_string(streak) + " losing round trip" + (streak == 1 ? "" : "s") +
           " in a row";
}

// With 3 trips, a loss of 500 within 30 minutes and a 30-minute cooldown this reads "closing only
// for 30 min after 3 losing round trips in a row or a loss of 500.00 within 30 min", the amount as
// `money` writes it.
std::string CooldownGuard::LevelText(const AmountText& money) const {
    std::string after;
    if (losingTrips > 0)
        after = std::to_string(losingTrips) + " losing round trip" + (losingTrips == 1 ? "" : "s") +
                " in a row";
    if (loss > 0)
        after += (after.empty() ? "a loss of " : " or a loss of ") + money(loss) + " within " +
                 std::to_string(lossMinutes) + " min";
    return "closing only for " + std::to_string(coolMinutes) + " min" +
           (after.empty() ? std::string() : " after " + after);
}

std::string CooldownGuard::RestoredText(const AmountText& money) const {
    const std::string restored = "Restored: " + LevelText(money) + ", ";
    if (locked) return restored + "cooling down until " + LockEndText() + ", locked";
    return restored + std::to_string(streak) + " so far";
}

} // namespace rules
