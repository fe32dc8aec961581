#pragma once

#include "app/EquityGuardPage.h"

namespace rules {
class ProfitTargetGuard;
}

namespace app {

// The "Equity Profit Target" tab page: an edit previews the target for the equity of the
// moment; engaging takes the target from the equity at that moment and shows it in the
// question (the guard refuses a target that is not above the equity).
class CTabProfitTargetDlg : public EquityGuardPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 139;
    static constexpr int kBaseCurrencyRadio = 1006;
    static constexpr int kPercentRadio = 1007;
    static constexpr int kAmountBox = 1010;
    static constexpr int kEngageButton = 1011;
    static constexpr int kTargetBox = 1012;

    CTabProfitTargetDlg(rules::ProfitTargetGuard& guard, const rules::AccountView& account,
                        ui::Prompt& prompt, QWidget* parent = nullptr);

    // The target level in the target box while the guard is engaged.
    void ShowTargetLevel() { ShowLevel(); }

protected:
    std::string EngageQuestion(std::optional<double> level) const override;
};

} // namespace app
