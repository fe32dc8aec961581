#pragma once

#include "sim/PriceWalk.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace sim {

class TwsSimulator;

// Moves the prices of every instrument the simulator knows: `ticksPerSecond` price steps a
// second in all, one instrument after the other. A step shrinks as the rate grows, so that a
// price wanders as far in a second at any rate as it does with one step of PriceWalk's usual
// size a second.
class DemoTicker {
public:
    using Clock = std::chrono::steady_clock;

    // How far a price wanders in a second, relative to it, unless told otherwise.
    static constexpr double kVolatilityPerSecond = 0.0015;

    // The first step is due at `start`. The simulator must outlive the ticker, and knows
    // all its instruments by now.
    DemoTicker(TwsSimulator& sim, std::uint64_t seed, double ticksPerSecond,
               Clock::time_point start, double volatilityPerSecond = kVolatilityPerSecond);

    // Makes every step due by `now`, in order, and returns how many it made. Steps more than
    // a second late are dropped rather than sent in one burst.
    long long advance(Clock::time_point now);
    // Drops every step due by `now` without making it (the prices stand still).
    void skip(Clock::time_point now);
    Clock::time_point nextDue() const;
    long long steps() const { return steps_; }

    // How far one step moves a price, relative to it, at this rate for this many instruments.
    static double stepVolatility(double ticksPerSecond, std::size_t instruments,
                                 double volatilityPerSecond = kVolatilityPerSecond);

private:
    Clock::time_point dueAt(long long k) const;

    TwsSimulator& sim_;
    std::vector<int> ids_;
    double ticksPerSecond_;
    PriceWalk walk_;
    Clock::time_point base_;
    long long dueSinceBase_ = 0; // steps made since base_
    long long steps_ = 0;
    std::size_t next_ = 0;
};

} // namespace sim
