#pragma once

#include "broker/AccountModel.h"
#include "broker/ClosingOrderBook.h"
#include "broker/OpenOrder.h"
#include "broker/OpenPosition.h"
#include "broker/OrderLimits.h"
#include "tws/EClientSocket.h"
#include "tws/NullWrapper.h"

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace journal {
class CLogFile;
class Clock;
} // namespace journal

namespace broker {

// Where TWS and the log file are. The program uses the defaults; tests pass their own.
struct BrokerSettings {
    std::string host; // "" is the local machine
    unsigned port = 7496;
    int clientId = 0;
    std::string logFileName = "Tervalo.log";
    int logLines = 100000;
    const journal::Clock* clock = nullptr; // nullptr: the system clock
};

// The broker link: owns the TWS API client and the log file, turns every callback into a
// change of the account model below, and makes every request to TWS through the operations
// below. The supervisor runs it: it reads the members directly, supplies the timer hooks,
// the report hook and the FA master account prompt, and asks TWS for nothing itself.
// Everything runs on the thread that calls Connect and PumpMessages.
class CInteractiveBrokersBase : public tws::NullWrapper {
public:
    using Settings = BrokerSettings;

    CInteractiveBrokersBase() : CInteractiveBrokersBase(Settings{}) {}
    explicit CInteractiveBrokersBase(const Settings& settings);
    ~CInteractiveBrokersBase() override;
    CInteractiveBrokersBase(const CInteractiveBrokersBase&) = delete;
    CInteractiveBrokersBase& operator=(const CInteractiveBrokersBase&) = delete;

    // Connects to TWS and starts the timers. On a new connection the open orders of every
    // client are asked for (the closing orders sent before are held against them, and the
    // pending orders become those TWS lists), as client id 0 the orders entered in TWS from
    // then on too, bound to it, and every position asks for market data again; a connection
    // that fails stops the timers again.
    void Connect();
    void Disconnect();
    // Where the next Connect goes: host ("" is 127.0.0.1), port and client id; a link that is
    // up stays where it is.
    BrokerSettings& Endpoint() { return settings_; }
    const BrokerSettings& Endpoint() const { return settings_; }

    // --- what the window asks of TWS ----------------------------------------------------
    // Runs the callbacks of every message TWS has sent so far; never blocks. Called from
    // inside one of those callbacks (a dialog opened there) it returns at once.
    void PumpMessages();
    // The renewal every 10 seconds: new order ids, the open orders of every client (unless
    // `openOrders` is false: they are asked for more often meanwhile) and the account
    // subscription: the default account's, or on an FA login with its accounts listed the
    // supervised account's (none while no master account has been given).
    void RenewSubscriptions(bool openOrders = true);
    // The open orders of every client and of TWS, now; returns the list's number on this
    // connection, which ListEnded takes.
    long long RequestAllOpenOrders();
    // Whether the list of that number (or of a later one) has ended.
    bool ListEnded(long long list) const { return listsEnded_ >= list; }
    // Supervises `account` instead of `selectedAccount`: unsubscribes the old account,
    // forgets its positions (and their market data) and its net liquidation, subscribes the
    // new one.
    void SwitchAccount(const std::string& account);
    // Asks TWS to cancel every pending order; the orders leave the list when TWS reports them
    // cancelled, or no longer lists them. As client id 0 one cancel per order (one already
    // being cancelled is left alone); as any other, which TWS lets cancel only its own
    // orders, TWS's global cancel.
    CancelResult CancelAllPendingOrders();
    // One cancel per pending order this client may cancel, except the closing orders of every
    // Tervalo, which must go on working; the orders of other clients that only client id 0
    // may cancel are counted as left.
    CancelResult CancelPendingOrdersExceptClosing();
    // One market order per open position that no closing order works for, for its exact
    // quantity, with ids from nextOrderId upward; under the FA rule (an FA login with its
    // master account selected) each carries the allocation that closes the position in every
    // account of the group "All". A working closing order of another Tervalo (another client
    // id), or of an earlier run of this one, counts as closing its position.
    CloseAllResult PlaceClosingOrders();
    // Open positions without a closing order working or settling, ours or another Tervalo's.
    int PositionsWithoutClosingOrder();
    // Working closing orders of other Tervalos, or of an earlier run, that TWS lists.
    int OtherClosingOrders();
    // Closing only, while a guard's lock holds: one cancel for each working order of the
    // supervised account that would open or add to a position, or that with the contract's
    // other orders would take it past flat (ClosingOnly.h), newest first, journalled
    // with a notice; an order this client may not cancel is journalled once, with the reason.
    // As client id 0 an order entered in TWS without an order id is bound first
    // (reqOpenOrders), and said to be left only if that list brings it still without one.
    void CancelOpeningOrders();
    // The same pass for every limit the guards ask at once (OrderLimits.h): closing only while
    // a lock holds, else each contract's orders against its position cap, and every order
    // that opens or adds against the order size cap. Each cancel and each order left is
    // journalled once under its rule, with a notice. An order that only reduces a position is
    // never cancelled. With `reduceToCap` a position past its cap is then brought back to it
    // (ReduceToCaps).
    void EnforceOrderLimits(const OrderLimits& limits);
    // One market order per position past its cap, for the excess, unless one such order is
    // still working for it (or has filled and the position has not shown it yet), or a
    // closing order closes it whole. Journalled under "Position Cap" with a notice.
    void ReduceToCaps(const OrderLimits& limits);
    // No lock holds: the next one cancels and tells of every opening order afresh.
    void ForgetOpeningOrders() { lockedOrders_.clear(); }
    // Whether an order or a position has changed since the last call.
    bool TakeOrdersMoved() { return std::exchange(ordersMoved_, false); }
    // For code that edits `positions` itself: the ticks find the positions as they are now.
    void PositionsChanged();
    // The socket to TWS (-1 without one), for a window that reads it as data arrives; and
    // whether the socket is open, whatever TWS says of its own link to IB.
    int SocketFd() const { return client->socketFd(); }
    bool SocketOpen() const { return client->isConnected(); }
    // The same positions as the journal names them: "100 AAPL".
    std::vector<std::string> PositionsWithoutClosingOrderNames();
    // The open positions a closing order (of any Tervalo) closes already, named the same way.
    std::vector<std::string> PositionsClosingNames();
    // Whether this connection has brought the whole account: its account download has ended
    // (with no refusal of the subscription since) and so has its list of open orders. Until
    // then the model mixes the new connection's values with what was known before.
    bool AccountWhole() const { return downloadEnded_ && openOrdersEnded_; }
    // The FA master account given for this login (the user's answer, or the one remembered):
    // supervised from now on and subscribed at once while connected; "" subscribes nothing.
    // A reconnection that gives the same master keeps a sub-account the user picked, while
    // TWS still lists it.
    void ChooseFAMasterAccount(const std::string& name);

    // The contract id when both have one, else symbol, type, expiry, right, currency, strike
    // and bond attributes (ContractIdentity.h).
    static bool IsSameContract(const tws::Contract& a, const tws::Contract& b);

    // Account codes as TWS matches them: whatever the letter case.
    static bool SameAccount(const std::string& a, const std::string& b);

    // Whether updates for `account` belong to the supervised account: every account while
    // none is chosen, the chosen one, and the master's sub-accounts while the master is.
    bool Supervises(const std::string& account) const;

    // The client id of the connection (of the last one while the link is down).
    int ClientId() const { return clientId_; }
    // The account this link serves: the chosen one, the only one listed, or the login's.
    std::string ServedAccount() const;
    // Where the link goes and for whom, as the journal names it:
    // "127.0.0.1:7497, client id 0, DU1234567" (no account before TWS names one).
    std::string ConnectionText() const;

    // --- account model, in this order ---------------------------------------------------
    // Cash, rates, positions and the fills on their way: every rule of the equity.
    AccountModel model;
    bool twsConnected = false;
    bool faMode = false;
    // Prices taken for a position since the start: it only has to move for the prices to be
    // coming (a count, so a tick costs no clock).
    unsigned long long pricesReceived = 0;
    std::unique_ptr<tws::EClientSocket> client;
    // Ticker and contract-request ids start far above any order id, so that an error about
    // market data or contract details is never taken for one about an order.
    int nextTickerId = kFirstTickerId;
    int nextOrderId = 0;
    int priceMethod = 0;
    std::unique_ptr<journal::CLogFile> logFile;
    std::string accountCode;
    double equity = 0;
    double netLiquidation = 0;
    double totalCashValue = 0;
    double buyingPower = 0;
    double accountUnrealizedPnL = 0;
    int dayTradesRemaining = -1;
    std::recursive_mutex& positionsLock = model.positionsLock;
    std::recursive_mutex ordersLock;
    std::list<OpenPosition>& positions = model.positions;
    std::list<OpenOrder> orders;
    std::vector<std::string> accounts;
    // The accounts TWS named last (every connection names them again).
    std::vector<std::string> listedAccounts;
    std::string faMasterAccount;
    std::string selectedAccount;
    // Our closing orders still working, so that a repeated close sends no second order.
    ClosingOrderBook closingOrders;
    // Each closing order this run sent, by order id: what it closes and how much of it has
    // filled at what average price, as TWS last reported.
    struct SentClose {
        tws::Contract contract;
        std::string account;
        double position = 0;
        double filled = 0;
        double averagePrice = 0;
    };
    std::map<int, SentClose> sentCloses;
    // Closing orders of ours TWS refused, oldest first; the supervisor drops each once its
    // position is closed or closing again.
    std::vector<RejectedClose> refusedCloses;
    int nextRequestId = kFirstRequestId;

    static constexpr int kFirstTickerId = 1000000000;
    static constexpr int kFirstRequestId = 1500000000;

    // --- EWrapper: the callbacks the link uses (NullWrapper ignores the rest) ----------
    void tickPrice(int tickerId, int field, double price, int attrMask) override;
    void orderStatus(int orderId, const std::string& status, tws::Decimal filled,
                     tws::Decimal remaining, double avgFillPrice, long long permId, int parentId,
                     double lastFillPrice, int clientId, const std::string& whyHeld,
                     double mktCapPrice) override;
    void openOrder(int orderId, const tws::Contract& contract, const tws::Order& order,
                   const tws::OrderState& state) override;
    void winError(const std::string& text, int lastError) override;
    void connectionClosed() override;
    void execDetails(int reqId, const tws::Contract& contract,
                     const tws::Execution& execution) override;
    void commissionReport(const tws::CommissionReport& report) override;
    void updateAccountValue(const std::string& key, const std::string& val,
                            const std::string& currency, const std::string& accountName) override;
    void updatePortfolio(const tws::Contract& contract, tws::Decimal position, double marketPrice,
                         double marketValue, double averageCost, double unrealizedPNL,
                         double realizedPNL, const std::string& accountName) override;
    void nextValidId(int orderId) override;
    void contractDetails(int reqId, const tws::ContractDetails& details) override;
    void bondContractDetails(int reqId, const tws::ContractDetails& details) override;
    void error(int id, int errorCode, const std::string& errorMsg) override;
    void managedAccounts(const std::string& accountsList) override;
    void openOrderEnd() override;
    void accountDownloadEnd(const std::string& accountName) override;
    void marketDataType(int tickerId, int marketDataType) override;

    // The report hook: one text for the user. The base writes it to the log file; the
    // window makes it a journal entry.
    virtual void error(const std::string& text);
    // What the link itself has to tell (a closing order refused, say). The base writes it
    // to the log file; the window makes it a journal entry, with a notice when asked.
    virtual void Journal(const std::string& operation, const std::string& status, bool notice);

protected:
    // Timer 1 pumps checkMessages every second, timer 4 renews the subscriptions.
    virtual void StartTimers() = 0;
    virtual void StopTimers() = 0;
    // The FA master account name for the login TWS has just named (listedAccounts); false
    // when there is none to give now. Runs inside the message pump: an answer that needs the
    // user comes later, through ChooseFAMasterAccount. Without a window nobody answers.
    virtual bool AskFAMasterAccount(std::string& name);

    // Not const: the window may change the endpoint for the next Connect.
    Settings settings_;
    const journal::Clock& clock_;

private:
    // Subscribes the account updates; every position stays only if the download that
    // follows reports it again.
    void SubscribeAccount(const std::string& account);
    // The subscription the renewal keeps: "" (the default account), or the supervised
    // account of an FA login; nothing while an FA login has no account chosen.
    std::optional<std::string> SubscribedAccount() const;
    // Every priced position asks for market data under a new ticker id (TWS dropped the old
    // lines); with `unpriced`, a position still waiting for contract details asks again.
    void RequestMarketDataAgain(bool unpriced);
    void RequestContractDetails(const tws::Contract& contract);
    // Journals once per instrument that its prices are delayed, or that TWS gives none.
    void MarketDataNotice(const tws::Contract& contract, bool delayed, const std::string& twsText);
    void MarketDataError(int tickerId, int errorCode, const std::string& errorMsg);
    // Journals TWS's warning 399 about one of our closing orders: it works, and goes to the
    // exchange when the session opens.
    void ClosingOrderNotice(int orderId, const std::string& text);
    // Journals once for each client id that another Tervalo places closing orders.
    void NoticeOtherSupervisor(const tws::Order& order, const std::string& status);
    // Whether the order is a closing order of a Tervalo that our book does not hold: another
    // client's, or one of an earlier run.
    bool ClosingOrderOfAnother(const OpenOrder& order) const;
    // The test for positions that such an order closes, from the orders of this moment.
    ClosingOrderBook::ClosingElsewhere ClosingElsewhere();

    int clientId_ = 0;
    // Client ids of other Tervalos the journal has told of.
    std::set<int> otherSupervisors_;

    // The positions of one ticker id, looked up rather than walked: ticks are the busiest
    // messages. Rebuilt when positions came, went or got new ticker ids since.
    const std::vector<OpenPosition*>* PositionsOfTicker(int tickerId);
    std::unordered_map<int, std::vector<OpenPosition*>> tickerIndex_;
    bool tickerIndexValid_ = false;
    std::size_t indexedPositions_ = 0;
    int indexedNextTickerId_ = 0;
    // Instruments whose delayed or missing prices the journal has told of.
    std::set<std::string> marketDataNoticed_;
    // This connection's account download and open-order list have ended.
    bool downloadEnded_ = false;
    bool openOrdersEnded_ = false;
    // A refused subscription (2101) has been journalled and none has gone through since.
    bool subscriptionRefusalSaid_ = false;

    // An order or a position changed (closing only looks again).
    bool ordersMoved_ = false;
    // Lists of open orders asked for and ended on this connection: TWS answers them in turn.
    long long listsAsked_ = 0;
    long long listsEnded_ = 0;
    // What closing only has done with each opening order, by permanent id (client and order
    // id without one), until it is no longer listed or the connection is new.
    using OrderKey = std::tuple<long long, int, int>;
    struct LockedOrderSeen {
        std::string operation; // the rule that judged it, as the journal names it
        bool cancelSent = false;
        int cancelledId = 0;
        bool leftSaid = false;
        long long bindAnsweredBy = 0; // the list that binds it, once asked for; 0 before
        std::string text;             // the entry of it left, before the reason
    };
    std::map<OrderKey, LockedOrderSeen> lockedOrders_;
    // The orders (client id, order id) this connection has sent a cancel for: closing only
    // does not cancel them again before TWS says they are being cancelled.
    std::set<std::pair<int, int>> cancelsSent_;
    // The orders that bring a position back to its cap, by order id, until done and the
    // position has moved from where it was when they went out.
    struct CapOrder {
        std::string account;
        tws::Contract contract;
        double sentAt = 0;
        bool done = false;
    };
    std::map<int, CapOrder> capOrders_;
    // TWS lists an order that brings this position back to its cap.
    bool CapOrderWorking(const std::string& account, const tws::Contract& contract);
    void SendCancel(const OpenOrder& order);
    // TWS refused a cancel closing only sent (10147, 10148): the order is left, said once.
    void OpeningOrderNotCancelled(int orderId, int errorCode, const std::string& text);
};

} // namespace broker
