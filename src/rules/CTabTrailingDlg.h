#pragma once

#include <QWidget>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The "Equity Trailing Stop" tab page: the distance, its unit, the stop level and the
// Engage button. The guard's logic comes with the guards; for now the page shows its
// controls and takes what the window hands it.
class CTabTrailingDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplate = 137;
    static constexpr int kDistanceBox = 1004;
    static constexpr int kEngageButton = 1005;
    static constexpr int kBaseCurrencyRadio = 1006;
    static constexpr int kPercentRadio = 1007;
    static constexpr int kStopBox = 1014;

    explicit CTabTrailingDlg(QWidget* parent = nullptr);

    // Shows `level` in the stop box while the guard is engaged; otherwise does nothing.
    void ShowStopLevel(float level);

    // Written by the window on every tick.
    bool connected = false;
    float equity = 0;
    // Set and cleared by the Engage button.
    bool engaged = false;
    float distance = 0;
    int unit = 0; // 0 base currency, 1 percent
    float shownStop = 0;

    QLineEdit* distanceBox = nullptr;
    QRadioButton* baseCurrencyRadio = nullptr;
    QRadioButton* percentRadio = nullptr;
    QLineEdit* stopBox = nullptr;
    QPushButton* engageButton = nullptr;

private:
    QButtonGroup* unitGroup_ = nullptr;
};
