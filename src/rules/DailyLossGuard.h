#pragma once

#include "rules/EquityGuard.h"
#include "rules/Guard.h"

#include <ctime>
#include <optional>
#include <string>

namespace rules {

// Everything the daily loss limit keeps, in one plain record, so that it can be saved and
// restored as a whole (see RestoredAt).
struct DailyLossState {
    // An amount in the base currency, or a percent of the day's starting equity.
    double limit = 0;
    int unit = UNIT_BASE_CURRENCY;
    // The local time of day at which a trading day begins, in minutes after midnight.
    int resetMinute = 0;
    // After a hit, every position is closed until the next reset, whatever the equity.
    bool flatUntilReset = false;
    bool engaged = false;
    // The equity the day started from; 0 until the day has one.
    double startingEquity = 0;
    // The reset that began the day `startingEquity` belongs to; 0 for none yet.
    std::time_t day = 0;
    // Hit with flatUntilReset on; the next reset ends it.
    bool locked = false;
    bool operator==(const DailyLossState&) const = default;
};

// The latest moment at or before `now` whose local time of day is `resetMinute`: the start of
// the trading day `now` lies in. Worked out on the local calendar, so a day that daylight
// saving makes 23 or 25 hours long still begins at the reset time.
std::time_t LastResetAt(std::time_t now, int resetMinute);

// Whether `state`'s day is still the trading day at `now`: it has a day and no reset has
// come since that day began.
bool DayCarriesOn(const DailyLossState& state, std::time_t now);

// A saved state brought back at `now`. Within its day it carries on as saved, lock and
// starting equity included. Once a reset has passed the day is over: the lock ends and the
// starting equity is taken afresh at the first valued check. Limit, unit, reset time, lock
// option and the engaged flag are kept either way.
DailyLossState RestoredAt(const DailyLossState& saved, std::time_t now);

// The daily loss limit: while engaged, the equity at or below the day's starting equity minus
// the limit closes every position. A trading day runs from one reset to the next; its
// starting equity is the equity at the first valued check after the reset, or at engaging
// when that comes later. With flatUntilReset, a hit also locks the account until the next
// reset: every position open at a check is closed, whatever the equity.
class DailyLossGuard : public Guard {
public:
    // Edited by the page, read by the check and the graph.
    DailyLossState state;
    // The engaged flag as the last evaluated tick saw it; the graph draws the level while it
    // is set.
    bool lastSeenEngaged = false;

    // The level a limit gives below a starting equity, never below 0: start - amount, or
    // start × (1 - percent / 100), worked out in double precision.
    static double LevelFor(double startingEquity, double limit, int unit);
    double Level() const { return LevelFor(state.startingEquity, state.limit, state.unit); }

    // Why the limit cannot be engaged, or nothing when it can.
    std::optional<std::string> EngageRefusal() const;
    // Engages at `now` with the day starting at `equity`, the equity the user was shown.
    void Engage(double equity, std::time_t now);
    using Guard::Engage;
    // Disengages and ends a lock.
    void Disengage() override;
    // Takes a saved state back at `now` (RestoredAt).
    void RestoreState(const DailyLossState& saved, std::time_t now) {
        state = RestoredAt(saved, now);
    }

    // One tick (its wall time counts). Returns false when the guard was not evaluated at all
    // (no link, no equity).
    bool Check(const GuardTick& tick, GuardActions& actions) override;

    // --- Guard ----------------------------------------------------------------------------
    const char* Name() const override { return "Daily Loss Limit"; }
    const char* SettingsGroup() const override { return "DailyLoss"; }
    bool IsEngaged() const override { return state.engaged; }
    std::optional<double> PreviewLevel(const EngageContext& context) const override {
        return LevelFor(context.equity, state.limit, state.unit);
    }
    std::optional<GuardDistance> Distance(double equity, std::time_t now) const override;
    std::optional<double> GraphLevel() const override {
        return lastSeenEngaged ? std::optional(Level()) : std::nullopt;
    }
    void Save(SavedValues& values) const override;
    void Restore(const SavedValues& values, std::time_t now,
                 std::vector<std::string>& problems) override;
    std::string RestoredText() const override;

    // "Locked until 17:00": the next reset, in local time.
    std::string LockedText() const;
    // "1000.00" or "2.5%".
    std::string LimitText() const;

protected:
    std::optional<std::string> RuleRefusal(const EngageContext& context) const override;
    // The day starts at the equity of the context, the one the user was shown.
    void EngageNow(const EngageContext& context, std::optional<double>) override {
        Engage(context.equity, context.now);
    }
};

} // namespace rules
