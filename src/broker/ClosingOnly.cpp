#include "broker/ClosingOnly.h"

#include "broker/ClosingOrderBook.h"
#include "broker/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace broker {

namespace {

// What is left to fill; 0 when the quantity is not known (an FA order by percent).
double Remaining(const OpenOrder& o) {
    const double total = ToQuantity(o.order.totalQuantity);
    return total > o.filled ? total - o.filled : 0.0;
}

} // namespace

std::vector<LockedOrder> JudgeWhileLocked(const std::vector<const OpenOrder*>& orders,
                                          const std::vector<bool>& cancelSent, double position,
                                          double closing, int clientId) {
    std::vector<LockedOrder> out(orders.size(), LockedOrder::Leave);
    const auto opening = [&](const OpenOrder& o) {
        // Only client id 0 reaches another client's order, and an order entered in TWS once
        // it is bound to an id.
        if (clientId != 0 && o.order.clientId != clientId) return LockedOrder::OtherClient;
        if (o.orderId == 0) return LockedOrder::NoOrderId;
        return LockedOrder::Cancel;
    };
    // Each order may fill whatever the others do: together they may take no more than the
    // position.
    const double held = std::fabs(position);
    double closes = 0;
    std::vector<std::size_t> reducing;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const OpenOrder& o = *orders[i];
        const bool buy = o.order.action == "BUY";
        const bool sell = o.order.action == "SELL" || o.order.action == "SSHORT";
        const bool reduces = (buy && position < 0) || (sell && position > 0);
        // Every Tervalo's closing orders must go on working.
        if (o.order.orderRef == kClosingOrderRef) {
            if (reduces) closes += Remaining(o);
            continue;
        }
        if (!buy && !sell) continue;
        if (o.status == "PendingCancel" || (i < cancelSent.size() && cancelSent[i])) {
            out[i] = LockedOrder::Cancelling;
            continue;
        }
        if (reduces)
            reducing.push_back(i);
        else
            out[i] = opening(o);
    }
    // The oldest keep their place; an order without a permanent id yet is the newest.
    const auto age = [&](std::size_t i) {
        const long long perm = orders[i]->order.permId;
        return perm != 0 ? perm : std::numeric_limits<long long>::max();
    };
    std::stable_sort(reducing.begin(), reducing.end(),
                     [&](std::size_t a, std::size_t b) { return age(a) < age(b); });
    double used = std::max(closes, closing);
    for (const std::size_t i : reducing) {
        const double left = Remaining(*orders[i]);
        if (used + left <= held || SameQuantity(used + left, held)) {
            used += left;
            continue;
        }
        out[i] = opening(*orders[i]);
        // One this client cannot cancel goes on working, and takes its share.
        if (out[i] != LockedOrder::Cancel) used += left;
    }
    return out;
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
