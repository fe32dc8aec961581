#pragma once

#include "rules/EquityGuard.h"
#include "rules/Guard.h"
#include "rules/ResetTimes.h"

#include <ctime>
#include <optional>
#include <string>

namespace rules {

// Everything a loss limit keeps, in one plain record, so that it can be saved and restored as
// a whole (see RestoredAt).
struct LossLimitState {
    // An amount in the base currency, or a percent of the period's starting equity.
    double limit = 0;
    int unit = UNIT_BASE_CURRENCY;
    // The local time of day at which a period begins, in minutes after midnight, and for a
    // weekly limit its weekday (0 Sunday to 6 Saturday; -1 for a daily limit).
    int resetMinute = 0;
    int resetWeekday = -1;
    // After a hit, every position is closed until the next reset, whatever the equity.
    bool flatUntilReset = false;
    // "Liquidate and block": while the lock holds, it cannot be disengaged, code or not.
    bool block = false;
    bool engaged = false;
    // The equity the period started from; 0 until the period has one.
    double startingEquity = 0;
    // The reset that began the period `startingEquity` belongs to, and the one that ends it;
    // 0 for none yet. Both are instants, worked out once when the period begins.
    std::time_t day = 0;
    std::time_t dayEnd = 0;
    // Hit with flatUntilReset on; the next reset ends it.
    bool locked = false;
    bool operator==(const LossLimitState&) const = default;
};

// Whether `state`'s period is still the one at `now`: it has one and its end has not come.
bool DayCarriesOn(const LossLimitState& state, std::time_t now);

// A saved state brought back at `now`. Within its period it carries on as saved, lock and
// starting equity included. Once a reset has passed the period is over: the lock ends and the
// starting equity is taken afresh at the first valued check. Limit, unit, reset, options and
// the engaged flag are kept either way.
LossLimitState RestoredAt(const LossLimitState& saved, std::time_t now);

// A loss limit: while engaged, the equity at or below the period's starting equity minus the
// limit closes every position. A period runs from one reset to the next; its starting equity
// is the equity at the first valued check after the reset, or at engaging when that comes
// later. With flatUntilReset, a hit also locks the account until the next reset: every
// position open at a check is closed, whatever the equity. The daily and the weekly limit
// differ only in their period.
class LossLimitGuard : public Guard {
public:
    // Edited by the page, read by the check and the graph.
    LossLimitState state;

    // The level a limit gives below a starting equity, never below 0: start - amount, or
    // start × (1 - percent / 100), worked out in double precision.
    static double LevelFor(double startingEquity, double limit, int unit);
    double Level() const { return LevelFor(state.startingEquity, state.limit, state.unit); }

    // Why the limit cannot be engaged, or nothing when it can.
    std::optional<std::string> EngageRefusal() const;
    // Engages at `now` with the period starting at `equity`, the equity the user was shown.
    void Engage(double equity, std::time_t now);
    using Guard::Engage;
    // Disengages and ends a lock.
    void Disengage() override;
    // Takes a saved state back at `now` (RestoredAt).
    void RestoreState(const LossLimitState& saved, std::time_t now) {
        state = RestoredAt(saved, now);
        lockClock_.Forget();
        jumpSaid_ = false;
    }
    // The reset that began the period `now` lies in.
    std::time_t PeriodStart(std::time_t now) const {
        return resets_.Last(now, state.resetMinute, state.resetWeekday);
    }

    // One tick (its wall time counts). Returns false when the guard was not evaluated at all
    // (no link, no equity).
    bool Check(const GuardTick& tick, GuardActions& actions) override;

    // --- Guard ----------------------------------------------------------------------------
    bool IsEngaged() const override { return state.engaged; }
    bool HoldsLock() const override { return state.engaged && state.locked; }
    std::optional<std::string> DisengageRefusal(std::time_t now) const override;
    void RestoreLock(std::time_t now) override {
        state.locked = true;
        state.day = PeriodStart(now);
    }
    std::string LockEndText() const override {
        return ResetText(state.resetMinute, state.resetWeekday);
    }
    std::optional<double> PreviewLevel(const EngageContext& context) const override {
        return LevelFor(context.equity, state.limit, state.unit);
    }
    std::optional<GuardDistance> Distance(double equity, std::time_t now) const override;
    std::optional<double> GraphLevel() const override {
        return lastSeenEngaged ? std::optional(Level()) : std::nullopt;
    }
    std::time_t WarningPeriod(std::time_t now) const override { return PeriodStart(now); }
    void Save(SavedValues& values) const override;
    void Restore(const SavedValues& values, std::time_t now,
                 std::vector<std::string>& problems) override;
    using Guard::RestoredText;
    std::string RestoredText(const AmountText& money) const override;
    std::string LevelText(const AmountText& money) const override;

    // "Locked until 17:00" ("until Monday 17:00" for a weekly limit): the next reset.
    std::string LockedText() const;
    // "1000.00" or "2.5%".
    std::string LimitText() const;

protected:
    // `resetWeekday` -1 for a daily limit, the weekday of its reset for a weekly one.
    explicit LossLimitGuard(int resetWeekday);
    // "daily", "weekly": as the words of a refusal or a problem name the limit.
    virtual const char* PeriodWord() const = 0;
    virtual GuardDistance::Kind DistanceKind() const = 0;

    std::optional<std::string> RuleRefusal(const EngageContext& context) const override;
    // The period starts at the equity of the context, the one the user was shown.
    void EngageNow(const EngageContext& context, std::optional<double>) override {
        Engage(context.equity, context.now);
    }

private:
    ResetClock resets_;
    LockClock lockClock_;
    bool jumpSaid_ = false;
};

// The daily loss limit: a period from one reset time of day to the next.
class DailyLossGuard final : public LossLimitGuard {
public:
    DailyLossGuard() : LossLimitGuard(-1) {}
    const char* Name() const override { return "Daily Loss Limit"; }
    const char* SettingsGroup() const override { return "DailyLoss"; }
    const char* Kind() const override { return "daily-loss"; }
    const char* Title() const override { return "Daily loss limit"; }

protected:
    const char* PeriodWord() const override { return "daily"; }
    GuardDistance::Kind DistanceKind() const override { return GuardDistance::DailyLoss; }
};

// The weekly loss limit: a period from one reset (a weekday and a time of day, Monday 00:00
// until told otherwise) to the next.
class WeeklyLossGuard final : public LossLimitGuard {
public:
    WeeklyLossGuard() : LossLimitGuard(1) {}
    const char* Name() const override { return "Weekly Loss Limit"; }
    const char* SettingsGroup() const override { return "WeeklyLoss"; }
    const char* Kind() const override { return "weekly-loss"; }
    const char* Title() const override { return "Weekly loss limit"; }

protected:
    const char* PeriodWord() const override { return "weekly"; }
    GuardDistance::Kind DistanceKind() const override { return GuardDistance::WeeklyLoss; }
};

} // namespace rules
