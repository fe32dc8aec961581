#pragma once

#include <QLocale>
#include <QString>

// An amount of money as the window shows it: the locale's digit grouping and decimal mark,
// always two decimals ("77,500.00", "77 500,00"). The log file keeps its own plain format.
// A locale that omits grouping by default (C) still groups: a trader reads 1234567.89 badly.
inline QString MoneyText(double value, QLocale locale = QLocale()) {
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    // -0.00 would read as a loss.
    if (value > -0.005 && value < 0.005) value = 0;
    return locale.toString(value, 'f', 2);
}

// A percentage with one decimal, in the locale's decimal mark: "1.3 %".
inline QString PercentText(double value, QLocale locale = QLocale()) {
    if (value > -0.05 && value < 0.05) value = 0;
    return locale.toString(value, 'f', 1) + QStringLiteral(" %");
}
