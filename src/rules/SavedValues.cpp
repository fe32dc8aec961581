/*
 * Converts guard settings between typed values and the text of the settings file. The readers give
 * nothing for text they cannot use in full, and SavedReader turns that into a kept default and a
 * reported problem. Times of day pass through seconds after midnight, also where the guard holds
 * minutes.
 */
#include "rules/SavedValues.h"

#include <cstdint>
#include <limits>

#include "rules/EquityGuard.h"
#include "rules/GuardNumbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace rules {

namespace {

// Used for both reading and writing, so a changed name makes units saved earlier unreadable.
const char* const kUnitNames[] = {"Base Currency", "Percent"};

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of blanks only becomes empty, which the readers then refuse.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

// Two digits from 0 to `max` at `at`.
std::optional<int> TwoDigits(const std::string& text, std::size_t at, int max) {
    if (at + 2 > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = at; k < at + 2; ++k) {
        if (text[k] < '0' || text[k] > '9') return std::nullopt;
        v = v * 10 + (text[k] - '0');
    }
    return v <= max ? std::optional(v) : std::nullopt;
}

} // namespace

std::optional<double> ReadSavedNumber(const std::string& text, double low, double high) {
    double v = 0;
    // The finite check is needed beside the range: a NaN compares false with both bounds and would
    // pass them.
    if (!ReadDecimalNumber(text, v) || !std::isfinite(v) || v < low || v > high)
        return std::nullopt;
    return v;
}

std::optional<long long> ReadSavedInteger(const std::string& text, long long low, long long high) {
    const std::string t = Trimmed(text);
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // from_chars takes a minus sign but no plus, so a leading plus is skipped here.
    if (first != last && *first == '+') ++first;
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v, 10);
    // An overflow shows in `ec`, and text left over, as in "12x", in `ptr`; either refuses the
    // whole value instead of using a part.
    if (first == last || ec != std::errc() || ptr != last || v < low || v > high)
        return std::nullopt;
    return v;
}

std::optional<bool> ReadSavedBool(const std::string& text) {
    const std::string t = Trimmed(text);
    if (t == "true") return true;
    if (t == "false") return false;
    return std::nullopt;
}

std::optional<int> ReadSavedUnit(const std::string& text) {
    const std::string t = Trimmed(text);
    if (t == kUnitNames[0]) return UNIT_BASE_CURRENCY;
    if (t == kUnitNames[1]) return UNIT_PERCENT;
    return std::nullopt;
}

std::string UnitText(int unit) {
    // Any unit other than UNIT_PERCENT is written as the base currency.
    return kUnitNames[unit == UNIT_PERCENT ? 1 : 0];
}

std::optional<int> ReadSavedTimeOfDay(const std::string& text, bool withSeconds) {
    const std::string t = Trimmed(text);
    // The exact length is tested first, which makes the looks at t[2] and t[5] valid. It also
    // demands leading zeros: "07:00" is read, "7:00" is not.
    if (t.size() != (withSeconds ? 8u : 5u) || t[2] != ':' || (withSeconds && t[5] != ':'))
        return std::nullopt;
    const auto h = TwoDigits(t, 0, 23);
    const auto m = TwoDigits(t, 3, 59);
    const auto s = withSeconds ? TwoDigits(t, 6, 59) : std::optional(0);
    if (!h || !m || !s) return std::nullopt;
    // "15:55:00" gives (15 * 60 + 55) * 60 = 57300.
    return (*h * 60 + *m) * 60 + *s;
}

std::string TimeOfDayText(int seconds, bool withSeconds) {
    // Wraps any number of seconds into one day. The remainder of a negative number is negative in
    // C++, hence the added day: -60 becomes 86340, shown as 23:59, and 86400 becomes 00:00.
    const int s = ((seconds % 86400) + 86400) % 86400;
    char text[16];
    if (withSeconds)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%02d:%02d", s / 3600, s / 60 % 60);
    return text;
}

std::string BoolText(bool value) {
    return value ? "true" : "false";
}

std::string OnOffText(bool on) {
    return on ? "on" : "off";
}

std::string EngagedText(bool engaged) {
    return engaged ? "engaged" : "disengaged";
}

std::string MinuteText(int minute) {
    return TimeOfDayText(minute * 60, false);
}

bool SavedReader::TakeMinute(const std::string& key, const std::string& name, int& minute) {
    // Starts from the present minute in seconds, so a refused or missing value comes back
    // unchanged from the division below, and the report shows it as a time.
    int seconds = minute * 60;
    const bool ok = Take(
        key, name, [](const std::string& t) { return ReadSavedTimeOfDay(t, false); },
        [](int s) { return TimeOfDayText(s, false); }, seconds);
    minute = seconds / 60;
    return ok;
}

bool SavedReader::TakeMoment(const std::string& key, const std::string& name, std::time_t& moment) {
    return Take(
        key, name,
        [](const std::string& t) {
            // Refuses moments before 1970. The ceiling, four times the 32-bit maximum, lets dates
            // past 2038 through; the LL keeps the product from overflowing an int.
            return ReadSavedInteger(t, 0, std::numeric_limits<std::int32_t>::max() * 4LL);
        },
        [](std::time_t) { return std::string("none"); }, moment);
}

} // namespace rules
