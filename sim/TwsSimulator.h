#pragma once

// A fake TWS for tests and demos. It speaks the TWS API socket protocol at server version
// 178 with the codec of src/tws, listens on 127.0.0.1 only, and serves any number of API
// clients on a background thread of its own.
//
// Threading: every public method may be called from any thread at any time, also while
// clients are being served. State changes made by a method (a price, cash, a position)
// reach the connected clients in the order the methods were called. The logger runs on the
// serving thread, never while the simulator's lock is held.

#include "sim/Book.h"
#include "sim/Received.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// The listening socket could not be set up; `code()` is the errno (EADDRINUSE when the
// port is taken).
class ListenError : public std::runtime_error {
public:
    ListenError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// An order the simulator keeps working (resting, or held back from its fill).
struct WorkingOrder {
    int clientId = 0;
    tws::Contract contract;
    tws::Order order; // order.orderId, order.permId and order.clientId are set
    std::string status;
    bool enteredInTws = false; // client 0's, order id 0 until bound
};

// The order in which a fill's messages reach the clients; TWS has been seen to send each.
enum class FillOrder {
    ExecutionFirst,    // the order's messages, then the portfolio rows, then the account values
    PortfolioFirst,    // the rows, the account values, then the order's messages
    AccountValuesFirst // the account values (with the new cash), the rows, the order's messages
};

class TwsSimulator {
public:
    // Port 0 takes a free port; `port()` tells which once started. One account,
    // "DU1234567", no instruments and no cash until told otherwise.
    explicit TwsSimulator(unsigned short port = 0);
    // Stops serving and closes every connection.
    ~TwsSimulator();
    TwsSimulator(const TwsSimulator&) = delete;
    TwsSimulator& operator=(const TwsSimulator&) = delete;

    // Listens on 127.0.0.1 and starts the serving thread. Throws ListenError.
    void start();
    // Closes the listener and every connection and joins the serving thread. Idempotent.
    void stop();
    unsigned short port() const;

    // One line per request served and per connection event, on the serving thread.
    void setLogger(std::function<void(const std::string&)> logger);

    // ---- the login -----------------------------------------------------------------------
    // Changes are seen by clients that start the API afterwards, or at sendManagedAccounts.
    void setSingleAccount(const std::string& account);
    // An FA login: the master and its sub-accounts. The group "All" holds every sub-account.
    void setFaLogin(const std::string& master, const std::vector<std::string>& subAccounts);
    void setFaGroup(const std::string& name, const std::vector<std::string>& accounts);
    std::vector<std::string> managedAccounts() const;

    // ---- instruments and prices ----------------------------------------------------------
    void addInstrument(const tws::ContractDetails& details, const Quote& quote);
    // Moves the last price and keeps bid and ask one tick around it; ticks go to every
    // subscriber of the instrument. Throws std::out_of_range for an unknown conId.
    void setPrice(int conId, double last);
    void setQuote(int conId, const Quote& quote);
    Quote quote(int conId) const;
    std::vector<int> instrumentIds() const;
    // Throws std::out_of_range for an unknown conId.
    tws::ContractDetails details(int conId) const;
    // Market-data permission. Without it a live request gets `refusalCode` (354, or 10089
    // with delayed data on offer) and no ticks; after REQ_MARKET_DATA_TYPE 3 or 4 the request
    // gets notice 10167, MARKET_DATA_TYPE 3 (4) and the delayed tick ids instead. Requests
    // already served keep what they got.
    void setLiveData(int conId, bool live, int refusalCode = 354);

    // ---- accounts ------------------------------------------------------------------------
    // Each change is pushed to the clients subscribed to the account (and, for a
    // sub-account of an FA login, to those subscribed to the master). One account at a time
    // is followed across the clients, as in TWS: a subscription to another account while a
    // client follows one gets error 2101 and no data.
    void setCash(const std::string& account, double amount, const std::string& currency = "USD");
    double cash(const std::string& account, const std::string& currency = "USD") const;
    // Adds or changes a position (averageCost per unit, including the multiplier);
    // quantity 0 removes it, reported once with quantity 0.
    void setPosition(const std::string& account, int conId, tws::Decimal quantity,
                     double averageCost);
    void removePosition(const std::string& account, int conId);
    std::optional<Holding> position(const std::string& account, int conId) const;
    std::vector<Holding> positions(const std::string& account) const;
    // Sends every subscriber its portfolio and account values again, as TWS does now and
    // then while prices move.
    void publishAccountUpdates();
    // The account's true net liquidation in the base currency from the books at this
    // instant: real cash (whatever the cash lag shows), current marks and rates.
    double netLiquidation(const std::string& account) const;
    // The login's base currency (USD by default) and what one unit of `currency` is worth
    // in it. Both push the account values to every subscriber.
    void setBaseCurrency(const std::string& currency);
    void setExchangeRate(const std::string& currency, double rateInBase);

    // ---- orders --------------------------------------------------------------------------
    // A working order as if the client had placed it earlier (a limit order resting from a
    // previous session, say). An order id of 0 takes the next free one; returns the id.
    int addWorkingOrder(int clientId, const tws::Contract& contract, const tws::Order& order);
    // An order entered in TWS's own window, resting: it carries client id 0 and order id 0
    // until client 0 binds it, which gives it a negative id with ORDER_BOUND. Client 0 gets it
    // at once, bound, after REQ_AUTO_OPEN_ORDERS with autoBind; its REQ_OPEN_ORDERS binds
    // those entered before. Every client sees it in REQ_ALL_OPEN_ORDERS, unbound with id 0;
    // only client 0 can cancel it, once bound. Returns its permId.
    long long enterOrderInTws(const tws::Contract& contract, const tws::Order& order);
    std::vector<WorkingOrder> workingOrders() const;
    // The id NEXT_VALID_ID reports; it never goes below one past the highest id in use.
    void setNextOrderId(int orderId);
    // Cancels: a client cancels its own orders; client id 0 also those of other clients and
    // of TWS itself, which TWS binds to it. Any other client's cancel of an order not its own
    // gets error 10147 (not found), as does an unknown id; an order no longer working gets
    // 10148 with its state.
    // Read-only API: every order and cancel is refused with error 321.
    void setReadOnly(bool readOnly);
    // Orders for the instrument are accepted, then rejected: error 201 with `reason` and
    // status Inactive. An empty reason ends that.
    void rejectOrders(int conId, const std::string& reason);
    // TWS's order precautions: an order for more than `size` units in all (a stock's shares,
    // a future's contracts) is held back with error 451 and not placed, as TWS holds an API
    // order past its size limit unless "Bypass Order Precautions for API Orders" is set. 0
    // lifts the limit.
    void setPrecautionarySize(double size);
    // The instrument's session is closed until `opensAt` ("2026-12-18 09:30:00 US/Eastern"):
    // a market order is accepted with warning 399 naming that time and works unfilled
    // (PreSubmitted). An empty text opens the session and fills the market orders waiting.
    void closeSession(int conId, const std::string& opensAt);
    // Without trading permission for the instrument an order gets error 460 and is not
    // placed.
    void setTradingPermission(int conId, bool permitted);
    // How a fill's messages go out: in which order, and how far apart the three groups (the
    // order's messages, the rows, the account values) are sent so that a client reads them
    // separately; 0 (the default) sends them together. A fill's groups keep their order
    // among themselves whatever else is sent meanwhile.
    void setFillOrder(FillOrder order);
    void setFillPause(std::chrono::milliseconds pause);
    // For `lag` after a fill every account-value report shows the cash (and so
    // NetLiquidation) as it was before the fill, while the rows show the new position at
    // once; when the lag ends the account values are pushed again with the real cash. 0
    // (the default) shows the cash at once.
    void setCashLag(std::chrono::milliseconds lag);
    // The trader's own order, entered and filled at once in TWS's window at the trade
    // price: booked as any fill, its rows and account values pushed in the configured
    // order, pause and lag. API clients get no execution for it. Returns the commission.
    // Throws std::out_of_range for an unknown instrument, std::invalid_argument for an
    // unknown account or when there is no price to fill at.
    double tradeInTws(const std::string& account, int conId, tws::Decimal quantity);
    // An exchange filling part of a working order of one account (the one with permanent id
    // `permId`, a limit order say) at the current trade price: its execution and commission,
    // its status "Submitted" with what has filled and what remains, then its rows and account
    // values as any fill's. The whole rest fills it. False for no such order, an allocated one,
    // a quantity not above 0 or beyond the rest, or no price to fill at.
    bool fillPartly(long long permId, tws::Decimal quantity);
    // While held, market orders are accepted ("Submitted") but not filled.
    void holdFills();
    // Ends the hold and fills every held market order at the current price.
    void releaseFills();

    // ---- the link ------------------------------------------------------------------------
    // An ERR_MSG to every client that has started the API.
    void sendError(int id, int code, const std::string& text);
    // The same with the usual TWS text for the code and id -1.
    void sendError(int code);
    void sendManagedAccounts();
    // Closes every client connection, as when TWS goes away. The listener stays open.
    void dropConnections();
    // TWS's daily restart: every client is dropped and connections are refused for
    // `downFor`, then accepted again on the same port. The account (cash, positions and
    // working orders, which TWS keeps working through a client's absence) stays as it is.
    void restart(std::chrono::milliseconds downFor);
    // Whether the listener takes connections (false before start and during a restart).
    bool accepting() const;
    // TWS's API port changed in its settings: listens on `port` (0 takes a free one) from now
    // on, tells every client so with error 1300 naming the new port, drops them and closes the
    // old port. Returns the new port; `port()` tells it too. Throws ListenError when the new
    // port cannot be had, std::logic_error during a restart.
    unsigned short movePort(unsigned short port = 0);
    // A large account as a real TWS sends it: each account download goes out in two parts,
    // the account values at once and the portfolio rows, the time and the download's end
    // `pause` later. Zero (the default) sends it whole.
    void splitAccountDownloads(std::chrono::milliseconds pause);
    // Sends the second part of every split download now.
    void finishAccountDownloads();
    // A frame whose payload is no TWS message at all.
    void sendGarbage();
    // A well-framed ORDER_STATUS that lacks its last fields.
    void sendTruncated();
    // Bytes exactly as given, framing included.
    void sendRaw(const std::string& bytes);
    // Connections that have started the API.
    std::size_t clientCount() const;

    // ---- what clients sent ---------------------------------------------------------------
    // Every message received after the hello, decoded, oldest first; recorded before the
    // simulator answers it. Past 200000 messages the oldest are let go.
    std::vector<Received> received() const;
    template <class M>
    std::vector<M> receivedOf() const {
        std::vector<M> out;
        for (const auto& r : received())
            if (const auto* m = std::get_if<M>(&r.message)) out.push_back(*m);
        return out;
    }
    void clearReceived();

    // The usual TWS text of an error code ("" when there is none).
    static std::string errorText(int code);
    // Error 1300's text, naming the new port.
    static std::string portResetText(unsigned short port);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
