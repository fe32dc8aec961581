#pragma once

#include "broker/ClosingOrderBook.h"

#include <optional>
#include <string>
#include <vector>

// What a guard does when it reports or fires; the main window supplies it.
class GuardActions {
public:
    virtual ~GuardActions() = default;
    virtual void AddJournalEntry(const std::string& operation, const std::string& status,
                                 bool showBalloon) = 0;
    // Open positions that no closing order of ours is closing yet.
    virtual int PositionsToClose() = 0;
    // Closing orders of ours still working (or filled and not yet seen in the positions).
    virtual int ClosingOrdersPending() = 0;
    // One closing order per open position without one; what went out.
    virtual CloseAllResult CloseAllOpenPositions() = 0;
    // Called by a firing guard just before CloseAllOpenPositions. When the user has chosen to
    // cancel working orders on a firing: cancels every working order that is not a closing
    // order of ours and returns how many cancels went out. Otherwise nothing.
    virtual std::optional<int> CancelOrdersBeforeClosing() = 0;
    // The open positions that no closing order of ours is closing yet, as "100 AAPL".
    virtual std::vector<std::string> PositionsToCloseNames() = 0;
};

// "2 closing orders sent, 1 position already closing": what a close-all run did, as the
// journal tells it.
std::string CloseAllText(const CloseAllResult& result);
// "1 cancel sent", "3 cancels sent".
std::string CancelsText(int sent);
