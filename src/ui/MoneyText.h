#pragma once

#include <QColor>
#include <QLocale>
#include <QString>

#include <cmath>

namespace ui {

// A number with the locale's digit grouping and decimal mark and a fixed count of decimals
// ("77,500.00", "77 500,00"). A locale that omits grouping by default (C) still groups: a
// trader reads 1234567.89 badly. One that would round to zero shows no minus: -0.00 would
// read as a loss.
inline QString GroupedNumber(double value, int decimals, QLocale locale = QLocale()) {
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    if (std::abs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;
    return locale.toString(value, 'f', decimals);
}

// An amount of money as the window shows it: grouped, always two decimals. The log file
// keeps its own plain format.
inline QString MoneyText(double value, QLocale locale = QLocale()) {
    return GroupedNumber(value, 2, locale);
}

// A percentage with one decimal, in the locale's decimal mark: "1.3 %".
inline QString PercentText(double value, QLocale locale = QLocale()) {
    return GroupedNumber(value, 1, locale) + QStringLiteral(" %");
}

// Money won shows green, money lost (or about to be) red.
inline QColor GainColour() {
    return {0, 128, 0};
}
inline QColor LossColour() {
    return {200, 0, 0};
}

} // namespace ui
