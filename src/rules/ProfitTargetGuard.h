#pragma once

#include "rules/EquityGuard.h"

namespace rules {

// The equity profit target: while engaged, the equity at or above the target level with
// positions open closes them. The target is the equity at the moment of engaging plus the
// distance, as the engage question showed it.
class ProfitTargetGuard : public EquityGuard {
public:
    // The target a distance gives at this equity: equity + amount, or equity × (1 + percent).
    static double TargetFor(double equity, double distance, int unit);

    // One tick. Returns false when the guard was not evaluated at all (no link, no equity).
    bool Check(const GuardTick& tick, GuardActions& actions) override;

    double Level() const override { return targetLevel; }
    double LevelAt(double equity) const override { return TargetFor(equity, distance, unit); }
    void Engage(double level) override;
    using Guard::Engage;

    // The target set by the last engagement; taken as the level when the check sees it.
    double target = 0;
    // The level in use; unchanged until the next engagement.
    double targetLevel = 0;

    const char* Name() const override { return "Equity Profit Target"; }
    const char* SettingsGroup() const override { return "ProfitTarget"; }
    std::optional<GuardDistance> Distance(double equity, std::time_t now) const override;

protected:
    // A target at or below the equity would close the account at the first check.
    std::optional<std::string> RuleRefusal(const EngageContext& context) const override;
    const SavedNames& Names() const override;
};

} // namespace rules
