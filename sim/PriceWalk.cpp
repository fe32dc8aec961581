/*
 * Moves a price by a seeded log-normal factor, then rounds it to ticks.
 */
#include "sim/PriceWalk.h"

#include <algorithm>
#include <cmath>

namespace sim {

PriceWalk::PriceWalk(std::uint64_t seed, double volatility) : rng_(seed), step_(0.0, volatility) {}

double PriceWalk::next(double price, double minTick) {
    // Zero or negative ticks become 0.01, so the division holds.
    const double tick = minTick > 0 ? minTick : 0.01;
    const double moved = price * std::exp(step_(rng_));
    return std::max(tick, std::round(moved / tick) * tick);
}

} // namespace sim
