#include "sim/DemoTicker.h"

#include "sim/TwsSimulator.h"

#include <algorithm>
#include <cmath>

namespace sim {

double DemoTicker::stepVolatility(double ticksPerSecond, std::size_t instruments,
                                  double volatilityPerSecond) {
    // Each instrument takes ticksPerSecond / instruments steps a second; independent steps
    // add up in variance.
    const double perInstrument =
        ticksPerSecond / static_cast<double>(std::max<std::size_t>(1, instruments));
    return volatilityPerSecond / std::sqrt(std::max(perInstrument, 1e-9));
}

DemoTicker::DemoTicker(TwsSimulator& sim, std::uint64_t seed, double ticksPerSecond,
                       Clock::time_point start, double volatilityPerSecond)
    : sim_(sim), ids_(sim.instrumentIds()), ticksPerSecond_(std::max(ticksPerSecond, 1e-3)),
      walk_(seed, stepVolatility(ticksPerSecond_, ids_.size(), volatilityPerSecond)), base_(start) {
}

DemoTicker::Clock::time_point DemoTicker::dueAt(long long k) const {
    const std::chrono::duration<double> offset(static_cast<double>(k) / ticksPerSecond_);
    return base_ + std::chrono::round<Clock::duration>(offset);
}

DemoTicker::Clock::time_point DemoTicker::nextDue() const {
    return dueAt(dueSinceBase_);
}

void DemoTicker::skip(Clock::time_point now) {
    base_ = now;
    dueSinceBase_ = 0;
    while (nextDue() <= now)
        ++dueSinceBase_;
}

long long DemoTicker::advance(Clock::time_point now) {
    if (ids_.empty()) return 0;
    if (now - nextDue() > std::chrono::seconds(1)) {
        // Fallen behind (a stopped process, a busy machine): go on from now.
        base_ = now;
        dueSinceBase_ = 0;
    }
    long long made = 0;
    while (nextDue() <= now) {
        const int id = ids_[next_];
        next_ = (next_ + 1) % ids_.size();
        // setPrice puts the step on the instrument's own tick grid.
        sim_.setPrice(id, walk_.next(sim_.quote(id).last, 0.01));
        ++dueSinceBase_;
        ++made;
    }
    steps_ += made;
    return made;
}

} // namespace sim
