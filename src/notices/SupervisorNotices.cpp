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

// The operations a guard fires under, and how a notice names them.
struct Firer {
    const char* operation;
    const char* title;
    int kind; // GuardDistance::Kind, for the level
};
constexpr Firer kFirers[] = {
    {"Trailing Stop Hit", "Trailing stop fired", rules::GuardDistance::Stop},
    {"Profit Target Hit", "Profit target fired", rules::GuardDistance::Target},
    {"Daily Loss Limit Hit", "Daily loss limit fired", rules::GuardDistance::DailyLoss},
    {"Daily Loss Limit Locked", "Opened while locked: closing", rules::GuardDistance::DailyLoss},
    {"Closing All Positions After", "Close-all time fired", rules::GuardDistance::CloseAfter},
};

const char* KindName(int kind) {
    switch (kind) {
    case rules::GuardDistance::Stop:
        return "Trailing stop";
    case rules::GuardDistance::Target:
        return "Profit target";
    case rules::GuardDistance::DailyLoss:
        return "Daily loss limit";
    default:
        return "Close-all time";
    }
}

const char* LevelName(int kind) {
    switch (kind) {
    case rules::GuardDistance::Stop:
        return "stop";
    case rules::GuardDistance::Target:
        return "target";
    default:
        return "level";
    }
}

std::string LocalDay(std::chrono::system_clock::time_point when) {
    return journal::FormatLocalTime(when, "%Y-%m-%d");
}

int LocalMinute(std::chrono::system_clock::time_point when) {
    const std::string hm = journal::FormatLocalTime(when, "%H %M");
    int h = 0, m = 0;
    std::sscanf(hm.c_str(), "%d %d", &h, &m);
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
        if (i > 0 && (point - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return (value < 0 && std::round(value * 100) != 0 ? "-" : "") + grouped + digits.substr(point);
}

SupervisorNotices::SupervisorNotices(supervisor::Supervisor& supervisor,
                                     std::vector<std::unique_ptr<Channel>> channels,
                                     NoticeSettings settings, NotifierOptions options)
    : supervisor_(supervisor), settings_(settings),
      notifier_(
          std::move(channels),
          [this](const std::string& operation, const std::string& status) {
              std::lock_guard lock(reportsMutex_);
              reports_.emplace_back(operation, status);
          },
          std::move(options)) {
    supervisor_.Journal().AddSink(this);
    supervisor_.AddObserver(this);
}

SupervisorNotices::~SupervisorNotices() {
    supervisor_.RemoveObserver(this);
    supervisor_.Journal().RemoveSink(this);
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
             "Tervalo's notices reach you here. Equity " + MoneyText(supervisor_.Link().equity)),
        std::move(done));
}

void SupervisorNotices::Send(const Notice& notice) {
    if (!notice.foldKey.empty()) {
        auto it = folds_.find(notice.foldKey);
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
        if (it->second.repeats > 0) due.push_back(it->second);
        it = folds_.erase(it);
    }
    std::sort(due.begin(), due.end(),
              [](const Fold& a, const Fold& b) { return a.order < b.order; });
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(settings_.foldWindow).count();
    for (const Fold& fold : due) {
        Notice folded = fold.last;
        folded.title += " (" + std::to_string(fold.repeats + 1) + " times in " +
                        std::to_string(minutes) + " minutes)";
        notifier_.Post(folded);
    }
}

std::vector<std::string> SupervisorNotices::OpenPositions() const {
    std::vector<std::string> open;
    for (const auto& p : supervisor_.Link().positions)
        if (p.position != 0)
            open.push_back(p.contract.localSymbol.empty() ? p.contract.symbol
                                                          : p.contract.localSymbol);
    return open;
}

void SupervisorNotices::Fired(const journal::JournalEntry& entry) {
    for (const Firer& f : kFirers) {
        if (entry.operation != f.operation) continue;
        // The entry that says what went out; the first one only says why.
        const size_t colon = entry.status.find(": ");
        if (colon == std::string::npos || entry.status.find("closing order") == std::string::npos)
            return;
        std::string text = "Equity " + MoneyText(supervisor_.Link().equity);
        const auto& s = supervisor_;
        if (f.kind == rules::GuardDistance::Stop)
            text += ", stop " + MoneyText(s.trailingGuard.Level());
        else if (f.kind == rules::GuardDistance::Target)
            text += ", target " + MoneyText(s.profitGuard.Level());
        else if (f.kind == rules::GuardDistance::DailyLoss)
            text += ", level " + MoneyText(s.dailyLossGuard.Level());
        text += ": " + entry.status.substr(colon + 2);
        Send(Make(Event::Fired, f.title, text));
        firing_ = Firing{supervisor_.Clock().now(), OpenPositions().size()};
        dayFired_.push_back(f.title);
        return;
    }
}

void SupervisorNotices::Write(const journal::JournalEntry& entry) {
    const std::string& op = entry.operation;
    const std::string& status = entry.status;
    if (op == "Notices") return;
    Fired(entry);
    if (op == "Connection to TWS") {
        if (status == "Lost" && !linkLostAt_) {
            linkLostAt_ = supervisor_.Clock().now();
        } else if (status == "OK" || status == "Disconnected") {
            if (linkLostSaid_ && status == "OK") {
                const auto lost = std::chrono::duration_cast<std::chrono::minutes>(
                    supervisor_.Clock().now() - *linkLostAt_);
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
        lastRefusal_ = status;
        Send(Make(Event::Refused, op, status, "refused:" + status));
    } else if (op == "API Msg" && (status.find("Error Code: 201 ") != std::string::npos ||
                                   status.find("Error Code: 203 ") != std::string::npos)) {
        const size_t msg = status.find("Error Msg: ");
        const std::string words = msg == std::string::npos ? status : status.substr(msg + 11);
        lastRefusal_ = words;
        Send(Make(Event::Refused, "Order refused by TWS", words, "refused:" + words));
    } else if (op == "Daily Loss Limit" && StartsWith(status, "Locked ")) {
        Send(Make(Event::Lock, "Daily loss limit locked",
                  "Equity " + MoneyText(supervisor_.Link().equity) + ", level " +
                      MoneyText(supervisor_.dailyLossGuard.Level()) + ": " + status));
    } else if (op == "Daily Loss Limit" && status == "Unlocked") {
        Send(Make(Event::Lock, "Daily loss limit unlocked", "A new day: trading is allowed again"));
    }
}

void SupervisorNotices::CheckNear(std::time_t now) {
    const auto& link = supervisor_.Link();
    if (!link.twsConnected || supervisor_.WaitingForAccount() || !(link.equity > 0)) return;
    const std::string day = LocalDay(std::chrono::system_clock::from_time_t(now));
    if (day != nearDay_) {
        nearDay_ = day;
        nearSaid_.clear();
    }
    std::map<int, int> engaged;
    for (const rules::GuardDistance& d :
         rules::GuardDistances(link.equity, std::as_const(supervisor_).Guards(), now)) {
        int& said = nearSaid_[d.kind];
        engaged[d.kind] = said;
        static constexpr double kSteps[] = {0.5, 0.75, 0.9};
        int step = 0;
        while (step < 3 && d.used >= kSteps[step])
            ++step;
        if (step <= said) continue;
        said = step;
        engaged[d.kind] = step;
        // Reached: the guard fires, and says so itself.
        if (d.used >= 1 || d.locked) continue;
        std::string text;
        if (d.kind == rules::GuardDistance::CloseAfter) {
            text = "Close all at " + journal::FormatLocalTime(d.closeTime, "%H:%M:%S") + ": " +
                   std::to_string((d.secondsLeft + 59) / 60) + " min left";
        } else if (d.distance) {
            char percent[32];
            std::snprintf(percent, sizeof percent, "%.1f", d.percent);
            text = "Equity " + MoneyText(link.equity) + ", " + LevelName(d.kind) + " " +
                   MoneyText(d.level) + ": " + MoneyText(*d.distance) + " (" + percent + " %) away";
        }
        Send(Make(Event::Near,
                  std::string(KindName(d.kind)) + " " +
                      std::to_string(static_cast<int>(kSteps[step - 1] * 100)) + " % used",
                  text));
    }
    // A guard disengaged starts afresh when engaged again.
    nearSaid_ = engaged;
}

void SupervisorNotices::CheckFlat(std::chrono::system_clock::time_point now) {
    if (!firing_) return;
    const std::vector<std::string> open = OpenPositions();
    if (open.empty() && supervisor_.Link().twsConnected) {
        Send(Make(Event::Fired, "Flat",
                  "Flat: all " + std::to_string(firing_->positions) + " positions closed"));
        firing_.reset();
    } else if (now - firing_->at >= settings_.flatWithin) {
        std::string list;
        for (const std::string& name : open)
            list += (list.empty() ? "" : ", ") + name;
        std::string text = "Still open: " + (list.empty() ? std::string("unknown") : list);
        if (!supervisor_.Link().twsConnected)
            text += ". No link to TWS";
        else if (!lastRefusal_.empty())
            text += ". " + lastRefusal_;
        Send(Make(Event::Fired, "Not flat", text));
        firing_.reset();
    }
}

void SupervisorNotices::CheckSummary(std::chrono::system_clock::time_point now) {
    const auto& link = supervisor_.Link();
    if (link.twsConnected && !supervisor_.WaitingForAccount() && link.equity > 0) {
        if (!dayStart_) {
            dayStart_ = link.equity;
            dayHigh_ = link.equity;
        }
        dayHigh_ = std::max(dayHigh_, link.equity);
        dayLast_ = link.equity;
    }
    for (const rules::Guard* guard : supervisor_.Guards())
        if (guard->IsEngaged() &&
            std::find(dayEngaged_.begin(), dayEngaged_.end(), guard->Name()) == dayEngaged_.end())
            dayEngaged_.push_back(guard->Name());
    if (!settings_.summaryMinute) return;
    const std::string day = LocalDay(now);
    if (summaryDone_ == day || LocalMinute(now) < *settings_.summaryMinute) return;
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
        std::snprintf(percent, sizeof percent, "%+.1f", change / *dayStart_ * 100);
        text = "Start " + MoneyText(*dayStart_) + ", end " + MoneyText(dayLast_) + ", change " +
               (change >= 0 ? "+" : "") + MoneyText(change) + " (" + percent + " %), high " +
               MoneyText(dayHigh_) + ".";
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
    dayStart_.reset();
    dayEngaged_.clear();
    dayFired_.clear();
}

void SupervisorNotices::Supervised() {
    std::vector<std::pair<std::string, std::string>> reports;
    {
        std::lock_guard lock(reportsMutex_);
        reports.swap(reports_);
    }
    for (const auto& [operation, status] : reports)
        supervisor_.AddJournalEntry(operation, status);

    const auto now = supervisor_.Clock().now();
    if (linkLostAt_ && !linkLostSaid_ && now - *linkLostAt_ >= settings_.linkGrace) {
        linkLostSaid_ = true;
        Send(Make(Event::Link, "Link to TWS lost",
                  "Lost since " + journal::FormatLocalTime(*linkLostAt_, "%H:%M") +
                      "; no guard can act until it is back",
                  "link-lost"));
    }
    CheckNear(std::chrono::system_clock::to_time_t(now));
    CheckFlat(now);
    CheckSummary(now);
    FlushFolds(now);
}

} // namespace notices
