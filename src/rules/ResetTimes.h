#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace rules {

// Resets of the guards' periods: a local time of day, every day or on one weekday (0 Sunday
// to 6 Saturday; -1 for every day). Worked out on the local calendar, so that a day which
// daylight saving makes 23 or 25 hours long still begins at the reset time. A reset the clock
// shows twice is its first occurrence; one it skips falls at the end of the gap.

// The instant a clock reads `wall` (seconds since 1970 as if that clock were UTC), its offset
// from UTC at an instant given by `offsetAt` (seconds east; none when it cannot say): the
// zone's rules alone, no mktime round trip. A time the clock shows twice is its first
// occurrence; one it skips is the instant it lands on after the gap. 0 when it cannot say.
std::time_t WallInstant(std::time_t wall,
                        const std::function<std::optional<long>(std::time_t)>& offsetAt);

// The latest reset at or before `now`: the start of the period `now` lies in; 0 when the
// calendar cannot say.
std::time_t LastResetAt(std::time_t now, int resetMinute, int weekday = -1);
// The first reset after `now`; 0 when the calendar cannot say.
std::time_t NextResetAfter(std::time_t now, int resetMinute, int weekday = -1);

// The last reset, worked out once per period: a guard asks at every tick, and the calendar is
// slow to ask.
class ResetClock {
public:
    std::time_t Last(std::time_t now, int resetMinute, int weekday) const;

private:
    mutable int minute_ = -1;
    mutable int weekday_ = -2;
    mutable std::time_t last_ = 0;
    mutable std::time_t until_ = 0;
};

// Whether a lock's reset has come by both clocks. The wall clock can be stepped forward across
// a reset (a bad time server, a resumed VM) and would lift the lock early; the steady clock
// cannot. Read at the start of the lock, or at the first check after a restore.
class LockClock {
public:
    using Steady = std::chrono::steady_clock::time_point;
    enum class Reset { NotYet, Come, Jumped };
    // How far the two may part over a lock and still be taken as one.
    static constexpr long long kSlackSeconds = 60;

    void Mark(std::time_t wall, Steady now);
    void Forget() { marked_ = false; }
    // The reset at `end` at this tick: Come when the wall clock is there and the steady clock
    // agrees on the time passed since the mark, or has run there too; Jumped when only the
    // wall clock is there. Marks first when not marked yet.
    Reset At(std::time_t end, std::time_t wall, Steady now);
    // What the journal says of a jump at `wall`/`now`, the reset being `reset` ("17:00"):
    // "Clock jumped: the wall clock ran 8:00:00 since the lock, the steady clock 0:01:00;
    // locked until the steady clock is at 17:00 too".
    std::string JumpText(std::time_t wall, Steady now, const std::string& reset) const;

private:
    bool marked_ = false;
    std::time_t wall_ = 0;
    Steady steady_{};
};

// "Monday"; "" for none.
std::string WeekdayName(int weekday);
// "Monday" (or "monday", "Mon"): 0 to 6; none for anything else.
std::optional<int> ReadWeekday(const std::string& text);
// "17:00", or "Monday 17:00" for a weekly reset.
std::string ResetText(int resetMinute, int weekday);

} // namespace rules
