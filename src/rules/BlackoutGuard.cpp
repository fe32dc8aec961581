/*
 * Tells whether the present time falls in a blackout around a listed event, and acts on it. The
 * events come from a file and from a fetched calendar, held apart and merged into one sorted list
 * that the searches run on. Engaging and restoring just reset this state; Check then reads the
 * sources, finds the current and the next blackout, journals a change and closes positions if
 * asked to. AddOrderLimits and StateText use what the last Check found, kept as positions in the
 * merged list, so Merge clears them whenever it rebuilds that list.
 */
#include "rules/BlackoutGuard.h"

#include "rules/SavedValues.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace rules {

namespace {

// Larger than any list of events a trader keeps.
constexpr std::uintmax_t kLargestFile = 1 << 20;

// The file's text; none when it cannot be read (or is too large to be a list of events).
std::optional<std::string> FileText(const std::string& path) {
    std::error_code error;
    // The form with an error code makes a missing file an empty result instead of an exception.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kLargestFile) return std::nullopt;
    // Binary, so that the bytes read agree with the size just taken.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // Cut to what was really read, in case the file became shorter after its size was taken.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string Count(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " event" : " events");
}

// "08:40" on the day of `now`, else "01/09 00:10"; local time.
std::string WhenText(std::time_t t, std::time_t now) {
    std::tm at{}, today{};
    if (localtime_r(&t, &at) == nullptr || localtime_r(&now, &today) == nullptr) return "?";
    // The year is compared too, since the same day number comes round again in the next year.
    const bool sameDay = at.tm_year == today.tm_year && at.tm_yday == today.tm_yday;
    char text[32];
    std::strftime(text, sizeof text, sameDay ? "%H:%M" : "%m/%d %H:%M", &at);
    return text;
}

} // namespace

// `events` must be sorted by time. The result points into it, or is null outside a blackout. A
// blackout includes its first second and not its last: with 10 minutes on both sides, an event at
// 08:30 covers 08:20:00 up to but not including 08:40:00.
const BlackoutEvent* BlackoutGuard::BlackoutAt(const std::vector<BlackoutEvent>& events,
                                               std::time_t now, long before, long after) {
    // Every blackout is as long as the others: the latest begun is the last to end.
    const auto begun = std::upper_bound(
        events.begin(), events.end(), now,
        [before](std::time_t t, const BlackoutEvent& e) { return t < e.at - before; });
    if (begun == events.begin()) return nullptr;
    const BlackoutEvent& latest = *std::prev(begun);
    return now < latest.at + after ? &latest : nullptr;
}

const BlackoutEvent* BlackoutGuard::Current() const {
    // The position is tested against the list as well, so a stale one gives null and not a read
    // past the end.
    return current_ && *current_ < events_.size() ? &events_[*current_] : nullptr;
}

void BlackoutGuard::AddOrderLimits(broker::OrderLimits& limits) const {
    if (!engaged) return;
    // The label serves as both flag and reason; outside a blackout `limits` is left as it came.
    if (const BlackoutEvent* e = Current()) limits.blackout = e->label;
}

void BlackoutGuard::Disengage() {
    engaged = false;
    fetcher_.reset();
}

// Gives the text to show when the settings cannot be engaged, or none when they can. Restore does
// not call it and makes its own checks, so a new rule here may be needed there too.
std::optional<std::string> BlackoutGuard::RuleRefusal(const EngageContext&) const {
    if (minutesBefore < 0 || minutesBefore > kLongestMinutes || minutesAfter < 0 ||
        minutesAfter > kLongestMinutes)
        return "The minutes before and after an event must be between 0 and " +
               std::to_string(kLongestMinutes) + ".";
    if (eventsFile.empty() && url.empty())
        return std::string("Please give an events file, a calendar's URL, or both.");
    // Tests that there is a text, not what is in it: an empty file passes, and lines that cannot
    // be read are journaled when Check reads them.
    if (!eventsFile.empty() && !FileText(eventsFile))
        return "The events file " + eventsFile + " cannot be read.";
    if (!url.empty())
        if (auto refused = CalendarFetcher::UrlRefusal(url)) return refused;
    return std::nullopt;
}

// Starts from nothing, so no event or message of an earlier engagement carries over. The sources
// are read by the next Check, not here.
void BlackoutGuard::EngageNow(const EngageContext&, std::optional<double>) {
    engaged = true;
    // Makes the next Check read the file without waiting for the look period.
    fileToRead_ = true;
    fileSeen_.clear();
    fileEvents_.clear();
    urlEvents_.clear();
    // With both lists empty this empties the merged one and drops the current and next positions.
    Merge();
    fetcher_.reset();
    fetchSaid_.reset();
    said_.reset();
}

// A mark of the file's size and time of last change, meant to be compared for equality and nothing
// else. A missing file is "none", so its going away and its coming back both count as changes.
std::string BlackoutGuard::FileState() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(eventsFile, error);
    if (error) return "none";
    const auto when = std::filesystem::last_write_time(eventsFile, error);
    return std::to_string(size) + "@" + std::to_string(when.time_since_epoch().count());
}

// The common end of reading either source. `into` has to be fileEvents_ or urlEvents_, the two
// lists Merge builds from. An empty `said` journals nothing beyond the problems.
void BlackoutGuard::Take(const std::string& source, CalendarRead read,
                         std::vector<BlackoutEvent>& into, GuardActions& actions,
                         const std::string& said) {
    // A file that is no list of events at all would flood the journal.
    constexpr std::size_t kProblemsSaid = 10;
    for (std::size_t k = 0; k < read.problems.size() && k < kProblemsSaid; ++k)
        actions.AddJournalEntry(Name(), source + ", " + read.problems[k], false);
    // With 25 problems, ten are written out and this line says 15 more.
    if (read.problems.size() > kProblemsSaid)
        actions.AddJournalEntry(Name(),
                                source + ": " +
                                    std::to_string(read.problems.size() - kProblemsSaid) +
                                    " more lines that cannot be read",
                                false);
    // Replaces the source's whole list, so an event removed from the source goes from here too.
    into = std::move(read.events);
    Merge();
    if (!said.empty()) actions.AddJournalEntry(Name(), said, false);
}

void BlackoutGuard::ReadFile(GuardActions& actions, std::time_t now) {
    // Cleared even if the read fails below; otherwise a missing file would be journaled at every
    // check.
    fileToRead_ = false;
    // Noted before the text is read: if the file is written in between, the next look finds a
    // different state and reads it again.
    fileSeen_ = FileState();
    const std::optional<std::string> text = FileText(eventsFile);
    if (!text) {
        // What was read before stands.
        actions.AddJournalEntry(Name(),
                                "The events file " + eventsFile +
                                    " cannot be read: " + Count(fileEvents_.size()) + " kept",
                                true);
        return;
    }
    CalendarRead read = ReadCalendar(*text, now);
    // Made before `read` is moved away.
    const std::string said = Count(read.events.size()) + " read from " + eventsFile;
    Take(eventsFile, std::move(read), fileEvents_, actions, said);
}

void BlackoutGuard::TakeFetched(GuardActions& actions, std::time_t now) {
    // True the first time and when the URL has changed; the fetcher then starts over for the new
    // one.
    if (!fetcher_ || fetcher_->Url() != url) {
        // What the last run fetched stands until a fetch comes: a start without the network
        // still knows its events.
        origin_ = CalendarFetcher::Origin(url);
        // The old fetcher is gone before the cache file is read and a new one is given the same
        // file.
        fetcher_.reset();
        fetchSaid_.reset();
        fetchedProblems_.clear();
        urlEvents_.clear();
        if (!cacheFile.empty())
            if (const std::optional<std::string> kept = FileText(cacheFile)) {
                CalendarRead read = ReadCalendar(*kept, now);
                // Remembered so that a first fetch with the same unreadable lines does not journal
                // them again.
                fetchedProblems_ = read.problems;
                const std::string said = Count(read.events.size()) + " of the calendar of " +
                                         origin_ + " read from " + cacheFile + " as last fetched";
                Take(origin_, std::move(read), urlEvents_, actions, said);
            }
        // Needed when there was no cache to read: Take has not run then, and the merged list would
        // still hold the former URL's events.
        Merge();
        fetcher_ = std::make_unique<CalendarFetcher>(url, cacheFile, fetchLimits);
    }
    CalendarFetcher::Taken taken = fetcher_->Take();
    if (taken.calendar) {
        // Taken now because the calendar is moved into Take below.
        const std::size_t n = taken.calendar->events.size();
        // Fetched again every hour: what cannot be read is said when it changes.
        if (taken.calendar->problems == fetchedProblems_)
            taken.calendar->problems.clear();
        else
            fetchedProblems_ = taken.calendar->problems;
        // fetchSaid_ has three states: none when nothing was said yet, empty after a success, and
        // the reason after a failure. So a success is journaled the first time and after a
        // failure, while repeated ones stay quiet.
        Take(origin_, std::move(*taken.calendar), urlEvents_, actions,
             fetchSaid_ && fetchSaid_->empty() ? std::string()
                                               : Count(n) + " fetched from " + origin_);
        fetchSaid_ = std::string();
    }
    // The same failure again is not repeated, but a different one is said. None differs from any
    // text, so a first failure is said as well.
    if (taken.tried && fetchSaid_ != taken.failure && !taken.failure.empty()) {
        fetchSaid_ = taken.failure;
        actions.AddJournalEntry(Name(),
                                "The calendar of " + origin_ + " could not be fetched (" +
                                    taken.failure + "): the last list stands, " +
                                    Count(urlEvents_.size()),
                                true);
    }
}

// Call it after a change to either source's list. At the same instant the file's events come
// before the calendar's, as the sort is stable.
void BlackoutGuard::Merge() {
    events_ = fileEvents_;
    events_.insert(events_.end(), urlEvents_.begin(), urlEvents_.end());
    std::stable_sort(events_.begin(), events_.end(),
                     [](const BlackoutEvent& a, const BlackoutEvent& b) { return a.at < b.at; });
    // These are positions in the list just replaced; Check sets them again from the new one.
    current_.reset();
    next_.reset();
}

bool BlackoutGuard::Check(const GuardTick& tick, GuardActions& actions) {
    // Nothing is looked at without a connection, so the blackout found by the last check stands
    // until then.
    if (!tick.connected) return false;
    JournalEngagementChange(actions);
    if (!engaged) {
        // Forgotten so that the next engagement journals its state afresh.
        said_.reset();
        fetcher_.reset();
        return true;
    }
    if (eventsFile.empty()) {
        fileEvents_.clear();
    } else if (fileToRead_ || tick.now - fileLookedAt_ >= fileLookPeriod) {
        // The looks at the file are paced by tick.now, while events are judged by tick.wallTime.
        fileLookedAt_ = tick.now;
        // The file is read again if its state has changed; an unchanged one costs no more than the
        // look.
        if (fileToRead_ || FileState() != fileSeen_) ReadFile(actions, tick.wallTime);
    }
    if (url.empty()) {
        // A fetcher left over means the URL was taken away, so its events go from the merged list
        // too.
        if (fetcher_) {
            fetcher_.reset();
            urlEvents_.clear();
            Merge();
        }
    } else {
        TakeFetched(actions, tick.wallTime);
    }

    const long before = minutesBefore * 60L, after = minutesAfter * 60L;
    // Points into events_, so the list must not change from here to the end of the method.
    const BlackoutEvent* now = BlackoutAt(events_, tick.wallTime, before, after);
    current_.reset();
    if (now != nullptr) current_ = static_cast<std::size_t>(now - events_.data());
    // The same search as in BlackoutAt, kept for the event it stops at: the first whose blackout
    // is still to begin.
    const auto upcoming = std::upper_bound(
        events_.begin(), events_.end(), tick.wallTime,
        [before](std::time_t t, const BlackoutEvent& e) { return t < e.at - before; });
    next_.reset();
    if (upcoming != events_.end()) next_ = static_cast<std::size_t>(upcoming - events_.begin());
    // said_ is an optional within an optional: the outer one is empty when nothing was said yet,
    // the inner one when "outside" was said. Events are compared by all their fields, so a new
    // label at the same time counts as a change.
    const bool changed =
        !said_ || (now == nullptr ? said_->has_value() : !said_->has_value() || **said_ != *now);
    if (changed) {
        // A copy, because said_ has to outlast the next rebuild of events_.
        const std::optional<BlackoutEvent> in = now ? std::optional(*now) : std::nullopt;
        // Tells leaving a blackout from a first check outside one. Passing straight from one
        // blackout into another journals just the new one.
        const bool ended = said_ && *said_;
        std::string nextText = "no event ahead";
        if (next_) {
            const BlackoutEvent& e = events_[*next_];
            nextText =
                "the next begins at " + WhenText(e.at - before, tick.wallTime) + " for " + e.label;
        }
        if (in)
            actions.AddJournalEntry(Name(),
                                    "Blackout for " + in->label + " until " +
                                        WhenText(in->at + after, tick.wallTime) +
                                        ": opening orders are cancelled",
                                    false);
        else if (ended)
            actions.AddJournalEntry(
                Name(), "Blackout for " + (*said_)->label + " has ended; " + nextText, false);
        else
            actions.AddJournalEntry(Name(), "Outside any blackout; " + nextText, false);
        said_ = in;
    }
    // Asked at each check within the blackout and not just at its start, so a position that is
    // still open, or opens later, is covered as well.
    if (now != nullptr && closeAtStart && tick.positionsOpen)
        Fire(actions, tick, "Closing All Positions For The Blackout (" + now->label + ")",
             std::nullopt, "Closing All Positions");
    else
        Rest(!tick.positionsOpen);
    return true;
}

void BlackoutGuard::Save(SavedValues& v) const {
    v["engaged"] = BoolText(engaged);
    // Disengaged, the settings are not written, and Restore then finds the state alone.
    if (!engaged) return;
    v["minutesBefore"] = std::to_string(minutesBefore);
    v["minutesAfter"] = std::to_string(minutesAfter);
    v["closeAtStart"] = BoolText(closeAtStart);
    v["eventsFile"] = eventsFile;
    v["url"] = url;
}

void BlackoutGuard::Restore(const SavedValues& values, std::time_t,
                            std::vector<std::string>& problems) {
    SavedReader r(values, problems);
    // Held apart so that `engaged` is set once the settings it depends on have been judged.
    bool savedEngaged = false;
    const auto minutes = [](const std::string& text) {
        return ReadSavedInteger(text, 0, kLongestMinutes);
    };
    const auto number = [](int n) { return std::to_string(n); };
    const auto any = [](const std::string& text) { return std::optional(text); };
    const bool beforeOk =
        r.Take("minutesBefore", "blackout minutes before", minutes, number, minutesBefore);
    const bool afterOk =
        r.Take("minutesAfter", "blackout minutes after", minutes, number, minutesAfter);
    r.Take("closeAtStart", "blackout option", ReadSavedBool, OnOffText, closeAtStart);
    r.Take(
        "eventsFile", "blackout events file", any, [](const std::string&) { return ""; },
        eventsFile);
    // An empty URL is valid, since the file may be the single source.
    const auto usableUrl = [](const std::string& text) {
        return text.empty() || !CalendarFetcher::UrlRefusal(text) ? std::optional(text)
                                                                  : std::nullopt;
    };
    const bool urlOk = r.Take(
        "url", "blackout calendar URL", usableUrl,
        [](const std::string&) { return std::string("none"); }, url);
    // Not left in place, so that a refused URL is not fetched later.
    if (!urlOk) url.clear();
    r.Take("engaged", "blackouts state", ReadSavedBool, EngagedText, savedEngaged);
    // Engaged again if the minutes and the URL were valid and at least one source is named.
    // Whether the file can be read shows at the first check, which journals a failure.
    engaged = savedEngaged && beforeOk && afterOk && urlOk && !(eventsFile.empty() && url.empty());
    if (savedEngaged && !engaged)
        r.Report("Saved engaged blackouts are not valid: left disengaged");
    // The events are read at the first check: a guard read only to compare settings never
    // reads a file or fetches.
    fileToRead_ = engaged;
    fileSeen_.clear();
    fileEvents_.clear();
    urlEvents_.clear();
    Merge();
    fetcher_.reset();
    fetchSaid_.reset();
    said_.reset();
}

std::string BlackoutGuard::StateText() const {
    if (!engaged) return {};
    // Comes before the other answers: until Check has read the sources, an empty list does not
    // mean that no event is ahead. A URL without a fetcher has not been through TakeFetched yet.
    if (fileToRead_ || (!url.empty() && !fetcher_))
        return "Blackouts: the events are read at the next check";
    if (const BlackoutEvent* e = Current())
        return "Blackout for " + e->label + ": opening orders are cancelled";
    if (next_ && *next_ < events_.size()) return "Blackouts: the next for " + events_[*next_].label;
    return "Blackouts: no event ahead";
}

// Reads as "1 minute before and 5 after each event of events.txt, closing at the start". Of a URL
// just the origin is given.
std::string BlackoutGuard::LevelText(const AmountText&) const {
    std::string from = eventsFile;
    if (!url.empty()) from += (from.empty() ? "" : " and ") + CalendarFetcher::Origin(url);
    if (from.empty()) from = "no list";
    return std::to_string(minutesBefore) + (minutesBefore == 1 ? " minute" : " minutes") +
           " before and " + std::to_string(minutesAfter) + " after each event of " + from +
           (closeAtStart ? ", closing at the start" : "");
}

std::string BlackoutGuard::RestoredText(const AmountText& money) const {
    return "Restored: " + LevelText(money);
}

} // namespace rules
