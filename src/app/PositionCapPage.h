#pragma once

#include "app/GuardPage.h"

class QCheckBox;
class QTableWidget;
namespace rules {
class PositionCapGuard;
}
namespace ui {
class FieldNotice;
}

namespace app {

// The "Position Cap" tab page: a table of symbols ("any" for every other) and the largest
// absolute quantity each may hold, whether a position past its cap is brought back with a
// market order, and the Engage button. The rows and the option are the guard's; engaged, they
// are locked until Disengage.
class PositionCapPage : public GuardPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 150;
    static constexpr int kCapTable = 1070;
    static constexpr int kReduceCheck = 1071;
    static constexpr int kEngageButton = 1072;
    static constexpr int kRows = 8;

    PositionCapPage(rules::PositionCapGuard& guard, const rules::AccountView& account,
                    ui::Prompt& prompt, QWidget* parent = nullptr);

    // The filled rows become the guard's caps; a row with a symbol but no quantity above 0
    // (or the same symbol twice) does not read, and the notice says so.
    bool ReadFields() override;
    void WriteFields();
    void ShowGuard() override;

    QTableWidget* capTable = nullptr;
    QCheckBox* reduceCheck = nullptr;
    ui::FieldNotice* capNotice = nullptr;

    static constexpr const char* kBadRow =
        "Please enter a symbol and a quantity above 0 in each row, each symbol once.";

protected:
    std::string DisengageQuestion() const override {
        return "Do you want to disengage the position cap?";
    }
    std::string EngageQuestion(const rules::EngageContext&, std::optional<double>) const override;
    void ShowEngaged(bool engaged) override;

private:
    rules::PositionCapGuard& guard_;
};

} // namespace app
