/*
 * Turns calendar text into timed events plus a list of what could not be read. ReadCalendar looks
 * at the first characters and hands the text to the iCalendar reader or to the reader of one event
 * a line. Both work out the clock time as seconds as if it were UTC, then turn that into a real
 * instant through the event's zone, and sort by instant before returning. An entry that cannot be
 * taken leaves a problem with its line number, and reading goes on with the next. Nothing is kept
 * between calls: loaded zones live as long as one read.
 */
#include "rules/BlackoutCalendar.h"

#include "rules/ResetTimes.h"
#include "rules/ZoneRules.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace rules {

namespace {

// Counted in bytes, as std::string::size gives them.
constexpr std::size_t kLongestName = 100;

// '\r' counts as blank so that lines of a file with CRLF endings compare clean; '\n' is absent
// because the callers split on it first. Text of nothing but blanks gives an empty string.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

// A piece of the input as a problem quotes it: short, and printable.
std::string Quoted(const std::string& text) {
    std::string shown;
    // The cast matters: isprint is undefined for a negative char, which a byte of 0x80 or more is
    // where char is signed.
    for (char c : text.substr(0, 40))
        shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    // The dots appear from 41 bytes on; a text of exactly 40 is shown whole.
    return "\"" + shown + (text.size() > 40 ? "...\"" : "\"");
}

// A name as the journal may say it: no control characters, not too long.
std::string CleanName(const std::string& text) {
    std::string name;
    // Compared as unsigned so that the bytes of UTF-8 letters, 0x80 and up, are kept; as signed
    // chars they would be negative and fall below 0x20.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
    // Trimmed after the filter, since dropping a control character can leave a blank at the end. A
    // name of blanks alone becomes empty, which both readers refuse.
    name = Trim(name);
    if (name.size() > kLongestName) name.resize(kLongestName);
    return name;
}

// Seconds since 1970 of a civil date and time as if it were UTC; none for a date that is none.
std::optional<std::time_t> WallSeconds(int y, int m, int d, int hh, int mm, int ss) {
    using namespace std::chrono;
    // year_month_day takes numbers that make no date; ok() below is what refuses 2027-02-30.
    const year_month_day date{year(y), month(static_cast<unsigned>(m)),
                              day(static_cast<unsigned>(d))};
    // The hour 24 and the second 60 are refused too, so the result stays within the day given.
    if (!date.ok() || y < 1970 || y > 2200 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 ||
        ss > 59)
        return std::nullopt;
    // Days times 86400 plus the time of day: 1970-01-02 00:01:05 gives 86400 + 0 + 60 + 5 = 86465.
    // It becomes an instant once a zone has been applied.
    return static_cast<std::time_t>(sys_days(date).time_since_epoch().count()) * 86400 + hh * 3600 +
           mm * 60 + ss;
}

// False also when the text is too short, so a caller may pass any position without testing the
// length first.
bool Digits(const std::string& text, std::size_t at, std::size_t count) {
    if (text.size() < at + count) return false;
    return std::all_of(text.begin() + static_cast<long>(at),
                       text.begin() + static_cast<long>(at + count),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Call it after Digits has passed the same range: stoi throws on text that does not start with a
// number. It reads in base 10, so "08" is 8.
int Number(const std::string& text, std::size_t at, std::size_t count) {
    return std::stoi(text.substr(at, count));
}

std::string HourMinute(int hh, int mm) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", hh, mm);
    return text;
}

// The zones a read has loaded, each file read once.
class Zones {
public:
    // The pointer belongs to this object and is null when the zone could not be loaded. `error`
    // should come in empty, because a message already there is kept.
    const ZoneRules* Find(const std::string& name, std::string& error) {
        auto it = zones_.find(name);
        // A failed load is stored as a null pointer, so a second event with the same bad zone does
        // not load again. Load is then not called to fill in `error`, which is why the next line
        // supplies a message.
        if (it == zones_.end()) it = zones_.emplace(name, ZoneRules::Load(name, error)).first;
        if (!it->second && error.empty()) error = "no time zone " + Quoted(name);
        return it->second.get();
    }

private:
    std::map<std::string, std::shared_ptr<const ZoneRules>> zones_;
};

// Seconds east of UTC on this machine's clock at that instant, so -18000 for UTC-5. It is handed
// to WallInstant for times that name no zone.
std::optional<long> LocalOffsetAt(std::time_t t) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    return local.tm_gmtoff;
}

void SortEvents(CalendarRead& read) {
    // Stable, so events at the same instant stay in the order of the text.
    std::stable_sort(read.events.begin(), read.events.end(),
                     [](const BlackoutEvent& a, const BlackoutEvent& b) { return a.at < b.at; });
}

} // namespace

// Takes the text line by line. The checks run from left to right and stop at the first that fails,
// so a bad line gives one problem and no event.
CalendarRead ReadEventLines(const std::string& text) {
    CalendarRead read;
    Zones zones;
    std::size_t at = 0;
    // `<=` gives empty text a single empty line, which is skipped. The number goes up for skipped
    // lines too, so a problem names the line as an editor counts it.
    for (int number = 1; at <= text.size(); ++number) {
        // find gives npos on a last line without a newline; the minimum turns that into the end of
        // the text, and `at` then passes it and ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = Trim(text.substr(at, end - at));
        at = end + 1;
        // A UTF-8 byte order mark would otherwise become part of the first date, or hide a leading
        // '#'.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (line.empty() || line.front() == '#') continue;
        const auto problem = [&](const std::string& why) {
            read.problems.push_back("line " + std::to_string(number) + ": " + why);
        };
        // date, time, zone, and the name as the rest of the line.
        std::string word[3];
        // `from` moves from the start of a word to the blank after it. For "2027-01-08 08:30
        // America/New_York Nonfarm payrolls" the words start at 0, 11 and 17, and `from` ends at
        // 33, where the name follows. On a line with too few words it becomes npos and stays so,
        // leaving the other words empty.
        std::size_t from = 0;
        for (std::string& w : word) {
            from = line.find_first_not_of(" \t", from);
            const std::size_t blank = line.find_first_of(" \t", from);
            w = from == std::string::npos ? std::string() : line.substr(from, blank - from);
            from = blank;
        }
        const std::string name =
            from == std::string::npos ? std::string() : CleanName(line.substr(from));
        const std::string& date = word[0];
        const std::string& time = word[1];
        // The length is tested first, which makes the fixed positions after it valid to read.
        if (date.size() != 10 || !Digits(date, 0, 4) || date[4] != '-' || !Digits(date, 5, 2) ||
            date[7] != '-' || !Digits(date, 8, 2)) {
            problem("the date must be YYYY-MM-DD, not " + Quoted(date));
            continue;
        }
        if (time.size() != 5 || !Digits(time, 0, 2) || time[2] != ':' || !Digits(time, 3, 2)) {
            problem("the time must be HH:MM, not " + Quoted(time));
            continue;
        }
        // The digits were checked above, so Number cannot throw here.
        const int hh = Number(time, 0, 2), mm = Number(time, 3, 2);
        const auto wall =
            WallSeconds(Number(date, 0, 4), Number(date, 5, 2), Number(date, 8, 2), hh, mm, 0);
        // The shape was right but the value is not, as in 2027-02-30 or 25:00.
        if (!wall) {
            problem("no such date and time: " + Quoted(date + " " + time));
            continue;
        }
        if (word[2].empty()) {
            problem("the time zone is missing (as \"America/New_York\")");
            continue;
        }
        std::string error;
        const ZoneRules* zone = zones.Find(word[2], error);
        if (zone == nullptr) {
            problem(error);
            continue;
        }
        if (name.empty()) {
            problem("the event has no name");
            continue;
        }
        // The label keeps the hour as written while `at` holds the instant: 08:30 in New York in
        // January, at UTC-5, is 13:30 UTC.
        read.events.push_back(
            {zone->InstantOf(*wall), name, name + " " + HourMinute(hh, mm) + " " + zone->Name()});
    }
    SortEvents(read);
    return read;
}

namespace {

// An iCalendar content line, unfolded: "DTSTART;TZID=America/New_York:20270108T083000".
struct ContentLine {
    int number = 0; // where it began
    std::string name;
    std::map<std::string, std::string> params;
    std::string value;
};

// Works in two passes: the first joins folded lines, the second splits each joined line into name,
// parameters and value. Splitting first would cut a value or a parameter at the fold.
std::vector<ContentLine> Unfold(const std::string& text) {
    std::vector<std::pair<int, std::string>> logical;
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Removed before joining, or a carriage return would be left in the middle of a folded
        // value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        // A line starting with a blank continues the one before, and just that one blank is
        // dropped, since folding added it. The number kept is that of the first line, the one a
        // problem should name.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !logical.empty())
            logical.back().second += line.substr(1);
        else
            logical.emplace_back(number, line);
    }
    std::vector<ContentLine> lines;
    for (const auto& [number, line] : logical) {
        ContentLine c;
        c.number = number;
        // The value begins at the first colon outside a quoted parameter.
        bool quoted = false;
        std::size_t colon = std::string::npos;
        // A colon within quotes belongs to a parameter: in X;P="a:b":c the value is c.
        for (std::size_t k = 0; k < line.size() && colon == std::string::npos; ++k) {
            if (line[k] == '"') quoted = !quoted;
            if (line[k] == ':' && !quoted) colon = k;
        }
        // Without a colon there is no value, so the line is passed over without a problem.
        if (colon == std::string::npos) continue;
        c.value = line.substr(colon + 1);
        const std::string head = line.substr(0, colon);
        std::size_t semi = head.find(';');
        c.name = head.substr(0, semi);
        for (char& ch : c.name)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // For "DTSTART;TZID=America/New_York" `semi` is 7 and `next` is npos; substr cuts the
        // oversized count at the end of the text, and the loop stops after this parameter.
        while (semi != std::string::npos) {
            const std::size_t next = head.find(';', semi + 1);
            const std::string param = head.substr(semi + 1, next - semi - 1);
            const std::size_t equals = param.find('=');
            if (equals != std::string::npos) {
                std::string key = param.substr(0, equals);
                // The key is upper-cased for lookups such as "TZID"; the value keeps its case,
                // because it may name a zone.
                for (char& ch : key)
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                std::string value = param.substr(equals + 1);
                // Two characters are required so that a lone quote is not taken for both the
                // opening and the closing one.
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                c.params[key] = value;
            }
            semi = next;
        }
        lines.push_back(std::move(c));
    }
    return lines;
}

// Undoes the backslash escapes of iCalendar text: "\," becomes a comma and "\n" a blank, as a name
// is a single line. It runs before CleanName, which would drop a real newline and join the words
// around it.
std::string Unescaped(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        // A backslash that ends the text has nothing to escape and is kept.
        if (text[k] != '\\' || k + 1 == text.size()) {
            out += text[k];
            continue;
        }
        // Steps over the escaped character, so two backslashes followed by n give one backslash
        // and an n, not a blank.
        const char next = text[++k];
        out += next == 'n' || next == 'N' ? ' ' : next;
    }
    return out;
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

namespace {

// A DTSTART, UNTIL or EXDATE value: "20270108T083000" (on the clock of its zone), with "Z" in
// UTC, or a date alone.
struct Stamp {
    std::time_t wall = 0; // seconds since 1970 as if its clock were UTC
    bool utc = false;
    bool date = false;
    // For the label; a date alone leaves both at 0.
    int hh = 0, mm = 0;
};

// Tells the forms apart by length: 8 for a date, 15 for a date and time, 16 with a closing Z. None
// is returned for another shape or for a date and time that do not exist.
std::optional<Stamp> ReadStamp(const std::string& text) {
    const std::string t = Trim(text);
    Stamp s;
    if (t.size() == 8 && Digits(t, 0, 8)) {
        const auto wall = WallSeconds(Number(t, 0, 4), Number(t, 4, 2), Number(t, 6, 2), 0, 0, 0);
        if (!wall) return std::nullopt;
        s.wall = *wall;
        s.date = true;
        return s;
    }
    s.utc = t.size() == 16 && (t[15] == 'Z' || t[15] == 'z');
    // The length comes first so that position 8 can be read. In "20270108T083000" the T is at 8,
    // the hour at 9, the minute at 11 and the second at 13.
    if ((t.size() != 15 && !s.utc) || !Digits(t, 0, 8) || (t[8] != 'T' && t[8] != 't') ||
        !Digits(t, 9, 6))
        return std::nullopt;
    s.hh = Number(t, 9, 2);
    s.mm = Number(t, 11, 2);
    const auto wall = WallSeconds(Number(t, 0, 4), Number(t, 4, 2), Number(t, 6, 2), s.hh, s.mm,
                                  Number(t, 13, 2));
    if (!wall) return std::nullopt;
    s.wall = *wall;
    return s;
}

// How an event repeats, as far as it is read: a frequency, an interval and an end.
struct Repeat {
    char freq = 'D'; // daily, weekly, monthly, yearly
    int interval = 1;
    // Without a count or an end, the rule runs on to the horizon set in ReadICalendar.
    std::optional<int> count;
    std::optional<Stamp> until;
};

// RRULE's value; none, with the key not read in `why`, for a rule beyond those (BYDAY, ...).
std::optional<Repeat> ReadRepeat(const std::string& value, std::string& why) {
    Repeat r;
    bool freq = false;
    // Upper-cased as a whole, so keys, frequencies and the T and Z of UNTIL may be written in
    // either case.
    const std::string text = Upper(Trim(value));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t semi = std::min(text.find(';', at), text.size());
        const std::string pair = text.substr(at, semi - at);
        at = semi + 1;
        const std::size_t equals = pair.find('=');
        const std::string key = pair.substr(0, equals);
        const std::string v = equals == std::string::npos ? "" : pair.substr(equals + 1);
        // A whole number from 1 to `high`, else none. At most six digits are accepted, which keeps
        // stoi from overflowing.
        const auto small = [&](int high) -> std::optional<int> {
            if (v.empty() || v.size() > 6 || !Digits(v, 0, v.size())) return std::nullopt;
            const int n = std::stoi(v);
            return n >= 1 && n <= high ? std::optional(n) : std::nullopt;
        };
        if (key == "FREQ") {
            const char* kinds[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
            const auto kind = std::find(std::begin(kinds), std::end(kinds), v);
            if (kind == std::end(kinds)) {
                why = pair;
                return std::nullopt;
            }
            // The position in `kinds` picks the letter, WEEKLY at 1 giving 'W', so the two lists
            // must keep the same order.
            r.freq = "DWMY"[kind - std::begin(kinds)];
            freq = true;
        } else if (key == "INTERVAL" && small(1000)) {
            r.interval = *small(1000);
        } else if (key == "COUNT" && small(100000)) {
            r.count = small(100000);
        } else if (key == "UNTIL" && ReadStamp(v)) {
            r.until = ReadStamp(v);
        } else if (key != "WKST" && !pair.empty()) {
            // Reached by an unknown key and also by a known one whose value failed its test, so
            // INTERVAL=0 refuses the whole rule. WKST is let through because it changes nothing in
            // a rule without BYDAY.
            why = pair;
            return std::nullopt;
        }
    }
    if (!freq) {
        why = "no FREQ";
        return std::nullopt;
    }
    return r;
}

// How far ahead repeats are taken, and how many of them at most.
constexpr std::time_t kRepeatHorizon = 2 * 366 * 86400;
// Per event. The shortest step is a day, so the span from a day before now to the horizon, 733
// days, holds about 734 times and stays under this.
constexpr int kMostRepeats = 2000;
// A calendar of more is no trader's, and a hostile one must not fill the memory.
constexpr std::size_t kMostEvents = 50000;

} // namespace

// Walks the unfolded lines with `event` holding the VEVENT being read, or nothing between events.
// Properties are gathered as they come and judged at END:VEVENT, because their order within an
// event is not fixed.
CalendarRead ReadICalendar(const std::string& text, std::time_t now) {
    CalendarRead read;
    Zones zones;
    struct Event {
        int number = 0;
        std::optional<ContentLine> start;
        std::string summary;
        std::optional<ContentLine> rule;
        std::vector<ContentLine> exdates;
        bool dates = false; // RDATE
    };
    std::optional<Event> event;
    bool full = false; // events left out for want of room
    int nested = 0;    // within a VALARM or another component of the event
    for (const ContentLine& line : Unfold(text)) {
        const std::string value = Upper(Trim(line.value));
        if (line.name == "BEGIN" && value == "VEVENT") {
            event = Event{};
            event->number = line.number;
            nested = 0;
            continue;
        }
        if (!event) continue;
        if (line.name == "BEGIN") {
            ++nested;
            continue;
        }
        // While something is nested, an END closes that; END:VEVENT is acted on when the depth is
        // back at 0.
        if (line.name == "END" && nested > 0) {
            --nested;
            continue;
        }
        // An alarm can carry a SUMMARY of its own, which would otherwise overwrite the event's.
        if (nested > 0) continue;
        if (line.name == "DTSTART") event->start = line;
        if (line.name == "SUMMARY") event->summary = CleanName(Unescaped(line.value));
        if (line.name == "RRULE") event->rule = line;
        if (line.name == "EXDATE") event->exdates.push_back(line);
        if (line.name == "RDATE") event->dates = true;
        if (line.name != "END" || value != "VEVENT") continue;
        // Empties `event` as it hands it over, so lines up to the next BEGIN:VEVENT are ignored
        // and an event still held after the loop is one that was not closed.
        const Event e = *std::exchange(event, std::nullopt);
        const auto problem = [&](const std::string& why) {
            read.problems.push_back("line " + std::to_string(e.number) + ": " + why);
        };
        // Noted in a flag and reported once at the end, rather than with a problem for each event
        // left out.
        if (read.events.size() >= kMostEvents) {
            full = true;
            continue;
        }
        if (e.summary.empty()) {
            problem("the event has no SUMMARY");
            continue;
        }
        if (!e.start) {
            problem(Quoted(e.summary) + " has no DTSTART");
            continue;
        }
        const std::string stamp = Trim(e.start->value);
        const auto valueParam = e.start->params.find("VALUE");
        const std::optional<Stamp> start = ReadStamp(stamp);
        // VALUE=DATE is tested before the stamp's own form, so an all-day event is reported as
        // such even if its date is malformed.
        if ((valueParam != e.start->params.end() && Upper(valueParam->second) == "DATE") ||
            (start && start->date)) {
            problem(Quoted(e.summary) + " lasts all day: skipped");
            continue;
        }
        if (!start) {
            problem(Quoted(e.summary) + ": DTSTART must be YYYYMMDDTHHMMSS, not " + Quoted(stamp));
            continue;
        }
        // The clock the event is on: UTC, a zone's, or this machine's.
        const ZoneRules* zone = nullptr;
        const auto tzid = e.start->params.find("TZID");
        // A Z in the stamp settles the clock, and TZID is then not looked at. An unknown TZID
        // loses the event instead of falling back to this machine's zone, which could put it hours
        // off.
        if (!start->utc && tzid != e.start->params.end()) {
            std::string error;
            zone = zones.Find(tzid->second, error);
            if (zone == nullptr) {
                problem(Quoted(e.summary) + ": " + error);
                continue;
            }
        }
        const bool utc = start->utc;
        // A UTC stamp is already an instant; the others are converted anew for each time, since
        // the offset changes over the year.
        const auto instant = [&](std::time_t wall) {
            return utc ? wall : zone ? zone->InstantOf(wall) : WallInstant(wall, LocalOffsetAt);
        };
        BlackoutEvent out;
        out.name = e.summary;
        out.label = e.summary + " " + HourMinute(start->hh, start->mm) +
                    (utc    ? " UTC"
                     : zone ? " " + zone->Name()
                            : "");
        std::string why;
        const std::optional<Repeat> repeat =
            e.rule ? ReadRepeat(e.rule->value, why) : std::optional<Repeat>();
        // Covers both an event with no rule and one whose rule was not read; just the second, or
        // an RDATE, is reported.
        if (!repeat) {
            if (e.rule || e.dates)
                problem(Quoted(e.summary) + " repeats in a way not read (" +
                        (e.dates ? std::string("RDATE") : why) + "): only its first time is taken");
            // A single time is taken however long past or far ahead it is; the horizon applies to
            // repeats.
            out.at = instant(start->wall);
            read.events.push_back(std::move(out));
            continue;
        }
        // The times left out, each on its own clock.
        std::vector<std::time_t> left;
        for (const ContentLine& ex : e.exdates)
            for (std::size_t at = 0; at <= ex.value.size();) {
                // One EXDATE line may list several times separated by commas.
                const std::size_t comma = std::min(ex.value.find(',', at), ex.value.size());
                if (const auto s = ReadStamp(ex.value.substr(at, comma - at))) {
                    const auto exZone = ex.params.find("TZID");
                    std::string error;
                    // Its own TZID comes first, then the event's zone; a UTC time needs neither.
                    const ZoneRules* z = s->utc || exZone == ex.params.end()
                                             ? zone
                                             : zones.Find(exZone->second, error);
                    // Kept as instants, so 20270108T133000Z leaves out a time written as 08:30 in
                    // New York on that day.
                    left.push_back(s->utc ? s->wall
                                   : z    ? z->InstantOf(s->wall)
                                          : WallInstant(s->wall, LocalOffsetAt));
                }
                at = comma + 1;
            }
        if (e.dates) problem(Quoted(e.summary) + ": its RDATE times are not read");
        // Step on the event's own calendar, so that 08:30 stays 08:30 across a change of the
        // clock; a date the month does not have (the 31st, 29 February) is no time of it.
        using namespace std::chrono;
        // Years before 1970 were refused, so the value is not negative and the division and
        // remainder give the day and the time within it: 86465 is day 1 and 65 seconds.
        const sys_days firstDay{days{start->wall / 86400}};
        const std::time_t timeOfDay = start->wall % 86400;
        const year_month_day first{firstDay};
        // `counted` is the number of times the rule has produced, for COUNT; `kept` is the number
        // put on the list.
        int counted = 0, kept = 0;
        for (long k = 0; k < 100000 && kept < kMostRepeats; ++k) {
            if (read.events.size() >= kMostEvents) {
                full = true;
                break;
            }
            // Reckoned from the first date and not from the one before: monthly from 31 January
            // skips February and still reaches 31 March.
            const long step = k * repeat->interval;
            year_month_day date = first;
            if (repeat->freq == 'D') date = year_month_day{firstDay + days{step}};
            if (repeat->freq == 'W') date = year_month_day{firstDay + days{7 * step}};
            if (repeat->freq == 'M') date = first + months{step};
            if (repeat->freq == 'Y') date = first + years{step};
            // Skipped before counting, so a date that does not exist uses up none of COUNT.
            if (!date.ok()) continue;
            const std::time_t wall =
                static_cast<std::time_t>(sys_days{date}.time_since_epoch().count()) * 86400 +
                timeOfDay;
            // Converted for this date: 08:30 in New York is 13:30 UTC in January and 12:30 UTC in
            // July.
            const std::time_t at = instant(wall);
            if (repeat->until) {
                const Stamp& u = *repeat->until;
                // The end itself is included. A UTC end is compared as an instant, the others on
                // the event's own clock, and a date alone runs to the end of that day:
                // UNTIL=20270131 still takes 08:30 on 31 January.
                if (u.utc ? at > u.wall : u.date ? wall >= u.wall + 86400 : wall > u.wall) break;
            }
            if (repeat->count && counted == *repeat->count) break;
            // Counted before past and left-out times are dropped, because COUNT includes them:
            // with COUNT=5 and one EXDATE, four times remain.
            ++counted;
            // Times grow with `k`, so nothing after this one could be within the horizon.
            if (at > now + kRepeatHorizon) break;
            // Long past, or left out.
            if (at + 86400 < now || std::find(left.begin(), left.end(), at) != left.end()) continue;
            BlackoutEvent one = out;
            one.at = at;
            read.events.push_back(std::move(one));
            ++kept;
        }
    }
    if (event)
        read.problems.push_back("line " + std::to_string(event->number) +
                                ": the event has no END:VEVENT");
    if (full)
        read.problems.push_back("the calendar holds more than " + std::to_string(kMostEvents) +
                                " events from now on: those beyond are not read");
    SortEvents(read);
    return read;
}

CalendarRead ReadCalendar(const std::string& text, std::time_t now) {
    // Skips blank lines and the bytes of a byte order mark for this test; the reader gets the
    // whole text, so its line numbers hold. Empty text goes to the line reader and gives neither
    // events nor problems.
    const std::size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    // "BEGIN:VCALENDAR" is 15 characters long, and its case does not matter.
    if (first != std::string::npos && Upper(text.substr(first, 15)) == "BEGIN:VCALENDAR")
        return ReadICalendar(text, now);
    return ReadEventLines(text);
}

} // namespace rules
