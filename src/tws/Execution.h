/*
 * Holds the details of one fill, the part of in::ExecutionData that is not the contract;
 * evMultiplier starts as UNSET_DOUBLE, so a value never received is not taken for zero.
 */
#pragma once

#include "tws/TwsTypes.h"

#include <string>

namespace tws {

struct Execution {
    std::string execId;
    std::string time;
    std::string acctNumber;
    std::string exchange;
    std::string side;
    Decimal shares = 0;
    double price = 0;
    long long permId = 0;
    int clientId = 0;
    int orderId = 0;
    int liquidation = 0;
    Decimal cumQty = 0;
    double avgPrice = 0;
    std::string orderRef;
    std::string evRule;
    double evMultiplier = UNSET_DOUBLE;
    std::string modelCode;
    int lastLiquidity = 0;
    bool pendingPriceRevision = false;
};

} // namespace tws
