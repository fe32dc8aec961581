#pragma once

#include "tws/Contract.h"
#include "tws/EWrapper.h"
#include "tws/Order.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace tws {

// A TWS API client over one TCP connection, at server version 178.
//
// Single-threaded: every call, and every callback it makes, happens on the caller's thread.
// Nothing blocks except eConnect, whose waits are bounded. Requests never get lost or cut:
// what the socket does not take at once is queued in order and sent as it drains, on the
// next request or checkMessages. The wrapper must outlive the client.
class EClientSocket {
public:
    explicit EClientSocket(EWrapper* wrapper);
    ~EClientSocket();
    EClientSocket(const EClientSocket&) = delete;
    EClientSocket& operator=(const EClientSocket&) = delete;

    // Connects to TWS ("" is 127.0.0.1), performs the handshake and starts the API session.
    // Returns once TWS has announced the next valid order id (or that wait ran out), keeping
    // every message received meanwhile for checkMessages. Failures are reported through
    // EWrapper::error (501 already connected, 502 no connection or no answer, 503/506 a
    // server version other than ours) and leave the client disconnected.
    bool eConnect(const char* host, unsigned int port, int clientId = 0);
    // Closes the link. No connectionClosed follows; queued requests are dropped.
    void eDisconnect();
    bool isConnected() const;

    // Reads every pending byte and dispatches every complete message, in order; a partial
    // message waits for the next call. Never blocks. A call made from inside one of its own
    // callbacks returns at once without reading. Returns true when a message was dispatched.
    bool checkMessages();

    void reqIds(int numIds);
    // This client's open orders (client id 0: also the orders entered in TWS, bound to it).
    void reqOpenOrders();
    // The open orders of every client and of TWS itself, each with the client id that placed
    // it; a snapshot, not a subscription.
    void reqAllOpenOrders();
    // Client id 0 only: the orders entered in TWS from now on come as they are entered, and
    // with `autoBind` each gets an order id of this client (ORDER_BOUND) that can cancel it.
    void reqAutoOpenOrders(bool autoBind);
    void reqAccountUpdates(bool subscribe, const std::string& acctCode);
    void reqContractDetails(int reqId, const Contract& contract);
    // Classic form: the client numbers the requests itself, from 1.
    void reqContractDetails(const Contract& contract);
    void reqMktData(int tickerId, const Contract& contract, const std::string& genericTicks = {},
                    bool snapshot = false);
    void cancelMktData(int tickerId);
    // 1 live, 2 frozen, 3 delayed where no live subscription exists, 4 delayed-frozen; applies
    // to the market-data requests that follow.
    void reqMarketDataType(int marketDataType);
    void placeOrder(int orderId, const Contract& contract, const Order& order);
    void cancelOrder(int orderId);
    // Cancels every open order of the account, whichever client or TWS placed it.
    void reqGlobalCancel();

    // The socket, for an event loop that wants to call checkMessages as soon as it is
    // readable; -1 when closed. The client keeps ownership.
    int socketFd() const { return fd_; }
    int serverVersion() const { return serverVersion_; }
    const std::string& twsConnectionTime() const { return connectionTime_; }
    // Bytes of requests still waiting for the socket.
    std::size_t pendingSendBytes() const { return outBuf_.size() - outPos_; }
    // Bound of each wait inside eConnect (TCP connect and handshake; the next valid id).
    void setConnectTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

private:
    enum class ReadResult { Ok, Eof, Error };

    template <class M>
    void request(int id, const M& message);
    void flushSend();
    ReadResult readAvailable();
    bool waitReadable(std::chrono::steady_clock::time_point deadline);
    bool connectSocket(const std::string& host, unsigned port, std::string& why);
    bool frameWithIdBuffered(int msgId) const;
    void failLink(int err, const std::string& what);
    void deliverClose();
    void closeSocket();
    void compactInput();

    EWrapper* wrapper_;
    int fd_ = -1;
    bool connected_ = false;
    bool dispatching_ = false;
    // The link failed; connectionClosed (and winError for a socket error) are still due.
    bool closePending_ = false;
    int closeErrno_ = 0;
    std::string closeWhat_;
    unsigned generation_ = 0;
    int serverVersion_ = 0;
    std::string connectionTime_;
    std::string inBuf_;
    std::size_t inPos_ = 0;
    std::string outBuf_;
    std::size_t outPos_ = 0;
    int nextContractReqId_ = 1;
    std::chrono::milliseconds timeout_{5000};
};

} // namespace tws
