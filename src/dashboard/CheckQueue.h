#pragma once

#include <QObject>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dashboard {

// Password checks off the caller's thread, on a small pool of threads, with a bounded queue.
// A check takes a fraction of a second and tens of MiB on purpose (Argon2id), so a flood of
// sign-ins must neither pile up nor hold up the caller: when the queue is full, Submit says so
// at once (the front answers 503). Results come back on the thread this object lives in,
// through the callback given, which never fires once the queue is stopped or gone. Stopping
// drops the checks that wait and waits only for those already running.
class CheckQueue : public QObject {
public:
    struct Settings {
        int threads = 2;
        // Checks waiting for a thread, beyond those running.
        std::size_t capacity = 8;
    };

    explicit CheckQueue(QObject* parent = nullptr) : CheckQueue(Settings{}, parent) {}
    explicit CheckQueue(Settings settings, QObject* parent = nullptr);
    ~CheckQueue() override;

    // Runs `check` on a worker and hands its result to `done` on this object's thread. False,
    // with nothing queued and `done` never called, when the queue is full or stopped. Call on
    // this object's thread.
    bool Submit(std::function<bool()> check, std::function<void(bool)> done);
    // Whether `password` is the one `hash` was made from (VerifyPassword); the copy of the
    // password the queue holds is wiped once checked or dropped.
    bool SubmitPassword(std::string hash, std::string password, std::function<void(bool)> done);

    // Drops what waits, waits for the checks running, and takes no more. Idempotent.
    void Stop();

    std::size_t Waiting() const;
    std::size_t Running() const;

private:
    struct Job {
        std::function<bool()> check;
        std::function<void(bool)> done;
    };

    void Work();

    const Settings settings_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> waiting_;
    std::size_t running_ = 0;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
    // Read on this object's thread only: a result arriving after Stop is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace dashboard
