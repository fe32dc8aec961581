/*
 * Runs slow checks on worker threads and brings each result back through the Qt event loop of the
 * thread the object lives in. Submit puts a job in waiting_, a worker takes it and runs it
 * unlocked, then posts done. mutex_ guards the queue, the running count and stopped_, while alive_
 * catches results that were posted before Stop but are delivered after it.
 */
#include "dashboard/CheckQueue.h"

#include "dashboard/Password.h"

#include <QMetaObject>

#include <sodium.h>

namespace dashboard {

CheckQueue::CheckQueue(Settings settings, QObject* parent) : QObject(parent), settings_(settings) {
    // Zero or a negative count still gives one worker, as otherwise accepted jobs would wait
    // forever.
    const int threads = settings_.threads < 1 ? 1 : settings_.threads;
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Work(); });
}

CheckQueue::~CheckQueue() {
    Stop();
}

bool CheckQueue::Submit(std::function<bool()> check, std::function<void(bool)> done) {
    {
        const std::lock_guard lock(mutex_);
        // Running checks do not count here: with 2 threads and a capacity of 8, up to 10 checks
        // can be in hand.
        if (stopped_ || waiting_.size() >= settings_.capacity) return false;
        waiting_.push_back(Job{std::move(check), std::move(done)});
    }
    wake_.notify_one();
    return true;
}

bool CheckQueue::SubmitPassword(std::string hash, std::string password,
                                std::function<void(bool)> done) {
    // Shared, so that whichever copy of the job goes last wipes it, checked or dropped.
    struct Secret {
        std::string text;
        ~Secret() { sodium_memzero(text.data(), text.size()); }
    };
    auto secret = std::make_shared<Secret>();
    secret->text = std::move(password);
    sodium_memzero(password.data(), password.size());
    return Submit(
        [hash = std::move(hash), secret]() mutable { return VerifyPassword(hash, secret->text); },
        std::move(done));
}

void CheckQueue::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopped_ || !waiting_.empty(); });
            // Tested before a job is taken, so a stop leaves the waiting jobs unrun.
            if (stopped_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
            ++running_;
        }
        // Runs without the lock, so Submit and the other workers are not held up by a slow check.
        const bool result = job.check();
        // Lets go of what the check captured, such as a password, before the result is posted.
        job.check = nullptr;
        {
            const std::lock_guard lock(mutex_);
            --running_;
            // Posted under the lock: Stop marks the queue stopped under it too, so nothing is
            // posted to an object that Stop has let go.
            if (!stopped_)
                QMetaObject::invokeMethod(
                    this,
                    [alive = alive_, done = std::move(job.done), result] {
                        // The flag is shared, so it can still be read whatever has become of the
                        // queue.
                        if (*alive) done(result);
                    },
                    Qt::QueuedConnection);
        }
    }
}

void CheckQueue::Stop() {
    std::deque<Job> dropped;
    {
        const std::lock_guard lock(mutex_);
        if (stopped_ && threads_.empty()) return;
        stopped_ = true;
        dropped.swap(waiting_);
    }
    *alive_ = false;
    wake_.notify_all();
    // Joined without holding mutex_, which a worker needs to finish its job; holding it here would
    // deadlock.
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
}

std::size_t CheckQueue::Waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::size_t CheckQueue::Running() const {
    const std::lock_guard lock(mutex_);
    return running_;
}

} // namespace dashboard
