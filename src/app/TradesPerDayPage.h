#pragma once

#include "app/GuardPage.h"

class QLabel;
class QLineEdit;
class QTimeEdit;
namespace rules {
class TradesPerDayGuard;
}
namespace ui {
class FieldNotice;
}

namespace app {

// The "Trades Per Day" tab page: how many fills that open or add a day may have, the local
// time at which a day begins, the Engage button, and the day's count or its lock.
class TradesPerDayPage : public GuardPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 152;
    static constexpr int kLimitBox = 1076;
    static constexpr int kResetPicker = 1077;
    static constexpr int kEngageButton = 1078;

    TradesPerDayPage(rules::TradesPerDayGuard& guard, const rules::AccountView& account,
                     ui::Prompt& prompt, QWidget* parent = nullptr);

    bool ReadFields() override;
    void WriteFields();
    void ShowGuard() override;
    void ShowChecked() override;

    QLineEdit* limitBox = nullptr;
    ui::FieldNotice* limitNotice = nullptr;
    QTimeEdit* resetPicker = nullptr;
    QLabel* stateLabel = nullptr; // "3 of 10 trades today", "Locked until 17:00"

    static constexpr const char* kNotACount = "Please enter a whole number from 1 to 100000.";

protected:
    std::string DisengageQuestion() const override {
        return "Do you want to disengage the trades per day limit?";
    }
    std::string EngageQuestion(const rules::EngageContext&, std::optional<double>) const override;
    void ShowEngaged(bool engaged) override;

private:
    rules::TradesPerDayGuard& guard_;
};

} // namespace app
