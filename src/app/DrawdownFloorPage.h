#pragma once

#include "app/GuardPage.h"

#include <QString>

#include <string>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimeEdit;
namespace rules {
class DrawdownFloorGuard;
}
namespace ui {
class FieldNotice;
}

namespace app {

// The "Drawdown Floor" tab page: how far below the high the floor lies and in which unit,
// how it rises ("Intraday trailing" with every new high, "End-of-day trailing" with each
// day's close at "Reset At:"), and the lock level it rises no higher than; below them the
// high, the floor and the equity's distance to it. Editing a setting previews those for the
// equity of the moment. Engage asks first (showing the floor); the controls stay locked until
// Disengage, which asks for the confirmation code once the floor has been hit. The page edits
// the guard's state and keeps none of its own.
class DrawdownFloorPage : public GuardPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 147;
    static constexpr int kDistanceBox = 1050;
    static constexpr int kBaseCurrencyRadio = 1051;
    static constexpr int kPercentRadio = 1052;
    static constexpr int kIntradayRadio = 1053;
    static constexpr int kEndOfDayRadio = 1054;
    static constexpr int kLockLevelBox = 1055;
    static constexpr int kResetPicker = 1056;
    static constexpr int kHighBox = 1057;
    static constexpr int kFloorBox = 1058;
    static constexpr int kDistanceToFloorBox = 1059;
    static constexpr int kLockLabel = 1060;
    static constexpr int kEngageButton = 1061;

    // Shows the guard's state. `guard`, `account` and `prompt` must outlive the page.
    DrawdownFloorPage(rules::DrawdownFloorGuard& guard, const rules::AccountView& account,
                      ui::Prompt& prompt, QWidget* parent = nullptr);

    // While engaged: the high, the floor, the distance of the equity of the moment to it and
    // the lock; the button and the controls follow the engaged flag. The window calls it
    // after every check.
    void ShowState();

    // Reads distance, unit, mode, lock level (empty is none) and reset time into the guard;
    // false when the distance or the lock level is not a number, which the notice under it
    // then says (and clears once it reads).
    bool ReadFields() override;
    // Writes them from the guard to the controls.
    void WriteFields();
    void ShowGuard() override {
        WriteFields();
        ShowState();
    }
    void ShowChecked() override { ShowState(); }

    QLineEdit* distanceBox = nullptr;
    ui::FieldNotice* distanceNotice = nullptr;
    QRadioButton* baseCurrencyRadio = nullptr;
    QRadioButton* percentRadio = nullptr;
    QRadioButton* intradayRadio = nullptr;
    QRadioButton* endOfDayRadio = nullptr;
    QLineEdit* lockLevelBox = nullptr;
    ui::FieldNotice* lockLevelNotice = nullptr;
    // The end of a trading day: used by the end-of-day mode alone.
    QTimeEdit* resetPicker = nullptr;
    QLineEdit* highBox = nullptr;
    QLineEdit* floorBox = nullptr;
    QLineEdit* distanceToFloorBox = nullptr;
    QLabel* lockLabel = nullptr;

protected:
    std::string DisengageQuestion() const override {
        return "Do you want to disengage the drawdown floor?";
    }
    // The floor an engagement takes, from the equity of the moment.
    void ShowPreview(const rules::EngageContext& context, std::optional<double> level) override;
    std::string GuardWords() const override;
    std::string LockSentence() const override;
    void ShowEngaged(bool engaged) override;

private:
    // A setting edited: the boxes preview the floor for the equity of the moment.
    void OnSettingChanged();
    void ShowFloor(double high, double floor);
    // The button's title and the settings locked or not; no lock shown while disengaged.
    void LockControls(bool engaged);
    void SetLockText(const QString& text);

    rules::DrawdownFloorGuard& guard_;
    QButtonGroup* unitGroup_ = nullptr;
    QButtonGroup* modeGroup_ = nullptr;
};

} // namespace app
