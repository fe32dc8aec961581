#pragma once

#include "broker/OpenPosition.h"
#include "tws/Contract.h"
#include "tws/ContractDetails.h"
#include "tws/Order.h"

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace broker {

// The order reference of Tervalo's closing orders: every Tervalo on the account, whatever
// its client id, knows them by it.
inline constexpr const char* kClosingOrderRef = "Tervalo close";
// The order reference of the orders that bring a position back to its cap.
inline constexpr const char* kCapOrderRef = "Tervalo cap";

// The market order that closes positions, before action and quantity are set per position,
// with the fields as the official client writes them for a market order: no open/close
// flag, no limit or aux price. Under the FA rule (FA login, and the master account
// selected) it carries the allocation that closes the position in every account of the
// group "All", and no quantity: TWS works it out per account from the percentage. It carries
// Tervalo's order reference.
tws::Order MakeClosingOrderTemplate(bool faMode, const std::string& selectedAccount,
                                    const std::string& faMasterAccount);

// Whether an order from the template goes out without a quantity (the FA rule).
bool AllocatesByPercent(const tws::Order& orderTemplate);

// The routing TWS accepts for an instrument, from its contract details: SMART when the
// details list it among the valid exchanges, otherwise the details' own exchange (futures
// and futures options are not smart-routed).
std::string RouteExchange(const tws::ContractDetails& details);

// The position's contract as a closing order sends it: its contract id and the routing its
// contract details gave (exchange and primary exchange); a stock without its local
// symbol, anything but a stock or future without it either.
tws::Contract ClosingContract(const tws::Contract& held);

// What one close-all run did: orders sent, orders the client could not send (no link), open
// positions passed over because a closing order of ours already works for them, positions
// whose routing is still unknown (no contract details yet), and orders held back because
// TWS refuses every order (read-only API).
struct CloseAllResult {
    int sent = 0;
    int notSent = 0;
    int alreadyClosing = 0;
    int unrouted = 0;
    int readOnly = 0;
};

// A closing order of ours, as the journal names it.
struct RejectedClose {
    int orderId = 0;
    std::string account;
    std::string symbol;
    double position = 0; // the position it was to close
};

// Sends the closing orders and remembers which of them are still working, so that a guard
// firing again (or a second manual close) while the first orders are working does not send
// a second order for the same position: the account would end up in the opposite position.
//
// An order that TWS reports done after filling something still holds its position until a
// portfolio update shows the fill: TWS may report the fill first, and until the update the
// position list still holds the quantity that has just been closed. Then the position may
// be closed again, for what is still open. An order done without any fill lets go at once.
//
// After a reconnect the book is held against TWS's open orders: one TWS still lists keeps
// working; one it no longer lists is done, and holds its position until the account
// download on the new connection has shown where the position stands.
class ClosingOrderBook {
public:
    using PlaceOrder = std::function<void(int, const tws::Contract&, const tws::Order&)>;
    using ClosingElsewhere = std::function<bool(const OpenPosition&)>;

    // One closing order per non-flat position without a closing order of ours pending, for
    // its exact quantity (none under the FA rule), with ids from nextOrderId upward. A
    // position that `elsewhere` says another closing order works for counts as already
    // closing. A position whose routing is not known yet, and every position while TWS's API
    // is read-only, is passed over and counted. Holds positionsLock while walking.
    CloseAllResult CloseAll(const std::list<OpenPosition>& positions,
                            std::recursive_mutex& positionsLock, const tws::Order& orderTemplate,
                            int& nextOrderId, const PlaceOrder& place,
                            const ClosingElsewhere& elsewhere = {});

    // Order status from TWS; a final status ends the order. `filled` is the quantity filled
    // so far (a "Filled" order without it counts as filled whole).
    void OnOrderStatus(int orderId, const std::string& status, double filled = 0);
    // An error about an id; a rejection of one of our orders (or a request the client could
    // not send) ends the order and frees its position. Returns the order it ended, if any.
    std::optional<RejectedClose> OnOrderError(int orderId, int errorCode);
    // A portfolio update: the position of `account` in `contract` is now `quantity`.
    void OnPositionUpdate(const std::string& account, const tws::Contract& contract,
                          double quantity);

    // A new connection asks TWS for its open orders: every order sent before is to be
    // confirmed by an `openOrder` (OnOpenOrder) before `openOrderEnd` (OnOpenOrderEnd).
    void BeginReconcile();
    void OnOpenOrder(int orderId);
    void OnOpenOrderEnd();
    // The account download has ended: an order found done by the reconcile lets go now.
    void OnAccountDownloadEnd();

    // TWS refused an order because its API is read-only: it refuses every other order too,
    // so none is sent until a new connection (or the user's Connect) clears it.
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool ReadOnly() const { return readOnly_; }

    // Whether the position has a closing order of ours working, or filled and not yet seen
    // in the position list.
    bool IsClosing(const OpenPosition& position) const;
    std::size_t WorkingCount() const;
    std::size_t SettlingCount() const;
    // Whether `orderId` is a closing order of ours that the book still holds.
    bool Holds(int orderId) const { return orders_.count(orderId) != 0; }
    // The held closing order `orderId`, as the journal names it.
    std::optional<RejectedClose> Describe(int orderId) const;

    // Order statuses after which an order works no more.
    static bool IsFinalStatus(const std::string& status);
    // Error codes by which TWS refuses or ends an order, or the client could not send it.
    // TWS holding an order back by its precautions (451) or refusing it for want of a trading
    // permission (460) is one; its warning that an order waits for the session (399) is not.
    static bool IsRejection(int errorCode);

private:
    // A position: its account and the contract's identity.
    using Key = std::pair<std::string, std::string>;
    static Key KeyOf(const std::string& account, const tws::Contract& contract);

    enum class Reconcile {
        None,        // sent on this connection, or confirmed by TWS
        Unconfirmed, // sent before the reconnect, not yet listed by TWS
        Unlisted,    // TWS's open orders did not list it: done, the download still to come
    };
    struct Pending {
        Key key;
        std::string symbol;
        double sentAt = 0;     // the position when the order went out
        double lastSeen = 0;   // the position in the latest portfolio update since
        double expected = 0;   // the position the fills leave, once done
        bool settling = false; // done with fills, the update still to come
        Reconcile reconcile = Reconcile::None;
    };
    // Forgets an order; returns the next one.
    std::map<int, Pending>::iterator Forget(std::map<int, Pending>::iterator it);

    std::map<int, Pending> orders_; // order id -> what it closes
    std::map<Key, int> byPosition_; // how many of them close each position
    bool readOnly_ = false;
};

} // namespace broker
