#pragma once

#include "app/GuardPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
namespace rules {
class BlackoutGuard;
}
namespace ui {
class FieldNotice;
}

namespace app {

// The "Blackouts" tab page: the minutes before and after each event, the events file and the
// calendar's URL, whether every position is closed as a blackout begins, the Engage button,
// and where the blackouts stand.
class BlackoutPage : public GuardPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 155;
    static constexpr int kBeforeBox = 1107;
    static constexpr int kAfterBox = 1108;
    static constexpr int kFileBox = 1109;
    static constexpr int kUrlBox = 1110;
    static constexpr int kCloseCheck = 1111;
    static constexpr int kEngageButton = 1112;

    BlackoutPage(rules::BlackoutGuard& guard, const rules::AccountView& account, ui::Prompt& prompt,
                 QWidget* parent = nullptr);

    bool ReadFields() override;
    void WriteFields();
    void ShowGuard() override;
    void ShowChecked() override;

    QLineEdit* beforeBox = nullptr;
    QLineEdit* afterBox = nullptr;
    QLineEdit* fileBox = nullptr;
    QLineEdit* urlBox = nullptr;
    QCheckBox* closeCheck = nullptr;
    ui::FieldNotice* beforeNotice = nullptr;
    ui::FieldNotice* afterNotice = nullptr;
    ui::FieldNotice* urlNotice = nullptr;
    QLabel* stateLabel = nullptr; // "Blackout for Nonfarm payrolls 08:30 America/New_York: ..."

    static constexpr const char* kNotMinutes = "Please enter a whole number from 0 to 1440.";
    static constexpr const char* kNotHttps =
        "Please enter an https:// address (http:// only to this machine), or none.";

protected:
    std::string DisengageQuestion() const override {
        return "Do you want to disengage the blackouts?";
    }
    std::string EngageQuestion(const rules::EngageContext&, std::optional<double>) const override;
    void ShowEngaged(bool engaged) override;

private:
    rules::BlackoutGuard& guard_;
};

} // namespace app
