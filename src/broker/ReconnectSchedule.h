#pragma once

#include <chrono>

namespace broker {

// The pauses between automatic connection attempts after the link to TWS was lost: short at
// first (TWS restarting comes back within seconds), growing to a ceiling so that a TWS that
// stays away is not hammered.
class ReconnectSchedule {
public:
    using Duration = std::chrono::milliseconds;

    explicit ReconnectSchedule(Duration first = std::chrono::seconds(2),
                               Duration ceiling = std::chrono::seconds(60));

    // The pause before the next attempt; each call doubles the one after, up to the ceiling.
    Duration NextPause();
    // Attempts succeeded or were called off: the next loss starts with the first pause.
    void Reset();
    // How many pauses were handed out since the last reset.
    int Attempts() const { return attempts_; }

private:
    Duration first_;
    Duration ceiling_;
    Duration next_;
    int attempts_ = 0;
};

} // namespace broker
