#pragma once

#include <QString>
#include <QWidget>

#include <string>

class AccountView;
class DailyLossGuard;
class FieldNotice;
class Prompt;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace journal {
class Clock;
}

// The "Daily Loss Limit" tab page: the limit and its unit, the local time of day at which the
// trading day resets, and "Flat until the reset"; below them the day's starting equity, the
// level and the equity's distance to it. Editing the limit previews those for the equity of
// the moment. Engage asks first (showing the level) and starts the day at that equity; the
// controls stay locked until Disengage, which asks for the confirmation code while the account
// is locked flat. The page edits the guard's state and keeps none of its own.
class DailyLossPage : public QWidget {
    Q_OBJECT
public:
    // Tervalo's own numbers, clear of the classic templates'.
    static constexpr int kTemplate = 145;
    static constexpr int kLimitBox = 1030;
    static constexpr int kBaseCurrencyRadio = 1031;
    static constexpr int kPercentRadio = 1032;
    static constexpr int kResetPicker = 1033;
    static constexpr int kFlatBox = 1034;
    static constexpr int kStartBox = 1035;
    static constexpr int kLevelBox = 1036;
    static constexpr int kDistanceBox = 1037;
    static constexpr int kLockLabel = 1038;
    static constexpr int kEngageButton = 1039;

    // Shows the guard's state. `guard`, `account`, `clock` and `prompt` must outlive the page.
    DailyLossPage(DailyLossGuard& guard, const AccountView& account, const journal::Clock& clock,
                  Prompt& prompt, QWidget* parent = nullptr);

    // The Engage (or Disengage) button.
    void OnBnClickedEngage();
    // Disengages without asking (the supervised account changed); false when not engaged.
    bool Disengage();
    // While engaged: the day's starting equity, the level, the distance of the equity of the
    // moment to it and the lock; the button and the controls follow the engaged flag. The
    // window calls it after every check.
    void ShowState();

    // Reads limit, unit, reset time and the lock option into the guard; false when the limit
    // is not a number, which the notice under it then says (and clears once it reads).
    bool ReadFields();
    // Writes them from the guard to the controls.
    void WriteFields();

    QLineEdit* limitBox = nullptr;
    // What is wrong with the limit, said under it as it is typed ("" while it reads).
    FieldNotice* limitNotice = nullptr;
    QRadioButton* baseCurrencyRadio = nullptr;
    QRadioButton* percentRadio = nullptr;
    QTimeEdit* resetPicker = nullptr;
    QCheckBox* flatBox = nullptr;
    QLineEdit* startBox = nullptr;
    QLineEdit* levelBox = nullptr;
    QLineEdit* distanceBox = nullptr;
    QLabel* lockLabel = nullptr;
    QPushButton* engageButton = nullptr;

private:
    // The limit edited or a unit picked: the boxes preview the day for the equity of the
    // moment.
    void OnLimitChanged();
    void ShowDay(double start, double level);
    void ShowEngaged(bool engaged);
    void SetLockText(const QString& text);

    DailyLossGuard& guard_;
    const AccountView& account_;
    const journal::Clock& clock_;
    Prompt& prompt_;
    QButtonGroup* unitGroup_ = nullptr;
};
