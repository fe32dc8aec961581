#pragma once

#include "rules/Guard.h"

#include <ctime>

namespace rules {

// Close-all-after: while engaged, from the close time of day until midnight, positions open
// are closed. A guard left engaged acts again every day. Its page shows and edits the close
// time and the engaged flag here.
class CloseAfterGuard : public Guard {
public:
    // Closes at 12:55:00 until told otherwise.
    CloseAfterGuard();

    // A local time of day as the guard keeps it: that time on 1 January 2000.
    static std::time_t TimeOfDay(int hour, int minute, int second);

    // One tick (its wall time counts). Returns false when the guard was not evaluated at all
    // (no link).
    bool Check(const GuardTick& tick, GuardActions& actions) override;

    // Set by the page: the close time (only its local time of day counts) and the Engage
    // button's flag.
    std::time_t closeTime = 0;
    bool engaged = false;

    // --- Guard ----------------------------------------------------------------------------
    const char* Name() const override { return "Close All After"; }
    const char* SettingsGroup() const override { return "CloseAfter"; }
    const char* Kind() const override { return "close-after"; }
    const char* Title() const override { return "Close all after"; }
    bool IsEngaged() const override { return engaged; }
    void Disengage() override { engaged = false; }
    // The clock fires it, not the equity.
    bool WatchesEquity() const override { return false; }
    std::optional<GuardDistance> Distance(double equity, std::time_t now) const override;
    void Save(SavedValues& values) const override;
    void Restore(const SavedValues& values, std::time_t now,
                 std::vector<std::string>& problems) override;
    using Guard::RestoredText;
    std::string RestoredText(const AmountText& money) const override;
    std::string LevelText(const AmountText& money) const override;

protected:
    void EngageNow(const EngageContext&, std::optional<double>) override { engaged = true; }
};

// Whether `now`'s local time of day is at or past `closeTime`'s.
bool IsAtOrAfterTimeOfDay(std::time_t now, std::time_t closeTime);

} // namespace rules
