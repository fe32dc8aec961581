#pragma once

#include "tws/TwsTypes.h"

#include <string>
#include <utility>
#include <vector>

namespace tws {

using TagValueList = std::vector<std::pair<std::string, std::string>>;

// A condition attached to an order. Only carried through: `type` selects how many
// values follow the conjunction on the wire (see OrderCondition::valueCount).
struct OrderCondition {
    int type = 0;
    std::string conjunction = "a";
    std::vector<std::string> values;

    // Fields after the conjunction for each condition type; -1 for an unknown type.
    static int valueCount(int type);
};

// An order with the defaults of the classic API record: booleans that a plain order
// leaves off are false, numbers 0, texts empty, optional doubles unset. `eTradeOnly`
// and `firmQuoteOnly` default to true as they always did; TWS now rejects an order
// that carries either, so whoever places an order sets both to false.
struct Order {
    // identification
    int orderId = 0;
    int clientId = 0;
    long long permId = 0;

    // main order fields
    std::string action;
    Decimal totalQuantity = 0;
    std::string orderType;
    double lmtPrice = 0;
    double auxPrice = 0;

    // extended order fields
    std::string tif;
    std::string activeStartTime;
    std::string activeStopTime;
    std::string ocaGroup;
    int ocaType = 0;
    std::string orderRef;
    bool transmit = true;
    int parentId = 0;
    bool blockOrder = false;
    bool sweepToFill = false;
    int displaySize = 0;
    int triggerMethod = 0;
    bool outsideRth = false;
    bool hidden = false;
    std::string goodAfterTime;
    std::string goodTillDate;
    std::string rule80A;
    bool allOrNone = false;
    int minQty = UNSET_INTEGER;
    double percentOffset = UNSET_DOUBLE;
    bool overridePercentageConstraints = false;
    double trailStopPrice = UNSET_DOUBLE;
    double trailingPercent = UNSET_DOUBLE;

    // Retired attributes of the classic record. They are kept for callers that still
    // set them but no longer travel on the wire: `outsideRth` replaced the first two,
    // and TWS dropped FA profiles.
    bool ignoreRth = false;
    bool rthOnly = false;
    std::string faProfile;

    // financial advisors
    std::string faGroup;
    std::string faMethod;
    std::string faPercentage;
    std::string modelCode;

    // institutional
    std::string openClose = "O";
    int origin = 0; // 0 customer, 1 firm
    int shortSaleSlot = 0;
    std::string designatedLocation;
    int exemptCode = -1;

    // SMART routing
    double discretionaryAmt = 0;
    bool eTradeOnly = true;
    bool firmQuoteOnly = true;
    double nbboPriceCap = UNSET_DOUBLE;
    bool optOutSmartRouting = false;

    // box orders
    int auctionStrategy = 0;
    double startingPrice = UNSET_DOUBLE;
    double stockRefPrice = UNSET_DOUBLE;
    double delta = UNSET_DOUBLE;

    // pegged to stock and volatility orders
    double stockRangeLower = UNSET_DOUBLE;
    double stockRangeUpper = UNSET_DOUBLE;

    // volatility orders
    double volatility = UNSET_DOUBLE;
    int volatilityType = UNSET_INTEGER;
    bool continuousUpdate = false;
    int referencePriceType = UNSET_INTEGER;
    std::string deltaNeutralOrderType;
    double deltaNeutralAuxPrice = UNSET_DOUBLE;
    int deltaNeutralConId = 0;
    std::string deltaNeutralSettlingFirm;
    std::string deltaNeutralClearingAccount;
    std::string deltaNeutralClearingIntent;
    std::string deltaNeutralOpenClose;
    bool deltaNeutralShortSale = false;
    int deltaNeutralShortSaleSlot = 0;
    std::string deltaNeutralDesignatedLocation;

    // combo orders
    double basisPoints = UNSET_DOUBLE;
    int basisPointsType = UNSET_INTEGER;
    std::vector<double> orderComboLegPrices;
    TagValueList smartComboRoutingParams;

    // scale orders
    int scaleInitLevelSize = UNSET_INTEGER;
    int scaleSubsLevelSize = UNSET_INTEGER;
    double scalePriceIncrement = UNSET_DOUBLE;
    double scalePriceAdjustValue = UNSET_DOUBLE;
    int scalePriceAdjustInterval = UNSET_INTEGER;
    double scaleProfitOffset = UNSET_DOUBLE;
    bool scaleAutoReset = false;
    int scaleInitPosition = UNSET_INTEGER;
    int scaleInitFillQty = UNSET_INTEGER;
    bool scaleRandomPercent = false;
    std::string scaleTable;

    // hedge orders
    std::string hedgeType;
    std::string hedgeParam;

    // clearing
    std::string account;
    std::string settlingFirm;
    std::string clearingAccount;
    std::string clearingIntent;

    // algorithmic orders
    std::string algoStrategy;
    TagValueList algoParams;
    std::string algoId;

    bool whatIf = false;
    bool notHeld = false;
    bool solicited = false;
    bool randomizeSize = false;
    bool randomizePrice = false;
    TagValueList orderMiscOptions;

    // pegged to benchmark
    int referenceContractId = 0;
    bool isPeggedChangeAmountDecrease = false;
    double peggedChangeAmount = 0;
    double referenceChangeAmount = 0;
    std::string referenceExchangeId;

    // conditions
    std::vector<OrderCondition> conditions;
    bool conditionsIgnoreRth = false;
    bool conditionsCancelOrder = false;

    // adjusted orders
    std::string adjustedOrderType;
    double triggerPrice = UNSET_DOUBLE;
    double lmtPriceOffset = UNSET_DOUBLE;
    double adjustedStopPrice = UNSET_DOUBLE;
    double adjustedStopLimitPrice = UNSET_DOUBLE;
    double adjustedTrailingAmount = UNSET_DOUBLE;
    int adjustableTrailingUnit = 0;

    std::string extOperator;
    std::string softDollarTierName;
    std::string softDollarTierValue;
    std::string softDollarTierDisplayName;
    double cashQty = UNSET_DOUBLE;
    std::string mifid2DecisionMaker;
    std::string mifid2DecisionAlgo;
    std::string mifid2ExecutionTrader;
    std::string mifid2ExecutionAlgo;
    bool dontUseAutoPriceForHedge = false;
    bool isOmsContainer = false;
    bool discretionaryUpToLimitPrice = false;
    int usePriceMgmtAlgo = UNSET_INTEGER; // unset: TWS default; 0 or 1 to force
    int duration = UNSET_INTEGER;
    int postToAts = UNSET_INTEGER;
    bool autoCancelParent = false;
    std::string advancedErrorOverride;
    std::string manualOrderTime;
    int minTradeQty = UNSET_INTEGER;
    int minCompeteSize = UNSET_INTEGER;
    double competeAgainstBestOffset = UNSET_DOUBLE;
    double midOffsetAtWhole = UNSET_DOUBLE;
    double midOffsetAtHalf = UNSET_DOUBLE;
};

} // namespace tws
