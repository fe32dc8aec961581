#pragma once

#include "tws/Contract.h"
#include "tws/Order.h"

#include <string>

// A pending order as TWS last delivered it.
struct OpenOrder {
    int orderId = 0;
    tws::Contract contract;
    tws::Order order;
    // TWS's word for where the order stands ("PreSubmitted", "Submitted", ...), from the
    // open order and then from each status report.
    std::string status;
};
