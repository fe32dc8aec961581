#pragma once

#include "rules/Guard.h"
#include "rules/ResetTimes.h"

#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace rules {

// The cooldown: after `losingTrips` losing round trips in a row, or a realized loss of `loss`
// (base currency) within `lossMinutes`, the account is closing only for `coolMinutes`. Nothing
// shortens it: disengaging is refused, code or not, while it holds; a restart brings it back
// (from the settings file, or the log file), and it ends only once the wall clock and the
// steady clock both say its end has come. A round trip runs from a position leaving flat to
// its going flat or past flat again, and loses when the realized P/L of its fills is below 0.
class CooldownGuard : public Guard {
public:
    static constexpr int kLongestCool = 24 * 60 - 1; // minutes: its end is said as a time of day

    int losingTrips = 3; // 0 for none
    double loss = 0;     // 0 for none
    int lossMinutes = 30;
    int coolMinutes = 30;
    bool engaged = false;
    // Losing round trips in a row since the last winning one (or the last cooldown).
    int streak = 0;
    bool locked = false;
    std::time_t until = 0; // the end of the cooldown, a whole minute

    const char* Name() const override { return "Cooldown"; }
    const char* SettingsGroup() const override { return "Cooldown"; }
    const char* Kind() const override { return "cooldown"; }
    const char* Title() const override { return "Cooldown"; }
    bool IsEngaged() const override { return engaged; }
    void Disengage() override;
    bool WatchesEquity() const override { return false; }
    bool CountsFills() const override { return engaged; }
    bool HoldsLock() const override { return engaged && locked; }
    bool LockHoldsAt(std::time_t now) const override { return HoldsLock() && now < until; }
    std::optional<std::string> DisengageRefusal(std::time_t now) const override;
    std::string LockEndText() const override;
    const char* LockWord() const override { return "closing only"; }
    const char* LockRule() const override { return Name(); }
    void RestoreLockUntil(std::time_t now, std::time_t end) override;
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

    // "Cooling down until 14:35".
    std::string CoolingText() const;

protected:
    std::optional<std::string> RuleRefusal(const EngageContext&) const override;
    void EngageNow(const EngageContext&, std::optional<double>) override;

private:
    // What each open round trip has realized so far, by position (FillKey).
    std::map<std::string, double> trips_;
    // The realized P/L of the fills of the last `lossMinutes`, with when each was seen.
    std::deque<std::pair<std::time_t, double>> realized_;
    LockClock lockClock_;
    bool jumpSaid_ = false;
};

} // namespace rules
