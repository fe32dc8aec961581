#pragma once

#include "app/GuardPage.h"

class QLabel;
class QLineEdit;
namespace rules {
class CooldownGuard;
}
namespace ui {
class FieldNotice;
}

namespace app {

// The "Cooldown" tab page: the losing round trips in a row, or the realized loss within some
// minutes, that start a cooldown, how long it lasts, the Engage button, and the cooldown while
// it holds.
class CooldownPage : public GuardPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 153;
    static constexpr int kTripsBox = 1079;
    static constexpr int kLossBox = 1080;
    static constexpr int kLossMinutesBox = 1081;
    static constexpr int kCoolMinutesBox = 1082;
    static constexpr int kEngageButton = 1083;

    CooldownPage(rules::CooldownGuard& guard, const rules::AccountView& account, ui::Prompt& prompt,
                 QWidget* parent = nullptr);

    bool ReadFields() override;
    void WriteFields();
    void ShowGuard() override;
    void ShowChecked() override;

    QLineEdit* tripsBox = nullptr;
    QLineEdit* lossBox = nullptr;
    QLineEdit* lossMinutesBox = nullptr;
    QLineEdit* coolMinutesBox = nullptr;
    ui::FieldNotice* tripsNotice = nullptr;
    ui::FieldNotice* lossNotice = nullptr;
    ui::FieldNotice* lossMinutesNotice = nullptr;
    ui::FieldNotice* coolMinutesNotice = nullptr;
    QLabel* stateLabel = nullptr; // "Cooling down until 14:35"

protected:
    std::string DisengageQuestion() const override {
        return "Do you want to disengage the cooldown?";
    }
    std::string EngageQuestion(const rules::EngageContext&, std::optional<double>) const override;
    void ShowEngaged(bool engaged) override;

private:
    rules::CooldownGuard& guard_;
};

} // namespace app
