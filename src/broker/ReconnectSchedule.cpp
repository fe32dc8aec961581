/*
 * Hands out doubling pauses, by default 2, 4, 8, 16, 32 and then 60 seconds, until a reset.
 */
#include "broker/ReconnectSchedule.h"

#include <algorithm>

namespace broker {

// A first pause of 0 would stay 0 when doubled.
ReconnectSchedule::ReconnectSchedule(Duration first, Duration ceiling)
    : first_(std::max(first, Duration(1))), ceiling_(std::max(ceiling, first_)), next_(first_) {}

ReconnectSchedule::Duration ReconnectSchedule::NextPause() {
    const Duration pause = next_;
    next_ = std::min(next_ * 2, ceiling_);
    ++attempts_;
    return pause;
}

void ReconnectSchedule::Reset() {
    next_ = first_;
    attempts_ = 0;
}

} // namespace broker
