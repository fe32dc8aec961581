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

// How far a contract's position may go either way, as absolute quantities: closing only is
// {0, 0}, a position cap of 400 is {400, 400}.
struct PositionLimits {
    double longest = 0;
    double shortest = 0;
};

// One order judged against the limits, and the position it would make should it fill with
// the orders of its side kept before it.
struct JudgedOrder {
    LockedOrder what = LockedOrder::Leave;
    double wouldMake = 0;
};

// The working orders of one contract against its position there, seen by the client
// `clientId`: one judgement each, in their order. What is left of each counts (its quantity
// less what has filled). Each order may fill whatever the others do, so each side is netted
// on its own: the buys may together take the position up to `limits.longest`, the sells down
// to minus `limits.shortest`. On the side that reduces the position Tervalo's closing orders
// count first (they always work on), at least `closing` of the position (what this Tervalo's
// closing orders are known to close); then the others oldest first (by permanent id), each
// kept while the sum stays within the limit. An order on a side with no room left at all is
// judged as opening whatever its quantity. An order being cancelled (TWS says so, or
// `cancelSent` has a cancel on its way for it) counts for nothing.
std::vector<JudgedOrder> JudgeAgainstLimits(const std::vector<const OpenOrder*>& orders,
                                            const std::vector<bool>& cancelSent, double position,
                                            double closing, int clientId, PositionLimits limits);

// Closing only: the same with no room beyond flat on either side. A buy while long or flat and
// a sell while short or flat open or add; the orders on the other side are netted against the
// position.
std::vector<LockedOrder> JudgeWhileLocked(const std::vector<const OpenOrder*>& orders,
                                          const std::vector<bool>& cancelSent, double position,
                                          double closing, int clientId);

// What is left of an order to fill; 0 when the quantity is not known (an FA order by percent).
double RemainingQuantity(const OpenOrder& order);

// The order as the journal names it: "BUY 100 AAPL (order 12, client 3, DU1234567)", or
// "BUY 100 AAPL (entered in TWS, DU1234567)" for one without an order id; the account when
// TWS named it.
std::string LockedOrderText(const OpenOrder& order);

} // namespace broker
