#pragma once

#include "net/HostResolver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace net {

// The Internet monitor: a worker thread at below-normal priority that probes two hosts over
// and over and publishes internetStatus, 1 when the latest probe got an echo reply, else 0.
// Each cycle probes the first host and stores the result at once; only when the first host
// failed does it probe the second and store that result too. Then it pauses.
//
// Start and Stop are meant for one thread (the window's). The status may be read from any
// thread, and stays valid for as long as anyone holds it, the monitor gone or not.
class InternetMonitor {
public:
    // True when hostName answered. Runs on the monitor thread; an exception counts as false.
    using Probe = std::function<bool(const std::string& hostName)>;

    static constexpr std::chrono::milliseconds kCyclePause{10000};
    // How far the thread's nice value is raised above that of the thread that starts it.
    static constexpr int kNiceIncrement = 5;

    // probe empty: PingProbe(). The status reads 0 until the first probe ends.
    InternetMonitor(std::string firstHost, std::string secondHost, Probe probe = {},
                    std::chrono::milliseconds pause = kCyclePause);
    // Stops the thread.
    ~InternetMonitor();
    InternetMonitor(const InternetMonitor&) = delete;
    InternetMonitor& operator=(const InternetMonitor&) = delete;

    // An ICMP echo probe. With no resolver it is the program's shared PingHost; with one it
    // is a probe of its own that looks names up with resolver.
    static Probe PingProbe(HostResolver resolver = {});

    // Starts the thread unless it runs. False when the system would not give us a thread.
    bool Start();
    // Wakes the thread from its pause and waits for it to end. A probe under way (up to the
    // name lookup plus the reply wait) is finished first; the rest of its cycle is not run.
    // Not for the probe itself to call.
    void Stop();

    // internetStatus.
    std::shared_ptr<std::atomic<int>> status() const { return internetStatus_; }

private:
    void InternetMonitorThread();
    bool Ask(const std::string& hostName) noexcept;
    bool StopRequested();

    const std::string firstHost_;
    const std::string secondHost_;
    const Probe probe_;
    const std::chrono::milliseconds pause_;
    const std::shared_ptr<std::atomic<int>> internetStatus_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace net
