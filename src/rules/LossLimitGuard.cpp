/*
 * Turns a limit and the equity a period began with into a level, and closes the positions once the
 * equity is at or below it. Check drives this: it journals a change of the engaged flag, opens a
 * new period when one is due, and only then looks at the lock or the level. Engage and Restore set
 * up the record that Check works on, and all of them share `state` and the lock clock. A period
 * with `day` 0 has not begun, and the next valued check of an engaged guard begins it.
 */
#include "rules/LossLimitGuard.h"

#include "rules/GuardNumbers.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace rules {

LossLimitGuard::LossLimitGuard(int resetWeekday) {
    state.resetWeekday = resetWeekday;
}

namespace {

// The end of `state`'s period; one without (saved before ends were kept) has it from its start.
std::time_t DayEnd(const LossLimitState& state) {
    if (state.dayEnd != 0 || state.day == 0) return state.dayEnd;
    return NextResetAfter(state.day, state.resetMinute, state.resetWeekday);
}

} // namespace

// The end itself is outside the period: with an end at 17:00:00, 16:59:59 carries on and 17:00:00
// does not.
bool DayCarriesOn(const LossLimitState& state, std::time_t now) {
    return state.day != 0 && now < DayEnd(state);
}

// Clearing `day` is what makes the next valued check open a new period; `startingEquity` is
// cleared with it, so that no level is shown from the old one meanwhile.
LossLimitState RestoredAt(const LossLimitState& saved, std::time_t now) {
    if (DayCarriesOn(saved, now)) return saved;
    LossLimitState restored = saved;
    restored.startingEquity = 0;
    restored.day = 0;
    restored.dayEnd = 0;
    restored.locked = false;
    return restored;
}

// From 120000, an amount of 1000 gives 119000 and 2.5 percent gives 120000 × 0.975 = 117000. An
// amount larger than the equity, such as 1500 from 1000, gives 0 rather than -500.
double LossLimitGuard::LevelFor(double startingEquity, double limit, int unit) {
    const double s = startingEquity;
    const double l = limit;
    const double level = unit == UNIT_PERCENT ? s * (1 - l / 100) : s - l;
    return level < 0 ? 0.0 : RoundToCent(level);
}

std::optional<std::string> LossLimitGuard::EngageRefusal() const {
    return DistanceRefusal(state.limit, state.unit);
}

void LossLimitGuard::Engage(double equity, std::time_t now) {
    state.engaged = true;
    state.locked = false;
    state.startingEquity = equity > 0 ? equity : 0;
    // Without an equity the first valued check starts the day.
    state.day = equity > 0 ? PeriodStart(now) : 0;
    // Start and end are set together or both left at 0, so that a period never has an end without
    // a start.
    state.dayEnd = equity > 0 ? NextResetAfter(now, state.resetMinute, state.resetWeekday) : 0;
    lockClock_.Forget();
}

// The starting equity and the period stay in the record, and engaging again overwrites them. The
// journal hears of it at the next valued check, which compares the flag with `lastSeenEngaged`.
void LossLimitGuard::Disengage() {
    state.engaged = false;
    state.locked = false;
}

std::string LossLimitGuard::LockedText() const {
    return "Locked until " + ResetText(state.resetMinute, state.resetWeekday);
}

// Only a lock that holds with `block` on refuses; an engaged guard that has not been hit can be
// disengaged whatever the option says.
std::optional<std::string> LossLimitGuard::DisengageRefusal(std::time_t) const {
    if (!HoldsLock() || !state.block) return std::nullopt;
    return "The " + std::string(PeriodWord()) + " loss limit is locked until " +
           ResetText(state.resetMinute, state.resetWeekday) +
           " and set to liquidate and block: it cannot be disengaged before then.";
}

std::string LossLimitGuard::LimitText() const {
    return state.unit == UNIT_PERCENT ? DecimalText(state.limit) + "%" : FormatLevel(state.limit);
}

bool LossLimitGuard::Check(const GuardTick& tick, GuardActions& actions) {
    // Written as a negated comparison so that an equity that is not a number is turned away along
    // with 0 and below. Leaving before `lastSeenEngaged` is touched keeps a change of the flag to
    // be journaled at the first check that has a value.
    if (!tick.connected || !(tick.equity > 0)) return false;

    const std::string name = Name();
    // Has to be read before `lastSeenEngaged` is updated; the starting equity entry further down
    // uses it too.
    const bool engaging = state.engaged && !lastSeenEngaged;
    if (engaging)
        actions.AddJournalEntry(name, EngagementText(actions), false);
    else if (!state.engaged && lastSeenEngaged)
        actions.AddJournalEntry(name, "Disengaged", false);
    lastSeenEngaged = state.engaged;
    if (!state.engaged) {
        Rest();
        return true;
    }

    // The day ends at its end, never before: a clock set back keeps the day it has, and a
    // lock holds while only the wall clock says its reset has come. A day whose end the
    // calendar could not say goes on.
    state.dayEnd = DayEnd(state);
    bool newDay = state.day == 0;
    if (!newDay && state.dayEnd != 0 && !state.locked) {
        newDay = tick.wallTime >= state.dayEnd;
    } else if (!newDay && state.dayEnd != 0) {
        // A locked period is judged by both the wall time and `tick.now`, because moving the
        // computer's clock forward must not end the lock early.
        const LockClock::Reset reset = lockClock_.At(state.dayEnd, tick.wallTime, tick.now);
        if (reset == LockClock::Reset::Jumped && !jumpSaid_)
            actions.AddJournalEntry(
                name,
                lockClock_.JumpText(tick.wallTime, tick.now,
                                    ResetText(state.resetMinute, state.resetWeekday)),
                true);
        // Keeps the jump to one journal entry however many checks see it, and rearms the entry
        // once the clocks no longer disagree.
        jumpSaid_ = reset == LockClock::Reset::Jumped;
        newDay = reset == LockClock::Reset::Come;
    }
    // The start is worked out from the present time, not from the old end, so that resets passed
    // while no check ran are skipped in one step. `locked` is cleared last because the journal
    // entry depends on it.
    if (newDay) {
        if (state.locked) actions.AddJournalEntry(name, "Unlocked", false);
        state.day = PeriodStart(tick.wallTime);
        state.dayEnd = NextResetAfter(tick.wallTime, state.resetMinute, state.resetWeekday);
        state.startingEquity = tick.equity;
        state.locked = false;
    }
    // A lock brought back without its day's start (from the log) has none to say.
    if ((newDay || engaging) && state.startingEquity > 0)
        actions.AddJournalEntry(name,
                                "Starting Equity: " + actions.JournalMoney(state.startingEquity) +
                                    ", Level: " + actions.JournalMoney(Level()),
                                false);

    // Under a lock the level no longer counts: any position open at this check is closed, even if
    // the equity has recovered.
    if (state.locked) {
        if (!tick.positionsOpen) {
            Rest(true);
            return true;
        }
        const std::optional<std::string> opened =
            OpenedWhileLocked(actions, "until " + ResetText(state.resetMinute, state.resetWeekday));
        Fire(actions, tick, name + " Locked", opened, "Closing All Positions");
        return true;
    }

    const double level = Level();
    // Reaching the level is enough: with a start of 120000 and a limit of 1000, an equity of
    // exactly 119000 is a hit.
    const bool hit = tick.equity <= level;
    if (hit && tick.positionsOpen)
        Fire(actions, tick, name + " Hit",
             "Equity Value: " + actions.JournalMoney(tick.equity) + ", Limit: " +
                 (state.unit == UNIT_PERCENT ? LimitText() : actions.JournalMoney(state.limit)) +
                 " (Level: " + actions.JournalMoney(level) + ")" + actions.OnAccount(),
             "Closing All Positions");
    else
        Rest();
    // Outside the branch above on purpose: a hit with no positions open locks as well, so that a
    // position opened later is closed by the locked branch.
    if (hit && state.flatUntilReset) {
        state.locked = true;
        // Records both clocks at the moment of locking, for the later checks to judge the reset
        // against.
        lockClock_.Mark(tick.wallTime, tick.now);
        actions.AddJournalEntry(name, LockedText() + actions.OnAccount(), true);
    }
    return true;
}

std::optional<std::string> LossLimitGuard::RuleRefusal(const EngageContext& context) const {
    if (auto refusal = EngageRefusal()) return refusal;
    if (!(context.equity > 0))
        return "The account's equity is not known yet: engage the " + std::string(PeriodWord()) +
               " loss limit once the account value shows.";
    return std::nullopt;
}

// The span runs from the starting equity down to the level. With a start of 120000, a level of
// 119000 and an equity of 119250, 250 of 1000 is left: a quarter, which counts as Near.
std::optional<GuardDistance> LossLimitGuard::Distance(double equity, std::time_t) const {
    if (!state.engaged || !(state.startingEquity > 0)) return std::nullopt;
    const double level = Level();
    return EquityDistance(DistanceKind(), level, equity - level, state.startingEquity - level,
                          equity, state.locked);
}

void LossLimitGuard::Save(SavedValues& v) const {
    const LossLimitState& d = state;
    v["limit"] = DecimalText(d.limit);
    v["unit"] = UnitText(d.unit);
    if (d.resetWeekday >= 0) v["resetDay"] = WeekdayName(d.resetWeekday);
    v["reset"] = MinuteText(d.resetMinute);
    v["flatUntilReset"] = BoolText(d.flatUntilReset);
    v["block"] = BoolText(d.block);
    v["engaged"] = BoolText(d.engaged);
    v["startingEquity"] = DecimalText(d.startingEquity);
    v["day"] = std::to_string(static_cast<long long>(d.day));
    v["dayEnd"] = std::to_string(static_cast<long long>(d.dayEnd));
    v["locked"] = BoolText(d.locked);
}

// The whole state, read back. Engaged with a limit that cannot be used, or a lock without a
// day, it would act on nothing anybody chose: it comes back disengaged.
void LossLimitGuard::Restore(const SavedValues& values, std::time_t now,
                             std::vector<std::string>& problems) {
    SavedReader r(values, problems);
    // Everything is read into a copy; `state` changes only through RestoreState at the end, once
    // the record has been put in order.
    LossLimitState d = state;
    const auto number = [](const std::string& t) {
        return ReadSavedNumber(t, 0, std::numeric_limits<double>::max());
    };
    const std::string limitName = std::string(PeriodWord()) + " loss limit";
    const std::string lossName = std::string(PeriodWord()) + " loss";
    bool ok = r.Take("limit", limitName, number, DecimalText, d.limit);
    // Take stands before `&& ok` so that it runs even after an earlier value failed, and every bad
    // value gets reported.
    ok = r.Take("unit", limitName + " unit", ReadSavedUnit, UnitText, d.unit) && ok;
    if (d.resetWeekday >= 0)
        ok =
            r.Take("resetDay", lossName + " reset day", ReadWeekday, WeekdayName, d.resetWeekday) &&
            ok;
    ok = r.TakeMinute("reset", lossName + " reset time", d.resetMinute) && ok;
    // The result is not counted in `ok`: an unreadable option does not by itself disengage the
    // guard.
    r.Take("flatUntilReset", "flat-until-the-reset option", ReadSavedBool, OnOffText,
           d.flatUntilReset);
    r.Take("block", "liquidate-and-block option", ReadSavedBool, OnOffText, d.block);
    ok = r.Take("startingEquity", lossName + " starting equity", number, DecimalText,
                d.startingEquity) &&
         ok;
    ok = r.TakeMoment("day", lossName + " day", d.day) && ok;
    // Cleared first so that a record saved without an end does not inherit the guard's present
    // one; DayEnd then works it out from `day`.
    d.dayEnd = 0;
    ok = r.TakeMoment("dayEnd", lossName + " day end", d.dayEnd) && ok;
    r.Take("locked", lossName + " lock", ReadSavedBool, OnOffText, d.locked);
    r.Take("engaged", limitName + " state", ReadSavedBool, EngagedText, d.engaged);
    // A percent of 100 or more would put the level at 0, so it is refused here, while an amount
    // has no such ceiling.
    const bool usable = ok && d.limit > 0 && !(d.unit == UNIT_PERCENT && d.limit >= 100);
    if (d.engaged && !usable) {
        r.Report("Saved engaged " + limitName + " is not valid: left disengaged");
        d.engaged = false;
    }
    // A lock belongs to a day; without one it would keep the account flat for ever. A guard
    // not engaged holds no lock.
    if (d.locked && d.day == 0) d.locked = false;
    if (!d.engaged) d.locked = false;
    // Comes last because RestoredAt may still end the period, and the lock with it, if a reset has
    // passed since the save.
    RestoreState(d, now);
}

std::string LossLimitGuard::LevelText(const AmountText& money) const {
    return "limit " +
           (state.unit == UNIT_PERCENT ? DecimalText(state.limit) + "%" : money(state.limit));
}

// Describes the state after Restore: a starting equity of 0 means that the saved period is over or
// never began, hence the new day or week.
std::string LossLimitGuard::RestoredText(const AmountText& money) const {
    const std::string restored = "Restored: " + LevelText(money) + ", ";
    return state.startingEquity > 0
               ? restored + "starting equity " + money(state.startingEquity) +
                     (state.locked ? ", locked" : "")
               : restored + (state.resetWeekday < 0 ? "a new day" : "a new week");
}

} // namespace rules
