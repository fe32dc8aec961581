#pragma once

#include "rules/EquityGuard.h"
#include "rules/Guard.h"
#include "rules/ResetTimes.h"

#include <ctime>
#include <optional>
#include <string>

namespace rules {

// How a drawdown floor rises.
enum class FloorMode : int {
    // With the highest equity seen, tick by tick.
    Intraday = 0,
    // Only at the daily reset, with the day's closing equity; highs within a day do not count.
    EndOfDay = 1,
};

// Everything a drawdown floor keeps, in one plain record.
struct FloorState {
    // How far below the high the floor lies: an amount in the base currency, or a percent.
    double distance = 0;
    int unit = UNIT_BASE_CURRENCY;
    FloorMode mode = FloorMode::Intraday;
    // The floor rises no higher than this equity and stays there once it reaches it (the
    // starting balance, say); 0 for no such level.
    double lockLevel = 0;
    // The local time of day at which a trading day ends and the next begins.
    int resetMinute = 0;
    bool engaged = false;
    // The equity the floor was last taken from: the highest seen, or the highest close; 0
    // until the first valued check takes it (a floor armed in the settings file).
    double high = 0;
    // The floor; it never moves down while engaged.
    double floor = 0;
    // The equity at the last check, and the resets that began and end its day (instants,
    // worked out once when the day begins): the day's close when the day ends.
    double lastEquity = 0;
    std::time_t day = 0;
    std::time_t dayEnd = 0;
    // The floor was hit: everything is closed, and stays so until the guard is disengaged.
    bool locked = false;
    bool operator==(const FloorState&) const = default;
};

// The drawdown floor: while engaged, a floor below the equity that rises with it (tick by tick,
// or once a day from the close) and never falls. The equity at or below it closes every
// position and locks the account until the trader disengages the guard, behind the
// typed-back code: no reset ends this lock.
class DrawdownFloorGuard final : public Guard {
public:
    // Edited by the page, read by the check and the graph.
    FloorState state;

    // The largest distance in the base currency.
    static constexpr double kMaxDistance = 1000000;

    // The floor a distance gives below `high`, never below 0, to the cent.
    static double FloorFor(double high, double distance, int unit);
    // `floor` no higher than the lock level, when there is one.
    double Capped(double floor) const;
    double Level() const { return state.floor; }
    // The reset that began the trading day `now` lies in.
    std::time_t DayStart(std::time_t now) const { return resets_.Last(now, state.resetMinute, -1); }

    // Why the floor cannot be engaged, or nothing when it can.
    std::optional<std::string> EngageRefusal() const;
    // Engages at `now` with the floor taken from `equity`, the equity the user was shown.
    void Engage(double equity, std::time_t now);
    using Guard::Engage;

    // One tick (its wall time counts). Returns false when the guard was not evaluated at all
    // (no link, no equity).
    bool Check(const GuardTick& tick, GuardActions& actions) override;

    // "Locked until disengaged".
    static std::string LockedText();
    // "intraday trailing", "end-of-day trailing".
    static std::string ModeText(FloorMode mode);

    // --- Guard ----------------------------------------------------------------------------
    const char* Name() const override { return "Drawdown Floor"; }
    const char* SettingsGroup() const override { return "DrawdownFloor"; }
    const char* Kind() const override { return "drawdown-floor"; }
    const char* Title() const override { return "Drawdown floor"; }
    bool IsEngaged() const override { return state.engaged; }
    bool HoldsLock() const override { return state.engaged && state.locked; }
    std::string LockEndText() const override { return "disengaged"; }
    void RestoreLock(std::time_t) override { state.locked = true; }
    std::optional<double> PreviewLevel(const EngageContext& context) const override {
        return Capped(FloorFor(context.equity, state.distance, state.unit));
    }
    void Disengage() override;
    std::optional<GuardDistance> Distance(double equity, std::time_t now) const override;
    std::optional<double> GraphLevel() const override {
        return lastSeenEngaged ? std::optional(Level()) : std::nullopt;
    }
    std::time_t WarningPeriod(std::time_t now) const override;
    void Save(SavedValues& values) const override;
    void Restore(const SavedValues& values, std::time_t now,
                 std::vector<std::string>& problems) override;
    using Guard::RestoredText;
    std::string RestoredText(const AmountText& money) const override;
    std::string LevelText(const AmountText& money) const override;

protected:
    std::optional<std::string> RuleRefusal(const EngageContext& context) const override;
    void EngageNow(const EngageContext& context, std::optional<double>) override {
        Engage(context.equity, context.now);
    }

private:
    // Raises the floor to `candidate` (capped); true when it rose.
    bool Raise(double candidate);

    ResetClock resets_;
};

} // namespace rules
