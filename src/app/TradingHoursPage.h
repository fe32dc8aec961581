#pragma once

#include "app/GuardPage.h"

#include <array>

class QCheckBox;
class QTimeEdit;
namespace rules {
class TradingHoursGuard;
}
namespace ui {
class FieldNotice;
}

namespace app {

// The "Trading Hours" tab page: for each weekday whether it trades and from when to when
// (local time), whether every position is closed at the end of the hours, and the Engage
// button.
class TradingHoursPage : public GuardPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 154;
    static constexpr int kFirstControl = 1084; // 3 a day from Monday, then the option, Engage
    static constexpr int kCloseCheck = kFirstControl + 21;
    static constexpr int kEngageButton = kFirstControl + 22;

    TradingHoursPage(rules::TradingHoursGuard& guard, const rules::AccountView& account,
                     ui::Prompt& prompt, QWidget* parent = nullptr);

    bool ReadFields() override;
    void WriteFields();
    void ShowGuard() override;

    // Sunday first, as the guard keeps the week; the page shows Monday first.
    std::array<QCheckBox*, 7> dayChecks{};
    std::array<QTimeEdit*, 7> startPickers{};
    std::array<QTimeEdit*, 7> endPickers{};
    QCheckBox* closeCheck = nullptr;
    ui::FieldNotice* hoursNotice = nullptr;

    static constexpr const char* kBadHours =
        "Please let the hours of each day start before they end.";

protected:
    std::string DisengageQuestion() const override {
        return "Do you want to disengage the trading hours?";
    }
    std::string EngageQuestion(const rules::EngageContext&, std::optional<double>) const override {
        return "Do you want to engage the trading hours?";
    }
    void ShowEngaged(bool engaged) override;

private:
    rules::TradingHoursGuard& guard_;
};

} // namespace app
