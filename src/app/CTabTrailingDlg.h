#pragma once

#include "app/EquityGuardPage.h"

namespace rules {
class TrailingStopGuard;
}

namespace app {

// The "Equity Trailing Stop" tab page: an edit previews the stop for the equity of the
// moment; engaging starts the stop there, and while engaged the page shows the stop the
// guard has reached.
class CTabTrailingDlg : public EquityGuardPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 137;
    static constexpr int kDistanceBox = 1004;
    static constexpr int kEngageButton = 1005;
    static constexpr int kBaseCurrencyRadio = 1006;
    static constexpr int kPercentRadio = 1007;
    static constexpr int kStopBox = 1014;
    CTabTrailingDlg(rules::TrailingStopGuard& guard, const rules::AccountView& account,
                    ui::Prompt& prompt, QWidget* parent = nullptr);

    // The stop level in the stop box while the guard is engaged.
    void ShowStopLevel() { ShowLevel(); }
};

} // namespace app
