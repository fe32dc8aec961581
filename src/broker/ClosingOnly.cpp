#include "broker/ClosingOnly.h"

#include "broker/ClosingOrderBook.h"
#include "broker/NumberText.h"

#include <cmath>

namespace broker {

namespace {

// What is left to fill; 0 when the quantity is not known (an FA order by percent).
double Remaining(const OpenOrder& o) {
    const double total = ToQuantity(o.order.totalQuantity);
    return total > o.filled ? total - o.filled : 0.0;
}

} // namespace

bool OpensPosition(const std::string& action, double quantity, double position) {
    const bool buy = action == "BUY";
    const bool sell = action == "SELL" || action == "SSHORT";
    if (!buy && !sell) return false;
    // Same side as the position, or flat: it opens or adds.
    if (buy ? position >= 0 : position <= 0) return true;
    const double held = std::fabs(position);
    return quantity > held && !SameQuantity(quantity, held);
}

LockedOrder JudgeWhileLocked(const OpenOrder& o, double position, int clientId) {
    // Every Tervalo's closing orders must go on working.
    if (o.order.orderRef == kClosingOrderRef) return LockedOrder::Leave;
    if (!OpensPosition(o.order.action, Remaining(o), position)) return LockedOrder::Leave;
    if (o.status == "PendingCancel") return LockedOrder::Cancelling;
    // Only client id 0 reaches another client's order, and an order entered in TWS once it
    // is bound to an id.
    if (clientId != 0 && o.order.clientId != clientId) return LockedOrder::OtherClient;
    if (o.orderId == 0) return LockedOrder::NoOrderId;
    return LockedOrder::Cancel;
}

std::string LockedOrderText(const OpenOrder& o) {
    const double left = Remaining(o);
    const std::string what = o.order.action + " " +
                             (left > 0 ? QuantityText(left) + " " : std::string()) +
                             o.contract.symbol;
    if (o.orderId == 0) return what + " (entered in TWS)";
    return what + " (order " + std::to_string(o.orderId) + ", client " +
           std::to_string(o.order.clientId) + ")";
}

} // namespace broker
