/*
 * Carries commission data beside an execId; realizedPNL and yield start as UNSET_DOUBLE, not zero.
 */
#pragma once

#include "tws/TwsTypes.h"

#include <string>

namespace tws {

struct CommissionReport {
    std::string execId;
    double commission = 0;
    std::string currency;
    double realizedPNL = UNSET_DOUBLE;
    double yield = UNSET_DOUBLE;
    int yieldRedemptionDate = 0;
};

} // namespace tws
