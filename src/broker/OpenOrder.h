#pragma once

#include "tws/Contract.h"
#include "tws/Order.h"

// A pending order as TWS last delivered it.
struct OpenOrder {
    int orderId = 0;
    tws::Contract contract;
    tws::Order order;
};
