#pragma once

#include "tws/TwsTypes.h"

#include <string>
#include <string_view>

namespace broker {

// Number reading and money formatting with the rules of the C library's atoi, atof and
// "%.2f", but independent of the process locale: the window's toolkit may switch the
// locale to one with a decimal comma, and TWS always sends a point.

// Leading blanks skipped, reading stops at the first character that does not fit, 0 when
// nothing could be read; out of range saturates.
int AtoiC(std::string_view text);
double AtofC(std::string_view text);

// "%.2f" in the C locale: "1234.50", "-0.25".
std::string Money(double value);

// A quantity from TWS (a decimal) as positions hold it: exactly as sent, unset or not finite
// as 0.
double ToQuantity(tws::Decimal q);
// A quantity as the lists show it, without trailing zeros: "100", "-2", "0.4", "10.5".
std::string QuantityText(double quantity);
// Whether two quantities are the same once arithmetic on their decimal fractions has left
// its rounding behind (10.5 - 0.4 against a position update of 10.1).
bool SameQuantity(double a, double b);

} // namespace broker
