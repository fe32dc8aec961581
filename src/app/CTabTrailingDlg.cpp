/*
 * Supplies the ids, object names and texts that turn the common equity guard page into the
 * trailing stop's page. The constructor body is empty, as the guard, account and prompt go
 * straight on to the base class.
 */
#include "app/CTabTrailingDlg.h"

#include "rules/TrailingStopGuard.h"

using namespace rules;
using namespace ui;

namespace app {

CTabTrailingDlg::CTabTrailingDlg(TrailingStopGuard& guard, const AccountView& account,
                                 Prompt& prompt, QWidget* parent)
    : EquityGuardPage({kTemplate, "trailingStopPage", "trailing", QStringLiteral("Trailing Stop:"),
                       "trailingStopLabel", "trailingDistanceBox", kDistanceBox,
                       "trailingDistanceNotice", kBaseCurrencyRadio, kPercentRadio,
                       QStringLiteral("Acct Stop:"), "acctStopLabel", "trailingStopLevelBox",
                       kStopBox, kEngageButton, "Do you want to disengage the trailing stop?"},
                      guard, account, prompt, parent) {}

} // namespace app
