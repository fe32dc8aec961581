/*
 * Keeps trading within set hours of each weekday, on the local calendar. The free functions test a
 * moment against a TradingWeek, find its next boundary and turn the week into text and back; the
 * guard builds on them. Check refreshes outside_ on each connected tick while engaged, and
 * AddOrderLimits and StateText read that flag rather than the clock, so they are as fresh as the
 * last check, engagement or restore.
 */
#include "rules/TradingHoursGuard.h"

#include "rules/ResetTimes.h"
#include "rules/SavedValues.h"

#include <cctype>
#include <cstdio>
#include <strings.h>

namespace rules {

namespace {

// Indexed by tm_wday, as TradingWeek is, so Sunday has to stay first.
constexpr const char* kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // A last character at index 5 and a first at 2 give a length of 5 + 1 - 2 = 4.
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// The local weekday and minute of `t`.
bool LocalDayMinute(std::time_t t, int& weekday, int& minute) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return false;
    weekday = local.tm_wday;
    minute = local.tm_hour * 60 + local.tm_min;
    return true;
}

// `t`, local, on the day of `day` (a moment of that day) at `minute`.
std::time_t AtMinute(std::time_t day, int minute) {
    std::tm local{};
    if (localtime_r(&day, &local) == nullptr) return 0;
    local.tm_hour = minute / 60;
    local.tm_min = minute % 60;
    local.tm_sec = 0;
    // Lets mktime find out whether summer time holds at the new time of day; the flag copied from
    // `day` could be wrong on the date the clocks change.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

} // namespace

TradingWeek WorkingWeek() {
    TradingWeek week{};
    for (int d = 1; d <= 5; ++d)
        week[d].open = true;
    return week;
}

bool WithinHours(const TradingWeek& week, std::time_t now) {
    int weekday = 0, minute = 0;
    // When the local time cannot be worked out the moment counts as within the hours, so nothing
    // is cancelled or closed because of it.
    if (!LocalDayMinute(now, weekday, minute)) return true;
    const TradingDay& d = week[weekday];
    // The start belongs to the hours and the end does not. With 09:30 to 16:00, minutes 570 to 959
    // are within, so 15:59:59 still is and 16:00:00 is not.
    return d.open && minute >= d.start && minute < d.end;
}

std::time_t NextChange(const TradingWeek& week, std::time_t now) {
    // A week and a day: the next start or end is within them when there is one. Each day's
    // instants come from its own calendar date, whatever the change of the clock.
    for (int k = 0; k <= 7; ++k) {
        std::tm local{};
        if (localtime_r(&now, &local) == nullptr) return 0;
        local.tm_mday += k;
        // Noon stays on its date whichever way the clocks change, while a time near midnight could
        // slip into the day beside it. mktime also carries a day past the end of the month into
        // the next one.
        local.tm_hour = 12;
        local.tm_min = local.tm_sec = 0;
        local.tm_isdst = -1;
        const std::time_t noon = std::mktime(&local);
        int weekday = 0, minute = 0;
        if (noon == -1 || !LocalDayMinute(noon, weekday, minute)) return 0;
        const TradingDay& d = week[weekday];
        if (!d.open) continue;
        for (const int at : {d.start, d.end}) {
            const std::time_t t = AtMinute(noon, at);
            // Strictly later, so at 09:30:00 sharp the answer is the end of the hours, not the
            // start just reached. With Monday alone open and now on Monday at 17:00, both instants
            // of k = 0 are past and k = 7 gives next Monday's start.
            if (t > now) return t;
        }
    }
    return 0;
}

// Reads the rows between the bars one by one and gives up on the whole text at the first bad one.
// Blank text is a week with no open day, which is what TradingWeekText writes for such a week; an
// empty row, as after a closing bar, is refused.
std::optional<TradingWeek> ReadTradingWeek(const std::string& text) {
    TradingWeek week{};
    if (Trim(text).empty()) return week;
    std::size_t at = 0;
    for (;;) {
        const std::size_t bar = text.find('|', at);
        const std::string row = Trim(text.substr(at, bar == std::string::npos ? bar : bar - at));
        // "Mon 09:30-16:00"
        const std::size_t blank = row.find(' ');
        // For "Mon 09:30-16:00" blank is 3 and dash is 9, so the start is the 5 characters from
        // index 4 and the end is all after index 9. A dash before the blank would make that length
        // meaningless.
        const std::size_t dash = row.find('-');
        if (blank == std::string::npos || dash == std::string::npos || dash < blank)
            return std::nullopt;
        int weekday = -1;
        for (int d = 0; d < 7; ++d)
            if (::strcasecmp(row.substr(0, blank).c_str(), kShortDays[d]) == 0) weekday = d;
        const auto start = ReadSavedTimeOfDay(Trim(row.substr(blank + 1, dash - blank - 1)), false);
        const auto end = ReadSavedTimeOfDay(Trim(row.substr(dash + 1)), false);
        // An open day here has been given by an earlier row, so a second row for it is refused
        // rather than replacing the first.
        if (weekday < 0 || week[weekday].open || !start || !end || *start >= *end)
            return std::nullopt;
        // The times are divided down to the minutes TradingDay holds: 34200 becomes 570, which is
        // 09:30.
        week[weekday] = {true, *start / 60, *end / 60};
        if (bar == std::string::npos) return week;
        at = bar + 1;
    }
}

std::string TradingWeekText(const TradingWeek& week) {
    std::string text;
    // Monday first, as a week is read.
    for (int k = 1; k <= 7; ++k) {
        // k % 7 maps 1 to 6 onto Monday to Saturday and 7 onto Sunday at index 0.
        const TradingDay& d = week[k % 7];
        if (!d.open) continue;
        text += (text.empty() ? "" : "|") + std::string(kShortDays[k % 7]) + " " +
                MinuteText(d.start) + "-" + MinuteText(d.end);
    }
    return text;
}

std::optional<std::string> TradingHoursGuard::RuleRefusal(const EngageContext&) const {
    // Closed days are not looked at, so their times may be anything. A week with no open day
    // passes too, and then every moment lies outside.
    for (const TradingDay& d : week)
        if (d.open && d.start >= d.end)
            return std::string("The hours of each day must start before they end.");
    return std::nullopt;
}

void TradingHoursGuard::EngageNow(const EngageContext& context, std::optional<double>) {
    engaged = true;
    outside_ = !WithinHours(week, context.now);
    // Makes the next check tell the journal where the guard stands, even when that is the same as
    // in an earlier engagement.
    said_.reset();
}

bool TradingHoursGuard::Check(const GuardTick& tick, GuardActions& actions) {
    if (!tick.connected) return false;
    JournalEngagementChange(actions);
    if (!engaged) {
        said_.reset();
        return true;
    }
    outside_ = !WithinHours(week, tick.wallTime);
    // An empty said_ differs from both true and false, so the first check of an engagement makes
    // an entry; after that only a change does.
    if (said_ != outside_) {
        said_ = outside_;
        const std::time_t next = NextChange(week, tick.wallTime);
        std::tm local{};
        std::string when = "further notice";
        // With no coming change, as in a week without open days, the text stays "further notice".
        // The weekday is passed on only from outside, where the next start may be days away; the
        // end of the present hours is today.
        if (next != 0 && localtime_r(&next, &local) != nullptr)
            when = ResetText(local.tm_hour * 60 + local.tm_min, outside_ ? local.tm_wday : -1);
        actions.AddJournalEntry(Name(),
                                outside_ ? "Outside the trading hours until " + when +
                                               ": opening orders are cancelled"
                                         : "Within the trading hours until " + when,
                                false);
    }
    // Tested on every check and not only at the crossing, so a position still open, or one that
    // appears later outside the hours, is acted on as well.
    if (outside_ && closeAtEnd && tick.positionsOpen)
        Fire(actions, tick, "Closing All Positions After The Trading Hours", std::nullopt,
             "Closing All Positions");
    else
        Rest(!tick.positionsOpen);
    return true;
}

void TradingHoursGuard::Save(SavedValues& v) const {
    v["engaged"] = BoolText(engaged);
    // A disengaged guard writes only its state, not its hours or its option.
    if (!engaged) return;
    v["hours"] = TradingWeekText(week);
    v["closeAtEnd"] = BoolText(closeAtEnd);
}

void TradingHoursGuard::Restore(const SavedValues& values, std::time_t now,
                                std::vector<std::string>& problems) {
    SavedReader r(values, problems);
    bool savedEngaged = false;
    const bool hoursOk = r.Take(
        "hours", "trading hours", ReadTradingWeek,
        [](const TradingWeek& w) { return "\"" + TradingWeekText(w) + "\""; }, week);
    r.Take("closeAtEnd", "trading hours option", ReadSavedBool, OnOffText, closeAtEnd);
    r.Take("engaged", "trading hours state", ReadSavedBool, EngagedText, savedEngaged);
    // Only the hours decide whether a saved engagement stands; a bad closeAtEnd does not undo it.
    engaged = savedEngaged && hoursOk;
    if (savedEngaged && !engaged)
        r.Report("Saved engaged trading hours are not valid: left disengaged");
    // Worked out at once so that order limits asked for before the first check already follow the
    // hours.
    outside_ = engaged && !WithinHours(week, now);
    said_.reset();
}

std::string TradingHoursGuard::StateText() const {
    if (!engaged) return {};
    return outside_ ? "Trading hours: outside, opening orders are cancelled"
                    : "Trading hours: within";
}

std::string TradingHoursGuard::LevelText(const AmountText&) const {
    const std::string hours = TradingWeekText(week);
    return (hours.empty() ? std::string("no hours") : hours) +
           (closeAtEnd ? ", closing at the end" : "");
}

std::string TradingHoursGuard::RestoredText(const AmountText& money) const {
    return "Restored: " + LevelText(money);
}

} // namespace rules
