#pragma once

#include "tws/Contract.h"

#include <string>

// One held contract in one account, kept current by portfolio updates and live ticks.
struct OpenPosition {
    tws::Contract contract;
    int position = 0; // positive long, negative short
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
};
