#include "rules/GuardNumbers.h"

#include "broker/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::string FormatLevel(double value) {
    return Money(value);
}

bool ReadDecimalNumber(const std::string& text, float& value) {
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return false;
    std::size_t end = text.find_last_not_of(" \t\r\n") + 1;
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    if (*first == '+') ++first;
    float v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string DecimalText(float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(value));
    return buf;
}
