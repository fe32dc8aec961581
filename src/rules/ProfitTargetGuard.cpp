/*
 * Watches the equity tick by tick, closes open positions once it reaches a target and, with
 * flatUntilReset, keeps the account flat until the daily reset. Engage sets the level and Check
 * compares each usable tick with it; a hit can turn on a lock, which later ticks serve before any
 * comparison. The lock ends when the lock clock says the reset has come, and the next target comes
 * from that tick's equity. Save and Restore carry the lock across a restart, but not the clock
 * mark, which the first check of the lock takes again.
 */
#include "rules/ProfitTargetGuard.h"

#include "rules/GuardNumbers.h"

using namespace broker;

namespace rules {

// At an equity of 50000, a distance of 2 gives 51000 as a percent and 50002 as an amount.
double ProfitTargetGuard::TargetFor(double equity, double distance, int unit) {
    return RoundToCent(unit == UNIT_PERCENT ? equity * (distance / 100 + 1) : equity + distance);
}

// targetLevel is set here too, because Check copies target into it only on seeing the guard go
// from disengaged to engaged, and would miss a new engagement made between two ticks.
void ProfitTargetGuard::Engage(double level) {
    engaged = true;
    locked = false;
    lockClock_.Forget();
    target = targetLevel = level;
}

void ProfitTargetGuard::Disengage() {
    engaged = false;
    locked = false;
}

std::string ProfitTargetGuard::LockedText() const {
    return "Locked until " + ResetText(resetMinute, -1);
}

std::optional<std::string> ProfitTargetGuard::DisengageRefusal(std::time_t) const {
    if (!HoldsLock() || !block) return std::nullopt;
    return "The profit target is locked until " + ResetText(resetMinute, -1) +
           " and set to liquidate and block: it cannot be disengaged before then.";
}

// With a 17:00 reset and flatUntilReset on, 16:59 and 17:00 lie in different periods.
std::time_t ProfitTargetGuard::WarningPeriod(std::time_t now) const {
    return flatUntilReset ? DayStart(now) : Guard::WarningPeriod(now);
}

bool ProfitTargetGuard::Check(const GuardTick& tick, GuardActions& actions) {
    // An unusable tick leaves even lastSeenEngaged alone, so an engagement made meanwhile is
    // journaled at the next usable one.
    if (!tick.connected || !(tick.equity > 0)) return false;

    if (engaged && !lastSeenEngaged) {
        targetLevel = target;
        actions.AddJournalEntry("Equity Profit Target", EngagementText(actions), false);
    } else if (!engaged && lastSeenEngaged) {
        actions.AddJournalEntry("Equity Profit Target", "Disengaged", false);
    }
    lastSeenEngaged = engaged;

    // The lock ends at its reset, never before: a clock set back keeps it, and so does a
    // reset the calendar could not say; it holds while only the wall clock says it has come.
    const LockClock::Reset reset = engaged && locked && lockUntil != 0
                                       ? lockClock_.At(lockUntil, tick.wallTime, tick.now)
                                       : LockClock::Reset::NotYet;
    if (reset == LockClock::Reset::Jumped && !jumpSaid_)
        actions.AddJournalEntry(
            "Equity Profit Target",
            lockClock_.JumpText(tick.wallTime, tick.now, ResetText(resetMinute, -1)), true);
    // Keeping the state journals a jump once instead of at every tick that still sees it.
    jumpSaid_ = reset == LockClock::Reset::Jumped;
    if (reset == LockClock::Reset::Come) {
        // A new day: trading is allowed again, towards a target of the new day's equity.
        locked = false;
        targetLevel = TargetFor(tick.equity, distance, unit);
        actions.AddJournalEntry("Equity Profit Target",
                                "Unlocked: a new day, target " + actions.JournalMoney(targetLevel),
                                false);
    }
    // A locked tick ends in this branch without looking at the target, so positions are closed
    // even if the equity has fallen back below it.
    if (engaged && locked) {
        if (tick.positionsOpen)
            Fire(actions, tick, "Profit Target Locked",
                 OpenedWhileLocked(actions, "until " + ResetText(resetMinute, -1)),
                 "Closing All Positions");
        else
            Rest(true);
        target = targetLevel;
        return true;
    }

    const bool hit = engaged && tick.equity >= targetLevel;
    if (hit && tick.positionsOpen)
        Fire(actions, tick, "Profit Target Hit", HitText(tick.equity, actions),
             "Closing All Positions");
    else
        Rest();
    // Positions need not be open: a hit on a flat account locks it as well. With a 17:00 reset, a
    // hit at 14:00 locks until 17:00 that day, one at 17:30 until 17:00 the next.
    if (hit && flatUntilReset) {
        locked = true;
        lockDay = DayStart(tick.wallTime);
        lockUntil = NextResetAfter(tick.wallTime, resetMinute, -1);
        // Marked afresh, since the mark of an earlier lock outlives its reset and the clocks would
        // be compared from there.
        lockClock_.Mark(tick.wallTime, tick.now);
        actions.AddJournalEntry("Equity Profit Target", LockedText() + actions.OnAccount(), true);
    }
    // What the page shows while engaged is what a new engagement would take.
    if (engaged) target = targetLevel;
    return true;
}

std::optional<GuardDistance> ProfitTargetGuard::Distance(double equity, std::time_t) const {
    if (!engaged) return std::nullopt;
    const double level = Level();
    return EquityDistance(GuardDistance::Target, level, level - equity,
                          SpanAbove(level, distance, unit), equity, HoldsLock());
}

std::optional<std::string> ProfitTargetGuard::RuleRefusal(const EngageContext& context) const {
    if (auto refusal = EquityGuard::RuleRefusal(context)) return refusal;
    // Tested before the level is worked out, as a percent of no equity would give a target of 0.
    if (!(context.equity > 0))
        return std::string("The account's equity is not known yet: engage the profit target "
                           "once the account value shows.");
    const double level = LevelAt(context.equity);
    if (!(level > context.equity))
        return "The target " + context.Money(level) + " is not above the equity " +
               context.Money(context.equity) + ".";
    return std::nullopt;
}

const EquityGuard::SavedNames& ProfitTargetGuard::Names() const {
    static const SavedNames names{
        "amount", "target", "profit target", "profit target amount", "profit target level",
        "target"};
    return names;
}

} // namespace rules

namespace rules {

void ProfitTargetGuard::Save(SavedValues& values) const {
    EquityGuard::Save(values);
    values["flatUntilReset"] = BoolText(flatUntilReset);
    values["reset"] = MinuteText(resetMinute);
    values["block"] = BoolText(block);
    values["locked"] = BoolText(HoldsLock());
    // Check leaves the old instants in their fields when a lock ends, so they are written as 0
    // unless a lock is held.
    values["lockDay"] = std::to_string(static_cast<long long>(HoldsLock() ? lockDay : 0));
    values["lockUntil"] = std::to_string(static_cast<long long>(HoldsLock() ? lockUntil : 0));
}

void ProfitTargetGuard::Restore(const SavedValues& values, std::time_t now,
                                std::vector<std::string>& problems) {
    // The base goes first, because the lock below is kept only if the guard is engaged after it.
    EquityGuard::Restore(values, now, problems);
    SavedReader r(values, problems);
    r.Take("flatUntilReset", "flat-until-the-reset option", ReadSavedBool, OnOffText,
           flatUntilReset);
    r.TakeMinute("reset", "profit target reset time", resetMinute);
    r.Take("block", "liquidate-and-block option", ReadSavedBool, OnOffText, block);
    bool savedLock = false;
    r.Take("locked", "profit target lock", ReadSavedBool, OnOffText, savedLock);
    std::time_t day = 0;
    r.TakeMoment("lockDay", "profit target lock day", day);
    std::time_t until = 0;
    r.TakeMoment("lockUntil", "profit target lock end", until);
    // A lock belongs to a day and to an engaged target; once its reset has passed, the first
    // check ends it and takes the new day's target. One saved before its end was kept ends at
    // the reset after its day.
    locked = engaged && savedLock && day != 0;
    lockDay = locked ? day : 0;
    lockUntil = !locked ? 0 : until != 0 ? until : NextResetAfter(day, resetMinute, -1);
    // A steady clock reading from before a restart cannot be compared with one after it, so the
    // next check marks anew. If the reset has passed by then, both clocks have run 0 seconds since
    // the mark, they agree, and the lock ends.
    lockClock_.Forget();
    jumpSaid_ = false;
}

std::string ProfitTargetGuard::RestoredText(const AmountText& money) const {
    return EquityGuard::RestoredText(money) + (locked ? ", locked" : "");
}

} // namespace rules
