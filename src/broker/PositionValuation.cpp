#include "broker/PositionValuation.h"

#include "broker/AccountModel.h"

#include <cmath>

namespace broker {

bool RevaluePosition(OpenPosition& p, int priceMethod) {
    if (p.position == 0 || p.averageCost == 0 || p.valuedBy != ValuedBy::Ticks) return false;
    const double multiplier = PriceFactor(p.contract);

    double price = 0;
    switch (priceMethod) {
    case PRICE_LAST:
        if (p.last == 0) return false;
        price = p.last;
        break;
    case PRICE_CLOSE:
        if (p.close == 0) return false;
        price = p.close;
        break;
    case PRICE_BID_ASK_SIDE:
        // A side at 0 (no bid yet, or none at all) is no price: a long valued at 0 would
        // collapse the equity and trip the trailing stop.
        price = p.position > 0 ? p.bid : p.ask;
        if (!(price > 0)) return false;
        break;
    default:
        if (p.bid == 0 || p.ask == 0) return false;
        price = (p.bid + p.ask) * 0.5;
        break;
    }

    const double units = p.position * multiplier;
    p.marketPrice = price;
    p.marketValue = price * units;
    p.unrealizedPNL = p.marketValue - p.position * p.averageCost;
    return true;
}

} // namespace broker
