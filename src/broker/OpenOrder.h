#pragma once

#include "tws/Contract.h"
#include "tws/Order.h"

#include <string>

namespace broker {

// A pending order as TWS last delivered it.
struct OpenOrder {
    int orderId = 0;
    tws::Contract contract;
    tws::Order order;
    // TWS's word for where the order stands ("PreSubmitted", "Submitted", ...), from the
    // open order and then from each status report.
    std::string status;
    // Delivered by TWS since its last list of open orders ended: an order missing from a whole
    // list is no longer working.
    bool listed = true;
    // Filled so far, from the latest status report.
    double filled = 0;
};

// What a cancel of the pending orders did.
struct CancelResult {
    int sent = 0;            // cancels sent, one per order; or the orders a global cancel reaches
    bool global = false;     // TWS's global cancel went out instead of cancels by order id
    int left = 0;            // working orders this client may not cancel
    bool clientZero = false; // sent as client id 0, which may cancel any order with an id
};

} // namespace broker
