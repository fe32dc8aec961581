#include "rules/ProfitTargetGuard.h"

#include "rules/GuardNumbers.h"

using namespace broker;

namespace rules {

double ProfitTargetGuard::TargetFor(double equity, double distance, int unit) {
    return RoundToCent(unit == UNIT_PERCENT ? equity * (distance / 100 + 1) : equity + distance);
}

void ProfitTargetGuard::Engage(double level) {
    engaged = true;
    target = targetLevel = level;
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

    if (engaged && tick.equity >= targetLevel && tick.positionsOpen)
        Fire(actions, tick, "Profit Target Hit", "Equity Value: " + FormatLevel(tick.equity),
             "Closing All Positions");
    else
        Rest();
    // What the page shows while engaged is what a new engagement would take.
    if (engaged) target = targetLevel;
    return true;
}

std::optional<GuardDistance> ProfitTargetGuard::Distance(double equity, std::time_t) const {
    if (!engaged) return std::nullopt;
    const double level = Level();
    return EquityDistance(GuardDistance::Target, level, level - equity,
                          SpanAbove(level, distance, unit), equity);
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
