#pragma once

#include "broker/OpenPosition.h"

namespace broker {

// Price calculation methods.
enum PriceMethod : int {
    PRICE_MID = 0,          // (bid + ask) / 2
    PRICE_LAST = 1,         // last price
    PRICE_CLOSE = 2,        // previous day's close
    PRICE_BID_ASK_SIDE = 3, // bid for long positions, ask for short ones
};

// Revalues one position from its latest ticks by the method (any other value counts as the
// mid price), as quantity × price × its price factor (AccountModel.h). A position without
// quantity or average cost, one its ticks do not value (ValuedBy), or whose method has no
// price yet (a side at 0 included), keeps its earlier values; returns whether it was revalued.
bool RevaluePosition(OpenPosition& position, int priceMethod);

} // namespace broker
