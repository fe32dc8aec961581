#pragma once

#include "rules/Guard.h"

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace rules {

// The hours of one weekday, local time: open from `start` to `end` (minutes after midnight,
// start before end), or not at all.
struct TradingDay {
    bool open = false;
    int start = 9 * 60 + 30;
    int end = 16 * 60;
    bool operator==(const TradingDay&) const = default;
};
using TradingWeek = std::array<TradingDay, 7>; // Sunday first

// Monday to Friday 09:30 to 16:00.
TradingWeek WorkingWeek();
// Whether `now` lies within the week's hours, on the local calendar.
bool WithinHours(const TradingWeek& week, std::time_t now);
// When the hours next change after `now` (the end of these hours, or the start of the next);
// 0 when the week has no hours at all.
std::time_t NextChange(const TradingWeek& week, std::time_t now);
// "Mon 09:30-16:00|Tue 09:30-16:00": the open days, as the settings file keeps them; none for
// a day twice, a day that is no weekday, or hours that do not start before they end.
std::optional<TradingWeek> ReadTradingWeek(const std::string& text);
std::string TradingWeekText(const TradingWeek& week);

// Trading hours: outside the hours of the weekday every order that would open or add to a
// position is cancelled, as closing only cancels them; with `closeAtEnd` every position still
// open once the hours have ended is closed too, until they begin again.
class TradingHoursGuard : public Guard {
public:
    TradingWeek week = WorkingWeek();
    bool closeAtEnd = false;
    bool engaged = false;

    const char* Name() const override { return "Trading Hours"; }
    const char* SettingsGroup() const override { return "TradingHours"; }
    const char* Kind() const override { return "trading-hours"; }
    const char* Title() const override { return "Trading hours"; }
    const char* TitleVerb() const override { return "are"; }
    bool IsEngaged() const override { return engaged; }
    void Disengage() override { engaged = false; }
    bool WatchesEquity() const override { return false; }
    void AddOrderLimits(broker::OrderLimits& limits) const override {
        if (engaged && outside_) limits.outsideHours = true;
    }
    bool Check(const GuardTick& tick, GuardActions& actions) override;
    std::optional<GuardDistance> Distance(double, std::time_t) const override {
        return std::nullopt;
    }
    void Save(SavedValues& values) const override;
    void Restore(const SavedValues& values, std::time_t now,
                 std::vector<std::string>& problems) override;
    using Guard::RestoredText;
    std::string RestoredText(const AmountText& money) const override;
    std::string LevelText(const AmountText& money) const override;
    std::string StateText() const override;

    // Outside the hours at the last check (or the engagement).
    bool Outside() const { return outside_; }

protected:
    std::optional<std::string> RuleRefusal(const EngageContext&) const override;
    void EngageNow(const EngageContext& context, std::optional<double>) override;

private:
    bool outside_ = false;
    // The state the journal last told of; none before the first check of an engagement.
    std::optional<bool> said_;
};

} // namespace rules
