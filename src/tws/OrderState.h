/*
 * A plain record without behaviour, in which margin and equity figures stay text and commissions
 * are numbers.
 */
#pragma once

#include "tws/TwsTypes.h"

#include <string>

namespace tws {

// What OPEN_ORDER reports besides the order itself.
struct OrderState {
    std::string status;
    std::string initMarginBefore;
    std::string maintMarginBefore;
    std::string equityWithLoanBefore;
    std::string initMarginChange;
    std::string maintMarginChange;
    std::string equityWithLoanChange;
    std::string initMarginAfter;
    std::string maintMarginAfter;
    std::string equityWithLoanAfter;
    // UNSET_DOUBLE is DBL_MAX, so check isUnset before adding or showing a commission; 0 is a real
    // amount.
    double commission = UNSET_DOUBLE;
    double minCommission = UNSET_DOUBLE;
    double maxCommission = UNSET_DOUBLE;
    std::string commissionCurrency;
    std::string warningText;
};

} // namespace tws
