#include "tws/EClientSocket.h"

#include "tws/EDecoder.h"
#include "tws/ErrnoText.h"
#include "tws/Messages.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tws {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A negative timeout would make poll wait forever, so a deadline passed 20 ms ago gives 0: one
    // look, no wait.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::string endpoint(const std::string& host, unsigned port) {
    return host + ":" + std::to_string(port);
}

std::string connectFailText(const std::string& host, unsigned port, const std::string& why) {
    return "Couldn't connect to TWS at " + endpoint(host, port) + ": " + why +
           ". Confirm that TWS or IB Gateway is running with \"Enable ActiveX and Socket "
           "EClients\" on, and that its \"Socket Port\" is " +
           std::to_string(port) + ".";
}

} // namespace

EClientSocket::EClientSocket(EWrapper* wrapper) : wrapper_(wrapper) {}

// Makes no callback: if the last flush fails, eDisconnect clears the pending close again.
EClientSocket::~EClientSocket() {
    eDisconnect();
}

// During the handshake fd_ is already open but connected_ is still false, so requests are refused
// until the server version has been accepted.
bool EClientSocket::isConnected() const {
    return fd_ >= 0 && connected_;
}

// Leaves the buffers alone, because messages received before a failure are still to be dispatched
// from inBuf_. A second call does nothing, as fd_ is then -1.
void EClientSocket::closeSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    connected_ = false;
}

void EClientSocket::eDisconnect() {
    if (isConnected()) flushSend(); // a last chance for what was queued
    closeSocket();
    // Must come after flushSend, whose failure would set the flag and later cause a
    // connectionClosed for a link the caller closed.
    closePending_ = false;
    inBuf_.clear();
    inPos_ = 0;
    outBuf_.clear();
    outPos_ = 0;
    // Ends the loop of a checkMessages that is further up the stack when a callback disconnects.
    ++generation_;
}

// Tries the resolved addresses in order and keeps the first that connects. On success fd_ is set
// but connected_ is not; on failure `why` holds the reason of the last attempt.
bool EClientSocket::connectSocket(const std::string& host, unsigned port, std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (port == 0 || port > 65535) {
        why = "invalid port";
        return false;
    }
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
        why = gai_strerror(rc);
        return false;
    }
    // One deadline for the whole list: with 5000 ms, an address that uses up 3000 leaves 2000 for
    // those after it.
    const auto deadline = Clock::now() + timeout_;
    why = "no address";
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               ai->ai_protocol);
        if (s < 0) {
            why = errnoText(errno);
            continue;
        }
        int err = 0;
        if (::connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
            // A non-blocking connect usually ends here. The socket turns writable when the attempt
            // is over, whether it worked or not, and SO_ERROR then tells which: 0 means connected.
            if (err == EINPROGRESS) {
                pollfd p{s, POLLOUT, 0};
                int rc;
                do {
                    rc = ::poll(&p, 1, msLeft(deadline));
                } while (rc < 0 && errno == EINTR);
                if (rc == 0) {
                    err = ETIMEDOUT;
                } else {
                    socklen_t len = sizeof err;
                    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                }
            }
        }
        if (err == 0) {
            // Sends small requests at once instead of holding them back to be merged with later
            // ones.
            const int one = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = s;
            ::freeaddrinfo(list);
            return true;
        }
        why = errnoText(err);
        ::close(s);
    }
    ::freeaddrinfo(list);
    return false;
}

// Also wakes for writing while requests are queued, so true doesn't promise input; callers loop,
// flushing and reading again. The time left is worked out anew after a signal, so interruptions
// don't extend the wait.
bool EClientSocket::waitReadable(Clock::time_point deadline) {
    pollfd p{fd_, static_cast<short>(POLLIN | (pendingSendBytes() ? POLLOUT : 0)), 0};
    int rc;
    do {
        rc = ::poll(&p, 1, msLeft(deadline));
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// Looks through the buffered frames with its own copy of the position, so nothing is consumed and
// checkMessages still dispatches them all. The id is the text before the first NUL: a payload
// starting "9\0" has id 9. The search ends at the first incomplete or bad frame.
bool EClientSocket::frameWithIdBuffered(int msgId) const {
    std::size_t pos = inPos_;
    std::string_view payload;
    while (nextFrame(inBuf_, pos, payload) == FrameStatus::Ready) {
        const auto end = payload.find('\0');
        long long id = 0;
        if (parseInt64(payload.substr(0, end), id) && id == msgId) return true;
    }
    return false;
}

bool EClientSocket::eConnect(const char* host, unsigned int port, int clientId) {
    if (isConnected()) {
        wrapper_->error(-1, ALREADY_CONNECTED, "Already connected.");
        return false;
    }
    // Bytes left in inBuf_ would otherwise be read as the answer to the new hello.
    eDisconnect(); // whatever is left of an earlier link
    const std::string h = (host && *host) ? host : "127.0.0.1";
    std::string why;
    if (!connectSocket(h, port, why)) {
        wrapper_->error(-1, CONNECT_FAIL, connectFailText(h, port, why));
        return false;
    }

    // The hello, then the server's answer: its version and connection time.
    outBuf_ = encodeClientHello(kServerVersion, kServerVersion, "+PACEAPI");
    const auto handshakeDeadline = Clock::now() + timeout_;
    std::string_view reply;
    std::string failure;
    for (;;) {
        flushSend();
        // flushSend returns nothing; a closed socket is the sign that failLink ran and left the
        // cause in closeErrno_.
        if (fd_ < 0) {
            failure = "sending the API handshake failed: " + errnoText(closeErrno_);
            break;
        }
        const FrameStatus st = nextFrame(inBuf_, inPos_, reply);
        // `reply` points into inBuf_, so it must be decoded before the next readAvailable moves or
        // extends that buffer.
        if (st == FrameStatus::Ready) break;
        if (st == FrameStatus::Bad) {
            failure = "TWS answered the API handshake with an invalid message";
            break;
        }
        if (!waitReadable(handshakeDeadline)) {
            failure =
                "no answer to the API handshake within " + std::to_string(timeout_.count()) + " ms";
            break;
        }
        const ReadResult rr = readAvailable();
        if (rr == ReadResult::Eof) {
            failure = "the connection was closed during the API handshake";
            break;
        }
        if (rr == ReadResult::Error) {
            failure = "the API handshake failed: " + errnoText(closeErrno_);
            break;
        }
    }
    if (failure.empty()) {
        try {
            const in::ServerHello hello = decodeServerHello(reply);
            serverVersion_ = hello.serverVersion;
            connectionTime_ = hello.connectionTime;
        } catch (const DecodeError& e) {
            failure =
                std::string("TWS answered the API handshake with an invalid message: ") + e.what();
        }
    }
    if (!failure.empty()) {
        // Closing comes before the report, so that a wrapper calling eConnect from its error
        // callback does not have the new link torn down on return.
        eDisconnect();
        wrapper_->error(-1, CONNECT_FAIL, connectFailText(h, port, failure));
        return false;
    }
    if (serverVersion_ != kServerVersion) {
        const int version = serverVersion_;
        eDisconnect();
        const std::string detail = " TWS speaks API version " + std::to_string(version) +
                                   "; Tervalo speaks only version " +
                                   std::to_string(kServerVersion) + ".";
        if (version < kServerVersion)
            wrapper_->error(-1, UPDATE_TWS,
                            "The TWS is out of date and must be upgraded." + detail);
        else
            wrapper_->error(-1, UNSUPPORTED_VERSION, "Unsupported version." + detail);
        return false;
    }

    connected_ = true;
    out::StartApi start;
    start.clientId = clientId;
    outBuf_ += encode(start);

    // TWS may drop requests sent before it has announced the next valid order id.
    const auto idDeadline = Clock::now() + timeout_;
    // Ends when the id message is buffered, the wait runs out or the link fails. A failure here is
    // only recorded by failLink; the next checkMessages delivers it, after the messages that
    // arrived before it.
    while (fd_ >= 0) {
        flushSend();
        if (fd_ < 0 || frameWithIdBuffered(in::NextValidId::kId)) break;
        if (!waitReadable(idDeadline)) break;
        const ReadResult rr = readAvailable();
        if (rr == ReadResult::Eof) failLink(0, {});
        if (rr == ReadResult::Error) failLink(closeErrno_, "Reading from TWS failed");
    }
    return true;
}

EClientSocket::ReadResult EClientSocket::readAvailable() {
    compactInput();
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            inBuf_.append(chunk, static_cast<std::size_t>(n));
            // Less than asked for: that was all the socket held, and a second call would only
            // say so. What comes meanwhile, or the end of the link, is read at the next call.
            if (static_cast<std::size_t>(n) < sizeof chunk) return ReadResult::Ok;
            continue;
        }
        if (n == 0) return ReadResult::Eof;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::Ok;
        closeErrno_ = errno;
        return ReadResult::Error;
    }
}

// Drops the consumed front once per read instead of once per message: with 100 bytes buffered and
// inPos_ at 40, the 60 unread bytes move to the start.
void EClientSocket::compactInput() {
    if (inPos_ == 0) return;
    inBuf_.erase(0, inPos_);
    inPos_ = 0;
}

// Sends until the queue is empty or the socket is full; the rest keeps its place for the next
// call. MSG_NOSIGNAL turns a write to a closed link into an EPIPE error instead of a SIGPIPE that
// could end the process.
void EClientSocket::flushSend() {
    while (fd_ >= 0 && outPos_ < outBuf_.size()) {
        const ssize_t n = ::send(fd_, outBuf_.data() + outPos_, outBuf_.size() - outPos_,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outPos_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        failLink(n < 0 ? errno : EPIPE, "Sending to TWS failed");
        return;
    }
    // Drop what went out; moving the rest only now and then keeps a long queue cheap.
    if (outPos_ == outBuf_.size()) {
        outBuf_.clear();
        outPos_ = 0;
    } else if (outPos_ > (1u << 20) && outPos_ > outBuf_.size() / 2) {
        // With 3 MiB queued and 2 MiB sent, both conditions hold and the last 1 MiB moves to the
        // front; with 10 MiB queued, the same 2 MiB would stay until more than half is out.
        outBuf_.erase(0, outPos_);
        outPos_ = 0;
    }
}

// Calls no wrapper method, since it may run in the middle of a request. It keeps inBuf_ for
// checkMessages but drops unsent requests, which must not reach a later connection. An `err` of 0
// stands for a close without a socket error, for which deliverClose skips winError.
void EClientSocket::failLink(int err, const std::string& what) {
    closeSocket();
    outBuf_.clear();
    outPos_ = 0;
    closePending_ = true;
    closeErrno_ = err;
    closeWhat_ = what;
}

void EClientSocket::deliverClose() {
    // All state is settled before the callbacks, so a wrapper may reconnect from inside them
    // without its new session being overwritten here.
    closePending_ = false;
    inBuf_.clear();
    inPos_ = 0;
    const unsigned gen = generation_;
    try {
        if (closeErrno_ != 0) wrapper_->winError(closeWhat_, closeErrno_);
        // If winError's handler disconnected or reconnected, this notice would concern a session
        // that is already gone.
        if (gen == generation_) wrapper_->connectionClosed();
    } catch (...) {
        // the wrapper's own failure; the link is closed either way
    }
}

bool EClientSocket::checkMessages() {
    // A nested call could compact inBuf_ and take later messages before the current one is
    // finished.
    if (dispatching_) return false;
    // A closed socket with a close still pending goes on, to dispatch what was received and then
    // report the close.
    if (fd_ < 0 && !closePending_) return false;
    dispatching_ = true;
    // Clears the flag on every way out; if it stayed set, no later call would read anything.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{dispatching_};

    const unsigned gen = generation_;
    // Swallows what the error callback throws, so one failing report doesn't stop the remaining
    // messages.
    auto report = [&](int id, int code, const std::string& text) {
        try {
            wrapper_->error(id, code, text);
        } catch (...) {}
    };

    if (fd_ >= 0) {
        flushSend();
        if (fd_ >= 0) {
            const ReadResult rr = readAvailable();
            if (rr == ReadResult::Eof) failLink(0, {});
            if (rr == ReadResult::Error) failLink(closeErrno_, "Reading from TWS failed");
        }
    }

    bool any = false;
    while (generation_ == gen) {
        std::string_view payload;
        std::uint32_t badLength = 0;
        const FrameStatus st = nextFrame(inBuf_, inPos_, payload, &badLength);
        if (st == FrameStatus::Incomplete) break;
        if (st == FrameStatus::Bad) {
            const bool wasOpen = fd_ >= 0 || closePending_;
            // After a bad length the start of the next frame can't be found, so the link is given
            // up. deliverClose later empties inBuf_, which keeps the same bytes from being read
            // again.
            failLink(0, {});
            if (wasOpen)
                report(-1, BAD_LENGTH,
                       "Bad message length " + std::to_string(badLength) +
                           " from TWS; the connection is closed");
            break;
        }
        // Counts every complete frame, including one that turns out to be unknown or bad.
        any = true;
        // Keeps its default, Done, when a callback throws, so the exception is reported once and
        // neither branch below adds to it.
        DispatchOutcome outcome;
        try {
            outcome = dispatchMessage(payload, *wrapper_);
        } catch (const std::exception& e) {
            report(-1, CALLBACK_EXCEPTION,
                   std::string("Exception while handling a message: ") + e.what());
        } catch (...) {
            report(-1, CALLBACK_EXCEPTION, "Exception while handling a message");
        }
        if (generation_ != gen) break;
        if (outcome.result == DispatchResult::Unknown)
            report(-1, UNKNOWN_ID,
                   "Fatal Error: Unknown message id. (" + std::to_string(outcome.msgId) +
                       "; skipped)");
        else if (outcome.result == DispatchResult::Bad)
            report(-1, BAD_MESSAGE,
                   "Bad message " + std::to_string(outcome.msgId) +
                       " from TWS, dropped: " + outcome.problem);
    }
    // Comes after the loop so that connectionClosed follows the last message of the link.
    if (generation_ == gen && closePending_) deliverClose();
    return any;
}

// Encodes the whole message before touching outBuf_, so a refused request leaves no partial frame
// in the stream. `id` only labels errors: the request's own id, or -1 where it has none. A send
// failure is not reported here but by the next checkMessages.
template <class M>
void EClientSocket::request(int id, const M& message) {
    if (!isConnected()) {
        wrapper_->error(id, NOT_CONNECTED, "Not connected");
        return;
    }
    FieldWriter w;
    w.i(M::kId);
    M::fields(w, message);
    if (w.hasBadText()) {
        wrapper_->error(id, INVALID_TEXT,
                        "Invalid symbol in string - " + w.badText() + "; request not sent");
        return;
    }
    outBuf_ += std::move(w).frame();
    flushSend();
}

void EClientSocket::reqIds(int numIds) {
    out::ReqIds m;
    m.numIds = numIds;
    request(-1, m);
}

void EClientSocket::reqOpenOrders() {
    request(-1, out::ReqOpenOrders{});
}

void EClientSocket::reqAllOpenOrders() {
    request(-1, out::ReqAllOpenOrders{});
}

void EClientSocket::reqAutoOpenOrders(bool autoBind) {
    out::ReqAutoOpenOrders m;
    m.autoBind = autoBind;
    request(-1, m);
}

void EClientSocket::reqAccountUpdates(bool subscribe, const std::string& acctCode) {
    out::ReqAcctData m;
    m.subscribe = subscribe;
    m.acctCode = acctCode;
    request(-1, m);
}

void EClientSocket::reqContractDetails(int reqId, const Contract& contract) {
    out::ReqContractData m;
    m.reqId = reqId;
    m.contract = contract;
    request(reqId, m);
}

// The counter runs on across reconnects and also advances when the request is refused, so this
// form doesn't repeat an id.
void EClientSocket::reqContractDetails(const Contract& contract) {
    reqContractDetails(nextContractReqId_++, contract);
}

void EClientSocket::reqMktData(int tickerId, const Contract& contract,
                               const std::string& genericTicks, bool snapshot) {
    out::ReqMktData m;
    m.tickerId = tickerId;
    m.contract = contract;
    m.genericTickList = genericTicks;
    m.snapshot = snapshot;
    request(tickerId, m);
}

void EClientSocket::cancelMktData(int tickerId) {
    out::CancelMktData m;
    m.tickerId = tickerId;
    request(tickerId, m);
}

void EClientSocket::reqMarketDataType(int marketDataType) {
    out::ReqMarketDataType m;
    m.marketDataType = marketDataType;
    request(-1, m);
}

void EClientSocket::placeOrder(int orderId, const Contract& contract, const Order& order) {
    // The temporary lives until request returns, and by then the order is encoded in outBuf_ or
    // refused.
    request(orderId, out::PlaceOrderRef{orderId, contract, order});
}

void EClientSocket::cancelOrder(int orderId) {
    out::CancelOrder m;
    m.orderId = orderId;
    request(orderId, m);
}

void EClientSocket::reqGlobalCancel() {
    request(-1, out::ReqGlobalCancel{});
}

} // namespace tws
