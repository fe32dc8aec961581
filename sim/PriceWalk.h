#pragma once

#include <cstdint>
#include <random>

namespace sim {

// A seeded random walk of prices: the same seed gives the same prices on the same build.
class PriceWalk {
public:
    // `volatility` is the standard deviation of one step, relative to the price.
    explicit PriceWalk(std::uint64_t seed, double volatility = 0.0015);

    // The price one step after `price`, on the grid of `minTick` and never below one tick.
    double next(double price, double minTick);

private:
    std::mt19937_64 rng_;
    std::normal_distribution<double> step_;
};

} // namespace sim
