/*
 * One record for everything TWS reports about a contract, handed to both EWrapper::contractDetails
 * and EWrapper::bondContractDetails. It holds data only, and a field that nothing fills keeps its
 * default: empty text, 0, false or an UNSET_ constant.
 */
#pragma once

#include "tws/Contract.h"
#include "tws/TwsTypes.h"

#include <string>
#include <utility>
#include <vector>

namespace tws {

struct ContractDetails {
    Contract summary;
    std::string marketName;
    double minTick = 0;
    std::string multiplier;
    std::string orderTypes;
    std::string validExchanges;
    int priceMagnifier = 0;
    int underConId = 0;
    std::string longName;
    std::string contractMonth;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string timeZoneId;
    std::string tradingHours;
    std::string liquidHours;
    std::string evRule;
    double evMultiplier = 0;
    std::vector<std::pair<std::string, std::string>> secIdList;
    // Starts at UNSET_INTEGER, not 0, so a group that was never filled in can be told from group
    // 0.
    int aggGroup = UNSET_INTEGER;
    std::string underSymbol;
    std::string underSecType;
    std::string marketRuleIds;
    std::string realExpirationDate;
    std::string lastTradeTime;
    std::string stockType;
    // The three size fields start at UNSET_DECIMAL; compare with it before calculating with them.
    Decimal minSize = UNSET_DECIMAL;
    Decimal sizeIncrement = UNSET_DECIMAL;
    Decimal suggestedSizeIncrement = UNSET_DECIMAL;

    // Bonds only (BOND_CONTRACT_DATA); the other bond attributes live in the summary.
    std::string cusip;
    std::string nextOptionDate;
    std::string nextOptionType;
    bool nextOptionPartial = false;
    std::string notes;
};

} // namespace tws
