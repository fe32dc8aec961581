#pragma once

#include "broker/CInteractiveBrokersBase.h"

#include <chrono>
#include <functional>

namespace journal {
class Clock;
}

namespace supervisor {

// What a supervisor takes from outside. The program leaves every field at its default: TWS on
// 127.0.0.1:7496 with client id 0, "Tervalo.log" in the current folder, the system clock.
// Tests pass their own.
struct SupervisorSettings {
    // The TWS endpoint and the log file. Its clock is replaced by `clock` when that is set.
    broker::BrokerSettings broker;
    // The clock of the journal, the log file and the guards' time of day; nullptr is the
    // system clock. Must outlive the supervisor.
    const journal::Clock* clock = nullptr;
    // The monotonic clock the guards' checks read (their pauses, and a lock's end held to both
    // clocks); empty is std::chrono::steady_clock. Tests that move `clock` as time passing
    // move this with it.
    std::function<std::chrono::steady_clock::time_point()> steadyClock;
    // Connected to the bundled simulator (tervalo --demo): the login is said to be the
    // simulator's rather than a paper or a live one.
    bool demo = false;
    // How long a guard that fired leaves the account alone, in milliseconds.
    int guardPauseMs = 10000;
    // Automatic reconnecting: the first pause after a lost link, doubling up to the longest;
    // and how long TWS may report its own link to IB down (1100) before Tervalo counts the
    // link as lost and connects again.
    int reconnectFirstPauseMs = 2000;
    int reconnectLongestPauseMs = 60000;
    int linkDownGraceMs = 60000;
    // How long a new connection may take to bring the whole account before Tervalo says so
    // loudly (it keeps waiting: no guard acts on part of an account).
    int accountWaitMs = 60000;
    // How long a position may wait for its first price tick before the guards count it as
    // without prices; and how long the guards may be unable to act before the journal (and a
    // notice) says so. The faces say it at once.
    int pricesWaitMs = 30000;
    int unguardedGraceMs = 10000;
    // How long after its closing order went a position still open is said loudly.
    int stillOpenMs = 30000;
    // How far the equity may be from TWS's own net liquidation, as a share of it, before the
    // trader hears of it.
    double equityTolerance = 0.005;
};

} // namespace supervisor
