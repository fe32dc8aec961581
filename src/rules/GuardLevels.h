#pragma once

#include <optional>
#include <string>

// The arithmetic and checks of the guard pages, kept apart from the widgets.

enum GuardUnit : int { UNIT_BASE_CURRENCY = 0, UNIT_PERCENT = 1 };

// The stop a trailing distance gives at this equity, never below 0.
float TrailingStopPreview(float equity, float distance, int unit);
// The target an amount gives at this equity.
float ProfitTargetLevel(float equity, float amount, int unit);
// Why a distance or amount cannot be engaged, or nothing when it can.
std::optional<std::string> EngageRefusal(float value, int unit);

// "%.2f" in the C locale.
std::string FormatLevel(double value);

// A decimal number as an edit box holds it (C locale, blanks around it allowed); false when
// the text is not one.
bool ReadDecimalNumber(const std::string& text, float& value);
// The number as the page writes it back: up to 6 significant digits ("2.50" reads 2.5).
std::string DecimalText(float value);
