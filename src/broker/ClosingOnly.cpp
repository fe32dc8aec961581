#include "broker/ClosingOnly.h"

#include "broker/ClosingOrderBook.h"
#include "broker/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace broker {

double RemainingQuantity(const OpenOrder& o) {
    const double total = ToQuantity(o.order.totalQuantity);
    return total > o.filled ? total - o.filled : 0.0;
}

std::vector<JudgedOrder> JudgeAgainstLimits(const std::vector<const OpenOrder*>& orders,
                                            const std::vector<bool>& cancelSent, double position,
                                            double closing, int clientId, PositionLimits limits) {
    std::vector<JudgedOrder> out(orders.size());
    const auto opening = [&](const OpenOrder& o) {
        // Only client id 0 reaches another client's order, and an order entered in TWS once
        // it is bound to an id.
        if (clientId != 0 && o.order.clientId != clientId) return LockedOrder::OtherClient;
        if (o.orderId == 0) return LockedOrder::NoOrderId;
        return LockedOrder::Cancel;
    };
    // Room of each side beyond the position: the buys may take it up to the longest, the
    // sells down to the shortest.
    const double buyRoom = limits.longest - position;
    const double sellRoom = limits.shortest + position;
    double closes = 0;
    std::vector<std::size_t> buys, sells;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const OpenOrder& o = *orders[i];
        const bool buy = o.order.action == "BUY";
        const bool sell = o.order.action == "SELL" || o.order.action == "SSHORT";
        const bool reduces = (buy && position < 0) || (sell && position > 0);
        // Every Tervalo's closing orders must go on working, and beside a cap its orders that
        // bring a position back to it. Under closing only those are judged as any other: with
        // a close of the whole position they would flip it.
        const bool capOnly = limits.longest > 0 || limits.shortest > 0;
        if (o.order.orderRef == kClosingOrderRef ||
            (capOnly && reduces && o.order.orderRef == kCapOrderRef)) {
            if (reduces) closes += RemainingQuantity(o);
            continue;
        }
        if (!buy && !sell) continue;
        if (o.status == "PendingCancel" || (i < cancelSent.size() && cancelSent[i])) {
            out[i].what = LockedOrder::Cancelling;
            continue;
        }
        (buy ? buys : sells).push_back(i);
    }
    // The oldest keep their place; an order without a permanent id yet is the newest.
    const auto age = [&](std::size_t i) {
        const long long perm = orders[i]->order.permId;
        return perm != 0 ? perm : std::numeric_limits<long long>::max();
    };
    const auto side = [&](std::vector<std::size_t>& list, double room, bool reducing, int sign) {
        std::stable_sort(list.begin(), list.end(),
                         [&](std::size_t a, std::size_t b) { return age(a) < age(b); });
        double used = reducing ? std::max(closes, closing) : 0.0;
        for (const std::size_t i : list) {
            const double left = RemainingQuantity(*orders[i]);
            out[i].wouldMake = position + sign * (used + left);
            // On a side with no room at all even an order of unknown quantity would add.
            if (room > 0 && (used + left <= room || SameQuantity(used + left, room))) {
                used += left;
                continue;
            }
            out[i].what = opening(*orders[i]);
            // One this client cannot cancel goes on working, and takes its share.
            if (out[i].what != LockedOrder::Cancel) used += left;
        }
    };
    side(buys, buyRoom, position < 0, +1);
    side(sells, sellRoom, position > 0, -1);
    return out;
}

std::vector<LockedOrder> JudgeWhileLocked(const std::vector<const OpenOrder*>& orders,
                                          const std::vector<bool>& cancelSent, double position,
                                          double closing, int clientId) {
    const std::vector<JudgedOrder> judged =
        JudgeAgainstLimits(orders, cancelSent, position, closing, clientId, {});
    std::vector<LockedOrder> out;
    out.reserve(judged.size());
    for (const JudgedOrder& j : judged)
        out.push_back(j.what);
    return out;
}

std::string LockedOrderText(const OpenOrder& o) {
    const double left = RemainingQuantity(o);
    const std::string what = o.order.action + " " +
                             (left > 0 ? QuantityText(left) + " " : std::string()) +
                             o.contract.symbol;
    // The account too: the journal is read later, and an FA login has several.
    const std::string account = o.order.account.empty() ? "" : ", " + o.order.account;
    if (o.orderId == 0) return what + " (entered in TWS" + account + ")";
    return what + " (order " + std::to_string(o.orderId) + ", client " +
           std::to_string(o.order.clientId) + account + ")";
}

} // namespace broker
