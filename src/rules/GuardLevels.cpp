/*
 * Does the single-precision arithmetic for guard levels, checks an entered distance or amount, and
 * converts numbers to and from edit-box text.
 */
#include "rules/GuardLevels.h"

#include "broker/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

float TrailingStopPreview(float equity, float distance, int unit) {
    // An equity of 1,000 gives 900 for 10 percent and 990 for an amount of 10; a distance larger
    // than the equity is cut to 0 below.
    float level = unit == UNIT_PERCENT ? equity * (1 - distance / 100) : equity - distance;
    return level < 0 ? 0 : level;
}

float ProfitTargetLevel(float equity, float amount, int unit) {
    return unit == UNIT_PERCENT ? equity * (amount / 100 + 1) : equity + amount;
}

std::optional<std::string> EngageRefusal(float value, int unit) {
    if (unit == UNIT_PERCENT) {
        // The negated comparison refuses NaN as well; both ends are excluded, so 100 percent is
        // refused.
        if (!(value > 0 && value < 100)) return std::string("Enter a valid value ]0-100[");
    } else if (!(value > 0)) {
        return std::string("Enter a valid value > 0");
    }
    return std::nullopt;
}

std::string FormatLevel(double value) {
    return Money(value);
}

bool ReadDecimalNumber(const std::string& text, float& value) {
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return false;
    std::size_t end = text.find_last_not_of(" \t\r\n") + 1;
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    // from_chars takes a minus sign but no plus, so a leading plus is skipped by hand.
    if (*first == '+') ++first;
    float v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    // Text left over after the number ("12x") fails, as do "inf" and "nan", which from_chars
    // accepts. `value` is written only on success.
    if (ec != std::errc() || ptr != last || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string DecimalText(float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(value));
    return buf;
}
