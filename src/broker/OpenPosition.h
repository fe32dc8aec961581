#pragma once

#include "tws/Contract.h"

#include <string>

namespace broker {

// One held contract in one account, kept current by portfolio updates and live ticks.
struct OpenPosition {
    tws::Contract contract;
    double position = 0; // positive long, negative short; fractional as TWS sends it
    double marketPrice = 0;
    double marketValue = 0;
    double averageCost = 0;
    double unrealizedPNL = 0;
    double realizedPNL = 0;
    std::string accountName;
    double bid = 0;
    double ask = 0;
    double last = 0;
    double close = 0;
    int tickerId = -1; // none until contract details arrive, so no tick matches before then
    // Whether TWS serves this position delayed prices (MARKET_DATA_TYPE 3 or 4): no live
    // subscription exists for it.
    bool delayed = false;
    // Whether a tick has revalued the position since its last portfolio update; if none has,
    // the next update's values stand (no live data for it, or no tick yet).
    bool revaluedSinceUpdate = false;
    // Reported again since the account subscription last started; a position the download
    // does not report is closed at TWS and leaves the list.
    bool confirmed = true;
};

} // namespace broker
