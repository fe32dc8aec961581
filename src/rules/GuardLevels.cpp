#include "rules/GuardLevels.h"

#include "broker/NumberText.h"

float TrailingStopPreview(float equity, float distance, int unit) {
    float level = unit == UNIT_PERCENT ? equity * (1 - distance / 100) : equity - distance;
    return level < 0 ? 0 : level;
}

float ProfitTargetLevel(float equity, float amount, int unit) {
    return unit == UNIT_PERCENT ? equity * (amount / 100 + 1) : equity + amount;
}

std::optional<std::string> EngageRefusal(float value, int unit) {
    if (unit == UNIT_PERCENT) {
        if (!(value > 0 && value < 100)) return std::string("Enter a valid value ]0-100[");
    } else if (!(value > 0)) {
        return std::string("Enter a valid value > 0");
    }
    return std::nullopt;
}

std::string FormatLevel(double value) {
    return Money(value);
}
