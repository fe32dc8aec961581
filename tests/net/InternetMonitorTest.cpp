#include "net/InternetMonitor.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace net;
using namespace net::testing;
using namespace std::chrono_literals;

namespace {

// A probe that answers from a script, one answer per call in call order (false past its
// end), and notes for each call the host and the status it saw when the call began.
class ScriptedProbe {
public:
    struct Call {
        std::string host;
        int statusSeen;
        bool operator==(const Call&) const = default;
    };

    explicit ScriptedProbe(std::vector<bool> answers) : answers_(std::move(answers)) {}

    // The status to note; set before the monitor starts.
    void watch(std::shared_ptr<std::atomic<int>> status) { status_ = std::move(status); }

    InternetMonitor::Probe probe() {
        return [this](const std::string& host) {
            std::lock_guard lock(mutex_);
            const std::size_t index = calls_.size();
            calls_.push_back({host, status_->load()});
            return index < answers_.size() && answers_[index];
        };
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }

private:
    const std::vector<bool> answers_;
    std::shared_ptr<std::atomic<int>> status_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Runs action on a thread of its own; a hang past limit ends the test program with a message
// rather than leaving it stuck.
void WithinOrDie(const std::function<void()>& action, std::chrono::seconds limit,
                 const char* what) {
    std::packaged_task<void()> task(action);
    auto done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
    done.get();
}

int ThreadNice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

} // namespace

TEST(InternetMonitorTest, FirstHostPreferredSecondOnlyWhenFirstFails) {
    // Cycle 1: first answers. 2: first silent, second answers. 3: both silent. 4: first
    // answers. The call after that only shows what cycle 4 left.
    ScriptedProbe script({true, false, true, false, false, true});
    InternetMonitor monitor("first.test", "second.test", script.probe(), 1ms);
    script.watch(monitor.status());
    EXPECT_EQ(monitor.status()->load(), 0) << "0 until the first probe ends";
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(WaitUntil([&] { return script.count() >= 7; }));
    monitor.Stop();

    using Call = ScriptedProbe::Call;
    const std::vector<Call> expected = {
        {"first.test", 0},  // start
        {"first.test", 1},  // cycle 1 stored 1; the second host was not asked
        {"second.test", 0}, // cycle 2: the first host's failure is stored before the second
        {"first.test", 1},  //          is asked, and the second's answer after
        {"second.test", 0}, // cycle 3
        {"first.test", 0},  //          both silent
        {"first.test", 1},  // cycle 4 stored 1; the second host was not asked
    };
    const std::vector<Call> calls = script.calls();
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(std::vector<Call>(calls.begin(), calls.begin() + expected.size()), expected);
}

TEST(InternetMonitorTest, ProbeThatThrowsCountsAsSilent) {
    std::atomic<int> calls{0};
    InternetMonitor monitor(
        "first.test", "second.test",
        [&calls](const std::string& host) {
            ++calls;
            if (host == "first.test") throw std::runtime_error("resolver blew up");
            return true;
        },
        1h);
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(WaitUntil([&] { return monitor.status()->load() == 1; }))
        << "the second host was not asked after the first one's exception";
    EXPECT_EQ(calls, 2);
    monitor.Stop();
}

TEST(InternetMonitorTest, PausesBetweenCyclesAndStopCutsThePauseShort) {
    ScriptedProbe script({true});
    InternetMonitor monitor("first.test", "second.test", script.probe(), 1h);
    script.watch(monitor.status());
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(WaitUntil([&] { return monitor.status()->load() == 1; }));
    WithinOrDie([&] { monitor.Stop(); }, 30s, "Stop() during an hour's pause");
    EXPECT_EQ(script.count(), 1u) << "a cycle ran without its pause";
    EXPECT_EQ(monitor.status()->load(), 1) << "stopping leaves the last status";
}

TEST(InternetMonitorTest, PauseIsKeptBetweenCycles) {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    InternetMonitor monitor(
        "first.test", "second.test",
        [&](const std::string&) {
            std::lock_guard lock(mutex);
            times.push_back(Clock::now());
            return true;
        },
        300ms);
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return times.size() >= 3;
    }));
    monitor.Stop();
    std::lock_guard lock(mutex);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 300ms) << "cycle " << i;
}

TEST(InternetMonitorTest, DestructorStopsAndTheStatusOutlivesTheMonitor) {
    std::shared_ptr<std::atomic<int>> status;
    WithinOrDie(
        [&] {
            ScriptedProbe script({true});
            InternetMonitor monitor("first.test", "second.test", script.probe(), 1h);
            script.watch(monitor.status());
            status = monitor.status();
            ASSERT_TRUE(monitor.Start());
            ASSERT_TRUE(WaitUntil([&] { return script.count() == 1; }));
        },
        30s, "destroying a running monitor");
    EXPECT_EQ(status->load(), 1);
}

TEST(InternetMonitorTest, RunsBelowTheStartersPriority) {
    const int starter = ThreadNice();
    if (starter >= 19) GTEST_SKIP() << "already at the lowest priority";
    std::atomic<int> seen{-100};
    InternetMonitor monitor(
        "first.test", "second.test",
        [&seen](const std::string&) {
            seen = ThreadNice();
            return true;
        },
        1h);
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(WaitUntil([&] { return seen != -100; }));
    monitor.Stop();
    EXPECT_GT(seen.load(), starter);
    EXPECT_EQ(ThreadNice(), starter) << "the starter's own priority changed";
}

TEST(InternetMonitorTest, StartsAgainAfterStop) {
    ScriptedProbe script({true, true});
    InternetMonitor monitor("first.test", "second.test", script.probe(), 1h);
    script.watch(monitor.status());
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(monitor.Start()) << "a second Start() while running";
    ASSERT_TRUE(WaitUntil([&] { return script.count() == 1; }));
    monitor.Stop();
    monitor.Stop();
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(WaitUntil([&] { return script.count() == 2; }));
    monitor.Stop();
    EXPECT_EQ(script.count(), 2u);
}

// The whole chain with real echoes over loopback: a probe host that answers turns the status
// to 1, and it goes back to 0 once the host stops answering (here: no longer resolves).
TEST(InternetMonitorLoopbackTest, LoopbackHostAnsweringThenNot) {
    const std::string why = WhyNoIcmpSocket();
    if (!why.empty()) GTEST_SKIP() << why;

    auto answering = std::make_shared<std::atomic<bool>>(true);
    HostResolver resolver = [answering](const std::string& hostName, std::uint32_t& address) {
        if (hostName != "probe.test" || !*answering) return EAI_NONAME;
        address = htonl(INADDR_LOOPBACK);
        return 0;
    };
    InternetMonitor monitor("probe.test", "probe.test", InternetMonitor::PingProbe(resolver), 20ms);
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(WaitUntil([&] { return monitor.status()->load() == 1; }));
    *answering = false;
    ASSERT_TRUE(WaitUntil([&] { return monitor.status()->load() == 0; }));
    monitor.Stop();
}

TEST(InternetMonitorLoopbackTest, ProgramProbeReachesLocalhost) {
    const std::string why = WhyNoIcmpSocket();
    if (!why.empty()) GTEST_SKIP() << why;

    InternetMonitor monitor("localhost", "127.0.0.1", {}, 20ms);
    ASSERT_TRUE(monitor.Start());
    EXPECT_TRUE(WaitUntil([&] { return monitor.status()->load() == 1; }));
    monitor.Stop();
}
