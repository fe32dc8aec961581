#include "rules/GuardDistances.h"

#include <algorithm>

Nearness NearnessOf(double left, double span) {
    if (!(span > 0)) return left > 0 ? Nearness::Far : Nearness::AtHand;
    const double share = left / span;
    if (share > 0.5) return Nearness::Far;
    if (share >= 0.2) return Nearness::Near;
    return Nearness::AtHand;
}

namespace {

// The money between a level and the equity it was set from: the configured amount, or the
// percent taken back out of the level (a stop of high × (1 - d) lies high × d below the high).
double SpanBelow(double level, double distance, int unit) {
    if (unit != UNIT_PERCENT) return distance;
    return distance < 100 ? level * distance / (100 - distance) : level;
}

double SpanAbove(double level, double distance, int unit) {
    if (unit != UNIT_PERCENT) return distance;
    return level * distance / (100 + distance);
}

GuardDistance EquityDistance(GuardDistance::Kind kind, double level, double left, double span,
                             double equity) {
    GuardDistance d;
    d.kind = kind;
    d.level = level;
    if (equity > 0) {
        d.distance = left;
        d.percent = left / equity * 100;
        d.nearness = NearnessOf(left, span);
    }
    return d;
}

// Seconds from `now` to the next moment whose local time of day is `closeTime`'s, or 0 when
// today's has passed (the guard acts from then until midnight).
long long SecondsToTimeOfDay(std::time_t now, std::time_t closeTime) {
    std::tm today{};
    std::tm close{};
    if (localtime_r(&now, &today) == nullptr || localtime_r(&closeTime, &close) == nullptr)
        return 0;
    if (IsAtOrAfterTimeOfDay(now, closeTime)) return 0;
    today.tm_hour = close.tm_hour;
    today.tm_min = close.tm_min;
    today.tm_sec = close.tm_sec;
    today.tm_isdst = -1;
    const std::time_t at = std::mktime(&today);
    return at == static_cast<std::time_t>(-1) ? 0 : std::max<long long>(0, at - now);
}

} // namespace

std::vector<GuardDistance> GuardDistances(double equity, const TrailingStopGuard& stop,
                                          const ProfitTargetGuard& target,
                                          const DailyLossGuard& loss,
                                          const CloseAfterGuard& closeAfter, std::time_t now) {
    std::vector<GuardDistance> shown;
    if (stop.engaged) {
        const double level = stop.Level();
        shown.push_back(EquityDistance(GuardDistance::Stop, level, equity - level,
                                       SpanBelow(level, stop.distance, stop.unit), equity));
    }
    if (target.engaged) {
        const double level = target.Level();
        shown.push_back(EquityDistance(GuardDistance::Target, level, level - equity,
                                       SpanAbove(level, target.distance, target.unit), equity));
    }
    if (loss.state.engaged && loss.state.startingEquity > 0) {
        const double level = loss.Level();
        GuardDistance d = EquityDistance(GuardDistance::DailyLoss, level, equity - level,
                                         loss.state.startingEquity - level, equity);
        d.locked = loss.state.locked;
        if (d.locked) d.nearness = Nearness::AtHand;
        shown.push_back(d);
    }
    if (closeAfter.engaged) {
        GuardDistance d;
        d.kind = GuardDistance::CloseAfter;
        d.closeTime = closeAfter.closeTime;
        d.secondsLeft = SecondsToTimeOfDay(now, closeAfter.closeTime);
        // Half an hour ahead the trader is warned, five minutes ahead alarmed.
        d.nearness = d.secondsLeft > 30 * 60  ? Nearness::Far
                     : d.secondsLeft > 5 * 60 ? Nearness::Near
                                              : Nearness::AtHand;
        shown.push_back(d);
    }
    return shown;
}
