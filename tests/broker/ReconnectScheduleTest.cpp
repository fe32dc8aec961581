// The pauses between automatic connection attempts.

#include "broker/ReconnectSchedule.h"

#include <gtest/gtest.h>

#include <vector>

using namespace broker;

using namespace std::chrono_literals;

// Each pause is twice the one before until doubling passes the ceiling: after 32 comes 64, which
// is cut to 60, and it stays there.
TEST(ReconnectSchedule, DoublesUpToTheCeilingAndStartsOverAfterAReset) {
    ReconnectSchedule schedule(2s, 60s);
    std::vector<long long> pauses;
    for (int k = 0; k < 8; ++k)
        pauses.push_back(
            std::chrono::duration_cast<std::chrono::seconds>(schedule.NextPause()).count());
    EXPECT_EQ(pauses, (std::vector<long long>{2, 4, 8, 16, 32, 60, 60, 60}));
    // Attempts counts the pauses handed out, those at the ceiling included.
    EXPECT_EQ(schedule.Attempts(), 8);
    schedule.Reset();
    EXPECT_EQ(schedule.Attempts(), 0);
    EXPECT_EQ(schedule.NextPause(), 2s);
}

TEST(ReconnectSchedule, NonsenseBoundsStillGiveAPause) {
    ReconnectSchedule zero(0ms, 0ms);
    EXPECT_GT(zero.NextPause(), 0ms); // never a busy loop
    ReconnectSchedule inverted(10s, 1s);
    // A ceiling below the first pause does not shorten it: the 10 seconds win and do not grow.
    EXPECT_EQ(inverted.NextPause(), 10s);
    EXPECT_EQ(inverted.NextPause(), 10s);
}
