#pragma once

#include "notices/Notifier.h"
#include "supervisor/Supervisor.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace notices {

struct NoticeSettings {
    // Minutes after local midnight of the daily summary; none without a time set.
    std::optional<int> summaryMinute;
    // How long the link to TWS must be lost before the trader hears of it.
    std::chrono::seconds linkGrace{60};
    // Repeats of a notice within this long of its first are folded into one.
    std::chrono::minutes foldWindow{10};
};

// What the guard did, told to the trader's phone: a journal sink of the supervisor (the
// entries say what happened) and an observer (once a second: the link lost for long, the
// guards near their levels, the daily summary, folded repeats, and what the channels
// reported of themselves, journalled under "Notices"). Lives on the supervisor's thread; the
// sending happens on the notifier's.
class SupervisorNotices final : public journal::JournalSink, public supervisor::Observer {
public:
    SupervisorNotices(supervisor::Supervisor& supervisor,
                      std::vector<std::unique_ptr<Channel>> channels, NoticeSettings settings = {},
                      NotifierOptions options = {});
    ~SupervisorNotices() override;
    SupervisorNotices(const SupervisorNotices&) = delete;
    SupervisorNotices& operator=(const SupervisorNotices&) = delete;

    // A test notice to every channel; each result comes to `done` on a channel's thread.
    void SendTest(Notifier::Done done);
    const Notifier& Sender() const { return notifier_; }

    void Write(const journal::JournalEntry& entry) override;
    void Supervised() override;

private:
    Notice Make(Event event, const std::string& title, const std::string& text,
                const std::string& foldKey = {}) const;
    // Sends it, or counts it when it repeats one sent within the fold window.
    void Send(const Notice& notice);
    void Fired(const journal::JournalEntry& entry);
    // The engaged guard the journal names so, or none.
    const rules::Guard* GuardNamed(const std::string& name) const;
    // An amount in the base currency: "119,400.00 USD".
    std::string Money(double value) const;
    // "Equity 119,400.00 USD, stop 119,000.00 USD" ("Equity ..." alone for a guard without a
    // level).
    std::string EquityAndLevel(const rules::Guard& guard) const;
    // The supervisor journalled a guard's span used.
    void Warned(const rules::Guard& guard, int percent);
    void CheckSummary(std::chrono::system_clock::time_point now);
    void FlushFolds(std::chrono::system_clock::time_point now);

    supervisor::Supervisor& supervisor_;
    const NoticeSettings settings_;
    std::mutex reportsMutex_;
    std::vector<std::pair<std::string, std::string>> reports_; // from the channels' threads
    Notifier notifier_;

    struct Fold {
        std::chrono::system_clock::time_point since;
        int repeats = 0;
        Notice last;
        unsigned long order = 0;
    };
    std::map<std::string, Fold> folds_;
    unsigned long foldOrder_ = 0;

    std::optional<std::chrono::system_clock::time_point> linkLostAt_;
    bool linkLostSaid_ = false;

    std::string lastRefusal_;

    // Per kind of guard: the highest of the 50/75/90 % steps said, and the day it was said.

    // The day of the summary: what it reports.
    std::string summaryDone_; // the date whose summary went
    std::optional<double> dayStart_;
    double dayHigh_ = 0;
    double dayLast_ = 0;
    std::vector<std::string> dayEngaged_;
    std::vector<std::string> dayFired_;
};

// Money as a lock screen shows it: "119,000.00", "-250.50".
std::string MoneyText(double value);

} // namespace notices
