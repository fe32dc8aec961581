/*
 * Converts between the number text TWS uses and values without the process locale, through
 * std::from_chars, std::to_chars and a digit loop, and settles unset, non-finite and rounded
 * quantities in one way for its callers.
 */
#include "broker/NumberText.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>

namespace broker {

namespace {

std::string_view skipBlanks(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || (t.front() >= '\t' && t.front() <= '\r')))
        t.remove_prefix(1);
    return t;
}

} // namespace

int AtoiC(std::string_view text) {
    text = skipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    long long value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') break;
        value = value * 10 + (ch - '0');
        // Stops only beyond INT_MAX + 1, so that "-2147483648" still reads exactly and a long run
        // of digits cannot overflow the long long.
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double AtofC(std::string_view text) {
    text = skipBlanks(text);
    bool negative = false;
    // std::from_chars takes no leading plus, so the sign is read here.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (p == text.data()) return 0; // nothing readable
    if (ec == std::errc::result_out_of_range) value = HUGE_VAL;
    return negative ? -value : value;
}

std::string Money(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The largest double has 309 digits before the point, so with sign and cents it fits and
    // to_chars cannot fail.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    (void)ec;
    return std::string(buf, end);
}

double ToQuantity(tws::Decimal q) {
    if (!std::isfinite(q) || q == tws::UNSET_DECIMAL) return 0;
    return q;
}

std::string QuantityText(double quantity) {
    if (!std::isfinite(quantity) || quantity == tws::UNSET_DECIMAL) return "0";
    // Shortest text that reads back as the same number: what TWS sent, for a decimal from it.
    char buf[400];
    // Without the fixed format 100000 would come out as "1e+05".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, quantity, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    std::string text(buf, end);
    return text == "-0" ? "0" : text;
}

bool SameQuantity(double a, double b) {
    // Relative to the larger value but not below 1: at 10.1 the tolerance is about 1e-8, near 0 it
    // is 1e-9.
    const double scale = std::max({1.0, std::abs(a), std::abs(b)});
    return std::abs(a - b) <= 1e-9 * scale;
}

} // namespace broker
