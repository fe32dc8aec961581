#pragma once

#include "broker/ClosingOrderBook.h"
#include "broker/OpenOrder.h"

#include <optional>
#include <string>
#include <vector>

namespace rules {

// What a guard does when it reports or fires; the main window supplies it.
class GuardActions {
public:
    virtual ~GuardActions() = default;
    virtual void AddJournalEntry(const std::string& operation, const std::string& status,
                                 bool showBalloon) = 0;
    // How the journal writes an amount of the account's money: "119000.00 USD", in the base
    // currency; a plain "119000.00" while the currency is not known.
    virtual std::string JournalMoney(double value);
    // " on DU1234567": the account the guards act on, as the journal ends an entry with it;
    // " on the account TWS names" while none is known.
    virtual std::string OnAccount() { return " on the account TWS names"; }
    // Open positions that no closing order of ours is closing yet.
    virtual int PositionsToClose() = 0;
    // Closing orders of ours still working (or filled and not yet seen in the positions).
    virtual int ClosingOrdersPending() = 0;
    // One closing order per open position without one; what went out.
    virtual broker::CloseAllResult CloseAllOpenPositions() = 0;
    // Whether a firing may send its closing orders now: another Tervalo on the account may
    // have just sent its own, seen only in TWS's list of every client's orders. False while
    // that list is still to come; the guard tries again at the next check.
    virtual bool OrdersOfEveryClientSeen() { return true; }
    // Called by a firing guard just before CloseAllOpenPositions. When the user has chosen to
    // cancel working orders on a firing: cancels every working order this client may cancel
    // that is not a closing order, and returns how many cancels went out and how many orders
    // of others were left. Otherwise nothing.
    virtual std::optional<broker::CancelResult> CancelOrdersBeforeClosing() = 0;
    // The open positions that no closing order of ours is closing yet, as "100 AAPL".
    virtual std::vector<std::string> PositionsToCloseNames() = 0;
    // The open positions a closing order of ours is closing, named the same way.
    virtual std::vector<std::string> PositionsClosingNames() = 0;
};

// "2 closing orders sent, 1 position already closing": what a close-all run did, as the
// journal tells it.
std::string CloseAllText(const broker::CloseAllResult& result);
// "1 cancel sent", "3 cancels sent", with the working orders left when there are any: "1
// cancel sent, 2 working orders of other clients left: only client id 0 can cancel them".
std::string CancelsText(const broker::CancelResult& result);
// What Cancel All did: the cancels, or "Global cancel sent: TWS cancels every working order of
// the account (3 pending)".
std::string CancelAllText(const broker::CancelResult& result);

} // namespace rules
