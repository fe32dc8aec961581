#pragma once

#include "broker/OpenOrder.h"

#include <string>

namespace broker {

// Closing only: while a guard's lock holds, a working order that would open or add to a
// position is cancelled before it can fill. What that makes of one order.
enum class LockedOrder {
    Leave,       // it opens nothing (it reduces a position), or it is a Tervalo's closing order
    Cancelling,  // it opens, and TWS is cancelling it already
    Cancel,      // it opens, and this client may cancel it
    OtherClient, // it opens, and only client id 0 may cancel it
    NoOrderId,   // it opens, and it was entered in TWS without an order id to cancel by
};

// Whether `action` ("BUY", "SELL", "SSHORT") for `quantity` opens or adds to `position`
// (positive long, negative short): a buy while long or flat, a sell while short or flat, or
// either for more than the position, which would flip it. A quantity not known (0, unset)
// flips nothing.
bool OpensPosition(const std::string& action, double quantity, double position);

// The order against the position of its contract, seen by the client `clientId`. What is
// left of it counts: its quantity less what has filled.
LockedOrder JudgeWhileLocked(const OpenOrder& order, double position, int clientId);

// The order as the journal names it: "BUY 100 AAPL (order 12, client 3)", or "BUY 100 AAPL
// (entered in TWS)" for one without an order id.
std::string LockedOrderText(const OpenOrder& order);

} // namespace broker
