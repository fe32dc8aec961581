/*
 * Decides when a guard has used enough of its span to warn, and words that warning. NextWarning
 * turns the used share into a step count and keeps the highest one in the caller's SpanWarnings;
 * WarningText phrases the percent it returns. SpanWarningsText and ReadSpanWarnings carry that
 * state through text, so a warning already given can stay given after a reload.
 */
#include "rules/SpanWarnings.h"

#include "rules/GuardNumbers.h"

#include <cstdio>
#include <sstream>

namespace rules {

namespace {

constexpr int kPercents[] = {50, 75, 90};

const char* LevelWord(GuardDistance::Kind kind) {
    switch (kind) {
    case GuardDistance::Stop:
        return "stop";
    case GuardDistance::Target:
        return "target";
    case GuardDistance::Floor:
        return "floor";
    default:
        return "level";
    }
}

} // namespace

std::optional<int> NextWarning(SpanWarnings& warnings, const GuardDistance& d, std::time_t period) {
    if (period != warnings.period) warnings = SpanWarnings{0, period};
    const double used = d.locked ? 1.0 : d.used;
    // Counts the steps reached: with 0.8 used, 80 passes 50 and 75 but not 90, so step is 2 and 75
    // is returned. A jump straight there skips the 50 warning, and a fall back to 0.6 gives step
    // 1, which is not said again.
    int step = 0;
    while (step < 3 && used * 100 >= kPercents[step])
        ++step;
    if (step <= warnings.said) return std::nullopt;
    warnings.said = step;
    if (used >= 1) return std::nullopt;
    return kPercents[step - 1];
}

std::string WarningText(int percent, const GuardDistance& d, double equity,
                        const std::function<std::string(double)>& money) {
    std::string text = std::to_string(percent) + " % used: ";
    if (d.kind == GuardDistance::CloseAfter) {
        char at[16] = "";
        std::tm local{};
        if (localtime_r(&d.closeTime, &local) != nullptr)
            std::strftime(at, sizeof at, "%H:%M:%S", &local);
        // Rounded up to whole minutes: 61 seconds left reads 2 min, 60 reads 1.
        return text + "close all at " + at + ", " + std::to_string((d.secondsLeft + 59) / 60) +
               " min left";
    }
    text += "equity " + money(equity) + ", " + LevelWord(d.kind) + " " + money(d.level);
    if (d.distance) {
        char percentText[32];
        std::snprintf(percentText, sizeof percentText, "%.1f", d.percent);
        text += ", " + money(*d.distance) + " (" + percentText + " %) away";
    }
    return text;
}

std::string SpanWarningsText(const SpanWarnings& w) {
    return std::to_string(w.said) + " " + std::to_string(static_cast<long long>(w.period));
}

std::optional<SpanWarnings> ReadSpanWarnings(const std::string& text) {
    std::istringstream in(text);
    int said = -1;
    long long period = -1;
    std::string rest;
    // Anything after the two numbers refuses the whole text.
    if (!(in >> said >> period) || (in >> rest) || said < 0 || said > 3 || period < 0)
        return std::nullopt;
    return SpanWarnings{said, static_cast<std::time_t>(period)};
}

} // namespace rules
