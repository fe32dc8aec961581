#pragma once

#include "host/SupervisorHost.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace ui {
class Prompt;
}

namespace app {

// Everything the window takes from outside: what its host and supervisor take (the TWS
// endpoint, the log file, the clock, the waits and pauses, the settings file), and what only
// a window has. main() leaves every field at its default: TWS on 127.0.0.1:7496 with client id
// 0, "Tervalo.log" in the current folder, the system clock, message boxes, the user's settings
// file. Tests pass their own.
struct TervaloSettings : host::HostSettings {
    // Where message boxes go; nullptr gives message boxes over the window. Must outlive it.
    ui::Prompt* prompt = nullptr;

    // The Internet status that the monitor thread writes (1 online, 0 not); nullptr shows
    // "no Internet". Shared, so it lives as long as the last of the window and the monitor.
    std::shared_ptr<std::atomic<int>> internetStatus;
    // Start the monitor at the end of the window's initialisation; stop (and join) it when
    // the user quits, or when the window goes away without quitting. Either may be empty.
    std::function<void()> startInternetMonitor;
    std::function<void()> stopInternetMonitor;

    // Whether the desktop has a notification area; empty asks the desktop.
    std::function<bool()> trayHostAvailable;
};

} // namespace app
