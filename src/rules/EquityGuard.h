#pragma once

#include "rules/Guard.h"

#include <limits>
#include <optional>
#include <string>

namespace rules {

enum GuardUnit : int { UNIT_BASE_CURRENCY = 0, UNIT_PERCENT = 1 };

// What the two equity guards share, held in one place: how far from the equity their level
// lies and in which unit, whether the user has engaged them, and whether the last evaluated
// tick saw them engaged. Their page shows and edits this state; their check and the equity
// graph read it here.
class EquityGuard : public Guard {
public:
    // Set by the page: an amount in the base currency or a percent of the equity.
    double distance = 0;
    int unit = UNIT_BASE_CURRENCY;
    // Set and cleared by the page's Engage button.
    bool engaged = false;

    // The level the guard acts at: the stop, or the target.
    virtual double Level() const = 0;
    // The level an engagement at this equity starts from.
    virtual double LevelAt(double equity) const = 0;
    // Engages the guard at `level`, the level the user was shown when asked.
    virtual void Engage(double level) = 0;
    using Guard::Engage;
    // The largest amount the guard takes (a percent stays below 100 either way).
    virtual double MaxDistance() const { return std::numeric_limits<double>::infinity(); }

    // Why the distance cannot be engaged ("Enter a valid value ..."), or nothing when it can.
    std::optional<std::string> EngageRefusal() const;

    // --- Guard ----------------------------------------------------------------------------
    bool IsEngaged() const override { return engaged; }
    std::optional<double> PreviewLevel(const EngageContext& context) const override {
        return LevelAt(context.equity);
    }
    void Disengage() override { engaged = false; }
    std::optional<double> GraphLevel() const override {
        return lastSeenEngaged ? std::optional(Level()) : std::nullopt;
    }
    void Save(SavedValues& values) const override;
    void Restore(const SavedValues& values, std::time_t now,
                 std::vector<std::string>& problems) override;
    using Guard::RestoredText;
    // What a firing says first: "Equity Value: 118990.00 USD, stop 119000.00 USD on
    // DU1234567".
    std::string HitText(double equity, GuardActions& actions) const;
    std::string RestoredText(const AmountText& money) const override;
    std::string LevelText(const AmountText& money) const override;

protected:
    // How the settings file and its problems name the guard's values.
    struct SavedNames {
        const char* distanceKey;  // "distance"
        const char* levelKey;     // "stop"
        const char* name;         // "trailing stop"
        const char* distanceName; // "trailing stop distance"
        const char* levelName;    // "trailing stop level"
        const char* levelWord;    // "stop", as "Restored: stop 119000.00"
    };
    virtual const SavedNames& Names() const = 0;

    std::optional<std::string> RuleRefusal(const EngageContext& context) const override;
    void EngageNow(const EngageContext& context, std::optional<double> shownLevel) override;
};

// Why a distance in `unit` cannot be engaged: a percent outside ]0-100[, an amount not
// above 0. Nothing when it can.
std::optional<std::string> DistanceRefusal(double distance, int unit);

} // namespace rules
