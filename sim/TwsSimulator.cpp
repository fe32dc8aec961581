#include "sim/TwsSimulator.h"

#include "tws/ErrnoText.h"
#include "tws/Messages.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds what readHello() will wait for: a longer announced hello closes the connection instead of
// letting its input grow towards a length that may never arrive.
constexpr std::size_t kMaxHelloText = 4096;
// A client that stops reading is dropped rather than allowed to fill the memory.
constexpr std::size_t kMaxPendingOutput = std::size_t(64) << 20;
// The 51st message inside one second is refused with error 100, unless the client's hello asked
// for pacing.
constexpr std::size_t kMessagesPerSecond = 50;
// Above this many recorded messages handleFrame() drops the oldest tenth, so 200001 entries become
// 180001 and the costly erase at the front of the vector happens once in 20000 messages.
constexpr std::size_t kMaxRecorded = 200000;

// The largest finite double as text, which the TWS API uses for a number that has no value.
// openOrderMsg() puts it in the margin fields.
const char* const kUnsetText = "1.7976931348623157E308";
const char* const kNoSecurity = "No security definition has been found for the request";

// strftime returns 0 when the result does not fit the 64 bytes, and the text is then empty; the
// formats used here are far shorter. gmtime_r fills a local tm, so no static buffer is shared
// between the serving thread and callers of the public methods.
std::string utcText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Quantities are floating point here, so an allocation leg counts as nothing to trade within 1e-9
// of zero rather than only at exactly zero.
bool isZero(double v) {
    return std::fabs(v) < 1e-9;
}

std::string qtyText(tws::Decimal v) {
    return tws::formatDecimal(v);
}

// For log lines and descriptions: a value that formats to an empty string shows as "-", so that
// "bid  ask" never loses its number without a trace.
std::string priceText(double v) {
    std::string s = tws::formatDouble(v);
    return s.empty() ? "-" : s;
}

// The casts to unsigned char matter: std::tolower is undefined for negative values, which a plain
// char above 127 can be. Used for the allocation method names, which clients write in differing
// case.
bool equalsNoCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) !=
            std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

// Compares whole space-separated words, so "+PACEAPI" is found in "+A +PACEAPI" but not in
// "+PACEAPI2". Two spaces in a row give an empty word, which matches no real option.
bool hasOption(const std::string& options, const char* wanted) {
    std::size_t start = 0;
    while (start < options.size()) {
        std::size_t end = options.find(' ', start);
        if (end == std::string::npos) end = options.size();
        if (options.compare(start, end - start, wanted) == 0) return true;
        start = end + 1;
    }
    return false;
}

double roundPrice(double price, double minTick) {
    if (minTick <= 0) return price;
    return std::round(price / minTick) * minTick;
}

// Tick types, live and delayed.
struct TickIds {
    // The two tables below are filled by position, prices first and sizes after them, so the order
    // of these fields must not change without them. In kLive the close is 9 and the bid size 0.
    int bid, ask, last, close, bidSize, askSize, lastSize, volume;
};
constexpr TickIds kLive{1, 2, 4, 9, 0, 3, 5, 8};
constexpr TickIds kDelayed{66, 67, 68, 75, 69, 70, 71, 74};

} // namespace

// ===== connection and order records ==========================================================

namespace {

// One client's socket with everything the simulator remembers about it. The phase only moves
// forward: Hello until the version hello is answered, AwaitStart until startApi is accepted, then
// Ready. Only the serving thread reads, writes and frees a running connection; public methods
// append to its output or set `closing`.
struct Conn {
    enum class Phase { Hello, AwaitStart, Ready };
    int fd = -1;
    // Numbered from 1 in order of arrival and not reused. Delayed work refers to a connection by
    // this number, since the connection may be gone, or its client id taken by another one, when
    // the work falls due.
    int serial = 0;
    std::string peer;
    Phase phase = Phase::Hello;
    std::string in;
    // How much of `in` has been consumed. Frames are views into `in`, so the consumed bytes are
    // erased only after process() has finished with them.
    std::size_t inPos = 0;
    std::string out;
    // How much of `out` the socket has taken. A partial write moves this instead of shifting the
    // text; flush() clears both once everything is sent.
    std::size_t outPos = 0;
    bool closing = false; // close once what is queued has been offered to the socket
    bool dead = false;    // the socket failed or the client closed it
    bool pace = false;    // the client asked TWS to pace its requests (+PACEAPI)
    int clientId = -1;
    // When the messages of the last second were accepted, oldest first. Refused ones are not
    // entered, so a client that keeps sending too fast is still served 50 a second.
    std::deque<Clock::time_point> recent;
    // Whether this client follows account updates, and in `account` whose. Unsubscribing clears
    // only the flag, so read `account` only while the flag is set.
    bool subscribed = false;
    std::string account;
    struct Ticker {
        int conId = 0;
        bool delayed = false;
    };
    // Streaming market data by ticker id. `delayed` is fixed when the request is answered: a later
    // change of market data type or of live permission affects new requests, not these.
    std::map<int, Ticker> tickers;
    // The last valid type the client asked for, 1 to 4: live, frozen, delayed, delayed frozen.
    // What it is really shown also depends on noLiveData.
    int marketDataType = 1;
    // Client 0 asked for the orders entered in TWS from now on, bound to it
    // (REQ_AUTO_OPEN_ORDERS with autoBind).
    bool autoBind = false;
    // Messages held back until their time, oldest first; none overtakes another.
    std::deque<std::pair<Clock::time_point, std::string>> later;

    // A connection marked for closing no longer counts as ready, so it gets no new pushes and its
    // client id is free at once for a client that reconnects before reap() has run.
    bool ready() const { return phase == Phase::Ready && !closing && !dead; }
    std::string who() const {
        return phase == Phase::Ready ? "client " + std::to_string(clientId)
                                     : "connection " + std::to_string(serial);
    }
};

// One order from placing to its end. Records stay in the map after they fill or are cancelled:
// that is how a reused id is answered with error 103 and a late cancel with the order's final
// state.
struct OrderRec {
    int clientId = 0;
    int conId = 0;
    tws::Contract contract;
    tws::Order order;
    std::string status;
    // True while the order can still be filled, changed or cancelled. It must turn false together
    // with a final status, because the lists, cancels and fills look at this flag and not at the
    // text of the status.
    bool working = true;
    bool allocated = false; // shared out among the accounts of an FA group
    // Entered in TWS's own window: client 0's, with order id 0 until client 0 binds it. It is
    // kept under the negative id binding gives it.
    bool manual = false;
    bool unbound() const { return manual && order.orderId == 0; }
    tws::Decimal filled = 0;
    double avgPrice = 0;
    double lastPrice = 0;
    double commission = 0;
};

// An execution with its commission report, tied by the same execId. reqExecutions replays them as
// a pair.
struct ExecRec {
    tws::in::ExecutionData data;
    tws::in::CommissionReportMsg commission;
};

using Legs = std::vector<std::pair<std::string, tws::Decimal>>;

// Encoded messages for some connections, by serial: one group of a fill's messages.
using Group = std::map<int, std::string>;

} // namespace

// ===== the implementation ====================================================================

struct TwsSimulator::Impl {
    explicit Impl(unsigned short p) : requestedPort(p) {}

    unsigned short requestedPort;
    // Atomic so that port() can read it without the mutex. It differs from requestedPort when port
    // 0 let the system choose or after movePort(), and it is the port a restart opens again.
    std::atomic<unsigned short> boundPort{0};
    int listenFd = -1;
    int wakeFd = -1;
    std::thread thread;

    // Guards the members below it against the serving thread and the callers of public methods. It
    // is not recursive: the methods of Impl expect it to be held already and must not lock it,
    // which is why the public methods take it and Impl's do not, except run().
    mutable std::mutex mu;
    bool stopping = false;
    std::function<void(const std::string&)> logger;
    // Held by pointer so that a Conn keeps its address while the vector grows: run() and
    // readyConns() pass raw pointers around. Elements are removed only in reap() and, after the
    // thread has ended, in stop().
    std::vector<std::unique_ptr<Conn>> conns;
    int nextSerial = 1;
    Book book;
    // References into this map stay valid while other orders are added, which serve() for
    // placeOrder relies on. For an unbound order the key holds its future negative id while
    // order.orderId is still 0.
    std::map<std::pair<int, int>, OrderRec> orders; // by (clientId, orderId)
    std::vector<ExecRec> executions;
    int nextOrderId = 1;
    int nextManualId = -1; // bound orders entered in TWS get negative ids, counting down
    long long nextPermId = 1000000001;
    unsigned execCounter = 0;
    bool fillsHeld = false;
    bool readOnly = false;
    std::map<int, int> noLiveData;             // conId -> the error a live request gets
    std::map<int, std::string> rejectReasons;  // conId -> why its orders are rejected
    double precautionarySize = 0;              // 0: no size limit
    std::map<int, std::string> closedSessions; // conId -> when its session opens
    std::set<int> noTradingPermission;         // conIds the account may not trade
    // While TWS restarts: the listener is closed until then.
    std::optional<Clock::time_point> reopenAt;
    // Asks the serving thread to close the listener. Other threads do not close it themselves,
    // since the thread may be inside poll() on that very descriptor.
    bool listenerClosing = false;
    // The listener that takes over once the old one is closed (TWS's API moved port).
    int movedListenFd = -1;
    // A download split in two: the account values at once, the portfolio rows and the end
    // this long after. Zero sends it whole.
    std::chrono::milliseconds downloadPause{0};
    // The part of a split download still owed. It names the connection by serial and the account,
    // so that it is dropped if the client has gone or follows another account by then.
    struct DownloadRest {
        int serial = 0; // the connection's
        std::string account;
        Clock::time_point due;
    };
    std::vector<DownloadRest> downloadRests;
    FillOrder fillOrder = FillOrder::ExecutionFirst;
    std::chrono::milliseconds fillPause{0};
    std::chrono::milliseconds cashLag{0};
    // Cash a fill moved that the account values do not show until `due`.
    struct HiddenCash {
        std::string account;
        std::map<std::string, double> amounts; // by currency
        Clock::time_point due;
    };
    // One entry for each booked leg of a fill made under a cash lag, each with its own due time;
    // unshownCash() adds them up.
    std::vector<HiddenCash> hiddenCash;
    std::vector<Received> received;
    // Lines are collected under the mutex and passed to the logger by run() after releasing it.
    std::vector<std::string> pendingLog;

    // ---- plumbing -----------------------------------------------------------------------

    // A listening socket on 127.0.0.1:`port`, or -1 with `err` set.
    static int openListener(unsigned short port, int& err);

    // Makes poll() return so that queued output goes out and new deadlines are seen. The event
    // counter keeps its value until read, so a wake sent just before the thread enters poll() is
    // not lost, and several in a row merge into one. Before start() there is no descriptor and
    // nothing to wake.
    void wake() const {
        if (wakeFd < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    void log(std::string line) { pendingLog.push_back(std::move(line)); }

    // Only appends the encoded message to the connection's output; flush() does the writing. From
    // another thread this needs the mutex held and a wake() afterwards, or the bytes sit there
    // until something else wakes the server.
    template <class M>
    static void send(Conn& c, const M& m) {
        c.out += tws::encode(m);
    }

    // `id` is the ticker, order or request id the error answers, or -1 for one that belongs to no
    // request.
    static void sendErr(Conn& c, int id, int code, const std::string& text) {
        tws::in::ErrMsg e;
        e.id = id;
        e.errorCode = code;
        e.errorMsg = text;
        send(c, e);
    }

    std::vector<Conn*> readyConns() const {
        std::vector<Conn*> out;
        for (const auto& c : conns)
            if (c->ready()) out.push_back(c.get());
        return out;
    }

    // One above the highest order id of any client, and not below nextOrderId: with nextOrderId 1
    // and orders 7 of client 0 and 12 of client 3 the answer is 13. Finished orders count too, as
    // their ids stay taken. The negative keys of orders entered in TWS never win. Asking reserves
    // nothing, so two calls in a row give the same id.
    int nextValidId() const {
        int id = nextOrderId;
        for (const auto& [key, rec] : orders)
            id = std::max(id, key.second + 1);
        return id;
    }

    // ---- the serving thread -------------------------------------------------------------

    void run() {
        // One round: note what to wait for, poll without the mutex, then serve everything under
        // it. The slots are fixed: 0 is the event descriptor, 1 the listener, and k + 2 belongs to
        // polled[k].
        std::vector<pollfd> fds;
        std::vector<Conn*> polled;
        for (;;) {
            fds.clear();
            polled.clear();
            {
                std::lock_guard lock(mu);
                if (stopping) break;
                fds.push_back({wakeFd, POLLIN, 0});
                // While a restart is under way listenFd is -1; poll() skips negative descriptors,
                // so the slot can stay and the numbering holds.
                fds.push_back({listenFd, POLLIN, 0});
                for (const auto& c : conns) {
                    // POLLOUT is asked for only while output is waiting. A socket with room is
                    // always writable, so asking every time would make poll() return at once and
                    // spin.
                    const bool pending = c->outPos < c->out.size();
                    fds.push_back({c->fd, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0});
                    polled.push_back(c.get());
                }
            }
            // -1 waits without limit when nothing is due later. Otherwise the wait ends at the
            // earliest of the reopening, the download rests, the hidden cash and the first held
            // message of each connection.
            int timeout = -1;
            {
                std::lock_guard lock(mu);
                std::optional<Clock::time_point> next = reopenAt;
                for (const DownloadRest& rest : downloadRests)
                    if (!next || rest.due < *next) next = rest.due;
                for (const HiddenCash& h : hiddenCash)
                    if (!next || h.due < *next) next = h.due;
                for (const auto& c : conns)
                    if (!c->later.empty() && (!next || c->later.front().first < *next))
                        next = c->later.front().first;
                if (next) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now());
                    // The cast to milliseconds cuts off the fraction, so one is added: 3.7 ms left
                    // waits 4. Waking early would find nothing due and go round again with a wait
                    // of 0 until the time had come. A deadline already past gives 0.
                    timeout = static_cast<int>(std::max<long long>(0, left.count() + 1));
                }
            }
            int rc;
            do {
                rc = ::poll(fds.data(), fds.size(), timeout);
            } while (rc < 0 && errno == EINTR);

            std::vector<std::string> lines;
            std::function<void(const std::string&)> sink;
            {
                std::lock_guard lock(mu);
                // Reading resets the counter to zero. Left unread it would keep the descriptor
                // readable and every poll() would return at once.
                if (fds[0].revents & POLLIN) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
                }
                // The old listener is closed before anything opens on the same port below. For a
                // restart movedListenFd is -1 and the simulator is left without a listener; for a
                // moved port the new one, already listening, takes its place.
                if (listenerClosing) {
                    // Connections still waiting in the backlog are refused with it.
                    ::close(listenFd);
                    listenFd = movedListenFd;
                    movedListenFd = -1;
                    listenerClosing = false;
                } else if (listenFd >= 0 && (fds[1].revents & POLLIN)) {
                    acceptAll();
                }
                if (reopenAt && Clock::now() >= *reopenAt) reopen();
                sendDownloadRests(Clock::now());
                // Must come before releaseLater(): the values it pushes may join the queue of held
                // messages, which is then released in the same round.
                revealCash(Clock::now());
                releaseLater(Clock::now());
                // Connections accepted a moment ago are not in `polled`; they are read in the next
                // round. The pointers are still good because nothing but this thread removes
                // connections while it runs.
                for (std::size_t k = 0; k < polled.size(); ++k) {
                    if (fds[k + 2].revents & (POLLIN | POLLHUP | POLLERR)) readFrom(*polled[k]);
                }
                // Flush comes before reap so that a connection marked `closing`, for instance
                // after an error 326, gets its last messages offered to the socket first. Every
                // connection is flushed, since serving one client can queue messages for others.
                for (const auto& c : conns)
                    flush(*c);
                reap();
                lines.swap(pendingLog);
                sink = logger;
            }
            // Called without the mutex, so a logger may call methods such as quote() or received()
            // without blocking itself for good.
            if (sink) {
                for (const auto& line : lines) {
                    try {
                        sink(line);
                    } catch (...) {
                        // a failing log must not take the server down
                    }
                }
            }
        }
    }

    // Opens boundPort rather than requestedPort: clients expect the port they used before, also
    // when the system chose it or movePort() changed it.
    void reopen() {
        int err = 0;
        const int fd = openListener(boundPort.load(), err);
        if (fd < 0) {
            // The port may still be held for a moment; try again shortly.
            reopenAt = Clock::now() + std::chrono::milliseconds(50);
            return;
        }
        listenFd = fd;
        reopenAt.reset();
        log("restart over: accepting connections again on 127.0.0.1:" +
            std::to_string(boundPort.load()));
    }

    // Takes every waiting connection until accept reports that none is left, which needs the
    // listener to be non-blocking. New sockets are made non-blocking too, since one client that
    // stalls must not hold up the others.
    void acceptAll() {
        for (;;) {
            sockaddr_in addr{};
            socklen_t len = sizeof addr;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    log("accepting a connection failed: " + tws::errnoText(errno));
                return;
            }
            // Turns off Nagle's algorithm, so that small messages leave at once instead of waiting
            // for earlier ones to be acknowledged.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<Conn>();
            c->fd = fd;
            c->serial = nextSerial++;
            char ip[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
            c->peer = std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
            log("connection " + std::to_string(c->serial) + " from " + c->peer);
            conns.push_back(std::move(c));
        }
    }

    // Empties the socket into `in`, then works through the complete frames. Bytes of an unfinished
    // frame stay for the next round.
    void readFrom(Conn& c) {
        if (c.dead || c.fd < 0) return;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                c.in.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) {
                // The client has closed its side. What arrived before that is still processed
                // below, so an order sent just before disconnecting takes effect although its
                // answers can no longer be delivered.
                c.dead = true;
                break;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) c.dead = true;
            break;
        }
        // Once a connection is closing its input is thrown away with it: requests sent after the
        // decision to close have no effect.
        if (!c.closing) process(c);
        if (c.inPos > 0) {
            c.in.erase(0, c.inPos);
            c.inPos = 0;
        }
    }

    // Writes until the output is empty or the socket is full; the rest goes when poll() reports
    // room. MSG_NOSIGNAL turns a write to a closed peer into an error return; without it the
    // SIGPIPE would end the whole process by default.
    void flush(Conn& c) {
        while (!c.dead && c.outPos < c.out.size()) {
            const ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.outPos += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            c.dead = true;
        }
        if (c.outPos == c.out.size()) {
            c.out.clear();
            // Measured after writing, so only what the client has failed to take counts, not a
            // large answer that went straight out.
            c.outPos = 0;
        } else if (c.out.size() - c.outPos > kMaxPendingOutput) {
            log(c.who() + " does not read what it is sent; closing its connection");
            c.closing = true;
        }
    }

    void closeConn(Conn& c) {
        if (c.fd < 0) return;
        // Read what the client still sent, so that closing sends it an orderly end of
        // stream rather than a reset that could cost it the last messages.
        char chunk[4096];
        while (::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {}
        ::shutdown(c.fd, SHUT_RDWR);
        ::close(c.fd);
        // -1 marks the socket as closed, so a second call does nothing instead of closing a number
        // the system may have given to something else.
        c.fd = -1;
    }

    // The only place that drops connections while the thread runs. The log line is built first,
    // because who() needs the connection that erase() frees.
    void reap() {
        for (auto it = conns.begin(); it != conns.end();) {
            Conn& c = **it;
            if (c.dead || c.closing) {
                log(c.who() + (c.dead ? " disconnected" : " closed by the simulator"));
                closeConn(c);
                it = conns.erase(it);
            } else {
                ++it;
            }
        }
    }

    // ---- framing and the handshake -------------------------------------------------------

    void process(Conn& c) {
        // After the hello the loop goes on at once, since a client may have sent startApi in the
        // same packet.
        if (c.phase == Conn::Phase::Hello && !readHello(c)) return;
        while (!c.closing && c.phase != Conn::Phase::Hello) {
            std::string_view payload;
            std::uint32_t badLength = 0;
            const tws::FrameStatus st = tws::nextFrame(c.in, c.inPos, payload, &badLength);
            if (st == tws::FrameStatus::Incomplete) break;
            if (st == tws::FrameStatus::Bad) {
                // There is no way to find the start of the next message after a bad length, so the
                // connection is given up instead of skipping ahead.
                log(c.who() + ": impossible message length " + std::to_string(badLength) +
                    "; closing the connection");
                c.closing = true;
                break;
            }
            handleFrame(c, payload);
        }
    }

    // True once the hello has been read and answered.
    bool readHello(Conn& c) {
        // Expects the four bytes "API\0", a big-endian 32-bit length and that many bytes of text.
        // A length of 00 00 00 09 means the whole hello is 8 + 9 = 17 bytes. False with `closing`
        // unset means more bytes are needed, and the next call starts over from the beginning.
        const std::string_view buf(c.in);
        if (buf.size() < 4) return false;
        // The length 4 is given because a plain literal would end at its zero byte and be compared
        // as three characters. Testing the first four bytes alone turns away a foreign client
        // before its length field has arrived.
        if (buf.substr(0, 4) != std::string_view("API\0", 4)) {
            log(c.who() + ": not a TWS API client (no \"API\" prefix); closing");
            c.closing = true;
            return false;
        }
        if (buf.size() < 8) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(buf.data() + 4);
        const std::uint32_t n = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
        if (n == 0 || n > kMaxHelloText) {
            log(c.who() + ": hello of impossible length " + std::to_string(n) + "; closing");
            c.closing = true;
            return false;
        }
        if (buf.size() < 8 + n) return false;
        const std::string text(buf.substr(8, n));
        c.inPos = 8 + n;
        tws::ClientHello hello;
        if (!tws::parseClientHelloText(text, hello)) {
            log(c.who() + ": unreadable hello \"" + printable(text) + "\"; closing");
            c.closing = true;
            return false;
        }
        // The client's range includes both ends. The server speaks just one version, so either
        // bound that leaves it out ends the handshake.
        if (hello.minVersion > tws::kServerVersion || hello.maxVersion < tws::kServerVersion) {
            log(c.who() + ": hello \"" + printable(text) + "\" refused: version " +
                std::to_string(tws::kServerVersion) + " is not in its range; closing");
            c.closing = true;
            return false;
        }
        c.pace = hasOption(hello.options, "+PACEAPI");
        tws::in::ServerHello reply;
        reply.serverVersion = tws::kServerVersion;
        reply.connectionTime = utcText("%Y%m%d %H:%M:%S") + " Greenwich Mean Time";
        c.out += tws::encodeServerHello(reply);
        c.phase = Conn::Phase::AwaitStart;
        log(c.who() + ": hello \"" + printable(text) + "\" -> server version " +
            std::to_string(tws::kServerVersion));
        return true;
    }

    // Text from clients goes into the log cut to 80 bytes, with control and non-ASCII bytes as
    // "?", so that it can neither break a log line nor flood it.
    static std::string printable(std::string_view text) {
        std::string out(text.substr(0, 80));
        for (char& ch : out)
            if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126)
                ch = '?';
        return out;
    }

    // False when the message is one too many for the last second.
    bool withinRate(Conn& c) {
        // A sliding window: entries a second old or older leave it, and the message passes if
        // fewer than 50 remain. After 50 messages at one instant the next is accepted a full
        // second later.
        const auto now = Clock::now();
        while (!c.recent.empty() && now - c.recent.front() >= std::chrono::seconds(1))
            c.recent.pop_front();
        if (c.recent.size() >= kMessagesPerSecond) return false;
        c.recent.push_back(now);
        return true;
    }

    // Records the message first, whatever becomes of it, so received() also holds unreadable,
    // refused and premature ones. Then it goes through the gates in order: readable, API started,
    // within the rate, and at last serve().
    void handleFrame(Conn& c, std::string_view payload) {
        Received rec = decodeClientMessage(payload);
        // This is -1 until startApi has been accepted. The startApi message itself is recorded
        // under the id it asks for, even if that id is then refused.
        rec.clientId = c.clientId;
        if (const auto* start = std::get_if<tws::out::StartApi>(&rec.message))
            if (c.phase == Conn::Phase::AwaitStart) rec.clientId = start->clientId;
        received.push_back(rec);
        // A demo that runs for days keeps the recent part of its record.
        if (received.size() > kMaxRecorded)
            received.erase(received.begin(), received.begin() + kMaxRecorded / 10);
        if (!rec.problem.empty()) {
            log(c.who() + ": message ignored: " + printable(rec.problem));
            return;
        }
        if (c.phase == Conn::Phase::AwaitStart) {
            if (const auto* start = std::get_if<tws::out::StartApi>(&rec.message))
                startApi(c, *start);
            else
                log(c.who() + ": message " + std::to_string(rec.msgId) +
                    " before startApi ignored");
            return;
        }
        if (std::holds_alternative<tws::out::StartApi>(rec.message)) {
            log(c.who() + ": second startApi ignored");
            return;
        }
        if (!c.pace && !withinRate(c)) {
            sendErr(c, -1, 100,
                    "Max rate of messages per second has been exceeded:max=" +
                        std::to_string(kMessagesPerSecond) +
                        " rec=" + std::to_string(kMessagesPerSecond + 1) + " (1)");
            log(c.who() + ": message " + std::to_string(rec.msgId) +
                " over the rate limit -> error 100");
            return;
        }
        try {
            // Picks the serve() overload by the type of the message, so a type added to
            // ClientMessage will not compile until it has one. An exception is logged and costs
            // the client its answer, not the connection.
            std::visit([&](const auto& m) { serve(c, m); }, rec.message);
        } catch (const std::exception& e) {
            log(c.who() + ": message " + std::to_string(rec.msgId) + " failed: " + e.what());
        }
    }

    void startApi(Conn& c, const tws::out::StartApi& m) {
        // Client ids must be unique among ready connections: toOwner() and the others find an
        // order's client by this id alone and would otherwise send its messages to two.
        for (const auto& other : conns) {
            if (other.get() != &c && other->ready() && other->clientId == m.clientId) {
                sendErr(c, -1, 326,
                        "Unable to connect as the client id is already in use. Retry with a "
                        "unique client id.");
                log(c.who() + ": startApi clientId " + std::to_string(m.clientId) +
                    " -> error 326, id in use; closing");
                c.closing = true;
                return;
            }
        }
        c.clientId = m.clientId;
        // The greeting after startApi: the accounts, the next order id, then the three notices
        // that the data farms are connected. Clients commonly take nextValidId as the sign that
        // they may begin.
        c.phase = Conn::Phase::Ready;
        const std::string accounts = join(book.managedAccounts());
        send(c, tws::in::ManagedAccts{accounts});
        tws::in::NextValidId next;
        next.orderId = nextValidId();
        send(c, next);
        for (const int code : {2104, 2106, 2158})
            sendErr(c, -1, code, errorText(code));
        log(c.who() + ": startApi -> managedAccounts " + accounts + ", nextValidId " +
            std::to_string(next.orderId));
    }

    // ---- requests ------------------------------------------------------------------------

    void serve(Conn&, const std::monostate&) {}
    // Cannot be reached from handleFrame(), which deals with startApi itself, but std::visit needs
    // an overload for each alternative.
    void serve(Conn&, const tws::out::StartApi&) {}

    void serve(Conn& c, const tws::out::ReqIds&) {
        tws::in::NextValidId next;
        next.orderId = nextValidId();
        send(c, next);
        log(c.who() + ": reqIds -> nextValidId " + std::to_string(next.orderId));
    }

    // Client 0's list also binds the orders entered in TWS.
    void serve(Conn& c, const tws::out::ReqOpenOrders&) {
        // Binding comes before the listing so that the orders appear below under their new
        // negative ids; listed first, they would carry the order id 0.
        if (c.clientId == 0)
            for (auto& [key, rec] : orders)
                if (rec.working && rec.unbound()) bind(c, rec, key.second);
        openOrders(c, false, "reqOpenOrders");
    }
    void serve(Conn& c, const tws::out::ReqAllOpenOrders&) {
        openOrders(c, true, "reqAllOpenOrders");
    }

    // Sends an open order and a status for each working order, then the end marker even when there
    // were none. With `all`, orders of other clients are included, and an unbound one shows order
    // id 0.
    void openOrders(Conn& c, bool all, const char* what) {
        int n = 0;
        for (const auto& [key, rec] : orders) {
            if (!rec.working || (!all && rec.clientId != c.clientId)) continue;
            send(c, openOrderMsg(rec));
            send(c, statusMsg(rec));
            ++n;
        }
        send(c, tws::in::OpenOrderEnd{});
        log(c.who() + ": " + what + " -> " + std::to_string(n) + " open orders");
    }

    void serve(Conn& c, const tws::out::ReqAutoOpenOrders& m) {
        if (c.clientId != 0) {
            log(c.who() + ": reqAutoOpenOrders ignored: only client id 0 gets TWS's orders");
            return;
        }
        c.autoBind = m.autoBind;
        log(c.who() + ": reqAutoOpenOrders " + (m.autoBind ? "on" : "off"));
    }

    // An order entered in TWS gets its API id: ORDER_BOUND, then it is client 0's like any
    // other order of its own.
    void bind(Conn& c, OrderRec& rec, int id) {
        // The record is already stored under this id, so binding only has to fill it in; from then
        // on unbound() is false and order messages and cancels reach it. In the message `orderId`
        // carries the permanent id and `apiOrderId` the new one.
        rec.order.orderId = id;
        tws::in::OrderBound bound;
        bound.orderId = rec.order.permId;
        bound.apiClientId = 0;
        bound.apiOrderId = id;
        send(c, bound);
        log(c.who() + ": order entered in TWS, permId " + std::to_string(rec.order.permId) +
            ", bound as order " + std::to_string(id));
    }

    void serve(Conn& c, const tws::out::ReqManagedAccts&) {
        const std::string accounts = join(book.managedAccounts());
        send(c, tws::in::ManagedAccts{accounts});
        log(c.who() + ": reqManagedAccts -> " + accounts);
    }

    void serve(Conn& c, const tws::out::ReqCurrentTime&) {
        tws::in::CurrentTime t;
        t.time = static_cast<long long>(std::time(nullptr));
        send(c, t);
        log(c.who() + ": reqCurrentTime -> " + std::to_string(t.time));
    }

    void serve(Conn& c, const tws::out::ReqGlobalCancel&) {
        if (readOnly) {
            sendErr(c, -1, 321, errorText(321));
            log(c.who() + ": reqGlobalCancel -> error 321, read-only");
            return;
        }
        // Cancels the working orders of all clients, not just the caller's. Each owner hears of
        // its own orders; the caller gets no message for those of others.
        int n = 0;
        for (auto& [key, rec] : orders)
            if (rec.working) {
                cancel(rec);
                ++n;
            }
        log(c.who() + ": reqGlobalCancel -> " + std::to_string(n) + " orders cancelled");
    }

    // Tries every managed account with every instrument and sends the pairs that have a holding,
    // then the end marker. It is a list of the moment and leaves nothing on the connection for
    // cancelPositions to undo.
    void serve(Conn& c, const tws::out::ReqPositions&) {
        int n = 0;
        for (const auto& account : book.managedAccounts()) {
            for (const auto& id : book.instrumentIds()) {
                const auto h = book.holding(account, id);
                if (!h) continue;
                tws::in::PositionData p;
                p.account = account;
                p.contract = book.contract(id);
                p.position = h->quantity;
                p.avgCost = h->averageCost;
                send(c, p);
                ++n;
            }
        }
        send(c, tws::in::PositionEnd{});
        log(c.who() + ": reqPositions -> " + std::to_string(n) + " positions");
    }

    void serve(Conn& c, const tws::out::CancelPositions&) { log(c.who() + ": cancelPositions"); }

    void serve(Conn& c, const tws::out::ReqAcctData& m) {
        if (!m.subscribe) {
            c.subscribed = false;
            log(c.who() + ": reqAccountUpdates unsubscribe " + m.acctCode);
            return;
        }
        // An empty code means the main account. The two refusals below return before anything
        // changes, so a client that already follows an account keeps following it.
        const std::string account = m.acctCode.empty() ? book.mainAccount() : m.acctCode;
        if (!book.hasAccount(account)) {
            sendErr(c, -1, 321,
                    "Error validating request.-'bB' : cause - Invalid account code: " + m.acctCode);
            log(c.who() + ": reqAccountUpdates " + m.acctCode + " -> error 321, unknown account");
            return;
        }
        // One account at a time across the clients: TWS refuses a second one.
        for (const auto& other : conns) {
            if (other.get() == &c || !other->ready() || !other->subscribed ||
                other->account == account)
                continue;
            sendErr(c, -1, 2101, errorText(2101));
            log(c.who() + ": reqAccountUpdates " + account + " -> error 2101, " + other->who() +
                " follows " + other->account);
            return;
        }
        // A client may switch accounts without unsubscribing first: the new account simply
        // replaces the old one. The flag is set before the download, since the second half of a
        // split download is sent only to clients that are subscribed.
        c.subscribed = true;
        c.account = account;
        const auto values = accountValues(account);
        for (const auto& v : values)
            send(c, v);
        const std::string what = c.who() + ": reqAccountUpdates " +
                                 (m.acctCode.empty() ? "(default) " : "") + account + " -> " +
                                 std::to_string(values.size()) + " values";
        if (downloadPause.count() > 0) {
            downloadRests.push_back({c.serial, account, Clock::now() + downloadPause});
            log(what + ", the positions in " + std::to_string(downloadPause.count()) + " ms");
            return;
        }
        const std::size_t rows = sendDownloadRest(c, account);
        log(what + ", " + std::to_string(rows) + " positions");
    }

    // The second part of a download: the portfolio rows, the time and the end. Returns how
    // many rows went out.
    std::size_t sendDownloadRest(Conn& c, const std::string& account) {
        // The end marker must come last: clients take it as the sign that the first download is
        // complete.
        const auto rows = book.portfolio(account);
        for (const auto& r : rows)
            send(c, r);
        send(c, tws::in::AcctUpdateTime{utcText("%H:%M")});
        send(c, tws::in::AcctDownloadEnd{account});
        return rows.size();
    }

    // The rests of split downloads that are due by `now`, to the clients still following
    // that account.
    void sendDownloadRests(Clock::time_point now) {
        // A rest whose client has left, unsubscribed or turned to another account is dropped
        // without being sent. It is erased either way, or its past due time would keep the poll
        // timeout at 0.
        for (auto it = downloadRests.begin(); it != downloadRests.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            for (const auto& c : conns) {
                if (c->serial != it->serial || !c->ready() || !c->subscribed ||
                    c->account != it->account)
                    continue;
                const std::size_t rows = sendDownloadRest(*c, it->account);
                log(c->who() + ": the rest of the download of " + it->account + " -> " +
                    std::to_string(rows) + " positions");
            }
            it = downloadRests.erase(it);
        }
    }

    // Unlike a data request or an order, a vague contract is no error here: each match is listed.
    // Two matches that trade on three exchanges each give six answers and one end marker; no match
    // gives error 200 and no end marker.
    void serve(Conn& c, const tws::out::ReqContractData& m) {
        const auto ids = book.match(m.contract);
        if (ids.empty()) {
            sendErr(c, m.reqId, 200, kNoSecurity);
            log(c.who() + ": reqContractDetails " + std::to_string(m.reqId) + " " +
                describe(m.contract) + " -> error 200");
            return;
        }
        // A request that names no exchange is answered once for each exchange the
        // instrument trades on, as TWS does.
        std::size_t answers = 0;
        for (const int id : ids) {
            const auto exchanges = m.contract.exchange.empty()
                                       ? book.validExchanges(id)
                                       : std::vector<std::string>{m.contract.exchange};
            for (const auto& exchange : exchanges) {
                // A copy, because the exchange is overwritten for this answer and the book's own
                // details must keep theirs.
                tws::ContractDetails details = book.details(id);
                details.summary.exchange = exchange;
                if (details.summary.secType == "BOND") {
                    tws::in::BondContractData d;
                    d.reqId = m.reqId;
                    d.details = details;
                    send(c, d);
                } else {
                    tws::in::ContractData d;
                    d.reqId = m.reqId;
                    d.details = details;
                    send(c, d);
                }
                ++answers;
            }
        }
        tws::in::ContractDataEnd end;
        end.reqId = m.reqId;
        send(c, end);
        log(c.who() + ": reqContractDetails " + std::to_string(m.reqId) + " " +
            describe(m.contract) + " -> " + std::to_string(answers) + " contracts");
    }

    // One instrument for a market-data request or an order, or the error TWS gives; 0 when
    // there is none. TWS routes only to one of the instrument's valid exchanges.
    int resolve(Conn& c, int id, const tws::Contract& contract) {
        // Sends the error itself, so callers only log and return when they get 0. Matches that
        // cannot be routed to the requested exchange are removed before counting, so naming an
        // exchange can settle a choice that would otherwise be ambiguous.
        auto ids = book.match(contract);
        ids.erase(
            std::remove_if(ids.begin(), ids.end(),
                           [&](int conId) { return !book.routable(conId, contract.exchange); }),
            ids.end());
        if (ids.size() == 1) return ids.front();
        if (ids.empty())
            sendErr(c, id, 200, kNoSecurity);
        else
            sendErr(c, id, 200,
                    "The contract description specified for " + contract.symbol + " is ambiguous.");
        return 0;
    }

    void serve(Conn& c, const tws::out::ReqMktData& m) {
        const int conId = resolve(c, m.tickerId, m.contract);
        if (conId == 0) {
            log(c.who() + ": reqMktData " + std::to_string(m.tickerId) + " " +
                describe(m.contract) + " -> error 200");
            return;
        }
        // Delayed data is what a client without a live subscription gets once it asked for
        // type 3 or 4; one with a subscription gets live (or frozen) data whatever it asked.
        const auto refusal = noLiveData.find(conId);
        // What decides the answer, for an instrument in noLiveData: types 1 and 2 get the refusal,
        // types 3 and 4 get delayed data after notice 10167. An instrument not in it is always
        // served live or frozen.
        const bool wantsDelayed = c.marketDataType == 3 || c.marketDataType == 4;
        if (refusal != noLiveData.end() && !wantsDelayed) {
            sendErr(c, m.tickerId, refusal->second, noLiveDataText(refusal->second, conId));
            log(c.who() + ": reqMktData " + std::to_string(m.tickerId) + " " +
                book.contract(conId).symbol + " -> error " + std::to_string(refusal->second) +
                ", no live data");
            return;
        }
        const bool delayed = refusal != noLiveData.end();
        int shownType = c.marketDataType;
        // With live permission, 2 and 4 are shown as 2 (frozen) and 1 and 3 as 1 (live). The
        // condition groups as (2 or 4) ? 2 : 1.
        if (!delayed) shownType = c.marketDataType == 2 || c.marketDataType == 4 ? 2 : 1;
        if (delayed) sendErr(c, m.tickerId, 10167, errorText(10167));
        tws::in::TickReqParams params;
        params.tickerId = m.tickerId;
        params.minTick = book.details(conId).minTick;
        params.bboExchange = "9c0001";
        params.snapshotPermissions = 3;
        send(c, params);
        tws::in::MarketDataType type;
        type.reqId = m.tickerId;
        type.marketDataType = shownType;
        send(c, type);
        sendFullQuote(c, m.tickerId, book.quote(conId), delayed ? kDelayed : kLive);
        // A snapshot ends with its marker and is not remembered, so later changes are not sent for
        // it. Otherwise the ticker is stored, and a ticker id used again takes over the new
        // instrument.
        if (m.snapshot) {
            tws::in::TickSnapshotEnd end;
            end.reqId = m.tickerId;
            send(c, end);
        } else {
            c.tickers[m.tickerId] = {conId, delayed};
        }
        const Quote& q = book.quote(conId);
        log(c.who() + ": reqMktData " + std::to_string(m.tickerId) + " " +
            book.contract(conId).symbol + (m.snapshot ? " snapshot" : "") +
            (delayed ? " delayed" : "") + " -> bid " + priceText(q.bid) + " ask " +
            priceText(q.ask) + " last " + priceText(q.last));
    }

    // Only 10089 has a text that names the feed, such as "AAPL NASDAQ/TOP/ALL" for a symbol AAPL
    // listed on NASDAQ; other refusal codes are sent with the text of 354.
    std::string noLiveDataText(int code, int conId) const {
        const auto& d = book.details(conId);
        const std::string& listing =
            d.summary.primaryExchange.empty() ? d.summary.exchange : d.summary.primaryExchange;
        const std::string feed = d.summary.symbol + " " + listing + "/TOP/ALL";
        if (code == 10089) return errorText(10089) + feed;
        return errorText(354);
    }

    static void tickPrice(Conn& c, int tickerId, int type, double price, tws::Decimal size,
                          int attr) {
        tws::in::TickPrice t;
        t.tickerId = tickerId;
        t.tickType = type;
        t.price = price;
        t.size = size;
        t.attrMask = attr;
        send(c, t);
    }

    static void tickSize(Conn& c, int tickerId, int type, tws::Decimal size) {
        tws::in::TickSize t;
        t.tickerId = tickerId;
        t.tickType = type;
        t.size = size;
        send(c, t);
    }

    // The complete quote, sent once when a request is answered; later changes come through
    // sendQuoteChange(). Sizes go out both within the price ticks and as ticks of their own. `ids`
    // chooses the live or the delayed tick numbers.
    static void sendFullQuote(Conn& c, int tickerId, const Quote& q, const TickIds& ids) {
        tickPrice(c, tickerId, ids.bid, q.bid, q.bidSize, 1);
        tickPrice(c, tickerId, ids.ask, q.ask, q.askSize, 1);
        tickPrice(c, tickerId, ids.last, q.last, q.lastSize, 0);
        tickSize(c, tickerId, ids.bidSize, q.bidSize);
        tickSize(c, tickerId, ids.askSize, q.askSize);
        tickSize(c, tickerId, ids.lastSize, q.lastSize);
        tickSize(c, tickerId, ids.volume, q.volume);
        tickPrice(c, tickerId, ids.close, q.close, 0, 0);
    }

    void changeQuote(int conId, const Quote& quote) {
        // The old quote is copied before the book takes the new one, because the ticks sent are
        // those that differ between the two.
        const Quote was = book.quote(conId);
        book.setQuote(conId, quote);
        for (Conn* c : readyConns())
            for (const auto& [tickerId, t] : c->tickers)
                if (t.conId == conId)
                    sendQuoteChange(*c, tickerId, was, quote, t.delayed ? kDelayed : kLive);
    }

    static void sendQuoteChange(Conn& c, int tickerId, const Quote& was, const Quote& q,
                                const TickIds& ids) {
        // A tick goes out only for what changed, and a price tick also when just its size did. A
        // second trade at the same price and size therefore shows only as a new volume.
        if (was.bid != q.bid || was.bidSize != q.bidSize)
            tickPrice(c, tickerId, ids.bid, q.bid, q.bidSize, 1);
        if (was.ask != q.ask || was.askSize != q.askSize)
            tickPrice(c, tickerId, ids.ask, q.ask, q.askSize, 1);
        if (was.last != q.last || was.lastSize != q.lastSize) {
            tickPrice(c, tickerId, ids.last, q.last, q.lastSize, 0);
            tickSize(c, tickerId, ids.lastSize, q.lastSize);
        }
        if (was.volume != q.volume) tickSize(c, tickerId, ids.volume, q.volume);
        if (was.close != q.close) tickPrice(c, tickerId, ids.close, q.close, 0, 0);
    }

    void serve(Conn& c, const tws::out::CancelMktData& m) {
        if (c.tickers.erase(m.tickerId) == 0) {
            sendErr(c, m.tickerId, 300,
                    "Can't find EId with tickerId:" + std::to_string(m.tickerId));
            log(c.who() + ": cancelMktData " + std::to_string(m.tickerId) + " -> error 300");
            return;
        }
        log(c.who() + ": cancelMktData " + std::to_string(m.tickerId));
    }

    void serve(Conn& c, const tws::out::ReqMarketDataType& m) {
        // Types outside 1 to 4 leave the setting as it was. A valid one applies to requests made
        // afterwards.
        if (m.marketDataType >= 1 && m.marketDataType <= 4) c.marketDataType = m.marketDataType;
        log(c.who() + ": reqMarketDataType " + std::to_string(m.marketDataType));
    }

    void serve(Conn& c, const tws::out::ReqAccountSummary& m) {
        std::vector<std::string> tags;
        std::size_t start = 0;
        // Splits the comma-separated tags and drops empty ones: "NetLiquidation,,BuyingPower,"
        // gives two. The tags are compared exactly with the keys of the account values.
        while (start <= m.tags.size()) {
            const std::size_t comma = m.tags.find(',', start);
            const std::size_t end = comma == std::string::npos ? m.tags.size() : comma;
            if (end > start) tags.push_back(m.tags.substr(start, end - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        int n = 0;
        for (const auto& account : book.managedAccounts()) {
            for (const auto& v : accountValues(account)) {
                // Rows in the pseudo-currency BASE are left out, so a tag is not reported a second
                // time under it.
                if (v.currency == "BASE") continue;
                if (std::find(tags.begin(), tags.end(), v.key) == tags.end()) continue;
                tws::in::AccountSummary s;
                s.reqId = m.reqId;
                s.account = account;
                s.tag = v.key;
                s.value = v.value;
                s.currency = v.currency;
                send(c, s);
                ++n;
            }
        }
        tws::in::AccountSummaryEnd end;
        end.reqId = m.reqId;
        send(c, end);
        log(c.who() + ": reqAccountSummary " + std::to_string(m.reqId) + " -> " +
            std::to_string(n) + " values");
    }

    void serve(Conn& c, const tws::out::CancelAccountSummary& m) {
        log(c.who() + ": cancelAccountSummary " + std::to_string(m.reqId));
    }

    void serve(Conn& c, const tws::out::ReqExecutions& m) {
        int n = 0;
        for (const auto& e : executions) {
            const auto& x = e.data.execution;
            // Each filter counts only when it is filled in; client id 0 and empty texts match
            // everything. The side may be written as in an order, BUY or SELL, or as in an
            // execution, BOT or SLD.
            if (m.clientId != 0 && x.clientId != m.clientId) continue;
            if (!m.acctCode.empty() && x.acctNumber != m.acctCode) continue;
            if (!m.symbol.empty() && e.data.contract.symbol != m.symbol) continue;
            if (!m.secType.empty() && e.data.contract.secType != m.secType) continue;
            if (!m.side.empty() && x.side != (m.side == "BUY"    ? "BOT"
                                              : m.side == "SELL" ? "SLD"
                                                                 : m.side))
                continue;
            // Stored executions carry the request id -1 of a live report. The copy gets the id of
            // this request so that the client can tell the two apart, and its commission follows
            // directly.
            auto data = e.data;
            data.reqId = m.reqId;
            send(c, data);
            send(c, e.commission);
            ++n;
        }
        tws::in::ExecutionDataEnd end;
        end.reqId = m.reqId;
        send(c, end);
        log(c.who() + ": reqExecutions " + std::to_string(m.reqId) + " -> " + std::to_string(n) +
            " executions");
    }

    // ---- orders --------------------------------------------------------------------------

    tws::in::OpenOrder openOrderMsg(const OrderRec& rec) const {
        tws::in::OpenOrder m;
        m.contract = rec.contract;
        m.order = rec.order;
        m.order.clientId = rec.clientId;
        // What TWS puts in the fields a client leaves alone.
        m.order.deltaNeutralOrderType = "None";
        m.order.deltaNeutralOpenClose = "?";
        m.order.adjustedOrderType = "None";
        if (m.order.clearingIntent.empty()) m.order.clearingIntent = "IB";
        auto& st = m.state;
        st.status = rec.status;
        // The margin figures are not computed; each is sent as "no value" rather than as 0, which
        // a client would take for a real margin.
        for (std::string* margin :
             {&st.initMarginBefore, &st.maintMarginBefore, &st.equityWithLoanBefore,
              &st.initMarginChange, &st.maintMarginChange, &st.equityWithLoanChange,
              &st.initMarginAfter, &st.maintMarginAfter, &st.equityWithLoanAfter})
            *margin = kUnsetText;
        // The commission appears only once the order is filled completely. For a partial fill it
        // is found in the commission reports.
        if (rec.status == "Filled") {
            st.commission = rec.commission;
            st.commissionCurrency = book.currencyOf(rec.conId);
        }
        return m;
    }

    static tws::in::OrderStatus statusMsg(const OrderRec& rec) {
        tws::in::OrderStatus s;
        s.orderId = rec.order.orderId;
        s.status = rec.status;
        s.filled = rec.filled;
        // Not below zero, because fillPart() lets the filled quantity exceed the total by a
        // rounding error. An order of 100 with 40 filled has 60 remaining.
        s.remaining = std::max(0.0, rec.order.totalQuantity - rec.filled);
        s.avgFillPrice = rec.avgPrice;
        s.permId = rec.order.permId;
        s.parentId = rec.order.parentId;
        s.lastFillPrice = rec.lastPrice;
        s.clientId = rec.clientId;
        return s;
    }

    // Order messages go to the client that owns the order; one entered in TWS and not bound
    // has no client to go to.
    template <class M>
    void toOwner(const OrderRec& rec, const M& m) {
        // Nobody receives messages for an unbound order, not even client 0, whose id it carries.
        // When the owner is not connected the message is dropped; the client can ask for the open
        // orders and executions once it is back.
        if (rec.unbound()) return;
        for (Conn* c : readyConns())
            if (c->clientId == rec.clientId) send(*c, m);
    }

    void errToOwner(const OrderRec& rec, int code, const std::string& text) {
        if (rec.unbound()) return;
        for (Conn* c : readyConns())
            if (c->clientId == rec.clientId) sendErr(*c, rec.order.orderId, code, text);
    }

    static bool isMarket(const tws::Order& o) { return o.orderType == "MKT"; }

    // The sign for quantities: 1 buys, -1 sells, 0 is an action the simulator does not know, which
    // placeOrder refuses.
    static int sideOf(const std::string& action) {
        if (action == "BUY") return 1;
        if (action == "SELL" || action == "SSHORT") return -1;
        return 0;
    }

    // The quantity each account trades for an order; `why` says what makes it impossible.
    Legs legsOf(const OrderRec& rec, std::string& why) const {
        // Returns signed quantities, buys above zero. On failure it fills `why` and returns no
        // legs; on success `why` is not touched, so callers pass it in empty and test it. It is
        // called on placing to refuse what cannot be done, and again on filling, because holdings
        // and equity may have changed in between.
        const auto& o = rec.order;
        const int side = sideOf(o.action);
        if (!rec.allocated) return {{o.account, side * o.totalQuantity}};

        const auto group = book.faGroup(o.faGroup);
        if (!group || group->empty()) {
            why = "Order rejected - reason:Allocation group " + o.faGroup + " is not defined";
            return {};
        }
        Legs legs;
        // The order's action plays no part here: the sign follows from the percentage and the
        // holding. -10 on a long 155 is 15.5, cut to 15, and sells 15; +10 on a short 200 sells 20
        // more. Accounts that do not hold the instrument get no leg, and below -100 is refused
        // because it would turn the position round.
        if (equalsNoCase(o.faMethod, "PctChange")) {
            double pct = 0;
            if (!tws::parseDouble(o.faPercentage, pct) || !std::isfinite(pct) || pct < -100) {
                why = "Order rejected - reason:Invalid percentage " + o.faPercentage;
                return {};
            }
            for (const auto& account : *group) {
                const auto h = book.holding(account, rec.conId);
                if (!h) continue;
                const double size = std::trunc(std::fabs(h->quantity) * std::fabs(pct) / 100.0);
                const double change = pct < 0 ? -std::min(size, std::fabs(h->quantity)) : size;
                // A change of a short position moves it further from (or back to) zero.
                legs.emplace_back(account, h->quantity > 0 ? change : -change);
            }
        } else if (o.faMethod.empty() || equalsNoCase(o.faMethod, "EqualQuantity")) {
            // Whole units each, with the remainder given one by one from the start of the group:
            // 100 for three accounts is 34, 33 and 33. A fraction left over is not allotted, so
            // 10.5 for two gives 5 and 5.
            const double n = static_cast<double>(group->size());
            const double each = std::floor(o.totalQuantity / n);
            double rest = o.totalQuantity - each * n;
            for (const auto& account : *group) {
                const double extra = rest >= 1 ? 1 : 0;
                rest -= extra;
                legs.emplace_back(account, side * (each + extra));
            }
        } else if (equalsNoCase(o.faMethod, "NetLiq") ||
                   equalsNoCase(o.faMethod, "AvailableEquity")) {
            const bool byNetLiq = equalsNoCase(o.faMethod, "NetLiq");
            // Shares in proportion to equity, a negative one counting as zero. 7 units over
            // weights 5, 3 and 2 are 3.5, 2.1 and 1.4, rounded down to 3, 2 and 1; the unit left
            // goes to the largest, giving 4, 2 and 1.
            std::vector<double> weights;
            double sum = 0;
            for (const auto& account : *group) {
                const double w = std::max(0.0, byNetLiq ? book.netLiquidation(account)
                                                        : book.availableFunds(account));
                weights.push_back(w);
                sum += w;
            }
            if (sum <= 0) {
                why = "Order rejected - reason:No equity to allocate the order by";
                return {};
            }
            double given = 0;
            for (std::size_t k = 0; k < group->size(); ++k) {
                const double q = std::floor(o.totalQuantity * weights[k] / sum);
                given += q;
                legs.emplace_back((*group)[k], q);
            }
            // Whole units left by rounding go to the largest accounts first.
            std::vector<std::size_t> order(group->size());
            for (std::size_t k = 0; k < order.size(); ++k)
                order[k] = k;
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
            // legs[i], weights[i] and the i-th account of the group belong together, so empty legs
            // may be removed only after this loop. The stable sort keeps equal weights in the
            // order of the group.
            for (std::size_t k = 0; given + 1 <= o.totalQuantity && k < order.size(); ++k) {
                legs[order[k]].second += 1;
                given += 1;
            }
            for (auto& leg : legs)
                leg.second *= side;
        } else {
            why = "Order rejected - reason:Unknown allocation method " + o.faMethod;
            return {};
        }
        // An account whose share came to nothing must have no leg, or the fill would report an
        // execution of 0 for it.
        legs.erase(std::remove_if(legs.begin(), legs.end(),
                                  [](const auto& leg) { return isZero(leg.second); }),
                   legs.end());
        if (legs.empty()) why = "Order rejected - reason:The allocation leaves nothing to trade";
        return legs;
    }

    void serve(Conn& c, const tws::out::PlaceOrder& m) {
        const int id = m.orderId;
        const auto& o = m.order;
        const std::string what = "placeOrder " + std::to_string(id) + " " + o.action + " " +
                                 qtyText(o.totalQuantity) + " " + describe(m.contract) + " " +
                                 o.orderType;
        // Answers with an error and logs it. Before the order is stored this is the only trace it
        // leaves, so the same id can be used again.
        auto reject = [&](int code, const std::string& text) {
            sendErr(c, id, code, text);
            log(c.who() + ": " + what + " -> error " + std::to_string(code));
        };
        if (readOnly) return reject(321, errorText(321));
        if (o.eTradeOnly) return reject(10268, errorText(10268));
        if (o.firmQuoteOnly) return reject(10269, errorText(10269));
        if (o.whatIf)
            return reject(201, "Order rejected - reason:The simulator does not preview orders");
        const int conId = resolve(c, id, m.contract);
        if (conId == 0) {
            log(c.who() + ": " + what + " -> error 200");
            return;
        }
        // The id belongs to the client, so two clients can use the same number. A working order
        // under this key makes the request a modification; a finished one makes it a duplicate.
        const auto key = std::make_pair(c.clientId, id);
        const auto existing = orders.find(key);
        if (existing != orders.end() && !existing->second.working)
            return reject(103, "Duplicate order id");
        if (noTradingPermission.count(conId) != 0)
            return reject(460, "No trading permissions. The account may not trade " +
                                   describe(book.contract(conId)) +
                                   "; request the trading permission from IB.");

        std::string account = o.account;
        // On an advisor login, an order for the master account or for none is shared out and must
        // name a group. One that names a sub-account is an ordinary order for that account.
        const bool allocated = book.isFa() && (account.empty() || account == book.mainAccount());
        if (allocated) {
            if (o.faGroup.empty())
                return reject(436, "You must specify an allocation (either a single account, "
                                   "group, or profile).");
        } else if (account.empty()) {
            account = book.mainAccount();
        } else if (!book.hasAccount(account)) {
            return reject(321, "Error validating request.-'bN' : cause - Invalid account code: " +
                                   account);
        }
        // A percentage order takes its size from the holdings, so the quantity the client sent is
        // not looked at.
        const bool byPercent = allocated && equalsNoCase(o.faMethod, "PctChange");
        if (!byPercent && (o.totalQuantity == tws::UNSET_DECIMAL || o.totalQuantity == 0))
            return reject(434, "The order size cannot be zero");
        // Written as a negation so that NaN, for which every comparison is false, is refused as
        // well.
        if (!byPercent && !(std::isfinite(o.totalQuantity) && o.totalQuantity > 0))
            return reject(201,
                          "Order rejected - reason:Invalid order size " + qtyText(o.totalQuantity));
        if (sideOf(o.action) == 0)
            return reject(201, "Order rejected - reason:Invalid action " + o.action);

        OrderRec rec;
        rec.clientId = c.clientId;
        rec.conId = conId;
        // The contract comes from the book, not from the client, so a request that gave just a
        // conId or a symbol is reported with the full description; only the exchange follows the
        // request.
        rec.contract = book.contract(conId);
        rec.contract.exchange = book.exchangeFor(conId, m.contract.exchange);
        rec.order = o;
        rec.order.orderId = id;
        rec.order.clientId = c.clientId;
        rec.order.account = allocated ? o.account : account;
        if (rec.order.tif.empty()) rec.order.tif = "DAY";
        rec.allocated = allocated;
        std::string why;
        const Legs legs = legsOf(rec, why);
        if (!why.empty()) return reject(201, why);
        // The total becomes the sum of the legs without their signs: legs of -15 and 20 make 35.
        // The size limit below is applied to this figure, so it has to be known first.
        if (byPercent) {
            rec.order.totalQuantity = 0;
            for (const auto& leg : legs)
                rec.order.totalQuantity += std::fabs(leg.second);
        }
        if (precautionarySize > 0 && rec.order.totalQuantity > precautionarySize)
            return reject(451, "The order size " + qtyText(rec.order.totalQuantity) +
                                   " exceeds the Size Limit " + qtyText(precautionarySize) +
                                   " of the order precautions. The order was not transmitted.");
        const bool modifying = existing != orders.end();
        if (modifying) {
            // A modification keeps the permanent id and the current status, so the client sees the
            // same order with new terms.
            rec.order.permId = existing->second.order.permId;
            rec.status = existing->second.status;
            existing->second = rec;
        } else {
            rec.order.permId = nextPermId++;
            rec.status = "PreSubmitted";
            orders[key] = rec;
        }
        // From here on the stored record is used: changes to the local `rec` would no longer reach
        // the map.
        OrderRec& live = orders[key];
        toOwner(live, openOrderMsg(live));
        toOwner(live, statusMsg(live));
        const auto rejection = rejectReasons.find(conId);
        if (rejection != rejectReasons.end()) {
            // Accepted, then turned down by the exchange or IB's checks.
            errToOwner(live, 201, "Order rejected - reason:" + rejection->second);
            // The order stays stored as finished, so its id is spent, unlike after the refusals
            // above that happen before storing.
            live.working = false;
            live.status = "Inactive";
            toOwner(live, statusMsg(live));
            log(c.who() + ": " + what + " -> accepted, then rejected (201 " + rejection->second +
                ")");
            return;
        }
        // Only market orders are held here, with the status they have, PreSubmitted for a new one.
        // closeSession() with an empty time fills them. Other order types go on to Submitted.
        const auto closed = closedSessions.find(conId);
        if (closed != closedSessions.end() && isMarket(live.order)) {
            // Accepted, and held by TWS until the exchange opens.
            errToOwner(live, 399, sessionWarning(live, closed->second));
            log(c.who() + ": " + what + " -> " + live.status + ", warning 399: not placed until " +
                closed->second);
            return;
        }
        // Market orders fill at once unless fills are held. For the rest no limit or stop price is
        // watched: they wait as Submitted until fillPartly() or a cancel. One that was Submitted
        // before a modification gets no second status.
        if (isMarket(live.order) && !fillsHeld) {
            fill(live);
        } else if (live.status != "Submitted") {
            live.status = "Submitted";
            toOwner(live, statusMsg(live));
        }
        log(c.who() + ": " + what + (modifying ? " (modified)" : "") + " -> " + live.status +
            (live.status == "Filled" ? " at " + priceText(live.avgPrice) : ""));
    }

    // Fills a market order completely at one price, with one execution for each leg. All legs are
    // booked before sendFill() builds the account messages, so these show the state after the
    // whole fill.
    void fill(OrderRec& rec) {
        const double price = book.tradePrice(rec.conId);
        // Without a usable price the order keeps working. It is tried again by releaseFills(), or
        // when its closed session opens, not by a new quote.
        if (price <= 0) {
            rec.status = "Submitted";
            toOwner(rec, statusMsg(rec));
            log("order " + std::to_string(rec.order.orderId) + " waits: no price to fill at");
            return;
        }
        std::string why;
        Legs legs = legsOf(rec, why);
        if (!why.empty()) {
            errToOwner(rec, 201, why);
            rec.working = false;
            rec.status = "Cancelled";
            toOwner(rec, statusMsg(rec));
            return;
        }
        // A set, because several accounts can share a view: it then gets one update for the fill
        // instead of one for each leg.
        std::set<std::string> views;
        tws::Decimal cum = 0;
        double fees = 0;
        std::vector<tws::in::CommissionReportMsg> reports;
        Group orderMessages;
        for (const auto& [account, quantity] : legs) {
            const double fee = bookLeg(account, rec.conId, quantity, price);
            fees += fee;
            // The running total over the legs is each execution's cumQty: legs of 34, 33 and 33
            // report 34, 67 and 100.
            cum += std::fabs(quantity);
            const tws::in::ExecutionData e = executionOf(rec, account, quantity, price, cum, price);
            addToOwner(orderMessages, rec, e);
            const tws::in::CommissionReportMsg cr = commissionOf(e, fee, rec.conId);
            reports.push_back(cr);
            executions.push_back({e, cr});
            for (const auto& view : book.viewsOf(account))
                views.insert(view);
        }
        // The legs just computed decide the size, which can differ from the size at placing when
        // holdings moved or a fraction was not allotted. Without this a filled order could report
        // a remaining quantity.
        rec.order.totalQuantity = cum;
        rec.filled = cum;
        rec.avgPrice = price;
        rec.lastPrice = price;
        rec.commission = fees;
        rec.status = "Filled";
        rec.working = false;
        // Encoded only after the record is updated, so both messages say Filled. The commission
        // reports come after the executions they refer to.
        addToOwner(orderMessages, rec, openOrderMsg(rec));
        addToOwner(orderMessages, rec, statusMsg(rec));
        for (const auto& r : reports)
            addToOwner(orderMessages, rec, r);
        sendFill(std::move(orderMessages), views, rec.conId);
    }

    // An execution of `rec` in `account`: `quantity` signed (a buy above 0) at `price`, with the
    // order's quantity filled and average price after it.
    tws::in::ExecutionData executionOf(const OrderRec& rec, const std::string& account,
                                       tws::Decimal quantity, double price, tws::Decimal cumQty,
                                       double avgPrice) {
        tws::in::ExecutionData e;
        e.reqId = -1;
        e.contract = rec.contract;
        auto& x = e.execution;
        // The counter makes each execution id unique, which matters because it ties the commission
        // to its execution. The third is "0000e0d5.00000003.01.01", 23 characters, well within the
        // buffer.
        ++execCounter;
        char execId[32];
        std::snprintf(execId, sizeof execId, "0000e0d5.%08x.01.01", execCounter);
        x.execId = execId;
        x.time = utcText("%Y%m%d  %H:%M:%S");
        x.acctNumber = account;
        x.exchange = rec.contract.primaryExchange.empty() ? rec.contract.exchange
                                                          : rec.contract.primaryExchange;
        x.side = quantity > 0 ? "BOT" : "SLD";
        x.shares = std::fabs(quantity);
        x.price = price;
        x.permId = rec.order.permId;
        x.clientId = rec.clientId;
        x.orderId = rec.order.orderId;
        x.cumQty = cumQty;
        x.avgPrice = avgPrice;
        x.orderRef = rec.order.orderRef;
        x.lastLiquidity = 2;
        return e;
    }

    // The commission report of execution `e`, in the currency of contract `conId`.
    tws::in::CommissionReportMsg commissionOf(const tws::in::ExecutionData& e, double fee,
                                              int conId) {
        tws::in::CommissionReportMsg cr;
        cr.report.execId = e.execution.execId;
        cr.report.commission = fee;
        cr.report.currency = book.currencyOf(conId);
        return cr;
    }

    // Part of a single account's order, at the trade price of the moment.
    bool fillPart(OrderRec& rec, tws::Decimal quantity) {
        const double price = book.tradePrice(rec.conId);
        // Refuses, with nothing changed, a finished order, one shared among accounts, an
        // instrument without a price and a quantity above what is open. `!(quantity > 0)` also
        // turns away NaN. Held fills and closed sessions do not matter here, as the caller asks
        // for this fill explicitly.
        const double rest = rec.order.totalQuantity - rec.filled;
        if (!rec.working || rec.allocated || price <= 0 || !(quantity > 0) ||
            quantity > rest + 1e-9)
            return false;
        const std::string& account = rec.order.account;
        const double signedQuantity = sideOf(rec.order.action) * quantity;
        const double fee = bookLeg(account, rec.conId, signedQuantity, price);
        // Weighted average, which needs the filled quantity from before this part, so it comes
        // first. 40 at 10.00 and then 60 at 10.10 give (400 + 606) / 100 = 10.06.
        rec.avgPrice = (rec.avgPrice * rec.filled + price * quantity) / (rec.filled + quantity);
        rec.filled += quantity;
        rec.lastPrice = price;
        rec.commission += fee;
        const tws::in::ExecutionData e =
            executionOf(rec, account, signedQuantity, price, rec.filled, rec.avgPrice);
        // The tolerance lets parts such as 0.1 and 0.2 complete an order of 0.3 although their sum
        // is not exactly that.
        const bool whole = rec.filled >= rec.order.totalQuantity - 1e-9;
        rec.status = whole ? "Filled" : "Submitted";
        rec.working = !whole;
        Group orderMessages;
        addToOwner(orderMessages, rec, e);
        const tws::in::CommissionReportMsg cr = commissionOf(e, fee, rec.conId);
        executions.push_back({e, cr});
        addToOwner(orderMessages, rec, openOrderMsg(rec));
        addToOwner(orderMessages, rec, statusMsg(rec));
        addToOwner(orderMessages, rec, cr);
        const auto views = book.viewsOf(account);
        sendFill(std::move(orderMessages), std::set<std::string>(views.begin(), views.end()),
                 rec.conId);
        return true;
    }

    // Books one leg of a fill; under a cash lag the cash it moves stays out of the account
    // values for a while.
    double bookLeg(const std::string& account, int conId, tws::Decimal quantity, double price) {
        // What is hidden is the difference in each currency: cash going from 10000 to 8999 USD
        // hides -1001. The book itself changes at once; only the reported account values lag
        // behind. With no lag nothing is stored.
        const auto before = book.cashBalances(account);
        const double fee = book.trade(account, conId, quantity, price);
        if (cashLag.count() > 0) {
            HiddenCash hidden{account, book.cashBalances(account), Clock::now() + cashLag};
            for (const auto& [currency, amount] : before)
                hidden.amounts[currency] -= amount;
            hiddenCash.push_back(std::move(hidden));
        }
        return fee;
    }

    // Encodes now, although the bytes may go out later: a delayed message must show the order as
    // it was at the fill. Grouped by connection serial, so a connection that closes in the
    // meantime leaves nothing dangling.
    template <class M>
    void addToOwner(Group& g, const OrderRec& rec, const M& m) const {
        if (rec.unbound()) return;
        for (Conn* c : readyConns())
            if (c->clientId == rec.clientId) g[c->serial] += tws::encode(m);
    }

    // A fill's three groups in the configured order, `fillPause` apart: the order's messages
    // (none for a trade in TWS's window), the rows of `conId` and the account values of each
    // view. The time closes whichever account group goes last.
    void sendFill(Group orderMessages, const std::set<std::string>& views, int conId) {
        // The rows and values are likewise fixed at the moment of the fill, before any pause.
        // Values are computed only if somebody follows the view, and once for all who do.
        Group rows, values;
        for (const auto& view : views) {
            const auto row = book.portfolioRow(view, conId);
            std::vector<tws::in::AcctValue> vals;
            for (Conn* c : readyConns()) {
                if (!c->subscribed || c->account != view) continue;
                if (vals.empty()) vals = accountValues(view);
                rows[c->serial] += tws::encode(row);
                for (const auto& v : vals)
                    values[c->serial] += tws::encode(v);
            }
        }
        const bool valuesFirst = fillOrder == FillOrder::AccountValuesFirst;
        // The time belongs after the last account group: after the rows if the values go first,
        // otherwise after the values.
        Group& last = valuesFirst ? rows : values;
        for (auto& [serial, bytes] : last)
            bytes += tws::encode(tws::in::AcctUpdateTime{utcText("%H:%M")});
        std::vector<Group*> groups;
        switch (fillOrder) {
        case FillOrder::ExecutionFirst:
            groups = {&orderMessages, &rows, &values};
            break;
        case FillOrder::PortfolioFirst:
            groups = {&rows, &values, &orderMessages};
            break;
        case FillOrder::AccountValuesFirst:
            groups = {&values, &rows, &orderMessages};
            break;
        }
        // With a pause of 200 ms and PortfolioFirst the rows are due at once, the values after 200
        // ms and the order's messages after 400 ms. An empty group is skipped without using up a
        // pause.
        auto due = Clock::now();
        for (Group* g : groups) {
            if (g->empty()) continue;
            for (const auto& c : conns) {
                const auto it = g->find(c->serial);
                if (it != g->end()) deliver(*c, it->second, due);
            }
            due += fillPause;
        }
    }

    // Sends `bytes` at `due`, after whatever is already held back for the connection.
    static void deliver(Conn& c, std::string bytes, Clock::time_point due) {
        // Goes out directly only if nothing is held back for the connection; otherwise even a
        // message already due joins the queue, or it would overtake older ones. Answers written
        // with send() do not pass through here.
        if (c.later.empty() && due <= Clock::now()) {
            c.out += bytes;
            return;
        }
        c.later.emplace_back(due, std::move(bytes));
    }

    void releaseLater(Clock::time_point now) {
        for (const auto& c : conns) {
            // Stops at the first message not yet due, even if one behind it is, which keeps the
            // order. This is why run() needs only the front of each queue for its timeout. For a
            // connection that is closing the messages are discarded.
            while (!c->later.empty() && c->later.front().first <= now) {
                if (c->ready()) c->out += c->later.front().second;
                c->later.pop_front();
            }
        }
    }

    // The cash of the fills whose lag is over goes into the account values, pushed again.
    void revealCash(Clock::time_point now) {
        for (auto it = hiddenCash.begin(); it != hiddenCash.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            // The account is copied and the entry erased before the push: the values pushed leave
            // out whatever is still in hiddenCash, so with the entry in place they would hide this
            // cash once more.
            const std::string account = it->account;
            it = hiddenCash.erase(it);
            for (const auto& view : book.viewsOf(account))
                pushValues(view);
            log("cash of a fill in " + account + " now shown");
        }
    }

    // The cash moved but not shown yet, by account.
    Book::CashOffsets unshownCash() const {
        Book::CashOffsets out;
        for (const HiddenCash& h : hiddenCash)
            for (const auto& [currency, amount] : h.amounts)
                out[h.account][currency] += amount;
        return out;
    }

    // Account values are read through here rather than from the book directly, so that downloads,
    // summaries and pushes agree on which cash is still hidden.
    std::vector<tws::in::AcctValue> accountValues(const std::string& account) const {
        return book.accountValues(account, unshownCash());
    }

    void pushAllValues() {
        std::set<std::string> accounts;
        for (Conn* c : readyConns())
            if (c->subscribed) accounts.insert(c->account);
        for (const auto& account : accounts)
            pushValues(account);
    }

    // The account values and the time to the subscribers of `account`, behind whatever is
    // held back for them.
    void pushValues(const std::string& account) {
        // Queued through deliver() instead of sent at once, so new values cannot arrive ahead of
        // older ones held back by a fill pause.
        std::vector<tws::in::AcctValue> values;
        for (Conn* c : readyConns()) {
            if (!c->subscribed || c->account != account) continue;
            if (values.empty()) values = accountValues(account);
            std::string bytes;
            for (const auto& v : values)
                bytes += tws::encode(v);
            bytes += tws::encode(tws::in::AcctUpdateTime{utcText("%H:%M")});
            deliver(*c, std::move(bytes), Clock::now());
        }
    }

    static std::string sessionWarning(const OrderRec& rec, const std::string& opensAt) {
        const std::string& listing = rec.contract.primaryExchange.empty()
                                         ? rec.contract.exchange
                                         : rec.contract.primaryExchange;
        return "Order Message:\n" + rec.order.action + " " + qtyText(rec.order.totalQuantity) +
               " " + rec.contract.symbol + " " + listing +
               "\nWarning: your order will not be placed at the exchange until " + opensAt;
    }

    // `alsoTo`: the client 0 that cancelled another client's order, which TWS binds to it.
    void cancel(OrderRec& rec, Conn* alsoTo = nullptr) {
        // The state changes before the messages are built from it. The status goes out first, then
        // 202, which TWS sends as an error although it only confirms the cancel.
        rec.working = false;
        rec.status = "Cancelled";
        toOwner(rec, statusMsg(rec));
        errToOwner(rec, 202, "Order Canceled - reason:");
        if (alsoTo != nullptr && alsoTo->clientId != rec.clientId) {
            send(*alsoTo, statusMsg(rec));
            sendErr(*alsoTo, rec.order.orderId, 202, "Order Canceled - reason:");
        }
    }

    // The order a cancel from `clientId` designates: its own, or for client 0 also one of any
    // other client with that id, a working one first; nullptr when there is none.
    OrderRec* orderToCancel(int clientId, int orderId) {
        // A working order is preferred, so if client 0 cancels 5 while its own 5 is filled and
        // client 2's 5 still works, client 2's is cancelled. If none works the first is returned,
        // so the caller can answer with its state (10148) instead of "not found" (10147).
        std::vector<OrderRec*> candidates;
        const auto own = orders.find({clientId, orderId});
        // An order entered in TWS has no id to cancel by until it is bound.
        if (own != orders.end() && !own->second.unbound()) candidates.push_back(&own->second);
        if (clientId == 0)
            for (auto& [key, rec] : orders)
                if (key.second == orderId && key.first != clientId) candidates.push_back(&rec);
        for (OrderRec* rec : candidates)
            if (rec->working) return rec;
        return candidates.empty() ? nullptr : candidates.front();
    }

    void serve(Conn& c, const tws::out::CancelOrder& m) {
        const std::string what = c.who() + ": cancelOrder " + std::to_string(m.orderId);
        if (readOnly) {
            sendErr(c, m.orderId, 321, errorText(321));
            log(what + " -> error 321, read-only");
            return;
        }
        OrderRec* rec = orderToCancel(c.clientId, m.orderId);
        if (rec == nullptr) {
            sendErr(c, m.orderId, 10147, notFoundText(m.orderId));
            log(what + " -> error 10147, no such order of this client");
            return;
        }
        if (!rec->working) {
            sendErr(c, m.orderId, 10148,
                    "OrderId " + std::to_string(m.orderId) +
                        " that needs to be cancelled cannot be cancelled, state: " + rec->status +
                        ".");
            log(what + " -> error 10148, " + rec->status);
            return;
        }
        // `&c` is always passed; cancel() compares the client ids, so an owner that cancels its
        // own order is not told twice.
        cancel(*rec, &c);
        log(what + " -> Cancelled" +
            (rec->clientId != c.clientId ? " (client " + std::to_string(rec->clientId) + "'s)"
                                         : ""));
    }

    static std::string notFoundText(int orderId) {
        return "OrderId " + std::to_string(orderId) + " that needs to be cancelled is not found.";
    }

    // ---- account pushes ------------------------------------------------------------------

    // Sends the subscribers of `account` the rows of `conIds` and all account values.
    void pushAccount(const std::string& account, const std::vector<int>& conIds) {
        // For changes made by hand through setCash() and setPosition(): only the rows named are
        // sent, none for a pure cash change, always followed by the full values and the time.
        std::vector<tws::in::PortfolioValue> rows;
        for (const int id : conIds)
            rows.push_back(book.portfolioRow(account, id));
        std::vector<tws::in::AcctValue> values;
        for (Conn* c : readyConns()) {
            if (!c->subscribed || c->account != account) continue;
            if (values.empty()) values = accountValues(account);
            for (const auto& r : rows)
                send(*c, r);
            for (const auto& v : values)
                send(*c, v);
            send(*c, tws::in::AcctUpdateTime{utcText("%H:%M")});
        }
    }

    // For log lines and error texts, such as "AAPL OPT 20261218 250C". Without a symbol the conId
    // stands in for it.
    static std::string describe(const tws::Contract& c) {
        std::string s = c.symbol.empty() ? "conId " + std::to_string(c.conId) : c.symbol;
        if (!c.secType.empty()) s += " " + c.secType;
        if (!c.expiry.empty()) s += " " + c.expiry;
        if (c.secType == "OPT" || c.secType == "FOP") s += " " + priceText(c.strike) + c.right;
        return s;
    }
};

// ===== public methods ========================================================================

int TwsSimulator::Impl::openListener(unsigned short port, int& err) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    // Lets the port be bound again while connections of the previous listener are still in
    // TIME_WAIT, which a restart on the same port would otherwise run into.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Loopback only, so clients on other machines cannot connect. Port 0 lets the system choose a
    // free one, which the callers read back with getsockname.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        // Saved before close(), which may change errno.
        err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens nothing yet: the simulator can be set up with accounts and instruments before start() lets
// clients in.
TwsSimulator::TwsSimulator(unsigned short port) : impl_(std::make_unique<Impl>(port)) {}

TwsSimulator::~TwsSimulator() {
    stop();
}

// Calling it while the thread runs does nothing. Sockets are created before the thread, so
// failures reach the caller as a ListenError with nothing left open, and clients can connect as
// soon as this returns.
void TwsSimulator::start() {
    Impl& d = *impl_;
    if (d.thread.joinable()) return;
    int err = 0;
    const int fd = Impl::openListener(d.requestedPort, err);
    const std::string where = "127.0.0.1:" + std::to_string(d.requestedPort);
    if (fd < 0) {
        // The usual mistake gets a message of its own; other causes are described by the system's
        // error text.
        if (err == EADDRINUSE)
            throw ListenError("port " + std::to_string(d.requestedPort) +
                                  " on 127.0.0.1 is already in use (is TWS, IB Gateway or "
                                  "another simulator running?)",
                              err);
        throw ListenError("cannot listen on " + where + ": " + tws::errnoText(err), err);
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        err = errno;
        ::close(fd);
        throw ListenError("cannot create an event descriptor: " + tws::errnoText(err), err);
    }
    {
        std::lock_guard lock(d.mu);
        d.listenFd = fd;
        d.wakeFd = wake;
        d.stopping = false;
    }
    d.boundPort = ntohs(addr.sin_port);
    d.thread = std::thread([&d] { d.run(); });
}

// The mutex must be free during join(), since the thread needs it to see `stopping`. Afterwards
// sockets and pending downloads are cleared away, while the book, the orders and the record stay.
// A later start() opens the requested port again, not one chosen by movePort().
void TwsSimulator::stop() {
    Impl& d = *impl_;
    if (!d.thread.joinable()) return;
    {
        std::lock_guard lock(d.mu);
        d.stopping = true;
    }
    d.wake();
    d.thread.join();
    std::lock_guard lock(d.mu);
    for (auto& c : d.conns)
        d.closeConn(*c);
    d.conns.clear();
    if (d.listenFd >= 0) ::close(d.listenFd);
    d.reopenAt.reset();
    d.listenerClosing = false;
    if (d.movedListenFd >= 0) ::close(d.movedListenFd);
    d.movedListenFd = -1;
    d.downloadRests.clear();
    ::close(d.wakeFd);
    d.listenFd = -1;
    d.wakeFd = -1;
}

// 0 before the first start(). It changes as soon as movePort() has the new listener, though the
// old one is closed a moment later.
unsigned short TwsSimulator::port() const {
    return impl_->boundPort;
}

void TwsSimulator::setLogger(std::function<void(const std::string&)> logger) {
    std::lock_guard lock(impl_->mu);
    impl_->logger = std::move(logger);
}

// Changes the book only. Connected clients learn of new accounts from sendManagedAccounts() or
// when they ask.
void TwsSimulator::setSingleAccount(const std::string& account) {
    std::lock_guard lock(impl_->mu);
    impl_->book.setSingleAccount(account);
}

void TwsSimulator::setFaLogin(const std::string& master,
                              const std::vector<std::string>& subAccounts) {
    std::lock_guard lock(impl_->mu);
    impl_->book.setFaLogin(master, subAccounts);
}

void TwsSimulator::setFaGroup(const std::string& name, const std::vector<std::string>& accounts) {
    std::lock_guard lock(impl_->mu);
    impl_->book.setFaGroup(name, accounts);
}

std::vector<std::string> TwsSimulator::managedAccounts() const {
    std::lock_guard lock(impl_->mu);
    return impl_->book.managedAccounts();
}

void TwsSimulator::addInstrument(const tws::ContractDetails& details, const Quote& quote) {
    std::lock_guard lock(impl_->mu);
    impl_->book.addInstrument(details, quote);
}

// Counts as a trade: the volume grows by the last size, and bid and ask move to one tick on either
// side. With a tick of 0.01, 187.337 gives last 187.34, bid 187.33 and ask 187.35.
void TwsSimulator::setPrice(int conId, double last) {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        Quote q = d.book.quote(conId);
        const double tick = d.book.details(conId).minTick;
        // Without a tick size a cent is used, so that bid and ask still differ.
        const double step = tick > 0 ? tick : 0.01;
        q.last = roundPrice(last, step);
        q.bid = roundPrice(last - step, step);
        q.ask = roundPrice(last + step, step);
        q.volume += q.lastSize;
        d.changeQuote(conId, q);
    }
    d.wake();
}

void TwsSimulator::setQuote(int conId, const Quote& quote) {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        d.changeQuote(conId, quote);
    }
    d.wake();
}

Quote TwsSimulator::quote(int conId) const {
    std::lock_guard lock(impl_->mu);
    return impl_->book.quote(conId);
}

tws::ContractDetails TwsSimulator::details(int conId) const {
    std::lock_guard lock(impl_->mu);
    return impl_->book.details(conId);
}

std::vector<int> TwsSimulator::instrumentIds() const {
    std::lock_guard lock(impl_->mu);
    return impl_->book.instrumentIds();
}

void TwsSimulator::setCash(const std::string& account, double amount, const std::string& currency) {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        d.book.setCash(account, currency, amount);
        // A change in one account can show in several views, and each is pushed to its own
        // subscribers.
        for (const auto& view : d.book.viewsOf(account))
            d.pushAccount(view, {});
    }
    d.wake();
}

double TwsSimulator::cash(const std::string& account, const std::string& currency) const {
    std::lock_guard lock(impl_->mu);
    return impl_->book.cash(account, currency);
}

void TwsSimulator::setPosition(const std::string& account, int conId, tws::Decimal quantity,
                               double averageCost) {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        (void)d.book.details(conId); // throws for an unknown instrument before anything changes
        // The caller sets quantity and average cost outright; no cash moves and no execution is
        // recorded, unlike tradeInTws().
        d.book.setHolding(account, conId, quantity, averageCost);
        for (const auto& view : d.book.viewsOf(account))
            d.pushAccount(view, {conId});
    }
    d.wake();
}

// Goes through setPosition() so that subscribers are sent the instrument's row once more and see
// the position go.
void TwsSimulator::removePosition(const std::string& account, int conId) {
    setPosition(account, conId, 0, 0);
}

std::optional<Holding> TwsSimulator::position(const std::string& account, int conId) const {
    std::lock_guard lock(impl_->mu);
    return impl_->book.holding(account, conId);
}

std::vector<Holding> TwsSimulator::positions(const std::string& account) const {
    std::lock_guard lock(impl_->mu);
    std::vector<Holding> out;
    for (const int id : impl_->book.instrumentIds())
        if (auto h = impl_->book.holding(account, id)) out.push_back(*h);
    return out;
}

// Sends each subscriber its whole portfolio and all values, but no end marker, as this is an
// update and not a download. Price changes alone do not reach account subscribers until this is
// called.
void TwsSimulator::publishAccountUpdates() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        for (Conn* c : d.readyConns()) {
            if (!c->subscribed) continue;
            for (const auto& r : d.book.portfolio(c->account))
                Impl::send(*c, r);
            for (const auto& v : d.accountValues(c->account))
                Impl::send(*c, v);
            Impl::send(*c, tws::in::AcctUpdateTime{utcText("%H:%M")});
        }
    }
    d.wake();
}

double TwsSimulator::netLiquidation(const std::string& account) const {
    std::lock_guard lock(impl_->mu);
    return impl_->book.netLiquidation(account);
}

// Every figure converted to the base currency may change, so the values are pushed to all
// subscribers; setExchangeRate() does the same.
void TwsSimulator::setBaseCurrency(const std::string& currency) {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        d.book.setBaseCurrency(currency);
        d.pushAllValues();
    }
    d.wake();
}

void TwsSimulator::setExchangeRate(const std::string& currency, double rateInBase) {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        d.book.setExchangeRate(currency, rateInBase);
        d.pushAllValues();
    }
    d.wake();
}

void TwsSimulator::setFillOrder(FillOrder order) {
    std::lock_guard lock(impl_->mu);
    impl_->fillOrder = order;
}

// A negative pause counts as none. Messages already held keep the times they were given.
void TwsSimulator::setFillPause(std::chrono::milliseconds pause) {
    std::lock_guard lock(impl_->mu);
    impl_->fillPause = std::max(pause, std::chrono::milliseconds(0));
}

// Applies to fills from now on; cash hidden earlier still appears at its own time.
void TwsSimulator::setCashLag(std::chrono::milliseconds lag) {
    std::lock_guard lock(impl_->mu);
    impl_->cashLag = std::max(lag, std::chrono::milliseconds(0));
}

// `quantity` is signed, below zero to sell. The conditions are tested before booking, so a throw
// leaves the account as it was. No order or execution is recorded: clients see only the new row
// and values, and reqExecutions does not list the trade.
double TwsSimulator::tradeInTws(const std::string& account, int conId, tws::Decimal quantity) {
    Impl& d = *impl_;
    double fee = 0;
    {
        std::lock_guard lock(d.mu);
        (void)d.book.details(conId); // throws for an unknown instrument
        if (!d.book.hasAccount(account))
            throw std::invalid_argument("the simulator has no account " + account);
        const double price = d.book.tradePrice(conId);
        if (price <= 0)
            throw std::invalid_argument("no price to trade conId " + std::to_string(conId) + " at");
        fee = d.bookLeg(account, conId, quantity, price);
        const auto views = d.book.viewsOf(account);
        d.sendFill({}, std::set<std::string>(views.begin(), views.end()), conId);
        d.log("trade in TWS: " + account + " " + qtyText(quantity) + " " +
              Impl::describe(d.book.contract(conId)) + " at " + priceText(price));
    }
    d.wake();
    return fee;
}

// Puts an order in place without the tests placeOrder makes. It starts as Submitted, and a market
// order is not filled here but by releaseFills() or the opening of its session. A given order id
// above 0 is used as it is, and replaces an order of that client with the same id.
int TwsSimulator::addWorkingOrder(int clientId, const tws::Contract& contract,
                                  const tws::Order& order) {
    Impl& d = *impl_;
    int id = 0;
    {
        std::lock_guard lock(d.mu);
        const auto ids = d.book.match(contract);
        if (ids.size() != 1)
            throw std::invalid_argument("the simulator does not know exactly one instrument for " +
                                        Impl::describe(contract));
        id = order.orderId > 0 ? order.orderId : d.nextValidId();
        OrderRec rec;
        rec.clientId = clientId;
        rec.conId = ids.front();
        rec.contract = d.book.contract(rec.conId);
        rec.contract.exchange = d.book.exchangeFor(rec.conId, contract.exchange);
        rec.order = order;
        rec.order.orderId = id;
        rec.order.clientId = clientId;
        rec.order.permId = d.nextPermId++;
        // A client that sends the order back to modify it would be refused with 10268 or 10269 if
        // these stayed set.
        rec.order.eTradeOnly = false;
        rec.order.firmQuoteOnly = false;
        // On an advisor login the default is the first sub-account, because the master account
        // would stand for an allocation and need a group.
        if (rec.order.account.empty())
            rec.order.account = d.book.isFa() && !d.book.subAccounts().empty()
                                    ? d.book.subAccounts().front()
                                    : d.book.mainAccount();
        if (rec.order.tif.empty()) rec.order.tif = "DAY";
        rec.status = "Submitted";
        auto& live = d.orders[{clientId, id}] = rec;
        d.toOwner(live, d.openOrderMsg(live));
        d.toOwner(live, Impl::statusMsg(live));
    }
    d.wake();
    return id;
}

// Stored under client 0 with the next negative id while the order itself shows id 0 until bound.
// The permanent id returned is the only handle until then, for instance for fillPartly().
long long TwsSimulator::enterOrderInTws(const tws::Contract& contract, const tws::Order& order) {
    Impl& d = *impl_;
    long long permId = 0;
    {
        std::lock_guard lock(d.mu);
        const auto ids = d.book.match(contract);
        if (ids.size() != 1)
            throw std::invalid_argument("the simulator does not know exactly one instrument for " +
                                        Impl::describe(contract));
        OrderRec rec;
        rec.manual = true;
        rec.clientId = 0;
        rec.conId = ids.front();
        rec.contract = d.book.contract(rec.conId);
        rec.contract.exchange = d.book.exchangeFor(rec.conId, contract.exchange);
        rec.order = order;
        rec.order.orderId = 0;
        rec.order.clientId = 0;
        rec.order.permId = permId = d.nextPermId++;
        if (rec.order.account.empty()) rec.order.account = d.book.mainAccount();
        if (rec.order.tif.empty()) rec.order.tif = "DAY";
        rec.status = "Submitted";
        const int id = d.nextManualId--;
        auto& live = d.orders[{0, id}] = rec;
        // Client 0 with autoBind gets it at once, bound; nobody else hears of it until a list.
        for (Conn* c : d.readyConns()) {
            if (c->clientId != 0 || !c->autoBind) continue;
            d.bind(*c, live, id);
            d.toOwner(live, d.openOrderMsg(live));
            d.toOwner(live, Impl::statusMsg(live));
        }
        d.log("order entered in TWS: " + live.order.action + " " +
              qtyText(live.order.totalQuantity) + " " + Impl::describe(live.contract) + " " +
              live.order.orderType + ", permId " + std::to_string(permId));
    }
    d.wake();
    return permId;
}

std::vector<WorkingOrder> TwsSimulator::workingOrders() const {
    std::lock_guard lock(impl_->mu);
    std::vector<WorkingOrder> out;
    for (const auto& [key, rec] : impl_->orders)
        if (rec.working)
            out.push_back({rec.clientId, rec.contract, rec.order, rec.status, rec.manual});
    return out;
}

// Only a lower bound: nextValidId() still goes above the highest id in use, so a smaller number
// here has no effect once there are orders beyond it.
void TwsSimulator::setNextOrderId(int orderId) {
    std::lock_guard lock(impl_->mu);
    impl_->nextOrderId = orderId;
}

// Finds the order by its permanent id, as unbound orders all have order id 0. False when there is
// no such order or fillPart() refuses.
bool TwsSimulator::fillPartly(long long permId, tws::Decimal quantity) {
    Impl& d = *impl_;
    bool done = false;
    {
        std::lock_guard lock(d.mu);
        for (auto& [key, rec] : d.orders)
            if (rec.order.permId == permId) {
                done = d.fillPart(rec, quantity);
                break;
            }
    }
    d.wake();
    return done;
}

void TwsSimulator::holdFills() {
    std::lock_guard lock(impl_->mu);
    impl_->fillsHeld = true;
}

// Fills the waiting market orders by client id and then order id, not by the time they came in.
// Those whose session is closed keep waiting. fill() changes records but adds and removes none, so
// the loop can go on over the map.
void TwsSimulator::releaseFills() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        d.fillsHeld = false;
        for (auto& [key, rec] : d.orders)
            if (rec.working && Impl::isMarket(rec.order) && d.closedSessions.count(rec.conId) == 0)
                d.fill(rec);
    }
    d.wake();
}

void TwsSimulator::setPrecautionarySize(double size) {
    std::lock_guard lock(impl_->mu);
    impl_->precautionarySize = size;
}

// A time closes the session, an empty text opens it again and fills the market orders that waited.
// While fills are held they stay waiting, and releaseFills() takes them later because the session
// is then no longer listed as closed.
void TwsSimulator::closeSession(int conId, const std::string& opensAt) {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        (void)d.book.details(conId); // throws for an unknown instrument
        if (!opensAt.empty()) {
            d.closedSessions[conId] = opensAt;
        } else if (d.closedSessions.erase(conId) != 0 && !d.fillsHeld) {
            for (auto& [key, rec] : d.orders)
                if (rec.working && rec.conId == conId && Impl::isMarket(rec.order)) d.fill(rec);
        }
    }
    d.wake();
}

void TwsSimulator::setTradingPermission(int conId, bool permitted) {
    std::lock_guard lock(impl_->mu);
    (void)impl_->book.details(conId);
    if (permitted)
        impl_->noTradingPermission.erase(conId);
    else
        impl_->noTradingPermission.insert(conId);
}

// Affects requests made from now on; tickers already streaming go on as they were. `refusalCode`
// is the error a request for live data gets, and is ignored when `live` is true.
void TwsSimulator::setLiveData(int conId, bool live, int refusalCode) {
    std::lock_guard lock(impl_->mu);
    (void)impl_->book.details(conId); // throws for an unknown instrument
    if (live)
        impl_->noLiveData.erase(conId);
    else
        impl_->noLiveData[conId] = refusalCode;
}

// Placing and cancelling are then refused with 321, while data, account and list requests are
// still answered. Orders already working stay and can still fill.
void TwsSimulator::setReadOnly(bool readOnly) {
    std::lock_guard lock(impl_->mu);
    impl_->readOnly = readOnly;
}

void TwsSimulator::rejectOrders(int conId, const std::string& reason) {
    std::lock_guard lock(impl_->mu);
    (void)impl_->book.details(conId);
    if (reason.empty())
        impl_->rejectReasons.erase(conId);
    else
        impl_->rejectReasons[conId] = reason;
}

// Only marks what is to happen; the serving thread drops the clients and closes the listener in
// its next round. Orders and accounts survive, as they do in TWS. Called again while down, it sets
// a new time counted from now.
void TwsSimulator::restart(std::chrono::milliseconds downFor) {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        if (d.listenFd < 0 && !d.reopenAt) return; // not started
        for (auto& c : d.conns)
            c->closing = true;
        if (d.listenFd >= 0) d.listenerClosing = true;
        d.reopenAt = Clock::now() + downFor;
        d.log("restarting: every client dropped, connections refused for " +
              std::to_string(downFor.count()) + " ms");
    }
    d.wake();
}

unsigned short TwsSimulator::movePort(unsigned short port) {
    Impl& d = *impl_;
    int err = 0;
    // The new port is opened before anything else, so if it is taken the exception leaves the old
    // listener and the clients untouched.
    const int fd = Impl::openListener(port, err);
    if (fd < 0)
        throw ListenError(
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + tws::errnoText(err), err);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const unsigned short moved = ntohs(addr.sin_port);
    {
        std::lock_guard lock(d.mu);
        if (d.listenFd < 0 || d.listenerClosing) {
            ::close(fd);
            throw std::logic_error("the simulator moves its port only while it takes connections");
        }
        // The notice must be queued before `closing` is set, because readyConns() leaves out
        // closing connections. The bytes are still offered to the socket before it is closed.
        for (Conn* c : d.readyConns())
            Impl::sendErr(*c, -1, 1300, portResetText(moved));
        for (auto& c : d.conns)
            c->closing = true;
        d.movedListenFd = fd;
        d.listenerClosing = true;
        // Clients may use the new port immediately: it is already listening, and their connections
        // wait in its backlog until the thread takes it over.
        d.boundPort = moved;
        d.log("API port reset: every client dropped, listening on 127.0.0.1:" +
              std::to_string(moved) + " from now on");
    }
    d.wake();
    return moved;
}

void TwsSimulator::splitAccountDownloads(std::chrono::milliseconds pause) {
    std::lock_guard lock(impl_->mu);
    impl_->downloadPause = std::max(pause, std::chrono::milliseconds(0));
}

// Makes the waiting rests due now; the thread sends them in its next round, still under the rule
// that the client must be following the account.
void TwsSimulator::finishAccountDownloads() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        for (auto& rest : d.downloadRests)
            rest.due = Clock::now();
    }
    d.wake();
}

std::string TwsSimulator::portResetText(unsigned short port) {
    return "TWS socket port has been reset and this connection is being dropped. Please "
           "reconnect on the new port - " +
           std::to_string(port);
}

// False from the moment restart() or movePort() is called until the thread has a listener again,
// so a caller can wait on it before connecting.
bool TwsSimulator::accepting() const {
    std::lock_guard lock(impl_->mu);
    return impl_->listenFd >= 0 && !impl_->listenerClosing && !impl_->reopenAt;
}

void TwsSimulator::sendError(int id, int code, const std::string& text) {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        for (Conn* c : d.readyConns())
            Impl::sendErr(*c, id, code, text);
    }
    d.wake();
}

// Uses the fixed text of the code with id -1. A code errorText() does not know is sent with an
// empty text.
void TwsSimulator::sendError(int code) {
    sendError(-1, code, errorText(code));
}

void TwsSimulator::sendManagedAccounts() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        const std::string accounts = join(d.book.managedAccounts());
        for (Conn* c : d.readyConns())
            Impl::send(*c, tws::in::ManagedAccts{accounts});
    }
    d.wake();
}

// Also drops connections still in the handshake. The listener stays open, so clients can reconnect
// at once.
void TwsSimulator::dropConnections() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        for (auto& c : d.conns)
            c->closing = true;
    }
    d.wake();
}

// The frame has a correct length, so the client's framing stays in step and only the decoding of
// this message fails. `sizeof` includes the final zero byte.
void TwsSimulator::sendGarbage() {
    static const char junk[] = "\x7f\x01\x02 not a TWS message";
    sendRaw(tws::framePayload(std::string(junk, sizeof junk)));
}

void TwsSimulator::sendTruncated() {
    tws::in::OrderStatus s;
    s.orderId = 1;
    s.status = "Submitted";
    // The first four bytes are the length prefix, which framePayload() writes anew for the
    // shortened text. Each field ends in a zero byte; cutting after the fourth last one keeps, of
    // 11 fields, the first 8.
    const std::string payload = tws::encode(s).substr(4);
    // An honest length prefix over a message that lacks its last three fields.
    std::vector<std::size_t> ends;
    for (std::size_t k = 0; k < payload.size(); ++k)
        if (payload[k] == '\0') ends.push_back(k);
    sendRaw(tws::framePayload(payload.substr(0, ends[ends.size() - 4] + 1)));
}

// Takes bytes complete with any length prefix and adds none. Unlike the other pushes it also
// reaches clients that have not yet sent startApi, but not those whose hello is unanswered, where
// it would come before the server's version.
void TwsSimulator::sendRaw(const std::string& bytes) {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        for (auto& c : d.conns)
            if (c->phase != Conn::Phase::Hello && !c->closing && !c->dead) c->out += bytes;
    }
    d.wake();
}

// Counts clients that have completed startApi, so it can still be 0 just after a socket has
// connected.
std::size_t TwsSimulator::clientCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->readyConns().size();
}

// A copy, so the caller can go through it while the server keeps recording. After a long run it
// holds only the most recent messages.
std::vector<Received> TwsSimulator::received() const {
    std::lock_guard lock(impl_->mu);
    return impl_->received;
}

void TwsSimulator::clearReceived() {
    std::lock_guard lock(impl_->mu);
    impl_->received.clear();
}

// Standard texts by code, empty for an unknown one. Some requests send a fuller text built on the
// spot, such as 399, 451 and 460 with the order's own figures; the text here is for
// sendError(code). For 321 it is the read-only text, so invalid accounts get theirs where they are
// found.
std::string TwsSimulator::errorText(int code) {
    switch (code) {
    case 100:
        return "Max rate of messages per second has been exceeded:max=50 rec=51 (1)";
    case 103:
        return "Duplicate order id";
    case 135:
        return "Can't find order with id =";
    case 399:
        return "Order Message:\nWarning: your order will not be placed at the exchange until "
               "the session opens";
    case 451:
        return "The order size exceeds the Size Limit of the order precautions. The order was "
               "not transmitted.";
    case 460:
        return "No trading permissions.";
    case 200:
        return kNoSecurity;
    case 202:
        return "Order Canceled - reason:";
    case 321:
        return "Error validating request.-'bN' : cause - The API interface is currently in "
               "Read-Only mode.";
    case 326:
        return "Unable to connect as the client id is already in use. Retry with a unique "
               "client id.";
    case 354:
        return "Requested market data is not subscribed.";
    case 505:
        return "Fatal Error: Unknown message id.";
    case 1100:
        return "Connectivity between IB and Trader Workstation has been lost.";
    case 1101:
        return "Connectivity between IB and Trader Workstation has been restored - data lost.";
    case 1102:
        return "Connectivity between IB and Trader Workstation has been restored - data "
               "maintained.";
    case 1300:
        // sendError(1300) has no new port to name and uses 7497, the usual port of a paper-trading
        // TWS; movePort() puts in the real one.
        return portResetText(7497);
    case 2100:
        return "New account data requested from TWS. API client has been unsubscribed from "
               "account data.";
    case 2103:
        return "Market data farm connection is broken:usfarm";
    case 2101:
        return "Unable to subscribe to account as the following clients are subscribed to a "
               "different account.";
    case 2104:
        return "Market data farm connection is OK:usfarm";
    case 2105:
        return "HMDS data farm connection is broken:ushmds";
    case 2106:
        return "HMDS data farm connection is OK:ushmds";
    case 2107:
        return "HMDS data farm connection is inactive but should be available upon "
               "demand.ushmds";
    case 2108:
        return "Market data farm connection is inactive but should be available upon "
               "demand.usfarm";
    case 2110:
        return "Connectivity between Trader Workstation and server is broken. It will be "
               "restored automatically.";
    case 2158:
        return "Sec-def data farm connection is OK:secdefnj";
    case 10089:
        // Ends right after the full stop, because noLiveDataText() appends the name of the feed to
        // it.
        return "Requested market data requires additional subscription for API. See link in "
               "'Market Data Connections' dialog for more details.Delayed market data is "
               "available.";
    case 10167:
        return "Requested market data is not subscribed. Displaying delayed market data.";
    case 10268:
        return "The 'EtradeOnly' order attribute is not supported.";
    case 10269:
        return "The 'FirmQuoteOnly' order attribute is not supported.";
    default:
        return {};
    }
}

} // namespace sim
