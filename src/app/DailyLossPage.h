#pragma once

#include "app/GuardPage.h"

#include <QString>

#include <string>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimeEdit;
namespace rules {
class DailyLossGuard;
}
namespace ui {
class FieldNotice;
}

namespace app {

// The "Daily Loss Limit" tab page: the limit and its unit, the local time of day at which the
// trading day resets, and "Flat until the reset"; below them the day's starting equity, the
// level and the equity's distance to it. Editing the limit previews those for the equity of
// the moment. Engage asks first (showing the level) and starts the day at that equity; the
// controls stay locked until Disengage, which asks for the confirmation code while the account
// is locked flat. The page edits the guard's state and keeps none of its own.
class DailyLossPage : public GuardPage {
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

    // Shows the guard's state. `guard`, `account` and `prompt` must outlive the page; the day
    // an engagement starts is the time `account` gives with it.
    DailyLossPage(rules::DailyLossGuard& guard, const rules::AccountView& account,
                  ui::Prompt& prompt, QWidget* parent = nullptr);

    // While engaged: the day's starting equity, the level, the distance of the equity of the
    // moment to it and the lock; the button and the controls follow the engaged flag. The
    // window calls it after every check.
    void ShowState();

    // Reads limit, unit, reset time and the lock option into the guard; false when the limit
    // is not a number, which the notice under it then says (and clears once it reads).
    bool ReadFields() override;
    // Writes them from the guard to the controls.
    void WriteFields();
    void ShowGuard() override {
        WriteFields();
        ShowState();
    }
    void ShowChecked() override { ShowState(); }

    QLineEdit* limitBox = nullptr;
    // What is wrong with the limit, said under it as it is typed ("" while it reads).
    ui::FieldNotice* limitNotice = nullptr;
    QRadioButton* baseCurrencyRadio = nullptr;
    QRadioButton* percentRadio = nullptr;
    QTimeEdit* resetPicker = nullptr;
    QCheckBox* flatBox = nullptr;
    QLineEdit* startBox = nullptr;
    QLineEdit* levelBox = nullptr;
    QLineEdit* distanceBox = nullptr;
    QLabel* lockLabel = nullptr;

protected:
    // Locked flat after a hit, letting go takes the confirmation code of the emergency
    // actions; otherwise a Yes.
    bool ConfirmDisengage() override;
    std::string DisengageQuestion() const override {
        return "Do you want to disengage the daily loss limit?";
    }
    // The day an engagement starts: the equity of the moment, its level and the distance.
    void ShowPreview(const rules::EngageContext& context, std::optional<double> level) override;
    std::string EngageQuestion(std::optional<double> level) const override;
    void ShowEngaged(bool engaged) override;

private:
    // The limit edited or a unit picked: the boxes preview the day for the equity of the
    // moment.
    void OnLimitChanged();
    void ShowDay(double start, double level);
    // The button's title and the settings locked or not; no lock shown while disengaged.
    void LockControls(bool engaged);
    void SetLockText(const QString& text);

    rules::DailyLossGuard& guard_;
    QButtonGroup* unitGroup_ = nullptr;
};

} // namespace app
