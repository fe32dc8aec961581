/*
 * Looks up a symbol's cap by scanning the table once: a row of its own ends the search, an "any"
 * row waits.
 */
#include "broker/OrderLimits.h"

#include <strings.h>

namespace broker {

std::optional<double> OrderLimits::CapOf(const std::string& symbol) const {
    std::optional<double> any;
    for (const PositionCap& cap : positionCaps) {
        if (::strcasecmp(cap.symbol.c_str(), symbol.c_str()) == 0) return cap.quantity;
        if (::strcasecmp(cap.symbol.c_str(), "any") == 0) any = cap.quantity;
    }
    return any;
}

} // namespace broker
