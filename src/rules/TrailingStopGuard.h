#pragma once

#include "rules/EquityGuard.h"

namespace rules {

// The equity trailing stop: while engaged, a stop level that follows the equity upward at a
// distance and never moves down; the equity at or below it with positions open closes them.
class TrailingStopGuard : public EquityGuard {
public:
    // The stop a distance gives at this equity, never below 0. Worked out in double
    // precision; the page previews it and the check raises the stop to it.
    static double StopFor(double equity, double distance, int unit);

    // The largest distance in the base currency.
    static constexpr double kMaxDistance = 1000000;

    // One tick. Returns false when the guard was not evaluated at all (no link, no equity).
    bool Check(const GuardTick& tick, GuardActions& actions) override;

    double Level() const override { return stopLevel; }
    double LevelAt(double equity) const override { return StopFor(equity, distance, unit); }
    // A new engagement starts the ratchet afresh, at the stop of the equity of the moment:
    // a stop kept from an earlier engagement could lie above the equity and fire at once.
    void Engage(double level) override;
    using Guard::Engage;

    double MaxDistance() const override { return kMaxDistance; }

    const char* Name() const override { return "Equity Trailing Stop"; }
    const char* SettingsGroup() const override { return "TrailingStop"; }
    const char* Kind() const override { return "trailing-stop"; }
    const char* Title() const override { return "Trailing stop"; }
    std::optional<GuardDistance> Distance(double equity, std::time_t now) const override;

    // The ratchet: raised by Check, never lowered while engaged.
    double stopLevel = 0;

protected:
    const SavedNames& Names() const override;
};

} // namespace rules
