#include "rules/EquityGuard.h"

std::optional<std::string> DistanceRefusal(double distance, int unit) {
    if (unit == UNIT_PERCENT) {
        if (!(distance > 0 && distance < 100)) return std::string("Enter a valid value ]0-100[");
    } else if (!(distance > 0)) {
        return std::string("Enter a valid value > 0");
    }
    return std::nullopt;
}

std::optional<std::string> EquityGuard::EngageRefusal() const {
    return DistanceRefusal(distance, unit);
}
