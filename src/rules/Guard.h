#pragma once

#include "rules/GuardActions.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

// What a guard's check is given at each tick.
struct GuardTick {
    bool connected = false;
    double equity = 0; // of the latest account summary
    bool positionsOpen = false;
    std::time_t wallTime = 0; // its local time of day counts
    std::chrono::steady_clock::time_point now{};
};

// What the guards share: once a guard has fired it leaves the account alone for a
// pause (without blocking anything else), and while every open position already has a
// closing order working it says so once instead of firing again.
class Guard {
public:
    virtual ~Guard() = default;

    // How long a guard that fired waits before it may fire again.
    std::chrono::milliseconds pause{10000};

    // Whether the guard is in its pause after firing at `now`.
    bool Pausing(std::chrono::steady_clock::time_point now) const { return now < quietUntil_; }

protected:
    // The guard's condition holds with positions open: unless pausing, cancels the working
    // orders when the user chose so, then closes every position that has no closing order
    // yet. The journal gets `operation` with `firstStatus` (when given), then `operation`
    // with "<closingStatus>: [N cancels sent, ]<what went out>" and a balloon; or, when every
    // position is closing already, "Waiting for N closing orders" once.
    void Fire(GuardActions& actions, const GuardTick& tick, const std::string& operation,
              const std::optional<std::string>& firstStatus, const std::string& closingStatus);
    // The condition no longer holds: the next crossing may say that it waits again.
    void Rest() { waitingSaid_ = false; }

private:
    std::chrono::steady_clock::time_point quietUntil_{};
    bool waitingSaid_ = false;
};
