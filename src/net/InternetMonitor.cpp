/*
 * Repeats a probe on one worker thread and publishes each result through a shared atomic. Start
 * clears stopping_ before it creates the thread; Stop sets it, notifies wake_ and joins. The loop
 * reads that flag under mutex_ before each probe and while it pauses, so a stop cuts a pause short
 * but never a probe.
 */
#include "net/InternetMonitor.h"

#include "net/IcmpProbe.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace net {

namespace {

constexpr int kLowestPriorityNice = 19;

// Nice values belong to threads here, so this touches the calling thread only.
void LowerThreadPriority(int increment) {
    const id_t thread = static_cast<id_t>(::gettid());
    // A nice value can really be -1, so only -1 together with a set errno means failure; a stale
    // errno would confuse the two.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (nice == -1 && errno != 0) return;
    // Raising one's own nice value needs no privilege; if it fails we run at normal priority.
    ::setpriority(PRIO_PROCESS, thread, std::min(nice + increment, kLowestPriorityNice));
}

} // namespace

InternetMonitor::InternetMonitor(std::string firstHost, std::string secondHost, Probe probe,
                                 std::chrono::milliseconds pause)
    : firstHost_(std::move(firstHost)), secondHost_(std::move(secondHost)),
      probe_(probe ? std::move(probe) : PingProbe()), pause_(pause),
      internetStatus_(std::make_shared<std::atomic<int>>(0)) {}

InternetMonitor::~InternetMonitor() {
    Stop();
}

InternetMonitor::Probe InternetMonitor::PingProbe(HostResolver resolver) {
    if (!resolver) {
        return [](const std::string& hostName) {
            PingReply reply;
            return PingHost(hostName, reply);
        };
    }
    IcmpProbe::Hooks hooks;
    hooks.resolve = std::move(resolver);
    // Copies of the returned Probe share this one IcmpProbe, which lives until the last copy goes.
    auto own = std::make_shared<IcmpProbe>(std::move(hooks));
    return [own](const std::string& hostName) {
        PingReply reply;
        return own->PingHost(hostName, reply);
    };
}

bool InternetMonitor::Start() {
    if (thread_.joinable()) return true;
    {
        std::lock_guard lock(mutex_);
        // Without this reset a start after Stop would leave the loop before its first probe.
        stopping_ = false;
    }
    try {
        thread_ = std::thread(&InternetMonitor::InternetMonitorThread, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void InternetMonitor::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool InternetMonitor::StopRequested() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool InternetMonitor::Ask(const std::string& hostName) noexcept {
    try {
        return probe_(hostName);
    } catch (...) {
        return false;
    }
}

void InternetMonitor::InternetMonitorThread() {
    LowerThreadPriority(kNiceIncrement);
    while (!StopRequested()) {
        bool ok = Ask(firstHost_);
        internetStatus_->store(ok ? 1 : 0);
        if (!ok) {
            if (StopRequested()) return;
            ok = Ask(secondHost_);
            internetStatus_->store(ok ? 1 : 0);
        }
        std::unique_lock lock(mutex_);
        // The flag is tested before sleeping too, so a stop that comes just before the wait is not
        // missed. True means stopping, false that the pause has run out.
        if (wake_.wait_for(lock, pause_, [this] { return stopping_; })) return;
    }
}

} // namespace net
