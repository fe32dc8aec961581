#pragma once

#include <QString>

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

// The controls the two equity guard pages share, laid out alike: an amount and its unit,
// the guard's level (read only) and Engage.
struct EquityGuardControls {
    QLineEdit* amountBox = nullptr;
    QRadioButton* baseCurrencyRadio = nullptr;
    QRadioButton* percentRadio = nullptr;
    QButtonGroup* unitGroup = nullptr; // ids 0 base currency, 1 percent
    QLineEdit* levelBox = nullptr;
    QPushButton* engageButton = nullptr;
};

// What tells the pages apart: texts, names and control ids.
struct EquityGuardLayout {
    const char* prefix; // of the radio buttons' and Engage's object names
    QString amountLabel;
    const char* amountLabelName;
    const char* amountBoxName;
    int amountBoxId;
    int baseRadioTop; // in dialog units
    int baseRadioId;
    int percentRadioId;
    QString levelLabel;
    const char* levelLabelName;
    const char* levelBoxName;
    int levelBoxId;
    int engageId;
};

// Creates the controls on `page` at their places in the page's template; base currency is
// checked.
EquityGuardControls LayOutEquityGuardPage(QWidget* page, const EquityGuardLayout& layout);
