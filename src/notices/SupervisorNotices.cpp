/*
 * Turns journal entries and regular checks into notices for the trader. Write matches an entry's
 * operation and the wording of its status, builds a notice with Make and hands it to Send, which
 * posts it or counts it as a repeat. Supervised does what depends on time passing: it journals the
 * channels' reports, tells of a link lost too long, and runs CheckSummary and FlushFolds. The
 * link, fold and day fields carry state between these calls without a lock, so both must stay on
 * one thread; only reports_ is guarded. Since matching goes by exact text, a reworded journal
 * entry needs the same change here.
 */
#include "notices/SupervisorNotices.h"

#include "journal/Clock.h"
#include "rules/GuardDistances.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace notices {

namespace {

bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

const char* LevelName(rules::GuardDistance::Kind kind) {
    switch (kind) {
    case rules::GuardDistance::Stop:
        return "stop";
    case rules::GuardDistance::Target:
        return "target";
    case rules::GuardDistance::Floor:
        return "floor";
    default:
        return "level";
    }
}

// "75 % used: ...": the percent a guard's warning names; none for another entry.
std::optional<int> WarnedPercent(const std::string& status) {
    int percent = 0;
    int end = 0;
    // %n does not count towards the result, so `end` shows whether the words after the number
    // matched too: "75 % left" reads one number but leaves `end` at 0 and gives none.
    if (std::sscanf(status.c_str(), "%d %% used: %n", &percent, &end) != 1 || end == 0)
        return std::nullopt;
    return percent;
}

std::string LocalDay(std::chrono::system_clock::time_point when) {
    return journal::FormatLocalTime(when, "%Y-%m-%d");
}

int LocalMinute(std::chrono::system_clock::time_point when) {
    const std::string hm = journal::FormatLocalTime(when, "%H %M");
    int h = 0, m = 0;
    std::sscanf(hm.c_str(), "%d %d", &h, &m);
    // "17 05" gives 17 * 60 + 5 = 1025, the same scale as summaryMinute.
    return h * 60 + m;
}

} // namespace

std::string MoneyText(double value) {
    char plain[64];
    std::snprintf(plain, sizeof plain, "%.2f", std::fabs(value));
    std::string digits(plain);
    const size_t point = digits.find('.');
    std::string grouped;
    for (size_t i = 0; i < point; ++i) {
        // A comma goes in where a multiple of three digits is left: "1234567.89" has its point at
        // 7, so commas come before i = 1 and i = 4, giving "1,234,567.89".
        if (i > 0 && (point - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    // An amount that rounds to zero loses its sign: -0.004 gives "0.00", not "-0.00".
    return (value < 0 && std::round(value * 100) != 0 ? "-" : "") + grouped + digits.substr(point);
}

SupervisorNotices::SupervisorNotices(supervisor::Supervisor& supervisor,
                                     std::vector<std::unique_ptr<Channel>> channels,
                                     NoticeSettings settings, NotifierOptions options)
    : supervisor_(supervisor), settings_(settings),
      notifier_(
          std::move(channels),
          [this](const std::string& operation, const std::string& status) {
              // Runs on a channel's thread, or inside Post on the caller's when a full queue drops
              // a notice, so it only stores the report; Supervised journals it later.
              std::lock_guard lock(reportsMutex_);
              reports_.emplace_back(operation, status);
          },
          std::move(options)) {
    // Registered last, when every member that Write and Supervised use has been built.
    supervisor_.Journal().AddSink(this);
    supervisor_.AddObserver(this);
}

SupervisorNotices::~SupervisorNotices() {
    // Unregistered before any member goes. notifier_ then joins its threads before reports_ and
    // reportsMutex_, declared ahead of it, are destroyed, as those threads may still report.
    supervisor_.RemoveObserver(this);
    supervisor_.Journal().RemoveSink(this);
}

std::string SupervisorNotices::Money(double value) const {
    const std::string currency = supervisor_.BaseCurrency();
    return MoneyText(value) + (currency.empty() ? "" : " " + currency);
}

Notice SupervisorNotices::Make(Event event, const std::string& title, const std::string& text,
                               const std::string& foldKey) const {
    Notice n;
    n.event = event;
    n.title = title;
    n.text = text;
    const auto& link = supervisor_.Link();
    n.account = link.selectedAccount;
    n.when = supervisor_.Clock().now();
    n.foldKey = foldKey;
    return n;
}

void SupervisorNotices::SendTest(Notifier::Done done) {
    notifier_.PostTest(
        Make(Event::Test, "Test notice",
             "Tervalo's notices reach you here. Equity " + Money(supervisor_.Link().equity)),
        std::move(done));
}

void SupervisorNotices::Send(const Notice& notice) {
    if (!notice.foldKey.empty()) {
        auto it = folds_.find(notice.foldKey);
        // The window runs from the first notice, and repeats do not extend it. With 10 minutes,
        // one sent at 12:00 holds back those at 12:04 and 12:09, which only raise `repeats` to 2
        // and replace `last`.
        if (it != folds_.end() && notice.when - it->second.since < settings_.foldWindow) {
            ++it->second.repeats;
            it->second.last = notice;
            return;
        }
        folds_[notice.foldKey] = Fold{notice.when, 0, notice, ++foldOrder_};
    }
    notifier_.Post(notice);
}

void SupervisorNotices::FlushFolds(std::chrono::system_clock::time_point now) {
    // In the order they first came, as the trader would have heard them.
    std::vector<Fold> due;
    for (auto it = folds_.begin(); it != folds_.end();) {
        if (now - it->second.since < settings_.foldWindow) {
            ++it;
            continue;
        }
        // Without repeats the first notice already said everything, so the entry is just removed.
        if (it->second.repeats > 0) due.push_back(it->second);
        it = folds_.erase(it);
    }
    std::sort(due.begin(), due.end(),
              [](const Fold& a, const Fold& b) { return a.order < b.order; });
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(settings_.foldWindow).count();
    for (const Fold& fold : due) {
        // The text and time are the last repeat's, while the count includes the first: two repeats
        // give "(3 times in 10 minutes)".
        Notice folded = fold.last;
        folded.title += " (" + std::to_string(fold.repeats + 1) + " times in " +
                        std::to_string(minutes) + " minutes)";
        // Posted past Send, which would open a new window under the same key and hold back the
        // next real notice.
        notifier_.Post(folded);
    }
}

const rules::Guard* SupervisorNotices::GuardNamed(const std::string& name) const {
    for (const rules::Guard* guard : std::as_const(supervisor_).Guards())
        if (name == guard->Name()) return guard;
    return nullptr;
}

std::string SupervisorNotices::EquityAndLevel(const rules::Guard& guard) const {
    const double equity = supervisor_.Link().equity;
    std::string text = "Equity " + Money(equity);
    const std::time_t now = std::chrono::system_clock::to_time_t(supervisor_.Clock().now());
    // Close-all-after has a time instead of a money level, so only the equity is shown for it.
    if (const auto d = guard.Distance(equity, now);
        d && d->kind != rules::GuardDistance::CloseAfter)
        text += ", " + std::string(LevelName(d->kind)) + " " + Money(d->level);
    return text;
}

void SupervisorNotices::Fired(const journal::JournalEntry& entry) {
    // A guard fires under "<its name> Hit" (the locks: "... Locked"); the trailing stop and
    // the profit target under their short names, close-all-after under its own.
    static const std::pair<const char*, const char*> kShortNames[] = {
        {"Trailing Stop Hit", "Equity Trailing Stop"},
        {"Profit Target Hit", "Equity Profit Target"},
        {"Profit Target Locked", "Equity Profit Target"},
        {"Closing All Positions After", "Close All After"},
    };
    std::string name;
    bool locked = false;
    // These operations do not carry the guard's full name, so they are looked up first; a name
    // found here keeps the suffix loop below from acting.
    for (const auto& [operation, guardName] : kShortNames)
        if (entry.operation == operation) {
            name = guardName;
            locked = entry.operation == "Profit Target Locked";
        }
    for (const char* suffix : {" Hit", " Locked"}) {
        const std::string end(suffix);
        if (name.empty() && entry.operation.size() > end.size() &&
            entry.operation.compare(entry.operation.size() - end.size(), end.size(), end) == 0) {
            // "Some Guard Locked" gives "Some Guard" with `locked` set. The size test above
            // refuses an operation that is nothing but the suffix.
            name = entry.operation.substr(0, entry.operation.size() - end.size());
            locked = end == " Locked";
        }
    }
    const rules::Guard* guard = name.empty() ? nullptr : GuardNamed(name);
    if (guard == nullptr) return;
    // The entry that says what went out; the first one only says why.
    const size_t colon = entry.status.find(": ");
    if (colon == std::string::npos || entry.status.find("closing order") == std::string::npos)
        return;
    const std::string title =
        locked ? "Opened while locked: closing" : std::string(guard->Title()) + " fired";
    std::string text = EquityAndLevel(*guard);
    // Only what follows the first ": " is kept: "Stop reached: 2 closing orders sent" adds "2
    // closing orders sent" after the equity and level.
    text += ": " + entry.status.substr(colon + 2);
    Send(Make(Event::Fired, title, text));
    dayFired_.push_back(title);
}

void SupervisorNotices::Warned(const rules::Guard& guard, int percent) {
    const auto& link = supervisor_.Link();
    const std::time_t now = std::chrono::system_clock::to_time_t(supervisor_.Clock().now());
    const auto d = guard.Distance(link.equity, now);
    if (!d) return;
    std::string text;
    if (d->kind == rules::GuardDistance::CloseAfter) {
        // Seconds are rounded up to whole minutes: 61 s gives (61 + 59) / 60 = 2, and 60 s gives
        // 1.
        text = "Close all at " + journal::FormatLocalTime(d->closeTime, "%H:%M:%S") + ": " +
               std::to_string((d->secondsLeft + 59) / 60) + " min left";
    } else if (d->distance) {
        char percentText[32];
        std::snprintf(percentText, sizeof percentText, "%.1f", d->percent);
        text = EquityAndLevel(guard) + ": " + Money(*d->distance) + " (" + percentText + " %) away";
    }
    Send(Make(Event::Near, std::string(guard.Title()) + " " + std::to_string(percent) + " % used",
              text));
}

void SupervisorNotices::Write(const journal::JournalEntry& entry) {
    const std::string& op = entry.operation;
    const std::string& status = entry.status;
    // Supervised journals the channels' own reports under this name; trouble with sending must not
    // make more notices to send.
    if (op == "Notices") return;
    Fired(entry);
    if (op == "Connection to TWS") {
        const bool up = StartsWith(status, "OK: ");
        // Only the first loss sets the time, so further "Lost" entries do not restart the grace
        // period. Nothing is sent here: a link that returns before Supervised has told of the loss
        // passes unheard.
        if (StartsWith(status, "Lost: ") && !linkLostAt_) {
            linkLostAt_ = supervisor_.Clock().now();
        } else if (up || StartsWith(status, "Disconnected: ")) {
            if (linkLostSaid_ && up) {
                const auto lost = std::chrono::duration_cast<std::chrono::minutes>(
                    supervisor_.Clock().now() - *linkLostAt_);
                // linkLostSaid_ is set only while linkLostAt_ holds a time, so the time can be
                // read above. Whole minutes are cut down, 150 s giving 2, but at least 1 is shown.
                Send(Make(Event::Link, "Link to TWS back",
                          "Back after " + std::to_string(std::max<long>(1, lost.count())) +
                              " min; the guards watch again",
                          "link-back"));
            }
            linkLostAt_.reset();
            linkLostSaid_ = false;
        }
    } else if (op == "Closing Order Rejected" || op == "Closing Order Refused" ||
               op == "Closing Order Held") {
        // Kept so that a later "Still open" entry can add the reason.
        lastRefusal_ = status;
        Send(Make(Event::Refused, op, status, "refused:" + status));
    } else if (op == "API Msg" && (status.find("Error Code: 201 ") != std::string::npos ||
                                   status.find("Error Code: 203 ") != std::string::npos)) {
        const size_t msg = status.find("Error Msg: ");
        const std::string words = msg == std::string::npos ? status : status.substr(msg + 11);
        lastRefusal_ = words;
        Send(Make(Event::Refused, "Order refused by TWS", words, "refused:" + words));
    } else if (op == "Account" && StartsWith(status, "TWS now serves ")) {
        Send(Make(Event::Account, "Another account", status.substr(0, status.find('.')),
                  "account:" + status));
    } else if (op == "Equity" && StartsWith(status, "Tervalo's equity ")) {
        // The fixed key folds these entries even when their wording differs; keys that include the
        // status fold only equal ones.
        Send(Make(Event::Account, "Equity apart from TWS's", status, "equity"));
    } else if (op == "Closing Orders" && StartsWith(status, "Flat: ")) {
        Send(Make(Event::Fired, "Flat",
                  supervisor_.ClosingText([this](double v) { return MoneyText(v); })));
    } else if (op == "Closing Orders" && StartsWith(status, "Still open ")) {
        // A missing link is named before any refusal, and the refusal only while the link is up.
        std::string text = status;
        if (!supervisor_.Link().twsConnected)
            text += ". No link to TWS";
        else if (!lastRefusal_.empty())
            text += ". " + lastRefusal_;
        Send(Make(Event::Fired, "Not flat", text));
    } else if (op == "Guards" && StartsWith(status, "Not guarding: ")) {
        Send(Make(Event::Unguarded, "Not guarding", status.substr(14), "unguarded"));
    } else if (op == "Guards" &&
               (StartsWith(status, "Guarding again") || StartsWith(status, "No guard engaged") ||
                StartsWith(status, "Unguarded from") || StartsWith(status, "Quit: "))) {
        // None of these has a fold key, so each change is told at once. "Unguarded from" speaks of
        // a span that is over, hence its title about guarding again.
        Send(Make(Event::Unguarded,
                  StartsWith(status, "Quit: ")             ? "Quit: the account is unguarded"
                  : StartsWith(status, "Unguarded from")   ? "Guarding again after a restart"
                  : StartsWith(status, "No guard engaged") ? "No guard engaged"
                                                           : "Guarding again",
                  status));
    } else if (op == "IB Gateway") {
        Send(Make(Event::Link, "IB Gateway", status, "gateway:" + status));
    } else if (op == "Closing Only") {
        Send(Make(Event::Lock, "Closing only", status, "closing-only:" + status));
    } else if (const rules::Guard* guard = GuardNamed(op)) {
        const std::string title = guard->Title();
        if (const auto percent = WarnedPercent(status))
            Warned(*guard, *percent);
        else if (StartsWith(status, "Locked "))
            Send(Make(Event::Lock, title + " locked", EquityAndLevel(*guard) + ": " + status));
        else if (StartsWith(status, "Clock jumped"))
            Send(Make(Event::Lock, title + ": the clock jumped", status));
        else if (StartsWith(status, "Unlocked"))
            Send(Make(Event::Lock, title + " unlocked",
                      "A new " +
                          std::string(guard == &supervisor_.weeklyLossGuard ? "week" : "day") +
                          ": trading is allowed again"));
    }
}

void SupervisorNotices::CheckSummary(std::chrono::system_clock::time_point now) {
    const auto& link = supervisor_.Link();
    // Equity counts only with a link, a settled account and a value above zero; this also keeps
    // dayStart_ from being a zero divisor in the summary.
    if (link.twsConnected && !supervisor_.WaitingForAccount() && link.equity > 0) {
        if (!dayStart_) {
            dayStart_ = link.equity;
            dayHigh_ = link.equity;
        }
        dayHigh_ = std::max(dayHigh_, link.equity);
        dayLast_ = link.equity;
    }
    // Collected at every check, so a guard that was engaged and later released is still listed,
    // and each name only once.
    for (const rules::Guard* guard : supervisor_.Guards())
        if (guard->IsEngaged() &&
            std::find(dayEngaged_.begin(), dayEngaged_.end(), guard->Name()) == dayEngaged_.end())
            dayEngaged_.push_back(guard->Name());
    if (!settings_.summaryMinute) return;
    const std::string day = LocalDay(now);
    // Any minute from the set one on will do, so a missed check only delays the summary. For
    // 17:05, minute 1024 returns and 1025 goes on; the stored date then stops a second one that
    // day.
    if (summaryDone_ == day || LocalMinute(now) < *settings_.summaryMinute) return;
    // One minute of slack: for 17:05, a first check without equity at 17:06 still sends a summary,
    // and one at 17:07 waits for tomorrow.
    if (summaryDone_.empty() && LocalMinute(now) > *settings_.summaryMinute + 1 && !dayStart_) {
        // Started after today's time with nothing seen yet: tomorrow's is the first.
        summaryDone_ = day;
        return;
    }
    summaryDone_ = day;
    std::string text;
    if (dayStart_) {
        const double change = dayLast_ - *dayStart_;
        char percent[32];
        // From 100,000 to 101,500 the change is 1,500 and the percent "+1.5". The format adds the
        // percent's sign, but Money writes no plus, so the amount gets its own below.
        std::snprintf(percent, sizeof percent, "%+.1f", change / *dayStart_ * 100);
        text = "Start " + Money(*dayStart_) + ", end " + Money(dayLast_) + ", change " +
               (change >= 0 ? "+" : "") + Money(change) + " (" + percent + " %), high " +
               Money(dayHigh_) + ".";
    } else {
        text = "No equity from TWS today.";
    }
    auto list = [](const std::vector<std::string>& items) {
        std::string joined;
        for (const std::string& item : items)
            joined += (joined.empty() ? "" : ", ") + item;
        return joined.empty() ? std::string("none") : joined;
    };
    text += "\nGuards engaged: " + list(dayEngaged_) + ".\nFired: " + list(dayFired_) + ".";
    Send(Make(Event::Summary, "Daily summary", text));
    // The reported day runs from one summary to the next, not from midnight: the next equity seen
    // becomes the new start and high.
    dayStart_.reset();
    dayEngaged_.clear();
    dayFired_.clear();
}

void SupervisorNotices::Supervised() {
    std::vector<std::pair<std::string, std::string>> reports;
    {
        // Swapped out so that the lock is gone before journalling, and a channel's thread with a
        // report does not wait for the journal.
        std::lock_guard lock(reportsMutex_);
        reports.swap(reports_);
    }
    for (const auto& [operation, status] : reports)
        supervisor_.AddJournalEntry(operation, status);

    const auto now = supervisor_.Clock().now();
    // Told once per loss. With 60 s of grace, a link lost at 12:00:00 is reported at the first
    // check from 12:01:00 on; linkLostSaid_ then lets Write announce its return.
    if (linkLostAt_ && !linkLostSaid_ && now - *linkLostAt_ >= settings_.linkGrace) {
        linkLostSaid_ = true;
        Send(Make(Event::Link, "Link to TWS lost",
                  "Lost since " + journal::FormatLocalTime(*linkLostAt_, "%H:%M") +
                      "; no guard can act until it is back",
                  "link-lost"));
    }
    CheckSummary(now);
    // Called on each round, so counted repeats go out soon after their window ends even if no
    // further notice comes.
    FlushFolds(now);
}

} // namespace notices
