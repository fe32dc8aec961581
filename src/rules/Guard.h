#pragma once

#include "broker/OrderLimits.h"
#include "broker/SeenFill.h"
#include "rules/GuardActions.h"
#include "rules/GuardDistance.h"
#include "rules/SavedValues.h"
#include "rules/SpanWarnings.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rules {

// How an amount of the account's money is written: "119000.00 USD".
using AmountText = std::function<std::string(double)>;

// What a guard's check is given at each tick.
struct GuardTick {
    bool connected = false;
    double equity = 0; // of the latest account summary
    bool positionsOpen = false;
    std::time_t wallTime = 0; // its local time of day counts
    std::chrono::steady_clock::time_point now{};
    // The fills the positions showed since the last check of every guard, oldest first; none
    // in a check of the guards that watch the equity only.
    std::vector<broker::SeenFill> fills;
};

// What engaging a guard is judged against: the link, the account and the equity of the moment.
struct EngageContext {
    bool connected = false;
    // The connection has brought the whole account (its download and its open orders have
    // ended); until then the equity is only part of the account's.
    bool whole = false;
    double equity = 0; // 0 while not known
    std::time_t now = 0;
    // How amounts are written in the words of a refusal: plain "121000.00" unless the face
    // shows money its own way.
    std::function<std::string(double)> money;

    std::string Money(double value) const;
};

// What every guard is to the code that runs it: engaged with a refusal in words, checked at
// each tick, shown as a level and a distance, saved and restored. A new guard is one more
// class behind this interface, registered in one line with the supervisor.
//
// What the guards share besides: once a guard's firing has sent something it leaves the
// positions it closed alone for a pause (without blocking anything else), and while every open
// position already has a closing order working it says so once instead of firing again.
class Guard {
public:
    virtual ~Guard() = default;

    // Its name as the journal says it ("Equity Trailing Stop"), and the group of the
    // settings file that keeps it ("TrailingStop").
    virtual const char* Name() const = 0;
    virtual const char* SettingsGroup() const = 0;
    // Its name in the dashboard's calls ("trailing-stop"), and as a sentence begins with it
    // ("Trailing stop").
    virtual const char* Kind() const = 0;
    virtual const char* Title() const = 0;
    // "is", or "are" for a title that names several things ("Trading hours are engaged").
    virtual const char* TitleVerb() const { return "is"; }
    virtual bool IsEngaged() const = 0;

    // A lock holds: the guard keeps the account flat until its reset, or until it is
    // disengaged, and nothing may open meanwhile. Letting the guard go takes the typed-back
    // code.
    virtual bool HoldsLock() const { return false; }
    // The lock still holds at `now`: no reset has ended it since (the check that ends it may
    // not have come yet).
    virtual bool LockHoldsAt(std::time_t) const { return HoldsLock(); }
    // Why the guard may not be disengaged at `now`, in words: a lock set to "Liquidate and
    // block" holds until its reset, code or not. Nothing when it may.
    virtual std::optional<std::string> DisengageRefusal(std::time_t) const { return std::nullopt; }
    // When a lock ends, as its "Locked until ..." says it: "17:00", "Monday 17:00",
    // "disengaged"; "" for a guard without a lock.
    virtual std::string LockEndText() const { return {}; }
    // Takes back, engaged, a lock another record (the log) says holds at `now`, its state
    // having been lost; the next reset ends it as any other.
    virtual void RestoreLock(std::time_t) {}
    // The same with the end the record names, for a lock whose end is an instant of its own
    // rather than a reset.
    virtual void RestoreLockUntil(std::time_t now, std::time_t) { RestoreLock(now); }
    // How a holding lock keeps the account, as a sentence says it: "flat", "closing only".
    virtual const char* LockWord() const { return "flat"; }
    // Under which name the journal tells of the orders its lock cancels.
    virtual const char* LockRule() const { return "Closing Only"; }

    // Why it cannot be engaged now, in words ("You are not connected to TWS", the account not
    // whole yet, a bad amount, the equity not known, a target not above the equity); nothing
    // when it can.
    std::optional<std::string> RefuseEngaging(const EngageContext& context) const;
    // The level an engagement now would take (the stop, the target, the day's loss level),
    // to show before asking; none for a guard without a level.
    virtual std::optional<double> PreviewLevel(const EngageContext&) const { return std::nullopt; }
    // Engages, or says why not. `shownLevel` is the level the user was shown when asked: it
    // stands even if the equity moved while the question was open.
    std::optional<std::string> Engage(const EngageContext& context,
                                      std::optional<double> shownLevel);
    virtual void Disengage() = 0;

    // What the guard asks of every working order while engaged (a cap), added to `limits`;
    // a lock's closing only comes from HoldsLock instead.
    virtual void AddOrderLimits(broker::OrderLimits&) const {}

    // One tick. Returns false when the guard was not evaluated at all (no link, no equity).
    virtual bool Check(const GuardTick& tick, GuardActions& actions) = 0;
    // Whether a move of the equity can fire it: such guards are checked after every batch
    // of TWS messages, the others once a second.
    virtual bool WatchesEquity() const { return true; }
    // Whether it counts the fills of GuardTick: while so, a batch that brings one checks every
    // guard at once.
    virtual bool CountsFills() const { return false; }

    // How it shows under the equity while engaged; none while it is not (or has no level
    // yet).
    virtual std::optional<GuardDistance> Distance(double equity, std::time_t now) const = 0;
    // For a guard without a distance, what it stands at in a line while engaged ("Trades per
    // day: 3 of 10"); "" otherwise.
    virtual std::string StateText() const { return {}; }
    // The level the graph draws while the last check saw the guard engaged.
    virtual std::optional<double> GraphLevel() const { return std::nullopt; }

    // Its state into its group of saved values. A disengaged guard keeps what it was last
    // engaged with where the file has it.
    virtual void Save(SavedValues& values) const = 0;
    // Its state from saved values at `now`, each value checked: what cannot be used is
    // reported in `problems` and keeps the guard's own value; a guard saved as engaged comes
    // back engaged only when all it needs can be used.
    virtual void Restore(const SavedValues& values, std::time_t now,
                         std::vector<std::string>& problems) = 0;
    // What the journal says of it restored engaged, amounts written by `money`: "Restored:
    // stop 119000.00 USD". Without `money`, amounts as plain numbers ("119000.00").
    virtual std::string RestoredText(const AmountText& money) const = 0;
    std::string RestoredText() const;
    // Its level, or the limit of a guard of limits, as the journal names it: "stop 119000.00
    // USD", "at most 400 AAPL", "close at 03:55:00 PM".
    virtual std::string LevelText(const AmountText& money) const = 0;
    // "Engaged: stop 119000.00 USD on DU1234567", in the money and account of `actions`.
    std::string EngagementText(GuardActions& actions) const;
    // Journals under Name() an engagement or a disengaging since the last check (the
    // engagement with EngagementText), and keeps lastSeenEngaged.
    void JournalEngagementChange(GuardActions& actions);

    // How long a guard that fired waits before it may fire again.
    std::chrono::milliseconds pause{10000};

    // The engaged flag as the last evaluated tick saw it: the check journals the change, and
    // the graph draws a level while it is set.
    bool lastSeenEngaged = false;

    // The warnings given of the span used (50, 75, 90 %) since the engagement, within the
    // period they belong to.
    SpanWarnings warnings;
    // The period the warnings of `now` belong to: a guard with a reset of its own warns once
    // per period of it; the others once per local calendar day.
    virtual std::time_t WarningPeriod(std::time_t now) const;

    // Whether the guard is in its pause after firing at `now`.
    bool Pausing(std::chrono::steady_clock::time_point now) const { return now < quietUntil_; }

    // After each check: a firing that waits for the orders of every client goes on once they
    // have come, whether or not the condition still holds; the guard's own check may have
    // taken it further already.
    void CarryOnFiring(const GuardTick& tick, GuardActions& actions);

protected:
    // The guard's own refusals, once the link is known to be up and the account whole.
    virtual std::optional<std::string> RuleRefusal(const EngageContext&) const {
        return std::nullopt;
    }
    virtual void EngageNow(const EngageContext& context, std::optional<double> shownLevel) = 0;

    // The guard's condition holds with positions open: unless pausing, cancels the working
    // orders when the user chose so, then closes every position that has no closing order
    // yet. Within the pause it does so only for a position the last firing could not close,
    // or one that opened while a lock holds. The journal gets `operation` with `firstStatus` (when
    // given), then `operation` with "<closingStatus>: [N cancels sent, ]<what went out>" and a
    // balloon; or, when every position is closing already, "Waiting for N closing orders" once.
    // Trying again what it could not send, it journals nothing until something goes out.
    void Fire(GuardActions& actions, const GuardTick& tick, const std::string& operation,
              const std::optional<std::string>& firstStatus, const std::string& closingStatus);
    // The condition no longer holds: the next crossing may say that it waits again. `flat`:
    // no position is open, so whatever opens next is new, whatever its name.
    void Rest(bool flat = false) {
        waitingSaid_ = false;
        unsent_.clear();
        if (flat) heldBack_.clear();
    }
    // "Opened while locked until 17:00: 100 AAPL, 2 ES" for the positions that no closing
    // order closes yet (`until` is "until 17:00"); none when every one is closing.
    static std::optional<std::string> OpenedWhileLocked(GuardActions& actions,
                                                        const std::string& until);

private:
    // Whether a check within the pause may fire: for a position the last firing could not
    // send a closing order for, or, while a lock holds, one the pause's firings did not close
    // (it opened since). Only those that had their closing orders wait.
    bool PauseLetsThrough(GuardActions& actions);

    std::chrono::steady_clock::time_point quietUntil_{};
    bool waitingSaid_ = false;
    // A firing that waits to see the orders of every client, as it was to be journalled, and
    // whether the last check took it further.
    struct Firing {
        std::string operation;
        std::optional<std::string> firstStatus;
        std::string closingStatus;
        std::optional<broker::CancelResult> cancels; // sent as it began
        bool cancelsTaken = false;
    };
    std::optional<Firing> waitingFiring_;
    bool firedThisCheck_ = false;
    // The positions the last firing could not send a closing order for, and those the firings
    // of this pause sent one for, by name.
    std::multiset<std::string> unsent_;
    std::multiset<std::string> heldBack_;
};

} // namespace rules
