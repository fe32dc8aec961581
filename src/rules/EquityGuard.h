#pragma once

#include "rules/Guard.h"

#include <optional>
#include <string>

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
    // The engaged flag as the last evaluated tick saw it; the graph draws the level while it
    // is set.
    bool lastSeenEngaged = false;

    // The level the guard acts at: the stop, or the target.
    virtual double Level() const = 0;
    // The level an engagement at this equity starts from.
    virtual double LevelAt(double equity) const = 0;
    // Engages the guard at `level`, the level the user was shown when asked.
    virtual void Engage(double level) = 0;

    // Why the distance cannot be engaged ("Enter a valid value ..."), or nothing when it can.
    std::optional<std::string> EngageRefusal() const;
};

// Why a distance in `unit` cannot be engaged: a percent outside ]0-100[, an amount not
// above 0. Nothing when it can.
std::optional<std::string> DistanceRefusal(double distance, int unit);
