/*
 * Reads a compiled time zone file and answers what offset from UTC, in seconds, holds at an
 * instant. Load checks the name, parses the binary data into sorted change times with their
 * offsets, and hands the closing text line to ReadRule. OffsetAt then looks among the changes and,
 * past the last one, turns to the yearly rule through RuleOffsetAt. A zone is handed out as const,
 * so its tables no longer change after loading.
 */
#include "rules/ZoneRules.h"

#include "rules/ResetTimes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace rules {

namespace {

// No zone file comes near it.
constexpr std::size_t kLargestFile = 1 << 20;

// The name is appended to the folder to make a path, so it has to stay a relative one below it.
// Names such as "America/New_York" or "Etc/GMT+5" pass; a leading slash, an empty part or a dot
// does not.
bool UsableName(const std::string& name) {
    if (name.empty() || name.size() > 100 || name.front() == '/' || name.back() == '/' ||
        name.find("..") != std::string::npos || name.find("//") != std::string::npos)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' ||
               c == '+';
    });
}

// Builds the number from its most significant byte on; the caller makes sure the bytes are there.
// Four bytes go through a 32-bit type to keep their sign: FF FF C7 C0 gives -14400, where a plain
// widening would give 4294952896.
std::int64_t BigEndian(const std::string& data, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int k = 0; k < bytes; ++k)
        value = value << 8 | static_cast<unsigned char>(data[at + static_cast<std::size_t>(k)]);
    if (bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
}

// A POSIX TZ string read from its front.
struct Cursor {
    // Held by reference, so the string has to outlive the cursor.
    const std::string& text;
    std::size_t at = 0;
    bool End() const { return at >= text.size(); }
    // The zero at the end is no letter and no digit, so the scanning loops stop there without a
    // test of their own.
    char Peek() const { return End() ? '\0' : text[at]; }
    bool Eat(char c) {
        if (Peek() != c) return false;
        ++at;
        return true;
    }
    // "EST", or "<-03>".
    bool Name() {
        if (Eat('<')) {
            const std::size_t close = text.find('>', at);
            if (close == std::string::npos) return false;
            at = close + 1;
            return true;
        }
        const std::size_t from = at;
        while (std::isalpha(static_cast<unsigned char>(Peek())))
            ++at;
        // An unquoted name needs three letters or more; the quoted form is taken at any length.
        return at - from >= 3;
    }
    std::optional<long> Number(long most) {
        if (!std::isdigit(static_cast<unsigned char>(Peek()))) return std::nullopt;
        long n = 0;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
            n = n * 10 + (text[at++] - '0');
            // Tested after each digit, so a long run of digits is refused before it can overflow.
            // The cursor stays where it stopped, as a refusal ends the whole reading.
            if (n > most) return std::nullopt;
        }
        return n;
    }
    // "[+-]hh[:mm[:ss]]" in seconds.
    std::optional<long> Clock(long mostHours) {
        // The sign is taken first and applied to the whole sum, so "-5:30" is -(18000 + 1800) =
        // -19800 and not -18000 + 1800.
        const bool minus = Eat('-');
        if (!minus) Eat('+');
        const auto h = Number(mostHours);
        if (!h) return std::nullopt;
        long seconds = *h * 3600;
        for (const long unit : {60L, 1L}) {
            if (!Eat(':')) break;
            const auto n = Number(59);
            if (!n) return std::nullopt;
            seconds += *n * unit;
        }
        return minus ? -seconds : seconds;
    }
};

// Finds the given weekday of a month, counting weeks from 1 and weekdays from Sunday as 0. For the
// second Sunday of March 2025 the 1st is a Saturday (6), so (0 - 6 + 7) % 7 + 7 = 8 days are
// added, giving March 9.
std::chrono::sys_days DayOfRule(int y, int month, int week, int weekday) {
    using namespace std::chrono;
    const sys_days first = sys_days{year(y) / std::chrono::month(static_cast<unsigned>(month)) / 1};
    const int firstWeekday = static_cast<int>(std::chrono::weekday(first).c_encoding());
    sys_days day = first + days((weekday - firstWeekday + 7) % 7 + (week - 1) * 7);
    // Week 5 is the last such weekday of the month.
    const sys_days nextMonth = sys_days{year_month_day(first) + months(1)};
    // Four weeks past the first such weekday may leave the month: week 5 for a Sunday in February
    // 2025 lands on March 2 and steps back to February 23.
    while (day >= nextMonth)
        day -= days(7);
    return day;
}

} // namespace

std::string ZoneRules::DefaultFolder() {
    const char* dir = std::getenv("TZDIR");
    // A TZDIR that is set but empty counts as not set.
    return dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
}

// Returns null with the reason in `error` when the name, the file or its contents will not do; on
// success `error` is left as it was.
std::shared_ptr<const ZoneRules> ZoneRules::Load(const std::string& name, std::string& error,
                                                 const std::string& folder) {
    const auto bad = [&](const std::string& why) {
        error = why;
        return nullptr;
    };
    if (!UsableName(name)) return bad("\"" + name + "\" is no time zone name");
    std::ifstream in(folder + "/" + name, std::ios::binary);
    if (!in) return bad("no time zone \"" + name + "\"");
    std::string data;
    data.reserve(4096);
    char buffer[4096];
    // The last read usually comes up short and fails, yet gcount still holds its bytes; without
    // the second test the tail of the file would be lost.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        data.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (data.size() > kLargestFile) return bad("no time zone \"" + name + "\"");
    }
    const auto notZone = [&] { return bad("\"" + name + "\" is no time zone file"); };
    auto zone = std::make_shared<ZoneRules>();
    zone->name_ = name;
    std::size_t at = 0;
    for (int pass = 0; pass < 2; ++pass) {
        // The header is 44 bytes: the magic, the version at 4, and six four-byte counts from 20
        // on. `at` never passes the end of the data, as each block is measured before it is
        // skipped.
        if (data.size() < at + 44 || data.compare(at, 4, "TZif") != 0) return notZone();
        const char version = data[at + 4];
        std::int64_t count[6];
        for (int k = 0; k < 6; ++k)
            count[k] = BigEndian(data, at + 20 + 4 * static_cast<std::size_t>(k), 4);
        const auto [isUt, isStd, leaps, times, types, chars] =
            std::tuple(count[0], count[1], count[2], count[3], count[4], count[5]);
        // Checked before the counts are used for sizes, since they are read as signed numbers. At
        // least one type is needed because offsets.front() is taken below.
        if (isUt < 0 || isStd < 0 || leaps < 0 || times < 0 || types < 1 || chars < 0 ||
            times > 100000 || types > 256)
            return notZone();
        const int width = pass == 0 ? 4 : 8;
        // Adds up the block in file order: times, their type indices, six bytes a type, the names,
        // the leap entries and two flag lists. The length test below covers all the reads in this
        // block.
        const std::size_t body = static_cast<std::size_t>(
            times * width + times + types * 6 + chars + leaps * (width + 4) + isStd + isUt);
        at += 44;
        if (data.size() < at + body) return notZone();
        // A version 2 file repeats its data with 64-bit times: those are read.
        if (pass == 0 && version >= '2') {
            // Steps over the 32-bit block to the second header, which the next pass reads with
            // 8-byte times. A file without a second block is read here with 4-byte times and gets
            // no rule line.
            at += body;
            continue;
        }
        const std::size_t indices = at + static_cast<std::size_t>(times * width);
        const std::size_t typeAt = indices + static_cast<std::size_t>(times);
        std::vector<long> offsets;
        for (std::int64_t k = 0; k < types; ++k)
            offsets.push_back(
                static_cast<long>(BigEndian(data, typeAt + static_cast<std::size_t>(k) * 6, 4)));
        // The offset before the first change, and the fallback for a zone that has no changes and
        // no rule.
        zone->firstOffset_ = offsets.front();
        for (std::int64_t k = 0; k < times; ++k) {
            const auto index =
                static_cast<unsigned char>(data[indices + static_cast<std::size_t>(k)]);
            // The index comes from the file, so it is checked against the types before it picks an
            // offset.
            if (index >= offsets.size()) return notZone();
            zone->changes_.push_back(static_cast<std::time_t>(
                BigEndian(data, at + static_cast<std::size_t>(k * width), width)));
            zone->offsets_.push_back(offsets[index]);
        }
        at += body;
        if (pass == 1 && at < data.size() && data[at] == '\n') {
            const std::size_t close = data.find('\n', at + 1);
            // The line between the two newlines holds the rule. When ReadRule fails, hasRule_ is
            // false and times past the last change keep the last offset; the file is still
            // accepted.
            if (close != std::string::npos)
                zone->hasRule_ = zone->ReadRule(data.substr(at + 1, close - at - 1));
        }
        break;
    }
    // OffsetAt uses a binary search, which gives meaningless answers on unsorted times.
    if (!std::is_sorted(zone->changes_.begin(), zone->changes_.end())) return notZone();
    return zone;
}

// Reads a line such as "EST5EDT,M3.2.0,M11.1.0": the standard name and offset, then optionally the
// daylight name, its offset and the two change days. Fields may be partly filled when it returns
// false, so they count only while hasRule_ is set.
bool ZoneRules::ReadRule(const std::string& text) {
    Cursor c{text};
    if (text.empty() || !c.Name()) return false;
    const auto standard = c.Clock(24);
    if (!standard) return false;
    // The text counts hours west of Greenwich as positive while the offsets here are positive to
    // the east: "EST5" becomes -18000.
    standard_ = -*standard;
    // No daylight part: daylight_ stays empty, and RuleOffsetAt then gives the standard offset all
    // year.
    if (c.End()) return true;
    if (!c.Name()) return false;
    // An hour ahead of standard time unless the text gives its own offset: EDT after "EST5" is
    // -14400.
    daylight_ = standard_ + 3600;
    if (c.Peek() != ',') {
        const auto daylight = c.Clock(24);
        if (!daylight) return false;
        daylight_ = -*daylight;
    }
    for (Rule* rule : {&start_, &end_}) {
        if (!c.Eat(',') || !c.Eat('M')) return false; // the Julian forms are not read
        const auto m = c.Number(12);
        const auto w = c.Eat('.') ? c.Number(5) : std::nullopt;
        const auto d = c.Eat('.') ? c.Number(6) : std::nullopt;
        if (!m || !w || !d || *m < 1 || *w < 1) return false;
        *rule = {static_cast<int>(*m), static_cast<int>(*w), static_cast<int>(*d), 7200};
        // Without a slash the change comes at 7200 seconds, 02:00. The time may be negative or run
        // past 24 hours, which moves the change to another day.
        if (c.Eat('/')) {
            const auto time = c.Clock(167);
            if (!time) return false;
            rule->time = *time;
        }
    }
    return c.End();
}

std::optional<long> ZoneRules::RuleOffsetAt(std::time_t t) const {
    if (!hasRule_) return std::nullopt;
    if (!daylight_) return standard_;
    using namespace std::chrono;
    // The year is taken from the local standard date, so an instant shortly after New Year in UTC
    // still uses the old year's rules in a zone to the west.
    const year_month_day local{floor<days>(sys_seconds(seconds(t + standard_)))};
    const int y = static_cast<int>(local.year());
    const auto instant = [&](const Rule& r, long offset) {
        return static_cast<std::time_t>(
            DayOfRule(y, r.month, r.week, r.weekday).time_since_epoch().count() * 86400LL + r.time -
            offset);
    };
    // Each change is written in the time that holds just before it: the start in standard time,
    // the end in daylight time. At -18000 and -14400, 02:00 is 07:00 UTC for the start and 06:00
    // UTC for the end.
    const std::time_t start = instant(start_, standard_);
    const std::time_t end = instant(end_, *daylight_);
    // Where the start comes later in the year than the end, as in the southern hemisphere,
    // daylight time runs over New Year, so it holds everywhere but between end and start.
    const bool daylight = start < end ? start <= t && t < end : !(end <= t && t < start);
    return daylight ? *daylight_ : standard_;
}

long ZoneRules::OffsetAt(std::time_t t) const {
    if (changes_.empty() || t < changes_.front())
        return changes_.empty() ? RuleOffsetAt(t).value_or(firstOffset_) : firstOffset_;
    // Finds the first change later than t, so the one before it is in force; at the very second of
    // a change the new offset already holds. The test above keeps that index from going below
    // zero.
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), t);
    if (after == changes_.end())
        if (const auto ruled = RuleOffsetAt(t)) return *ruled;
    return offsets_[static_cast<std::size_t>(std::distance(changes_.begin(), after) - 1)];
}

std::time_t ZoneRules::InstantOf(std::time_t wall) const {
    // Hands WallInstant the offsets of this zone. OffsetAt has an answer for every instant, so the
    // optional is always filled.
    return WallInstant(wall, [this](std::time_t t) { return std::optional<long>(OffsetAt(t)); });
}

} // namespace rules
