#include "rules/ProfitTargetGuard.h"

#include "rules/GuardNumbers.h"

using namespace broker;

namespace rules {

double ProfitTargetGuard::TargetFor(double equity, double distance, int unit) {
    return RoundToCent(unit == UNIT_PERCENT ? equity * (distance / 100 + 1) : equity + distance);
}

void ProfitTargetGuard::Engage(double level) {
    engaged = true;
    locked = false;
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

std::time_t ProfitTargetGuard::WarningPeriod(std::time_t now) const {
    return flatUntilReset ? DayStart(now) : Guard::WarningPeriod(now);
}

bool ProfitTargetGuard::Check(const GuardTick& tick, GuardActions& actions) {
    if (!tick.connected || !(tick.equity > 0)) return false;

    if (engaged && !lastSeenEngaged) {
        actions.AddJournalEntry("Equity Profit Target", "Engaged", false);
        targetLevel = target;
        actions.AddJournalEntry("Equity Profit Target", FormatLevel(targetLevel), false);
    } else if (!engaged && lastSeenEngaged) {
        actions.AddJournalEntry("Equity Profit Target", "Disengaged", false);
    }
    lastSeenEngaged = engaged;

    if (engaged && locked && DayStart(tick.wallTime) > lockDay) {
        // A new day: trading is allowed again, towards a target of the new day's equity.
        locked = false;
        targetLevel = TargetFor(tick.equity, distance, unit);
        actions.AddJournalEntry("Equity Profit Target",
                                "Unlocked: a new day, target " + FormatLevel(targetLevel), false);
    }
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
        Fire(actions, tick, "Profit Target Hit", "Equity Value: " + FormatLevel(tick.equity),
             "Closing All Positions");
    else
        Rest();
    if (hit && flatUntilReset) {
        locked = true;
        lockDay = DayStart(tick.wallTime);
        actions.AddJournalEntry("Equity Profit Target", LockedText(), true);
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
    values["lockDay"] = std::to_string(static_cast<long long>(HoldsLock() ? lockDay : 0));
}

void ProfitTargetGuard::Restore(const SavedValues& values, std::time_t now,
                                std::vector<std::string>& problems) {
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
    // A lock belongs to a day and to an engaged target; once its reset has passed, the first
    // check ends it and takes the new day's target.
    locked = engaged && savedLock && day != 0;
    lockDay = locked ? day : 0;
}

std::string ProfitTargetGuard::RestoredText() const {
    return EquityGuard::RestoredText() + (locked ? ", locked" : "");
}

} // namespace rules
