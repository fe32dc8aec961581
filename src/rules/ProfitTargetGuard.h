#pragma once

#include "rules/EquityGuard.h"
#include "rules/ResetTimes.h"

namespace rules {

// The equity profit target: while engaged, the equity at or above the target level with
// positions open closes them. The target is the equity at the moment of engaging plus the
// distance, as the engage question showed it. With flatUntilReset, a hit also locks the
// account for the rest of the day: every position open at a check is closed until the next
// reset, which takes the target afresh from the new day's equity.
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
    // The level in use; unchanged until the next engagement, or the reset after a lock.
    double targetLevel = 0;

    // Set by the page: the lock for the rest of the day after a hit, the local time of day
    // (minutes after midnight) at which the day resets, and "Liquidate and block".
    bool flatUntilReset = false;
    int resetMinute = 0;
    bool block = false;
    // Hit with flatUntilReset on, in the day that began at `lockDay`; the reset at `lockUntil`
    // ends it. Both are instants, worked out once at the hit.
    bool locked = false;
    std::time_t lockDay = 0;
    std::time_t lockUntil = 0;

    // The reset that began the day `now` lies in.
    std::time_t DayStart(std::time_t now) const { return resets_.Last(now, resetMinute, -1); }
    // "Locked until 17:00".
    std::string LockedText() const;

    const char* Name() const override { return "Equity Profit Target"; }
    const char* SettingsGroup() const override { return "ProfitTarget"; }
    const char* Kind() const override { return "profit-target"; }
    const char* Title() const override { return "Profit target"; }
    bool HoldsLock() const override { return engaged && locked; }
    bool LockHoldsAt(std::time_t now) const override {
        return HoldsLock() && DayStart(now) <= lockDay;
    }
    std::string LockEndText() const override { return ResetText(resetMinute, -1); }
    void RestoreLock(std::time_t now) override {
        locked = true;
        lockDay = DayStart(now);
    }
    std::optional<std::string> DisengageRefusal(std::time_t now) const override;
    void Disengage() override;
    std::optional<GuardDistance> Distance(double equity, std::time_t now) const override;
    std::time_t WarningPeriod(std::time_t now) const override;
    void Save(SavedValues& values) const override;
    void Restore(const SavedValues& values, std::time_t now,
                 std::vector<std::string>& problems) override;
    using Guard::RestoredText;
    std::string RestoredText(const AmountText& money) const override;

protected:
    // A target at or below the equity would close the account at the first check.
    std::optional<std::string> RuleRefusal(const EngageContext& context) const override;
    const SavedNames& Names() const override;

private:
    ResetClock resets_;
    LockClock lockClock_;
    bool jumpSaid_ = false;
};

} // namespace rules
