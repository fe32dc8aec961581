#include "rules/CTabProfitTargetDlg.h"

#include "rules/ProfitTargetGuard.h"

CTabProfitTargetDlg::CTabProfitTargetDlg(ProfitTargetGuard& guard, const AccountView& account,
                                         Prompt& prompt, QWidget* parent)
    : EquityGuardPage({kTemplate, "profitTargetPage", "profit", QStringLiteral("Profit Target:"),
                       "profitTargetLabel", "profitAmountBox", kAmountBox, 5, kBaseCurrencyRadio,
                       kPercentRadio, QStringLiteral("Acct Target:"), "acctTargetLabel",
                       "profitTargetLevelBox", kTargetBox, kEngageButton,
                       "Do you want to engage the equity profit target?",
                       "Do you want to disengage the equity profit target?"},
                      guard, account, prompt, parent),
      guard_(guard) {}

float CTabProfitTargetDlg::LevelAfterEdit(float equity) {
    // The target is fixed here, at the equity of the edit; engaging takes it as it stands.
    guard_.target = ProfitTargetGuard::TargetFor(equity, guard_.distance, guard_.unit);
    return guard_.target;
}
