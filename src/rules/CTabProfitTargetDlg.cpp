/*
 * Fits the shared equity guard page to the profit target: the constructor hands the base its
 * control names, ids, labels and questions, and the other two methods supply the reason for
 * refusing a level and the wording of the engage question.
 */
#include "rules/CTabProfitTargetDlg.h"

#include "rules/ProfitTargetGuard.h"
#include "ui/MoneyText.h"

CTabProfitTargetDlg::CTabProfitTargetDlg(ProfitTargetGuard& guard, const AccountView& account,
                                         Prompt& prompt, QWidget* parent)
    : EquityGuardPage({kTemplate, "profitTargetPage", "profit", QStringLiteral("Profit Target:"),
                       "profitTargetLabel", "profitAmountBox", kAmountBox, "profitDistanceNotice",
                       kBaseCurrencyRadio, kPercentRadio, QStringLiteral("Acct Target:"),
                       "acctTargetLabel", "profitTargetLevelBox", kTargetBox, kEngageButton,
                       "Do you want to engage the equity profit target?",
                       "Do you want to disengage the equity profit target?"},
                      guard, account, prompt, parent) {}

// Returns the text to show, or nullopt when the level may be engaged. With an equity of 50000, a
// level of 50000 is refused and 50001 passes.
std::optional<std::string> CTabProfitTargetDlg::RefuseEngagingAt(double level,
                                                                 double equity) const {
    // A target at or below the equity would liquidate the account at the first check.
    if (!(equity > 0))
        return std::string("The account's equity is not known yet: engage the profit target "
                           "once the account value shows.");
    // Written as a negation so that a NaN level is refused too.
    if (!(level > equity))
        return "The target " + MoneyText(level).toStdString() + " is not above the equity " +
               MoneyText(equity).toStdString() + ".";
    return std::nullopt;
}

std::string CTabProfitTargetDlg::EngageQuestion(double level) const {
    return "Do you want to engage the equity profit target at " + MoneyText(level).toStdString() +
           "?";
}
