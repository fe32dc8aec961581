/*
 * Closes every position once the equity falls to a floor that trails below its high, then stays
 * locked until disengaged. Engage takes the first high and floor; Check then moves the floor with
 * each new high (intraday) or with the last equity of a finished day (end-of-day), and only
 * afterwards compares the equity with it. Floor changes made by Check go through Raise, which caps
 * them at the lock level and never lets the floor fall. Everything that must outlive a restart
 * sits in `state`, which Save and Restore carry over. Engage checks nothing itself, so RuleRefusal
 * has to be asked first.
 */
#include "rules/DrawdownFloorGuard.h"

#include "rules/GuardDistances.h"
#include "rules/GuardNumbers.h"

#include <limits>

namespace rules {

namespace {

const char* const kGuard = "Drawdown Floor";

// The spelling used in the settings, apart from the wording ModeText shows. ReadMode must know the
// same two words, or a saved engaged floor comes back disengaged.
std::string ModeKey(FloorMode mode) {
    return mode == FloorMode::EndOfDay ? "EndOfDay" : "Intraday";
}

std::optional<int> ReadMode(const std::string& text) {
    if (text == "Intraday") return static_cast<int>(FloorMode::Intraday);
    if (text == "EndOfDay") return static_cast<int>(FloorMode::EndOfDay);
    return std::nullopt;
}

} // namespace

// With a high of 50000, a distance of 4 percent and one of 2000 both give 48000. A distance larger
// than the high gives 0, not a negative floor.
double DrawdownFloorGuard::FloorFor(double high, double distance, int unit) {
    const double level = unit == UNIT_PERCENT ? high * (1 - distance / 100) : high - distance;
    return level < 0 ? 0.0 : RoundToCent(level);
}

// A lock level of 0 means no cap. With one of 50000, a floor of 50500 becomes 50000 while 49000
// stays as it is.
double DrawdownFloorGuard::Capped(double floor) const {
    return state.lockLevel > 0 && floor > state.lockLevel ? state.lockLevel : floor;
}

std::string DrawdownFloorGuard::LockedText() {
    return "Locked until disengaged";
}

std::string DrawdownFloorGuard::ModeText(FloorMode mode) {
    return mode == FloorMode::EndOfDay ? "end-of-day trailing" : "intraday trailing";
}

std::optional<std::string> DrawdownFloorGuard::EngageRefusal() const {
    if (auto refusal = DistanceRefusal(state.distance, state.unit)) return refusal;
    // The upper bound is for amounts only; a percent is judged by DistanceRefusal alone.
    if (state.unit != UNIT_PERCENT && state.distance > kMaxDistance)
        return "Enter a valid value of at most " +
               std::to_string(static_cast<long long>(kMaxDistance));
    // Written as a negation so that a value that is not a number is refused as well.
    if (!(state.lockLevel >= 0)) return std::string("Enter a lock level of 0 (none) or more");
    return std::nullopt;
}

std::optional<std::string> DrawdownFloorGuard::RuleRefusal(const EngageContext& context) const {
    if (auto refusal = EngageRefusal()) return refusal;
    if (!(context.equity > 0))
        return std::string("The account's equity is not known yet: engage the drawdown floor "
                           "once the account value shows.");
    return std::nullopt;
}

// The floor is assigned directly, not through Raise, because a higher floor left from an earlier
// engagement must not survive. An equity of 0 or less leaves high and floor at 0, and Check then
// takes them at its first valued tick.
void DrawdownFloorGuard::Engage(double equity, std::time_t now) {
    FloorState& s = state;
    s.engaged = true;
    s.locked = false;
    s.high = equity > 0 ? equity : 0;
    s.floor = Capped(FloorFor(s.high, s.distance, s.unit));
    s.lastEquity = s.high;
    s.day = DayStart(now);
    s.dayEnd = NextResetAfter(now, s.resetMinute, -1);
}

void DrawdownFloorGuard::Disengage() {
    state.engaged = false;
    state.locked = false;
}

// True only when the floor really rose. Once it sits at a lock level of 50000, a candidate of
// 51000 is capped to 50000 and gives false, so no rise is journaled.
bool DrawdownFloorGuard::Raise(double candidate) {
    const double floor = Capped(candidate);
    if (!(floor > state.floor)) return false;
    state.floor = floor;
    return true;
}

bool DrawdownFloorGuard::Check(const GuardTick& tick, GuardActions& actions) {
    // An equity of 0 counts as not known; taken at face value it would be at or below any floor
    // and set the lock.
    if (!tick.connected || !(tick.equity > 0)) return false;

    FloorState& s = state;
    if (s.engaged && !lastSeenEngaged)
        actions.AddJournalEntry(kGuard, EngagementText(actions), false);
    else if (!s.engaged && lastSeenEngaged)
        actions.AddJournalEntry(kGuard, "Disengaged", false);
    // Updated after the comparison above, so each change of the flag is journaled once, by the
    // first evaluated tick that sees it.
    lastSeenEngaged = s.engaged;
    if (!s.engaged) {
        Rest();
        return true;
    }

    // While locked the equity no longer matters: anything open is closed at every check, and
    // neither the floor nor the day moves on.
    if (s.locked) {
        if (tick.positionsOpen)
            Fire(actions, tick, "Drawdown Floor Locked",
                 OpenedWhileLocked(actions, "until disengaged"), "Closing All Positions");
        else
            Rest(true);
        return true;
    }

    // The day ends at its end, never before: a clock set back keeps the day it has. One saved
    // before ends were kept ends at the reset after its start; one whose end the calendar
    // could not say goes on.
    if (s.dayEnd == 0 && s.day != 0) s.dayEnd = NextResetAfter(s.day, s.resetMinute, -1);
    // Must be worked out before `day` and `dayEnd` are renewed further down, as the end-of-day
    // branch still needs the old day.
    const bool newDay = s.day == 0 || (s.dayEnd != 0 && tick.wallTime >= s.dayEnd);
    if (!(s.high > 0)) {
        // Armed in the settings file without a high: the first valued check takes the floor.
        s.high = tick.equity;
        Raise(FloorFor(s.high, s.distance, s.unit));
        actions.AddJournalEntry(kGuard, "Floor " + actions.JournalMoney(s.floor), false);
    } else if (s.mode == FloorMode::Intraday) {
        // The floor follows within the same tick: with a distance of 2000, a rise of the high from
        // 50000 to 52000 lifts it from 48000 to 50000 before the hit test.
        if (tick.equity > s.high) {
            s.high = tick.equity;
            Raise(FloorFor(s.high, s.distance, s.unit));
        }
    } else if (newDay) {
        // The day's close is the equity of its last check.
        if (s.day != 0 && s.lastEquity > 0) {
            // In this mode the high follows the closes, not the peaks within a day.
            if (s.lastEquity > s.high) s.high = s.lastEquity;
            // With a distance of 2000, a last check at 51500 and a first one today at 50800, the
            // floor comes from 51500 and is 49500. A lower close than before changes nothing,
            // since Raise refuses it.
            if (Raise(FloorFor(s.lastEquity, s.distance, s.unit)))
                actions.AddJournalEntry(kGuard,
                                        "Day closed at " + actions.JournalMoney(s.lastEquity) +
                                            ": floor " + actions.JournalMoney(s.floor),
                                        false);
        }
    }
    if (newDay) {
        s.day = DayStart(tick.wallTime);
        s.dayEnd = NextResetAfter(tick.wallTime, s.resetMinute, -1);
    }
    // Stored only after the day change was handled; any earlier and the new day's first equity
    // would pass for the old day's close.
    s.lastEquity = tick.equity;

    // Touching the floor is a hit. A floor of 0 can never be hit, because only an equity above 0
    // gets this far.
    const bool hit = tick.equity <= s.floor;
    if (hit && tick.positionsOpen)
        Fire(actions, tick, "Drawdown Floor Hit",
             "Equity Value: " + actions.JournalMoney(tick.equity) +
                 ", Floor: " + actions.JournalMoney(s.floor) + actions.OnAccount(),
             "Closing All Positions");
    else
        Rest();
    // A hit locks even with nothing open, so a position opened later is closed although the equity
    // may have recovered. The lock is set after Fire, so the first closing is reported as a hit
    // and later ones as locked.
    if (hit) {
        s.locked = true;
        actions.AddJournalEntry(kGuard, LockedText() + actions.OnAccount(), true);
    }
    return true;
}

std::optional<GuardDistance> DrawdownFloorGuard::Distance(double equity, std::time_t) const {
    const FloorState& s = state;
    if (!s.engaged || !(s.floor > 0)) return std::nullopt;
    // The span is the distance below the high the floor was taken from.
    const double span = s.high - FloorFor(s.high, s.distance, s.unit);
    return EquityDistance(GuardDistance::Floor, s.floor, equity - s.floor, span, equity, s.locked);
}

std::time_t DrawdownFloorGuard::WarningPeriod(std::time_t now) const {
    return state.mode == FloorMode::EndOfDay ? DayStart(now) : Guard::WarningPeriod(now);
}

void DrawdownFloorGuard::Save(SavedValues& v) const {
    const FloorState& s = state;
    v["distance"] = DecimalText(s.distance);
    v["unit"] = UnitText(s.unit);
    v["mode"] = ModeKey(s.mode);
    v["lockLevel"] = DecimalText(s.lockLevel);
    v["reset"] = MinuteText(s.resetMinute);
    v["engaged"] = BoolText(s.engaged);
    v["high"] = DecimalText(s.high);
    v["floor"] = DecimalText(s.floor);
    v["lastEquity"] = DecimalText(s.lastEquity);
    v["day"] = std::to_string(static_cast<long long>(s.day));
    v["dayEnd"] = std::to_string(static_cast<long long>(s.dayEnd));
    v["locked"] = BoolText(s.locked);
}

// The whole state, read back. Engaged with a distance or a floor that cannot be used, it
// would act on nothing anybody chose: it comes back disengaged.
void DrawdownFloorGuard::Restore(const SavedValues& values, std::time_t,
                                 std::vector<std::string>& problems) {
    SavedReader r(values, problems);
    // Values are read into a copy, and `state` is replaced in one go once all have been read.
    FloorState s = state;
    const auto number = [](const std::string& t) {
        return ReadSavedNumber(t, 0, std::numeric_limits<double>::max());
    };
    bool ok = r.Take(
        "distance", "drawdown floor distance",
        [](const std::string& t) { return ReadSavedNumber(t, 0, kMaxDistance); }, DecimalText,
        s.distance);
    ok = r.Take("unit", "drawdown floor unit", ReadSavedUnit, UnitText, s.unit) && ok;
    // ReadMode and the text function work on a plain int, so the mode passes through one and is
    // cast back.
    int mode = static_cast<int>(s.mode);
    ok = r.Take(
             "mode", "drawdown floor mode", ReadMode,
             [](int m) { return ModeKey(static_cast<FloorMode>(m)); }, mode) &&
         ok;
    s.mode = static_cast<FloorMode>(mode);
    ok = r.Take("lockLevel", "drawdown floor lock level", number, DecimalText, s.lockLevel) && ok;
    ok = r.TakeMinute("reset", "drawdown floor reset time", s.resetMinute) && ok;
    ok = r.Take("high", "drawdown floor high", number, DecimalText, s.high) && ok;
    ok = r.Take("floor", "drawdown floor level", number, DecimalText, s.floor) && ok;
    ok =
        r.Take("lastEquity", "drawdown floor last equity", number, DecimalText, s.lastEquity) && ok;
    // Kept along with the last equity so that a day which ended while the program was not running
    // still closes at the first check, at the equity saved.
    ok = r.TakeMoment("day", "drawdown floor day", s.day) && ok;
    // Zeroed first so that an end already in `state` cannot be paired with the day just read.
    // Check works out a missing end from the day.
    s.dayEnd = 0;
    ok = r.TakeMoment("dayEnd", "drawdown floor day end", s.dayEnd) && ok;
    r.Take("locked", "drawdown floor lock", ReadSavedBool, OnOffText, s.locked);
    r.Take("engaged", "drawdown floor state", ReadSavedBool, EngagedText, s.engaged);
    state = s;
    // A floor of 0 is one not taken yet, and then there is no high either.
    if (s.engaged && (!ok || EngageRefusal() || !(s.floor > 0 || s.high == 0))) {
        // A high of 50000 with a floor of 0 ends up here. Both at 0 is accepted, and Check takes
        // them from the first valued tick.
        r.Report("Saved engaged drawdown floor is not valid: left disengaged");
        state.engaged = false;
    }
    // A floor not engaged holds no lock; an engaged one keeps it across restarts and days.
    if (!state.engaged) state.locked = false;
}

// Whether a floor exists decides the wording, not the engaged flag, so a disengaged guard still
// names the last floor it had.
std::string DrawdownFloorGuard::LevelText(const AmountText& money) const {
    // A floor not taken yet is named by its distance under the high.
    const std::string floor = state.floor > 0
                                  ? money(state.floor)
                                  : (state.unit == UNIT_PERCENT ? DecimalText(state.distance) + "%"
                                                                : money(state.distance)) +
                                        " under the high";
    return "floor " + floor + " (" + ModeText(state.mode) + ")";
}

std::string DrawdownFloorGuard::RestoredText(const AmountText& money) const {
    return "Restored: " + LevelText(money) + (state.locked ? ", locked" : "");
}

} // namespace rules
