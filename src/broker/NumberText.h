#pragma once

#include "tws/TwsTypes.h"

#include <string>
#include <string_view>

// Number reading and money formatting with the rules of the C library's atoi, atof and
// "%.2f", but independent of the process locale: the window's toolkit may switch the
// locale to one with a decimal comma, and TWS always sends a point.

// Leading blanks skipped, reading stops at the first character that does not fit, 0 when
// nothing could be read; out of range saturates.
int AtoiC(std::string_view text);
double AtofC(std::string_view text);

// "%.2f" in the C locale: "1234.50", "-0.25".
std::string Money(double value);

// A quantity from TWS (a decimal) in whole units, as positions are held: rounded, unset or
// not finite as 0, out of range saturated.
int ToQuantity(tws::Decimal q);
