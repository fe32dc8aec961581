#pragma once

#include "broker/OpenOrder.h"

#include <string>
#include <vector>

namespace broker {

// Closing only: while a guard's lock holds, a working order that would open or add to a
// position, or that with the others would take it past flat, is cancelled before it can
// fill. What that makes of one order.
enum class LockedOrder {
    Leave,       // it opens nothing (it reduces within the position), or it is a Tervalo's
                 // closing order
    Cancelling,  // it opens, and TWS is cancelling it already
    Cancel,      // it opens, and this client may cancel it
    OtherClient, // it opens, and only client id 0 may cancel it
    NoOrderId,   // it opens, and it was entered in TWS without an order id to cancel by
};

// The working orders of one contract against its position there, seen by the client
// `clientId`: one judgement each, in their order. What is left of each counts (its quantity
// less what has filled). A buy while long or flat and a sell while short or flat open or
// add; the orders on the other side are netted: Tervalo's closing orders first (they always work
// on), at least `closing` of the position (what this Tervalo's closing orders are known to close),
// then the others oldest first (by permanent id), each kept while the sum stays within the position
// and judged as opening once it would take it past flat. An order being cancelled (TWS says so, or
// `cancelSent` has a cancel on its way for it) counts for nothing.
std::vector<LockedOrder> JudgeWhileLocked(const std::vector<const OpenOrder*>& orders,
                                          const std::vector<bool>& cancelSent, double position,
                                          double closing, int clientId);

// The order as the journal names it: "BUY 100 AAPL (order 12, client 3)", or "BUY 100 AAPL
// (entered in TWS)" for one without an order id.
std::string LockedOrderText(const OpenOrder& order);

} // namespace broker
