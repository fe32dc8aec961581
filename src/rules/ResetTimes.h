#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace rules {

// Resets of the guards' periods: a local time of day, every day or on one weekday (0 Sunday
// to 6 Saturday; -1 for every day). Worked out on the local calendar, so that a day which
// daylight saving makes 23 or 25 hours long still begins at the reset time. A reset the clock
// shows twice is its first occurrence; one it skips falls at the end of the gap.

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

// "Monday"; "" for none.
std::string WeekdayName(int weekday);
// "Monday" (or "monday", "Mon"): 0 to 6; none for anything else.
std::optional<int> ReadWeekday(const std::string& text);
// "17:00", or "Monday 17:00" for a weekly reset.
std::string ResetText(int resetMinute, int weekday);

} // namespace rules
