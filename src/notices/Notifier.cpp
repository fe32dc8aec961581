/*
 * Delivers notices through one Worker per channel, each with its own queue and thread. Post and
 * PostTest copy a notice into the workers' queues and return; Run takes the front one, sends it
 * with no lock held, and pops it once it is through, given up or was a test. Otherwise it stays in
 * front and is tried again after a pause, which keeps the channel's order. mutex_ guards queue_,
 * busy_, stop_ and droppedSaid_, which the caller and the thread share.
 */
#include "notices/Notifier.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace notices {

class Notifier::Worker {
public:
    Worker(std::unique_ptr<Channel> channel, Report report, NotifierOptions options)
        : channel_(std::move(channel)), report_(std::move(report)), options_(std::move(options)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock, so the thread cannot miss it between testing stop_ and going to
            // sleep.
            stop_ = true;
        }
        channel_->stopping = true;
        wake_.notify_all();
        // Run uses the members until it returns, so the join must come before they are destroyed.
        thread_.join();
    }

    std::string Name() const { return channel_->Name(); }
    bool Takes(Event event) const {
        return event == Event::Test || (channel_->events & Bit(event));
    }

    void Add(Notice notice, Done done) {
        bool dropped = false;
        {
            std::lock_guard lock(mutex_);
            // The one being sent stays; the oldest waiting behind it goes.
            if (queue_.size() >= options_.queueLimit + (busy_ ? 1 : 0)) {
                // With a limit of 100 the queue holds 101 while one is being sent, and index 1 is
                // then the oldest that may go.
                queue_.erase(queue_.begin() + (busy_ ? 1 : 0));
                // One report per jam: Run clears the flag when the queue has emptied.
                dropped = !std::exchange(droppedSaid_, true);
            }
            queue_.push_back({std::move(notice), std::move(done)});
        }
        wake_.notify_all();
        if (dropped)
            report_("Notices", Name() + ": too many notices waiting, the oldest are dropped");
    }

    bool Idle() const {
        std::lock_guard lock(mutex_);
        return queue_.empty() && !busy_;
    }

private:
    struct Item {
        Notice notice;
        Done done;
    };

    void Run() {
        std::chrono::milliseconds pause = options_.firstPause;
        std::chrono::milliseconds paused{0};
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                // A copy: the original stays in front for another try and is popped only when
                // finished.
                item = queue_.front();
                busy_ = true;
            }
            const SendResult result = channel_->Send(item.notice);
            {
                // Cut short by the stop: no failure to tell.
                std::lock_guard lock(mutex_);
                if (stop_) return;
            }
            ++(result.ok ? sent_ : failed_);
            if (item.done) item.done(Name(), result);
            if (result.ok) {
                // Only the change between failing and working is told, not each failed try.
                if (std::exchange(failing_, false)) report_("Notices", Name() + " working again");
            } else if (!failing_ && !item.done) {
                failing_ = true;
                report_("Notices", Name() + " failing: " + result.error);
            }
            // A test notice is tried once: its result is the answer.
            const bool finished = result.ok || item.done || paused >= options_.giveUpAfter;
            if (!result.ok && finished && !item.done)
                report_("Notices", Name() + ": given up after an hour: " + item.notice.title);
            {
                std::lock_guard lock(mutex_);
                if (finished) {
                    // Still the item sent above: while busy_ is set, Add erases only behind it.
                    queue_.pop_front();
                    if (queue_.empty()) droppedSaid_ = false;
                }
                busy_ = false;
            }
            if (finished) {
                pause = options_.firstPause;
                paused = std::chrono::milliseconds(0);
                continue;
            }
            Pause(pause);
            paused += pause;
            // With the defaults, 5, 10, 20, 40, 80 and 160 s make 315 s, then each pause is 300 s:
            // after 17 pauses `paused` is 3615 s, and the 18th failed try gives up. Time spent in
            // Send is not counted.
            pause = std::min(pause * 2, options_.longestPause);
        }
    }

    void Pause(std::chrono::milliseconds pause) {
        if (options_.pause) {
            options_.pause(pause);
            return;
        }
        std::unique_lock lock(mutex_);
        // Add's notify wakes this too, but only stop_ ends the pause early, so new notices do not
        // shorten it.
        wake_.wait_for(lock, pause, [&] { return stop_; });
    }

    std::unique_ptr<Channel> channel_;
    Report report_;
    NotifierOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    bool busy_ = false;
    bool stop_ = false;
    bool droppedSaid_ = false;
    bool failing_ = false; // only the channel's thread touches it
    // Tries that went through and tries that failed, test notices among them.
    std::atomic<long long> sent_{0};
    std::atomic<long long> failed_{0};

public:
    Tally Counted() const { return {Name(), sent_.load(), failed_.load()}; }

private:
    std::thread thread_;
};

Notifier::Notifier(std::vector<std::unique_ptr<Channel>> channels, Report report,
                   NotifierOptions options) {
    for (auto& channel : channels)
        if (channel)
            workers_.push_back(std::make_unique<Worker>(std::move(channel), report, options));
}

// Defined here because Worker must be complete; each worker's destructor waits for its thread.
Notifier::~Notifier() = default;

void Notifier::Post(const Notice& notice) {
    // The null Done marks a notice that may be tried again.
    for (auto& worker : workers_)
        if (worker->Takes(notice.event)) worker->Add(notice, nullptr);
}

void Notifier::PostTest(const Notice& notice, Done done) {
    for (auto& worker : workers_)
        worker->Add(notice, done);
}

std::vector<Notifier::Tally> Notifier::Counted() const {
    std::vector<Tally> tallies;
    for (const auto& worker : workers_)
        tallies.push_back(worker->Counted());
    return tallies;
}

std::vector<std::string> Notifier::Channels() const {
    std::vector<std::string> names;
    for (const auto& worker : workers_)
        names.push_back(worker->Name());
    return names;
}

bool Notifier::Idle() const {
    return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->Idle(); });
}

} // namespace notices
