/*
 * Limits the loss of a day: once the equity falls to a level below the day's starting equity, it
 * closes all positions and can stay locked until the next reset. Check drives this on each tick:
 * it journals flag changes, begins a new day when a later reset has passed, and then either
 * enforces the lock or compares the equity with the level. The day's facts live in state, shared
 * by engaging, checking, saving and restoring. There, day is the moment of the reset that began
 * the day, and 0 means that none has begun.
 */
#include "rules/DailyLossGuard.h"

#include "rules/GuardNumbers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace rules {

namespace {

const char* const kGuard = "Daily Loss Limit";

// Keeps a reset minute within 0 to 1439, so that the hour and minute made from it are valid.
int ClampedMinute(int minute) {
    return std::clamp(minute, 0, 24 * 60 - 1);
}

// "until 17:00": the lock ends at the next reset, which is the reset time of day.
std::string UntilText(int resetMinute) {
    const int minute = ClampedMinute(resetMinute);
    char text[32];
    std::snprintf(text, sizeof text, "until %02d:%02d", minute / 60, minute % 60);
    return text;
}

} // namespace

// Finds the latest reset at or before now, or returns 0 when there is none to be had. With a reset
// at 17:00, minute 1020, a Tuesday at 16:59 gives Monday 17:00, while Tuesday at 17:00 gives that
// same moment.
std::time_t LastResetAt(std::time_t now, int resetMinute) {
    const int minute = ClampedMinute(resetMinute);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // Today's reset, or else yesterday's; mktime counts the calendar days back.
    for (int daysBack = 0; daysBack < 3; ++daysBack) {
        std::tm t{};
        t.tm_year = local.tm_year;
        t.tm_mon = local.tm_mon;
        // May fall to 0 or below, which mktime normalises: on 1 March, one day back is the last
        // day of February.
        t.tm_mday = local.tm_mday - daysBack;
        t.tm_hour = minute / 60;
        t.tm_min = minute % 60;
        t.tm_isdst = -1;
        const std::time_t reset = std::mktime(&t);
        // mktime reports failure as -1, and the loop then tries the day before.
        if (reset != -1 && reset <= now) return reset;
    }
    return 0;
}

// True while no reset has passed since the saved day began. A saved day later than now, as after a
// clock set back, also carries on.
bool DayCarriesOn(const DailyLossState& state, std::time_t now) {
    return state.day != 0 && LastResetAt(now, state.resetMinute) <= state.day;
}

// Past a reset, only what belonged to the old day is dropped. The limit, unit, reset time and
// engaged flag stay, and the day of 0 lets the next valued check begin a new one.
DailyLossState RestoredAt(const DailyLossState& saved, std::time_t now) {
    if (DayCarriesOn(saved, now)) return saved;
    DailyLossState restored = saved;
    restored.startingEquity = 0;
    restored.day = 0;
    restored.locked = false;
    return restored;
}

// Gives the equity at which the guard fires, rounded to the cent and not below 0. From 50000, a
// limit of 2 percent gives 49000 and a limit of 1500 in base currency gives 48500.
double DailyLossGuard::LevelFor(double startingEquity, double limit, int unit) {
    const double s = startingEquity;
    const double l = limit;
    const double level = unit == UNIT_PERCENT ? s * (1 - l / 100) : s - l;
    return level < 0 ? 0.0 : RoundToCent(level);
}

std::optional<std::string> DailyLossGuard::EngageRefusal() const {
    return DistanceRefusal(state.limit, state.unit);
}

// Engaged in mid-day, the guard measures the loss from the equity of this moment and not from that
// at the reset. The day is still dated from the last reset, so the next check does not take it for
// a new one.
void DailyLossGuard::Engage(double equity, std::time_t now) {
    state.engaged = true;
    state.locked = false;
    state.startingEquity = equity > 0 ? equity : 0;
    // Without an equity the first valued check starts the day.
    state.day = equity > 0 ? LastResetAt(now, state.resetMinute) : 0;
}

// The day and its starting equity stay in state; the next evaluated check journals the change.
void DailyLossGuard::Disengage() {
    state.engaged = false;
    state.locked = false;
}

std::string DailyLossGuard::LockedText() const {
    return "Locked " + UntilText(state.resetMinute);
}

std::string DailyLossGuard::LimitText() const {
    return state.unit == UNIT_PERCENT ? DecimalText(state.limit) + "%" : FormatLevel(state.limit);
}

bool DailyLossGuard::Check(const GuardTick& tick, GuardActions& actions) {
    // Nothing is updated on such a tick, so a new day takes its starting equity from the first
    // connected tick that has one.
    if (!tick.connected || !(tick.equity > 0)) return false;

    // Kept in a variable because lastSeenEngaged is overwritten before the starting equity entry
    // below needs to know.
    const bool engaging = state.engaged && !lastSeenEngaged;
    if (engaging)
        actions.AddJournalEntry(kGuard, "Engaged", false);
    else if (!state.engaged && lastSeenEngaged)
        actions.AddJournalEntry(kGuard, "Disengaged", false);
    lastSeenEngaged = state.engaged;
    if (!state.engaged) {
        Rest();
        return true;
    }

    // A clock set back keeps the day it has; only a later reset starts a new one.
    const std::time_t dayStart = LastResetAt(tick.wallTime, state.resetMinute);
    // A day of 0 is earlier than a real reset, so a guard engaged without an equity gets its
    // starting equity here.
    const bool newDay = dayStart > state.day;
    if (newDay) {
        // Has to come before the lock is cleared, or the unlocking would go unrecorded.
        if (state.locked) actions.AddJournalEntry(kGuard, "Unlocked", false);
        state.day = dayStart;
        state.startingEquity = tick.equity;
        state.locked = false;
    }
    if (newDay || engaging)
        actions.AddJournalEntry(kGuard,
                                "Starting Equity: " + FormatLevel(state.startingEquity) +
                                    ", Level: " + FormatLevel(Level()),
                                false);

    // While locked, the equity plays no part: an open position fires the guard even if the equity
    // has climbed back above the level.
    if (state.locked) {
        if (!tick.positionsOpen) {
            Rest();
            return true;
        }
        std::optional<std::string> opened;
        const std::vector<std::string> names = actions.PositionsToCloseNames();
        // With no names to list, opened stays empty and Fire gets no detail text.
        if (!names.empty()) {
            std::string list;
            for (const std::string& name : names)
                list += (list.empty() ? "" : ", ") + name;
            opened = "Opened while locked " + UntilText(state.resetMinute) + ": " + list;
        }
        Fire(actions, tick, "Daily Loss Limit Locked", opened, "Closing All Positions");
        return true;
    }

    const double level = Level();
    // Reaching the level is enough: with a level of 49000, an equity of exactly 49000 is a hit.
    const bool hit = tick.equity <= level;
    if (hit && tick.positionsOpen)
        Fire(actions, tick, "Daily Loss Limit Hit",
             "Equity Value: " + FormatLevel(tick.equity) + ", Limit: " + LimitText() +
                 " (Level: " + FormatLevel(level) + ")",
             "Closing All Positions");
    else
        Rest();
    // Stands outside the branch above, so a hit with no positions open locks the guard too. From
    // the next tick the locked branch takes over.
    if (hit && state.flatUntilReset) {
        state.locked = true;
        actions.AddJournalEntry(kGuard, LockedText(), true);
    }
    return true;
}

std::optional<std::string> DailyLossGuard::RuleRefusal(const EngageContext& context) const {
    if (auto refusal = EngageRefusal()) return refusal;
    // Stricter than Engage, which accepts an unknown equity and leaves the start of the day to the
    // first valued check.
    if (!(context.equity > 0))
        return std::string("The account's equity is not known yet: engage the daily loss limit "
                           "once the account value shows.");
    return std::nullopt;
}

std::optional<GuardDistance> DailyLossGuard::Distance(double equity, std::time_t) const {
    if (!state.engaged || !(state.startingEquity > 0)) return std::nullopt;
    const double level = Level();
    // With a start of 50000 and a level of 49000, an equity of 49400 has 400 left of a span of
    // 1000.
    GuardDistance d = EquityDistance(GuardDistance::DailyLoss, level, equity - level,
                                     state.startingEquity - level, equity);
    d.locked = state.locked;
    // The measured distance means nothing under a lock, since an open position is closed whatever
    // the equity.
    if (d.locked) {
        d.nearness = Nearness::AtHand;
        d.used = 1;
    }
    return d;
}

void DailyLossGuard::Save(SavedValues& v) const {
    const DailyLossState& d = state;
    v["limit"] = DecimalText(d.limit);
    v["unit"] = UnitText(d.unit);
    v["reset"] = TimeOfDayText(d.resetMinute * 60, false);
    v["flatUntilReset"] = BoolText(d.flatUntilReset);
    v["engaged"] = BoolText(d.engaged);
    v["startingEquity"] = DecimalText(d.startingEquity);
    v["day"] = std::to_string(static_cast<long long>(d.day));
    v["locked"] = BoolText(d.locked);
}

// The whole state, read back. Engaged with a limit that cannot be used, or a lock without a
// day, it would act on nothing anybody chose: it comes back disengaged.
void DailyLossGuard::Restore(const SavedValues& values, std::time_t now,
                             std::vector<std::string>& problems) {
    SavedReader r(values, problems);
    // Values are read into a copy, so the live state is untouched until the checks below have
    // settled what may be kept.
    DailyLossState d = state;
    const auto number = [](const std::string& t) {
        return ReadSavedNumber(t, 0, std::numeric_limits<double>::max());
    };
    bool ok = r.Take("limit", "daily loss limit", number, DecimalText, d.limit);
    // Take stands before ok in the condition so that it runs even after an earlier value has
    // failed; the other way round, && would skip it.
    ok = r.Take("unit", "daily loss limit unit", ReadSavedUnit, UnitText, d.unit) && ok;
    int resetSeconds = d.resetMinute * 60;
    ok = r.Take(
             "reset", "daily loss reset time",
             [](const std::string& t) { return ReadSavedTimeOfDay(t, false); },
             [](int s) { return TimeOfDayText(s, false); }, resetSeconds) &&
         ok;
    d.resetMinute = resetSeconds / 60;
    // Its result stays out of ok, so an unreadable option does not by itself disengage the guard.
    r.Take("flatUntilReset", "flat-until-the-reset option", ReadSavedBool, OnOffText,
           d.flatUntilReset);
    ok = r.Take("startingEquity", "daily loss starting equity", number, DecimalText,
                d.startingEquity) &&
         ok;
    ok = r.Take(
             "day", "daily loss day",
             [](const std::string& t) {
                 // The LL suffix makes the product a long long; 8589934588 would not fit in an
                 // int.
                 return ReadSavedInteger(t, 0, std::numeric_limits<std::int32_t>::max() * 4LL);
             },
             [](std::time_t) { return std::string("none"); }, d.day) &&
         ok;
    r.Take("locked", "daily loss lock", ReadSavedBool, OnOffText, d.locked);
    r.Take("engaged", "daily loss limit state", ReadSavedBool, EngagedText, d.engaged);
    // A limit of 0 puts the level at the starting equity and would fire at once. A limit of 100
    // percent or more puts it at 0, which the positive equity that Check demands cannot reach.
    const bool usable = ok && d.limit > 0 && !(d.unit == UNIT_PERCENT && d.limit >= 100);
    if (d.engaged && !usable) {
        r.Report("Saved engaged daily loss limit is not valid: left disengaged");
        d.engaged = false;
    }
    // A lock belongs to a day; without one it would keep the account flat for ever. A guard
    // not engaged holds no lock.
    if (d.locked && d.day == 0) d.locked = false;
    if (!d.engaged) d.locked = false;
    RestoreState(d, now);
}

std::string DailyLossGuard::RestoredText() const {
    return state.startingEquity > 0
               ? "Restored: starting equity " + FormatLevel(state.startingEquity) +
                     (state.locked ? ", locked" : "")
               : std::string("Restored: a new day");
}

} // namespace rules
