#include "rules/Guard.h"

#include "rules/GuardNumbers.h"
#include "rules/ResetTimes.h"

#include <set>
#include <utility>

using namespace broker;

namespace rules {

// An empty std::function throws when called, hence the test before using it.
std::string EngageContext::Money(double value) const {
    return money ? money(value) : FormatLevel(value);
}

std::optional<std::string> Guard::RefuseEngaging(const EngageContext& context) const {
    if (!context.connected) return std::string("You are not connected to TWS");
    // A level taken now would come from a half-known equity, and a guard would be engaged
    // that cannot act yet anyway.
    if (!context.whole)
        return std::string("Waiting for the account from TWS: engage the guard once it has come.");
    return RuleRefusal(context);
}

std::optional<std::string> Guard::Engage(const EngageContext& context,
                                         std::optional<double> shownLevel) {
    // A refusal returns before anything is touched, so the warnings already given are kept.
    if (auto refusal = RefuseEngaging(context)) return refusal;
    warnings = SpanWarnings{};
    // Without a shown level, the preview for the same context is used, so both ways take the level
    // the guard would have displayed.
    EngageNow(context, shownLevel ? shownLevel : PreviewLevel(context));
    return std::nullopt;
}

bool Guard::PauseLetsThrough(GuardActions& actions) {
    if (unsent_.empty() && !HoldsLock()) return false;
    // A name stands for a position: the same name twice is two positions.
    const std::vector<std::string> toClose = actions.PositionsToCloseNames();
    if (HoldsLock()) {
        // What has been closed for good is gone: whatever opens again by its name is new.
        std::multiset<std::string> open(toClose.begin(), toClose.end());
        for (const std::string& name : actions.PositionsClosingNames())
            open.insert(name);
        std::multiset<std::string> still;
        for (const std::string& name : heldBack_) {
            const auto it = open.find(name);
            if (it == open.end()) continue;
            open.erase(it);
            still.insert(name);
        }
        heldBack_ = std::move(still);
    }
    std::multiset<std::string> held = heldBack_;
    for (const std::string& name : toClose) {
        if (unsent_.count(name) != 0) return true; // never had a closing order
        if (!HoldsLock()) continue;
        const auto it = held.find(name);
        if (it == held.end()) return true; // opened while locked
        held.erase(it);
    }
    return false;
}

void Guard::CarryOnFiring(const GuardTick& tick, GuardActions& actions) {
    if (std::exchange(firedThisCheck_, false) || !waitingFiring_) return;
    if (!IsEngaged()) {
        waitingFiring_.reset();
        return;
    }
    const Firing firing = *waitingFiring_;
    Fire(actions, tick, firing.operation, firing.firstStatus, firing.closingStatus);
    firedThisCheck_ = false;
}

void Guard::Fire(GuardActions& actions, const GuardTick& tick, const std::string& asked,
                 const std::optional<std::string>& askedFirst, const std::string& askedClosing) {
    firedThisCheck_ = true;
    // A firing that waited is journalled as it began: the hit, not the lock it left.
    Firing firing = waitingFiring_.value_or(Firing{asked, askedFirst, askedClosing, {}, false});
    waitingFiring_.reset();
    const std::string& operation = firing.operation;
    const std::optional<std::string>& firstStatus = firing.firstStatus;
    const std::string& closingStatus = firing.closingStatus;
    const bool pausing = Pausing(tick.now);
    if (pausing && !PauseLetsThrough(actions)) return;
    const auto allClosing = [&] {
        if (actions.PositionsToClose() != 0) return false;
        if (!waitingSaid_) {
            const int pending = actions.ClosingOrdersPending();
            actions.AddJournalEntry(operation,
                                    "Waiting for " + std::to_string(pending) + " closing order" +
                                        (pending == 1 ? "" : "s"),
                                    false);
            waitingSaid_ = true;
        }
        unsent_.clear();
        return true;
    };
    if (allClosing()) return;
    // Cancels go out first, without waiting for the list below: a resting order must not fill
    // after the account went flat. Within the pause the firing that started it has sent them.
    if (!pausing && !firing.cancelsTaken) {
        firing.cancels = actions.CancelOrdersBeforeClosing();
        firing.cancelsTaken = true;
    }
    const std::optional<CancelResult>& cancels = firing.cancels;
    // The list may show another Tervalo's closing orders for these positions.
    if (!actions.OrdersOfEveryClientSeen()) {
        waitingFiring_ = firing;
        return;
    }
    if (allClosing()) return;
    waitingSaid_ = false;
    // Trying again what the last firing could not send says nothing until something goes out.
    const bool retrying = !unsent_.empty();
    if (firstStatus && !retrying) actions.AddJournalEntry(operation, *firstStatus, false);
    const std::vector<std::string> before = actions.PositionsToCloseNames();
    const CloseAllResult result = actions.CloseAllOpenPositions();
    const std::vector<std::string> after = actions.PositionsToCloseNames();
    std::string status = closingStatus + actions.OnAccount() + ": ";
    if (cancels) status += CancelsText(*cancels) + ", ";
    status += CloseAllText(result);
    const bool sent = result.sent > 0 || (cancels && cancels->sent > 0);
    if (!sent && retrying) {
        unsent_ = std::multiset<std::string>(after.begin(), after.end());
        return;
    }
    if (firstStatus && retrying) actions.AddJournalEntry(operation, *firstStatus, false);
    actions.AddJournalEntry(operation, status, true);
    unsent_ = std::multiset<std::string>(after.begin(), after.end());
    // What could not go out yet goes out at the next check that can send it: only a firing
    // that sent something starts the pause, and only what went out waits it out.
    if (!sent) return;
    if (!pausing) {
        heldBack_.clear();
        quietUntil_ = tick.now + pause;
    }
    std::multiset<std::string> left = unsent_;
    for (const std::string& name : before) {
        const auto it = left.find(name);
        if (it != left.end())
            left.erase(it);
        else
            heldBack_.insert(name);
    }
}

std::optional<std::string> Guard::OpenedWhileLocked(GuardActions& actions,
                                                    const std::string& until) {
    // Positions with a closing order under way are not in this list, so a lock that is already
    // being enforced yields nothing.
    const std::vector<std::string> names = actions.PositionsToCloseNames();
    if (names.empty()) return std::nullopt;
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    return "Opened while locked " + until + ": " + list;
}

std::time_t Guard::WarningPeriod(std::time_t now) const {
    return LastResetAt(now, 0);
}

std::string GuardActions::JournalMoney(double value) {
    return FormatLevel(value);
}

std::string Guard::RestoredText() const {
    return RestoredText([](double value) { return FormatLevel(value); });
}

std::string Guard::EngagementText(GuardActions& actions) const {
    return "Engaged: " +
           LevelText([&actions](double value) { return actions.JournalMoney(value); }) +
           actions.OnAccount();
}

void Guard::JournalEngagementChange(GuardActions& actions) {
    const bool engaged = IsEngaged();
    if (engaged && !lastSeenEngaged)
        actions.AddJournalEntry(Name(), EngagementText(actions), false);
    else if (!engaged && lastSeenEngaged)
        actions.AddJournalEntry(Name(), "Disengaged", false);
    lastSeenEngaged = engaged;
}

std::string CloseAllText(const CloseAllResult& r) {
    const auto count = [](int n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // The sent count is given even when it is zero, while the other parts appear only above zero:
    // 0 sent and 3 not sent gives "0 closing orders sent, 3 not sent: no link to TWS".
    std::string text = count(r.sent, "closing order sent", "closing orders sent");
    if (r.alreadyClosing > 0)
        text +=
            ", " + count(r.alreadyClosing, "position already closing", "positions already closing");
    if (r.notSent > 0) text += ", " + count(r.notSent, "not sent", "not sent") + ": no link to TWS";
    if (r.unrouted > 0)
        text += ", " + count(r.unrouted, "not sent", "not sent") +
                ": TWS has not yet given the contract details";
    if (r.readOnly > 0)
        text += ", " + count(r.readOnly, "not sent", "not sent") +
                ": TWS's API is read-only (TWS: Global Configuration > API > Settings)";
    return text;
}

// Orders left over are explained by clientZero: client 0 lacked an order id to cancel by, while
// another client may not cancel orders that are not its own.
std::string CancelsText(const CancelResult& r) {
    std::string text = std::to_string(r.sent) + (r.sent == 1 ? " cancel sent" : " cancels sent");
    if (r.left > 0)
        text += ", " + std::to_string(r.left) +
                (r.left == 1 ? " working order" : " working orders") +
                (r.clientZero ? " entered in TWS left: TWS gave no order id to cancel by"
                              : " of other clients left: only client id 0 can cancel them");
    return text;
}

std::string CancelAllText(const CancelResult& r) {
    // For a global cancel, sent is worded as the number of orders pending, not as single cancels.
    if (!r.global) return CancelsText(r);
    return "Global cancel sent: TWS cancels every working order of the account (" +
           std::to_string(r.sent) + " pending)";
}

} // namespace rules
