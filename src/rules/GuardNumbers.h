#pragma once

#include <string>

// How the guards write their levels and how their pages read and write a distance, in the C
// locale whatever locale the window's toolkit chose.

// "%.2f": "1234.50".
std::string FormatLevel(double value);

// A decimal number as an edit box holds it (blanks around it allowed); false when the text
// is not one.
bool ReadDecimalNumber(const std::string& text, float& value);
// The number as the page writes it back: up to 6 significant digits ("2.50" reads 2.5).
std::string DecimalText(float value);
