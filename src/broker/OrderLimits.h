#pragma once

#include <optional>
#include <string>
#include <vector>

namespace broker {

// The largest absolute quantity a contract of `symbol` may hold ("any" for every symbol
// without a row of its own); futures in contracts.
struct PositionCap {
    std::string symbol;
    double quantity = 0;
    bool operator==(const PositionCap&) const = default;
};

// What the guards ask of every working order of the supervised account, all at once: one pass
// judges each contract's orders against the strictest of them.
struct OrderLimits {
    // A lock holds: nothing may open or add. Its cancels are journalled under `lockRule`.
    bool closingOnly = false;
    std::string lockRule = "Closing Only";
    // Outside the trading hours: the same, said as the trading hours' own.
    bool outsideHours = false;
    // Within a blackout: the same, said as the blackout's own, naming its event ("Nonfarm
    // payrolls 08:30 America/New_York"); "" outside one.
    std::string blackout;
    // The position cap's table, and whether a position past its cap (a fill faster than the
    // cancel) is brought back to it with a market order.
    std::vector<PositionCap> positionCaps;
    bool reduceToCap = false;
    // The order size cap: the largest quantity, and the largest value in the base currency at
    // the last price; 0 for none.
    double orderQuantityCap = 0;
    double orderValueCap = 0;

    bool Any() const {
        return closingOnly || outsideHours || !blackout.empty() || !positionCaps.empty() ||
               orderQuantityCap > 0 || orderValueCap > 0;
    }
    // The cap of `symbol`: its own row, else the "any" row, else none. Letter case does not
    // count.
    std::optional<double> CapOf(const std::string& symbol) const;
};

} // namespace broker
