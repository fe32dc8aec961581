#pragma once

#include "rules/BlackoutCalendar.h"
#include "rules/CalendarFetcher.h"
#include "rules/Guard.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rules {

// Blackouts: from `minutesBefore` before each event of a list (economic releases, earnings) to
// `minutesAfter` after it, every order that would open or add to a position is cancelled, as
// outside the trading hours; with `closeAtStart` every position still open in a blackout is
// closed too, from its start. The events come from a local file, from a calendar fetched from
// `url`, or both. The blackout is worked out from the events and the clock at every check, so
// a restart inside one is inside it still.
class BlackoutGuard : public Guard {
public:
    static constexpr int kLongestMinutes = 24 * 60;
    // The fetched calendar kept between runs, beside the settings file.
    static constexpr const char* kCacheFileName = "Blackouts.cache";

    int minutesBefore = 5;
    int minutesAfter = 5;
    bool closeAtStart = false;
    std::string eventsFile; // "" for none
    std::string url;        // "" for none: nothing is fetched
    bool engaged = false;

    // Set by the composition: where a fetched calendar is kept ("" keeps none), and how it is
    // fetched.
    std::string cacheFile;
    CalendarFetcher::Limits fetchLimits;
    // How often the events file is looked at for a change.
    std::chrono::seconds fileLookPeriod{60};

    const char* Name() const override { return "Blackouts"; }
    const char* SettingsGroup() const override { return "Blackouts"; }
    const char* Kind() const override { return "blackouts"; }
    const char* Title() const override { return "Blackouts"; }
    const char* TitleVerb() const override { return "are"; }
    bool IsEngaged() const override { return engaged; }
    void Disengage() override;
    bool WatchesEquity() const override { return false; }
    void AddOrderLimits(broker::OrderLimits& limits) const override;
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

    // The events of the file and of the calendar fetched, earliest first.
    const std::vector<BlackoutEvent>& Events() const { return events_; }
    // The event whose blackout held at the last check; none outside one.
    const BlackoutEvent* Current() const;
    // The blackout of `events` at `now`, around each event from `before` to `after` seconds:
    // the latest event whose blackout has begun, while it lasts; nullptr outside one.
    static const BlackoutEvent* BlackoutAt(const std::vector<BlackoutEvent>& events,
                                           std::time_t now, long before, long after);
    // The fetcher at work; nullptr while nothing is fetched.
    CalendarFetcher* Fetcher() { return fetcher_.get(); }

protected:
    std::optional<std::string> RuleRefusal(const EngageContext&) const override;
    void EngageNow(const EngageContext& context, std::optional<double>) override;

private:
    // `now` is when repeating events are taken from.
    void ReadFile(GuardActions& actions, std::time_t now);
    void Take(const std::string& source, CalendarRead read, std::vector<BlackoutEvent>& into,
              GuardActions& actions, const std::string& said);
    void TakeFetched(GuardActions& actions, std::time_t now);
    void Merge();
    std::string FileState() const;

    std::vector<BlackoutEvent> fileEvents_, urlEvents_, events_;
    std::optional<std::size_t> current_;
    std::optional<std::size_t> next_;
    // What the journal last told of: the blackout's event (none outside one); nothing before
    // the first check of an engagement.
    std::optional<std::optional<BlackoutEvent>> said_;
    // The file to read at the next check, and what it was when last read.
    bool fileToRead_ = false;
    std::string fileSeen_;
    std::chrono::steady_clock::time_point fileLookedAt_{};
    std::unique_ptr<CalendarFetcher> fetcher_;
    std::optional<std::string> fetchSaid_;     // the fetch state last journalled
    std::string origin_;                       // how the journal names the fetcher's URL
    std::vector<std::string> fetchedProblems_; // of the calendar last fetched, as said
};

} // namespace rules
