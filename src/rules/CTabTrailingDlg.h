#pragma once

#include <QWidget>

#include <mutex>

class Prompt;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The "Equity Trailing Stop" tab page: the distance, its unit, the stop level and the
// Engage button. Editing the distance or picking a unit previews the stop for the equity of
// the moment; Engage asks first and then locks the controls until Disengage.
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
    // Button 1005.
    void OnBnClickedEngage();
    // Box 1004 edited, or a unit picked.
    void OnPreview();

    // Reads distance and unit from the controls; false after a notice when the distance is
    // not a number in range.
    bool ReadFields();
    void WriteFields();

    // Where notices and questions go; set by the window before the page is used.
    Prompt* prompt = nullptr;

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
    void SetControlsEnabled(bool enabled);

    QButtonGroup* unitGroup_ = nullptr;
    std::recursive_mutex lock_; // the preview and the stop display
};
