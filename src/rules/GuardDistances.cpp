/*
 * Works out how far the equity, or the clock, is from the point at which a guard acts, and words
 * it for display. A guard's Distance() gives a GuardDistance: EquityDistance fills one for an
 * equity level, taking its span from SpanBelow, SpanAbove or the guard itself. GuardDistances
 * collects these from a list of guards, and StripLine turns one into text with the caller's number
 * formats. The remaining functions word the note about delayed prices. Nothing here keeps state
 * between calls.
 */
#include "rules/GuardDistances.h"

#include "rules/CloseAfterGuard.h"
#include "rules/EquityGuard.h"

#include <algorithm>
#include <cstdio>

namespace rules {

// Sorts what is left by its share of the span: 600 of 1,000 is Far, 500 and 200 are both Near, 199
// is AtHand. A level already passed gives a negative share and so AtHand too.
Nearness NearnessOf(double left, double span) {
    // Written as a negated test so that a NaN span lands here as well as zero and negative ones,
    // before the division.
    if (!(span > 0)) return left > 0 ? Nearness::Far : Nearness::AtHand;
    const double share = left / span;
    if (share > 0.5) return Nearness::Far;
    if (share >= 0.2) return Nearness::Near;
    return Nearness::AtHand;
}

double SpanUsed(double left, double span) {
    if (!(span > 0)) return left > 0 ? 0 : 1;
    // With 250 left of 1,000 this gives 0.75. The clamp keeps 0 when the equity has moved further
    // away than the span, and 1 once the level is passed.
    return std::clamp(1 - left / span, 0.0, 1.0);
}

double SpanBelow(double level, double distance, int unit) {
    if (unit != UNIT_PERCENT) return distance;
    // The level is what remains after the percent came off, so the base is level / (1 - distance /
    // 100). A level of 95 at 5 percent gives 95 * 5 / 95 = 5, the step down from 100. From 100
    // percent on the divisor would be zero or negative, so the level itself stands in.
    return distance < 100 ? level * distance / (100 - distance) : level;
}

double SpanAbove(double level, double distance, int unit) {
    if (unit != UNIT_PERCENT) return distance;
    // The mirror of SpanBelow: the level already includes the percent, so 110 at 10 percent gives
    // 110 * 10 / 110 = 10, the step up from 100.
    return level * distance / (100 + distance);
}

GuardDistance EquityDistance(GuardDistance::Kind kind, double level, double left, double span,
                             double equity, bool locked) {
    GuardDistance d;
    d.kind = kind;
    d.level = level;
    // Without a positive equity, distance is left unset, which Away() reads as nothing to say; the
    // test also keeps the percent from dividing by zero.
    if (equity > 0) {
        d.distance = left;
        d.percent = left / equity * 100;
        d.nearness = NearnessOf(left, span);
        d.used = SpanUsed(left, span);
    }
    // Comes after the equity figures so that a lock overrides them: it shows as fully used even
    // when the equity has since moved away from the level, or is not known.
    if (locked) {
        d.locked = true;
        d.nearness = Nearness::AtHand;
        d.used = 1;
    }
    return d;
}

long long SecondsToTimeOfDay(std::time_t now, std::time_t closeTime) {
    std::tm today{};
    std::tm close{};
    if (localtime_r(&now, &today) == nullptr || localtime_r(&closeTime, &close) == nullptr)
        return 0;
    if (IsAtOrAfterTimeOfDay(now, closeTime)) return 0;
    // Only the time of day of closeTime counts, put on today's date: at 14:50:00 a close time of
    // 15:55:00 from whatever date gives 3,900 seconds.
    today.tm_hour = close.tm_hour;
    today.tm_min = close.tm_min;
    today.tm_sec = close.tm_sec;
    // Lets mktime decide whether summer time applies at the target time; the flag taken from `now`
    // would be an hour out when the clocks change in between.
    today.tm_isdst = -1;
    const std::time_t at = std::mktime(&today);
    return at == static_cast<std::time_t>(-1) ? 0 : std::max<long long>(0, at - now);
}

std::vector<GuardDistance> GuardDistances(double equity, const std::vector<const Guard*>& guards,
                                          std::time_t now) {
    std::vector<GuardDistance> shown;
    // Each pointer is dereferenced as it is, so the list must hold no null.
    for (const Guard* guard : guards)
        if (const auto d = guard->Distance(equity, now)) shown.push_back(*d);
    return shown;
}

namespace {

std::string Away(const GuardDistance& g, const StripFormat& f) {
    if (!g.distance) return {};
    if (*g.distance <= 0) return " — reached";
    return " — " + f.money(*g.distance) + " (" + f.percent(g.percent) + ") away";
}

std::string Duration(long long seconds) {
    char text[32];
    // Hours are neither padded nor wrapped into days: 3,900 seconds reads "1:05:00".
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

} // namespace

std::string StripLine(const GuardDistance& g, const StripFormat& f) {
    const auto level = [&](const char* name) { return name + f.money(g.level) + Away(g, f); };
    switch (g.kind) {
    case GuardDistance::Stop:
        return level("Stop ");
    case GuardDistance::Target:
        if (g.locked) return "Profit target hit: flat until the reset";
        return level("Target ");
    case GuardDistance::DailyLoss:
        if (g.locked) return "Daily loss limit hit: flat until the reset";
        return level("Loss limit ");
    case GuardDistance::WeeklyLoss:
        if (g.locked) return "Weekly loss limit hit: flat until the reset";
        return level("Weekly loss limit ");
    case GuardDistance::Floor:
        if (g.locked) return "Drawdown floor hit: flat until disengaged";
        return level("Floor ");
    case GuardDistance::CloseAfter: {
        // Starts as an empty string, so the line can still be built when the time does not
        // convert.
        char at[16] = "";
        std::tm local{};
        if (localtime_r(&g.closeTime, &local) != nullptr)
            std::strftime(at, sizeof at, "%H:%M:%S", &local);
        return std::string("Close all at ") + at +
               (g.secondsLeft > 0 ? " — " + Duration(g.secondsLeft) + " left"
                                  : std::string(" — closing until midnight"));
    }
    }
    return {};
}

std::string PartlyDelayedText(const std::vector<std::string>& symbols) {
    if (symbols.empty()) return {};
    constexpr std::size_t kNamed = 3;
    // Four symbols are all named, since "and 1 more" would take the place of the fourth name; with
    // five, three are named and 2 counted.
    const std::size_t named = symbols.size() > kNamed + 1 ? kNamed : symbols.size();
    std::string list;
    for (std::size_t k = 0; k < named; ++k) {
        // " and " goes before the last name only when no count follows: "A, B and C", but "A, B, C
        // and 2 more".
        if (k > 0) list += k + 1 == named && named == symbols.size() ? " and " : ", ";
        list += symbols[k];
    }
    if (named < symbols.size()) list += " and " + std::to_string(symbols.size() - named) + " more";
    return "Equity partly delayed: " + list + " valued from delayed prices";
}

std::string WithDelayedNote(const std::string& question, const std::vector<std::string>& symbols) {
    if (symbols.empty()) return question;
    return question + "\n\n" + PartlyDelayedText(symbols) + ".";
}

} // namespace rules
