#pragma once

#include "notices/Channels.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace notices {

struct NotifierOptions {
    // Notices waiting per channel; beyond it the oldest waiting one is dropped.
    size_t queueLimit = 100;
    // The first pause after a failed try; it doubles up to the longest.
    std::chrono::milliseconds firstPause{5000};
    std::chrono::milliseconds longestPause{std::chrono::minutes(5)};
    // A notice still not through after this much pausing is given up.
    std::chrono::milliseconds giveUpAfter{std::chrono::hours(1)};
    // How a channel's thread pauses between tries; by default it waits, ending early when the
    // notifier stops. A test gives one that returns at once.
    std::function<void(std::chrono::milliseconds)> pause;
};

// Sends notices on threads of its own, one per channel, so that a slow or dead channel holds
// up neither the caller nor the other channels. Each channel sends in order; a failed try is
// tried again after growing pauses. What the trader should know of the channels themselves
// (failing, working again, notices dropped) goes to `report` as a journal entry's operation
// and status, on a channel's thread.
class Notifier {
public:
    using Report = std::function<void(const std::string& operation, const std::string& status)>;
    // The result of one try of a test notice, per channel.
    using Done = std::function<void(const std::string& channel, const SendResult& result)>;

    Notifier(std::vector<std::unique_ptr<Channel>> channels, Report report,
             NotifierOptions options = {});
    // Stops every thread; what is still waiting is dropped.
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Queues `notice` for every channel that takes its event. Never waits.
    void Post(const Notice& notice);
    // Queues a test notice for every channel: one try each, its result to `done`.
    void PostTest(const Notice& notice, Done done);
    // The channels' names, in order.
    std::vector<std::string> Channels() const;
    // Each channel's tries so far, sent and failed (a notice tried again counts each try), in
    // the channels' order. Any thread.
    struct Tally {
        std::string channel;
        long long sent = 0;
        long long failed = 0;
    };
    std::vector<Tally> Counted() const;
    bool Empty() const { return workers_.empty(); }
    // Nothing waits or is being sent (for tests and the end of the service).
    bool Idle() const;

private:
    class Worker;
    std::vector<std::unique_ptr<Worker>> workers_;
};

} // namespace notices
