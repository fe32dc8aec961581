#pragma once

#include "tws/Contract.h"

#include <string>

namespace broker {

// What moves a position's value between TWS's portfolio updates.
enum class ValuedBy {
    Ticks,       // its market data, by the price method and its multiplier
    TwsUpdates,  // TWS's portfolio updates alone: its prices cannot value it
    CashBalance, // a currency pair: the account's cash in its two currencies holds it
};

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
    // A price tick has come under its current ticker id: its market data flows.
    bool ticked = false;
    // The link's count of prices when the newest one for it came (0 none yet), so that whoever
    // pumps the messages can tell which positions a batch priced.
    unsigned long long priceNumber = 0;
    // TWS refused its market data (no permission, no such data): only its portfolio updates
    // move its value.
    bool pricesRefused = false;
    // Reported again since the account subscription last started; a position the download
    // does not report is closed at TWS and leaves the list.
    bool confirmed = true;
    ValuedBy valuedBy = ValuedBy::Ticks;
    // TWS's own market value and unrealized P/L at its last portfolio update.
    double twsMarketValue = 0;
    double twsUnrealizedPnl = 0;
};

} // namespace broker
