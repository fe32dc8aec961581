#pragma once

#include "rules/Guard.h"
#include "rules/ResetTimes.h"

#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace rules {

// Trades per day: after `limit` fills that open or add to a position within a day (from one
// reset time of day to the next, instants as the loss limits work them out), the account is
// closing only until the next reset, which the wall clock and the steady clock must both have
// reached. Warned at limit - 2 and limit - 1. Fills are counted from the engagement on, as the
// positions show them.
class TradesPerDayGuard : public Guard {
public:
    int limit = 10;
    int resetMinute = 0; // local time of day, minutes after midnight
    bool engaged = false;
    // This day's fills that opened or added, and the day they belong to.
    int trades = 0;
    std::time_t day = 0;
    std::time_t dayEnd = 0;
    bool locked = false;

    const char* Name() const override { return "Trades Per Day"; }
    const char* SettingsGroup() const override { return "TradesPerDay"; }
    const char* Kind() const override { return "trades-per-day"; }
    const char* Title() const override { return "Trades per day limit"; }
    bool IsEngaged() const override { return engaged; }
    void Disengage() override;
    bool WatchesEquity() const override { return false; }
    bool CountsFills() const override { return engaged; }
    bool HoldsLock() const override { return engaged && locked; }
    bool LockHoldsAt(std::time_t now) const override {
        return HoldsLock() && (dayEnd == 0 || now < dayEnd);
    }
    std::string LockEndText() const override { return MinuteText(resetMinute); }
    const char* LockWord() const override { return "closing only"; }
    const char* LockRule() const override { return Name(); }
    void RestoreLock(std::time_t now) override;
    bool Check(const GuardTick& tick, GuardActions& actions) override;
    std::optional<GuardDistance> Distance(double, std::time_t) const override {
        return std::nullopt;
    }
    std::time_t WarningPeriod(std::time_t now) const override {
        return LastResetAt(now, resetMinute);
    }
    void Save(SavedValues& values) const override;
    void Restore(const SavedValues& values, std::time_t now,
                 std::vector<std::string>& problems) override;
    using Guard::RestoredText;
    std::string RestoredText(const AmountText& money) const override;
    std::string LevelText(const AmountText& money) const override;
    std::string StateText() const override;

protected:
    std::optional<std::string> RuleRefusal(const EngageContext&) const override;
    void EngageNow(const EngageContext& context, std::optional<double>) override;

private:
    LockClock lockClock_;
    bool jumpSaid_ = false;
};

} // namespace rules
