// Password checks on a small pool with a bounded queue, their results on the caller's thread.

#include "dashboard/CheckQueue.h"
#include "dashboard/Password.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace dashboard;

namespace {

// Results reach this thread as posted events, so a plain sleep would wait in vain; each round has
// to process events. The condition is tested before the clock, so one that already holds succeeds
// even with a bound of 0.
bool RunUntil(const std::function<bool()>& done, int boundMs = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Checks that wait until the test lets them go.
class Gate {
public:
    // The returned check keeps a pointer to this gate, so the gate must outlive the queue that
    // runs it. The tests declare the gate first for that reason.
    std::function<bool()> Check(bool result) {
        return [this, result] {
            std::unique_lock lock(mutex_);
            ++started_;
            started.notify_all();
            // Waiting gives up the mutex, so several checks can be held here at once and Release
            // can get in.
            open_.wait(lock, [&] { return released_; });
            return result;
        };
    }
    void Release() {
        const std::lock_guard lock(mutex_);
        // Stays set, so checks that start after the release pass straight through.
        released_ = true;
        open_.notify_all();
    }
    // Returns false after 20 seconds, so a check that fails to start fails the test instead of
    // hanging it.
    bool WaitStarted(int n) {
        std::unique_lock lock(mutex_);
        return started.wait_for(lock, std::chrono::seconds(20), [&] { return started_ >= n; });
    }
    int Started() {
        const std::lock_guard lock(mutex_);
        return started_;
    }
    std::condition_variable started;

private:
    std::mutex mutex_;
    std::condition_variable open_;
    bool released_ = false;
    int started_ = 0;
};

} // namespace

TEST(CheckQueueTest, ChecksAPasswordOffThisThreadAndAnswersOnIt) {
    const std::string hash = *HashPassword("correct horse");
    CheckQueue queue;
    int answers = 0;
    bool right = false, wrong = true;
    const auto main = QThread::currentThread();
    ASSERT_TRUE(queue.SubmitPassword(hash, "correct horse", [&](bool ok) {
        // The answer must run on the submitting thread; this is why the counters in these tests
        // need no lock.
        EXPECT_EQ(QThread::currentThread(), main);
        right = ok;
        ++answers;
    }));
    ASSERT_TRUE(queue.SubmitPassword(hash, "wrong horse", [&](bool ok) {
        EXPECT_EQ(QThread::currentThread(), main);
        wrong = ok;
        ++answers;
    }));
    ASSERT_TRUE(RunUntil([&] { return answers == 2; }));
    EXPECT_TRUE(right);
    EXPECT_FALSE(wrong);
}

TEST(CheckQueueTest, AFullQueueSaysSoAtOnce) {
    Gate gate;
    // Two checks may run and three may wait, so the sixth is the first to be refused.
    CheckQueue queue(CheckQueue::Settings{2, 3});
    int answers = 0;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(queue.Submit(gate.Check(true), [&](bool) { ++answers; }));
    // Both must have left the waiting line before three more are added; otherwise they could still
    // take up places there and a later Submit would be refused.
    ASSERT_TRUE(gate.WaitStarted(2));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(queue.Submit(gate.Check(true), [&](bool) { ++answers; }));
    EXPECT_EQ(queue.Running(), 2u);
    EXPECT_EQ(queue.Waiting(), 3u);
    bool called = false;
    EXPECT_FALSE(queue.Submit(gate.Check(true), [&](bool) { called = true; }));
    gate.Release();
    ASSERT_TRUE(RunUntil([&] { return answers == 5; }));
    EXPECT_FALSE(called);
    // Two held and three waiting make five: the refused check was not run either.
    EXPECT_EQ(gate.Started(), 5);
    // Room again once they are done.
    EXPECT_TRUE(queue.Submit([] { return true; }, [&](bool) { ++answers; }));
    ASSERT_TRUE(RunUntil([&] { return answers == 6; }));
}

TEST(CheckQueueTest, AResultPostedBeforeStopIsNotDelivered) {
    int answers = 0;
    CheckQueue queue;
    ASSERT_TRUE(queue.Submit([] { return true; }, [&](bool) { ++answers; }));
    // Done on its thread and posted, not yet delivered: no events were processed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Sleeps without processing events, so that the finished result stays posted until Stop.
    while ((queue.Waiting() > 0 || queue.Running() > 0) && std::chrono::steady_clock::now() < until)
        QThread::msleep(2);
    queue.Stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 0);
}

TEST(CheckQueueTest, StoppingDropsWhatWaitsAndNeverAnswersAfter) {
    Gate gate;
    int answers = 0;
    {
        // With one check at a time, the four submitted later must wait behind the one held at the
        // gate.
        CheckQueue queue(CheckQueue::Settings{1, 4});
        ASSERT_TRUE(queue.Submit(gate.Check(true), [&](bool) { ++answers; }));
        ASSERT_TRUE(gate.WaitStarted(1));
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(queue.Submit(gate.Check(true), [&](bool) { ++answers; }));
        // The running check ends while the queue is being destroyed.
        std::thread release([&] {
            // The delay gives this thread time to enter Stop while the check is still held. The
            // gate is opened from a second thread because this one is busy in Stop.
            QThread::msleep(100);
            gate.Release();
        });
        queue.Stop();
        release.join();
        EXPECT_FALSE(queue.Submit([] { return true; }, [&](bool) { ++answers; }));
    }
    // Whatever was posted before the end is never delivered.
    QCoreApplication::processEvents();
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 0);
    // One check had started before Stop, and the four waiting were dropped without being run.
    EXPECT_EQ(gate.Started(), 1);
}
