#pragma once

#include "app/GuardPage.h"

#include <QString>

#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimeEdit;
namespace rules {
class DailyLossGuard;
class LossLimitGuard;
class WeeklyLossGuard;
} // namespace rules
namespace ui {
class FieldNotice;
}

namespace app {

// The "Daily Loss Limit" and "Weekly Loss Limit" tab pages: the limit and its unit, when the
// period resets (a local time of day; for the weekly limit a weekday too), "Flat until the
// reset" and "Liquidate and block"; below them the period's starting equity, the level and
// the equity's distance to it. Editing the limit previews those for the equity of the moment.
// Engage asks first (showing the level) and starts the period at that equity; the controls
// stay locked until Disengage. The page edits the guard's state and keeps none of its own.
class LossLimitPage : public GuardPage {
    Q_OBJECT
public:
    // Tervalo's own numbers, clear of the classic templates'. Both pages number their
    // controls alike; only the weekly one has the weekday picker.
    static constexpr int kDailyTemplate = 145;
    static constexpr int kWeeklyTemplate = 146;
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
    static constexpr int kBlockBox = 1040;
    static constexpr int kResetDayPicker = 1041;

    // Shows the guard's state. `guard`, `account` and `prompt` must outlive the page; the
    // period an engagement starts is the one of the time `account` gives with it.
    LossLimitPage(rules::DailyLossGuard& guard, const rules::AccountView& account,
                  ui::Prompt& prompt, QWidget* parent = nullptr);
    LossLimitPage(rules::WeeklyLossGuard& guard, const rules::AccountView& account,
                  ui::Prompt& prompt, QWidget* parent = nullptr);

    // While engaged: the period's starting equity, the level, the distance of the equity of
    // the moment to it and the lock; the button and the controls follow the engaged flag.
    // The window calls it after every check.
    void ShowState();

    // Reads limit, unit, reset and the lock options into the guard; false when the limit is
    // not a number, which the notice under it then says (and clears once it reads).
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
    // The weekday of the reset, Monday first; none on the daily page.
    QComboBox* resetDayPicker = nullptr;
    QTimeEdit* resetPicker = nullptr;
    QCheckBox* flatBox = nullptr;
    // "Liquidate and block": only with "Flat until the reset".
    QCheckBox* blockBox = nullptr;
    QLineEdit* startBox = nullptr;
    QLineEdit* levelBox = nullptr;
    QLineEdit* distanceBox = nullptr;
    QLabel* lockLabel = nullptr;

protected:
    std::string DisengageQuestion() const override;
    // The period an engagement starts: the equity of the moment, its level and the distance.
    void ShowPreview(const rules::EngageContext& context, std::optional<double> level) override;
    std::string LockSentence() const override;
    void ShowEngaged(bool engaged) override;

private:
    LossLimitPage(rules::LossLimitGuard& guard, bool weekly, const rules::AccountView& account,
                  ui::Prompt& prompt, QWidget* parent);

    // The limit edited or a unit picked: the boxes preview the period for the equity of the
    // moment.
    void OnLimitChanged();
    void ShowPeriod(double start, double level);
    // The button's title and the settings locked or not; no lock shown while disengaged.
    void LockControls(bool engaged);
    void SetLockText(const QString& text);
    // "the daily loss limit", as the questions name it.
    std::string GuardWords() const override;

    rules::LossLimitGuard& guard_;
    QButtonGroup* unitGroup_ = nullptr;
};

} // namespace app
