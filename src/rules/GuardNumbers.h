#pragma once

#include <string>

namespace rules {

// How the guards write their levels and how their pages read and write a distance, in the C
// locale whatever locale the window's toolkit chose.

// "%.2f": "1234.50".
std::string FormatLevel(double value);

// A level as money: to the nearest cent, so that 1234567.89 - 0.01 is 1234567.88 and not
// a hair below it, in the journal, on screen and in the settings file alike.
double RoundToCent(double value);

// A decimal number as an edit box holds it (blanks around it allowed); false when the text
// is not one.
bool ReadDecimalNumber(const std::string& text, double& value);
// The number as the page writes it back: the shortest text that reads back as the same
// number ("2.50" reads 2.5, 1234567.89 stays whole).
std::string DecimalText(double value);

} // namespace rules
