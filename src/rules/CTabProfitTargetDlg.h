#pragma once

#include <QWidget>

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The "Equity Profit Target" tab page: the amount, its unit, the target level and the
// Engage button. The guard's logic comes with the guards; for now the page shows its
// controls and takes what the window hands it.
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
    QButtonGroup* unitGroup_ = nullptr;
};
