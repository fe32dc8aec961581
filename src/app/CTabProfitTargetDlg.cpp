#include "app/CTabProfitTargetDlg.h"

#include "rules/ProfitTargetGuard.h"
#include "ui/MoneyText.h"

using namespace rules;
using namespace ui;

namespace app {

CTabProfitTargetDlg::CTabProfitTargetDlg(ProfitTargetGuard& guard, const AccountView& account,
                                         Prompt& prompt, QWidget* parent)
    : EquityGuardPage({kTemplate, "profitTargetPage", "profit", QStringLiteral("Profit Target:"),
                       "profitTargetLabel", "profitAmountBox", kAmountBox, "profitDistanceNotice",
                       kBaseCurrencyRadio, kPercentRadio, QStringLiteral("Acct Target:"),
                       "acctTargetLabel", "profitTargetLevelBox", kTargetBox, kEngageButton,
                       "Do you want to engage the equity profit target?",
                       "Do you want to disengage the equity profit target?"},
                      guard, account, prompt, parent) {}

std::string CTabProfitTargetDlg::EngageQuestion(std::optional<double> level) const {
    return "Do you want to engage the equity profit target at " +
           MoneyText(level.value_or(0)).toStdString() + "?";
}

} // namespace app
