#include "broker/PositionValuation.h"

#include "broker/NumberText.h"

void RevaluePosition(OpenPosition& p, int priceMethod) {
    if (p.position == 0 || p.averageCost == 0) return;
    int multiplier = AtoiC(p.contract.multiplier);
    if (multiplier <= 0) multiplier = 1;

    double price = 0;
    switch (priceMethod) {
    case PRICE_LAST:
        if (p.last == 0) return;
        price = p.last;
        break;
    case PRICE_CLOSE:
        if (p.close == 0) return;
        price = p.close;
        break;
    case PRICE_BID_ASK_SIDE:
        price = p.position > 0 ? p.bid : p.ask;
        break;
    default:
        if (p.bid == 0 || p.ask == 0) return;
        price = (p.bid + p.ask) * 0.5;
        break;
    }

    // The quantity in units is a 32-bit product, as the classic valuation computed it;
    // wider arithmetic keeps an absurd multiplier from being undefined behaviour.
    const int units = static_cast<int>(static_cast<long long>(p.position) * multiplier);
    p.marketPrice = price;
    p.marketValue = price * units;
    p.unrealizedPNL = p.marketValue - p.position * p.averageCost;
}
