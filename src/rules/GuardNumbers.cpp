/*
 * Rounds and formats the guards' levels, and converts double-precision numbers to and from
 * edit-box text.
 */
#include "rules/GuardNumbers.h"

#include "broker/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

using namespace broker;

namespace rules {

std::string FormatLevel(double value) {
    return Money(value);
}

double RoundToCent(double value) {
    const double cents = std::round(value * 100) / 100;
    // Multiplying by 100 can overflow to infinity for a huge value, which then comes back
    // unrounded.
    return std::isfinite(cents) ? cents : value;
}

bool ReadDecimalNumber(const std::string& text, double& value) {
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return false;
    std::size_t end = text.find_last_not_of(" \t\r\n") + 1;
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    // from_chars would reject a leading plus sign.
    if (*first == '+') ++first;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    // The whole trimmed text must be used up and the result finite; otherwise the caller's value
    // stays as it was.
    if (ec != std::errc() || ptr != last || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string DecimalText(double value) {
    // The shortest fixed-point text that reads back as the same number, so that an amount
    // of millions keeps its cents: "1000", "2.5", "1234567.89".
    char buf[512];
    // Fixed notation never uses an exponent, so a large value needs many characters: the largest
    // double has 309 digits before the point, hence the wide buffer.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return Money(value);
    return std::string(buf, end);
}

} // namespace rules
