#pragma once

// The simulator of a soak run, in a child process of its own so that the driver's memory and
// descriptor figures are the window's alone. It serves the demo account, moves its prices at
// the rate asked for, holds market orders for a while before filling them, and puts every
// position back some time after it was closed, so that the guards always find something to
// close again.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace soak {

struct SimOptions {
    double ticksPerSecond = 1000;
    std::uint64_t seed = 1;
    // Market orders wait this long at most before they fill.
    std::chrono::milliseconds fillEvery{1000};
    // A closed position comes back after this long.
    std::chrono::milliseconds restoreAfter{2000};
    // TWS's daily restart, this often (0: never): every client dropped, connections refused
    // for `restartPause`, the account and its working orders kept.
    std::chrono::milliseconds restartEvery{0};
    std::chrono::milliseconds restartPause{3000};
};

// A closing order as the simulator received it.
struct ReceivedOrder {
    int orderId = 0;
    std::string symbol;
    std::string secType;
    std::string action;
    double quantity = 0;
};

struct SimReport {
    std::vector<ReceivedOrder> orders;
    long long ticks = 0;
    long long restarts = 0;
    long long fillRounds = 0;
    long long restores = 0;
    // Orders that would have closed a position twice: a second working market order for a
    // position, or one whose side or quantity did not fit the position held.
    long long doubled = 0;
    // Positions found at a quantity that only a wrong order can leave (neither the demo's
    // nor none).
    long long strayQuantities = 0;
    // Messages the simulator recorded; past its limit the oldest are let go.
    long long recorded = 0;
};

class SimChild {
public:
    // Forks; call before any thread exists.
    explicit SimChild(const SimOptions& options);
    ~SimChild();
    SimChild(const SimChild&) = delete;
    SimChild& operator=(const SimChild&) = delete;

    // The port it serves on and how many positions the demo holds; 0 when it did not start.
    unsigned short port() const { return port_; }
    int demoPositions() const { return demoPositions_; }
    // Asks it to stop and reads its report; nullopt when it did not report in time.
    std::optional<SimReport> Finish(std::chrono::milliseconds bound);

private:
    pid_t pid_ = -1;
    int control_ = -1; // closing it stops the child
    int report_ = -1;
    std::string buffer_; // what has been read of the report pipe
    unsigned short port_ = 0;
    int demoPositions_ = 0;
};

} // namespace soak
