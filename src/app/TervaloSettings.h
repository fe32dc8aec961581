#pragma once

#include "broker/CInteractiveBrokersBase.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace journal {
class Clock;
}
class Prompt;

// Everything the window takes from outside. main() leaves every field at its default: TWS on
// 127.0.0.1:7496 with client id 0, "Tervalo.log" in the current folder, the system clock,
// message boxes, the user's settings file. Tests pass their own.
struct TervaloSettings {
    // The TWS endpoint and the log file. Its clock is replaced by `clock` when that is set.
    BrokerSettings broker;
    // The clock of the clock box, the journal, the log file and the heartbeat lamp; nullptr
    // is the system clock. Must outlive the window.
    const journal::Clock* clock = nullptr;
    // How long a guard that fired leaves the account alone, in milliseconds.
    int guardPauseMs = 10000;
    // Automatic reconnecting: the first pause after a lost link, doubling up to the longest;
    // and how long TWS may report its own link to IB down (1100) before Tervalo counts the
    // link as lost and connects again.
    int reconnectFirstPauseMs = 2000;
    int reconnectLongestPauseMs = 60000;
    int linkDownGraceMs = 60000;
    // How long a new connection may take to bring the whole account before the journal and the
    // icon say so loudly; the guards keep waiting for it all the same.
    int accountWaitMs = 60000;
    // Where message boxes go; nullptr gives message boxes over the window. Must outlive it.
    Prompt* prompt = nullptr;

    // The Internet status that the monitor thread writes (1 online, 0 not); nullptr shows
    // "no Internet". Shared, so it lives as long as the last of the window and the monitor.
    std::shared_ptr<std::atomic<int>> internetStatus;
    // Start the monitor at the end of the window's initialisation; stop (and join) it when
    // the user quits, or when the window goes away without quitting. Either may be empty.
    std::function<void()> startInternetMonitor;
    std::function<void()> stopInternetMonitor;

    // Whether the desktop has a notification area; empty asks the desktop.
    std::function<bool()> trayHostAvailable;

    // The file of remembered settings; "" is the usual per-user file,
    // ~/.config/Tervalo/Tervalo.conf. Its endpoint, once saved, replaces `broker`'s.
    std::string settingsFile;
};
