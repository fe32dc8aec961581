#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace rules {

// One event a blackout is kept around: when it is, and how the journal names it.
struct BlackoutEvent {
    std::time_t at = 0;
    std::string name;  // "Nonfarm payrolls"
    std::string label; // "Nonfarm payrolls 08:30 America/New_York", as it was written
    bool operator==(const BlackoutEvent&) const = default;
};

// What a list of events gave: its events, earliest first, and a line for each one it could
// not take ("line 3: no time zone \"America/New_Yrok\""). A bad line loses nothing else.
struct CalendarRead {
    std::vector<BlackoutEvent> events;
    std::vector<std::string> problems;
};

// One event a line: "2027-01-08 08:30 America/New_York Nonfarm payrolls" (date, time, IANA
// zone, name); blank lines and lines beginning with '#' are skipped.
CalendarRead ReadEventLines(const std::string& text);
// An iCalendar file's VEVENTs: DTSTART in UTC ("...Z"), with TZID= an IANA zone, or floating
// (the machine's own zone), and SUMMARY as the name; folded lines joined. DTEND is not read. An
// event that repeats (RRULE with FREQ, INTERVAL, COUNT and UNTIL; EXDATE leaves times out) is
// taken at each of its times from a day before `now` to two years after it, on its own clock;
// a rule of other keys (BYDAY, ...) or RDATE is taken at its first time only, and said so. An
// all-day event is skipped, and said so.
CalendarRead ReadICalendar(const std::string& text, std::time_t now = std::time(nullptr));
// Either, by its first line: an iCalendar file begins with BEGIN:VCALENDAR.
CalendarRead ReadCalendar(const std::string& text, std::time_t now = std::time(nullptr));

} // namespace rules
