#pragma once

#include "app/EquityGuardPage.h"

#include <QString>

class QCheckBox;
class QLabel;
class QTimeEdit;
namespace rules {
class ProfitTargetGuard;
}

namespace app {

// The "Equity Profit Target" tab page: an edit previews the target for the equity of the
// moment; engaging takes the target from the equity at that moment and shows it in the
// question (the guard refuses a target that is not above the equity). Under the target,
// "Flat until the reset" keeps the account flat for the rest of the day after a hit, until
// the local time of "Reset At:"; "Liquidate and block" makes that lock refuse disengaging.
class CTabProfitTargetDlg : public EquityGuardPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 139;
    static constexpr int kBaseCurrencyRadio = 1006;
    static constexpr int kPercentRadio = 1007;
    static constexpr int kAmountBox = 1010;
    static constexpr int kEngageButton = 1011;
    static constexpr int kTargetBox = 1012;
    static constexpr int kResetPicker = 1021;
    static constexpr int kFlatBox = 1022;
    static constexpr int kBlockBox = 1023;
    static constexpr int kLockLabel = 1024;

    CTabProfitTargetDlg(rules::ProfitTargetGuard& guard, const rules::AccountView& account,
                        ui::Prompt& prompt, QWidget* parent = nullptr);

    // The target level in the target box while the guard is engaged.
    void ShowTargetLevel() { ShowLevel(); }

    // The distance and its unit, and the lock's options.
    bool ReadFields() override;
    void WriteFields() override;
    // The level and the lock, as the last check left them.
    void ShowChecked() override;

    QTimeEdit* resetPicker = nullptr;
    QCheckBox* flatBox = nullptr;
    QCheckBox* blockBox = nullptr;
    QLabel* lockLabel = nullptr;

protected:
    std::string LockSentence() const override;
    void ShowEngaged(bool engaged) override;

private:
    // The reset and "Liquidate and block" serve the lock alone: usable only with it.
    void EnableLockOptions();
    void ShowLock();

    rules::ProfitTargetGuard& guard_;
};

} // namespace app
