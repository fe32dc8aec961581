#pragma once

// The demo account that tervalo-tws-sim serves: several stocks, a future, an option, a
// short position, cash in two currencies and a resting limit order.

#include "sim/TwsSimulator.h"

#include <string>
#include <vector>

namespace sim {

struct DemoAccount {
    // The single account, or the FA master followed by its two sub-accounts.
    std::vector<std::string> accounts;
    int restingOrderId = 0;
};

// Loads the demo into a simulator that has not served anyone yet. With `fa`, the login is
// an FA login whose positions are spread over two sub-accounts.
DemoAccount installDemoAccount(TwsSimulator& sim, bool fa);

} // namespace sim
