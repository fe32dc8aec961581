#pragma once

#include <QWidget>

class Prompt;
class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The "Equity Profit Target" tab page: the amount, its unit, the target level and the
// Engage button. Editing the amount or picking a unit fixes the target for the equity of the
// moment; Engage asks first and then locks the controls until Disengage.
class CTabProfitTargetDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplate = 139;
    static constexpr int kBaseCurrencyRadio = 1006;
    static constexpr int kPercentRadio = 1007;
    static constexpr int kAmountBox = 1010;
    static constexpr int kEngageButton = 1011;
    static constexpr int kTargetBox = 1012;

    explicit CTabProfitTargetDlg(QWidget* parent = nullptr);

    // Shows `level` in the target box while the guard is engaged; otherwise does nothing.
    void ShowTargetLevel(float level);
    // Button 1011.
    void OnBnClickedEngage();
    // Box 1010 edited, or a unit picked.
    void OnAmountChanged();

    // Reads amount and unit from the controls; false after a notice when the amount is not a
    // number.
    bool ReadFields();
    void WriteFields();

    // Where notices and questions go; set by the window before the page is used.
    Prompt* prompt = nullptr;

    // Written by the window on every tick.
    bool connected = false;
    float equity = 0;
    // Set and cleared by the Engage button.
    bool engaged = false;
    float amount = 0;
    int unit = 0; // 0 base currency, 1 percent
    float target = 0;

    QLineEdit* amountBox = nullptr;
    QRadioButton* baseCurrencyRadio = nullptr;
    QRadioButton* percentRadio = nullptr;
    QLineEdit* targetBox = nullptr;
    QPushButton* engageButton = nullptr;

private:
    void SetControlsEnabled(bool enabled);

    QButtonGroup* unitGroup_ = nullptr;
};
