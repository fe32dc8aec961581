// The broker link against the simulator over loopback: a scripted session of every
// callback kind, as TWS would deliver it, and the same session arriving a byte at a time.

#include "../sim/SimHarness.h"
#include "TestBroker.h"
#include "broker/AccountSummary.h"
#include "journal/CLogFile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace broker;

using namespace sim_test;

namespace {

constexpr const char* kAccount = "DU1234567";

// A listening socket on 127.0.0.1 and a free port; -1 when it cannot be had.
int ListenOnLoopback(unsigned short& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Passes one client's session to the simulator and back on a thread of its own, and keeps
// every byte the simulator sent.
class RecordingRelay {
public:
    explicit RecordingRelay(unsigned short serverPort) {
        listen_ = ListenOnLoopback(port_);
        if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this, serverPort] { Run(serverPort); });
    }
    ~RecordingRelay() {
        Stop();
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    unsigned short port() const { return port_; }
    // Stops relaying; returns what the simulator sent until then.
    std::string Stop() {
        if (thread_.joinable()) {
            [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
            thread_.join();
        }
        return recorded_;
    }

private:
    void Run(unsigned short serverPort) {
        pollfd accepting[2] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        if (::poll(accepting, 2, -1) <= 0 || accepting[0].revents != 0) return;
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(serverPort);
        if (client >= 0 && server >= 0 &&
            ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            char chunk[65536];
            for (;;) {
                pollfd fds[3] = {{wake_[0], POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
                if (::poll(fds, 3, -1) <= 0 || fds[0].revents != 0) break;
                if (fds[1].revents != 0) {
                    const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                    if (n <= 0 || !SendAll(server, chunk, static_cast<std::size_t>(n))) break;
                }
                if (fds[2].revents != 0) {
                    const ssize_t n = ::recv(server, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    recorded_.append(chunk, static_cast<std::size_t>(n));
                    if (!SendAll(client, chunk, static_cast<std::size_t>(n))) break;
                }
            }
        }
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }

    int listen_ = -1;
    int wake_[2] = {-1, -1};
    unsigned short port_ = 0;
    std::string recorded_;
    std::thread thread_;
};

// Everything the account model holds, as text, for comparing two brokers.
std::string ModelOf(CInteractiveBrokersBase& b) {
    std::ostringstream out;
    out.precision(17);
    out << "connected " << b.twsConnected << " fa " << b.faMode << " next order " << b.nextOrderId
        << " next ticker " << b.nextTickerId << " account " << b.accountCode << " cash "
        << b.totalCashValue << " net liq " << b.netLiquidation << " buying power " << b.buyingPower
        << " upnl " << b.accountUnrealizedPnL << " day trades " << b.dayTradesRemaining
        << "\naccounts";
    for (const std::string& a : b.accounts)
        out << ' ' << a;
    out << '\n';
    for (const OpenPosition& p : b.positions) {
        const tws::Contract& c = p.contract;
        out << "position " << p.accountName << ' ' << c.conId << ' ' << c.symbol << ' ' << c.secType
            << ' ' << c.expiry << ' ' << c.strike << ' ' << c.right << ' ' << c.exchange << ' '
            << c.primaryExchange << ' ' << c.multiplier << ' ' << p.position << " ticker "
            << p.tickerId << " bid " << p.bid << " ask " << p.ask << " last " << p.last << " close "
            << p.close << " price " << p.marketPrice << " value " << p.marketValue << " cost "
            << p.averageCost << " upnl " << p.unrealizedPNL << " rpnl " << p.realizedPNL << '\n';
    }
    for (const OpenOrder& o : b.orders)
        out << "order " << o.orderId << ' ' << o.contract.symbol << ' ' << o.order.action << ' '
            << o.order.totalQuantity << ' ' << o.order.orderType << ' ' << o.order.lmtPrice << ' '
            << o.order.account << '\n';
    const AccountSummary s = ComputeAccountSummary(b.model, b.orders, b.ordersLock);
    out << "equity " << s.equity << '\n';
    return out.str();
}

class BrokerSession : public ::testing::Test {
protected:
    sim::TwsSimulator sim;
    std::filesystem::path dir;
    std::unique_ptr<TestBroker> broker;

    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("tervalo-session-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        addInstruments(sim);
        sim.setSingleAccount(kAccount);
        sim.setCash(kAccount, 100000);
        sim.setPosition(kAccount, kAapl, 100, 200);
        sim.setPosition(kAccount, kEsDec, -2, 5800 * 50);
        sim.setPosition(kAccount, kAaplCall, 3, 900);
        sim.start();
        broker = MakeBroker();
    }
    void TearDown() override {
        broker.reset();
        sim.stop();
        std::filesystem::remove_all(dir);
    }

    // A broker for the simulator, or for whatever listens on `port`.
    std::unique_ptr<TestBroker> MakeBroker(unsigned short port = 0,
                                           const std::string& logName = "Tervalo.log",
                                           int clientId = 0) {
        CInteractiveBrokersBase::Settings s;
        s.host = "127.0.0.1";
        s.port = port != 0 ? port : sim.port();
        s.clientId = clientId;
        s.logFileName = (dir / logName).string();
        auto b = std::make_unique<TestBroker>(s);
        b->client->setConnectTimeout(kBound);
        return b;
    }

    // Timer 1's work until `done` holds.
    bool Pump(const std::function<bool()>& done) { return Pump(*broker, done); }
    static bool Pump(TestBroker& b, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            const int fd = b.client->socketFd();
            if (fd >= 0) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 20);
            } else {
                std::this_thread::sleep_for(5ms);
            }
            b.PumpMessages();
        }
        return true;
    }

    // Everything the simulator sent before answering this has been handled.
    bool Sync() { return Sync(*broker); }
    bool Sync(TestBroker& b) {
        const int before = b.nextOrderId;
        sim.setNextOrderId(before + 1000);
        b.client->reqIds(1);
        return Pump(b, [&] { return b.nextOrderId >= before + 1000; });
    }

    OpenPosition* Find(const std::string& symbol, const std::string& secType) {
        std::lock_guard lock(broker->positionsLock);
        for (auto& p : broker->positions)
            if (p.contract.symbol == symbol && p.contract.secType == secType) return &p;
        return nullptr;
    }

    bool AllPriced() {
        std::lock_guard lock(broker->positionsLock);
        if (broker->positions.size() != 3) return false;
        for (const auto& p : broker->positions)
            if (p.tickerId < 0 || p.bid == 0 || p.ask == 0) return false;
        return true;
    }

    // Connect, then timer 4's renewal.
    void ConnectAndSubscribe() {
        broker->Connect();
        ASSERT_TRUE(broker->twsConnected);
        broker->RenewSubscriptions();
        ASSERT_TRUE(Pump([&] { return AllPriced(); }));
    }

    std::string LogText() const {
        std::ifstream in(dir / "Tervalo.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

} // namespace

TEST_F(BrokerSession, ConnectsValuesThePortfolioAndComputesTheEquity) {
    broker->Connect();
    EXPECT_TRUE(broker->twsConnected); // the second connect's 501
    EXPECT_EQ(broker->timersStarted, 1);
    ASSERT_TRUE(Pump([&] { return !broker->accounts.empty(); }));
    ASSERT_TRUE(Sync());
    // Every client's orders, not only this one's: another supervisor's closing orders too.
    EXPECT_EQ(sim.receivedOf<tws::out::ReqAllOpenOrders>().size(), 1u);
    EXPECT_TRUE(sim.receivedOf<tws::out::ReqOpenOrders>().empty());
    EXPECT_EQ(broker->accounts, (std::vector<std::string>{kAccount}));
    EXPECT_FALSE(broker->faMode); // one account: an ordinary login, nobody is asked
    EXPECT_EQ(broker->prompts, 0);

    broker->client->reqAccountUpdates(true, "");
    ASSERT_TRUE(Pump([&] { return AllPriced(); }));
    ASSERT_TRUE(Sync());
    EXPECT_EQ(broker->accountCode, kAccount);
    EXPECT_EQ(broker->totalCashValue, 100000.0);
    EXPECT_GT(broker->netLiquidation, 0.0);

    // Contract details routed every position as TWS lists it (SMART where it is a valid
    // exchange), with its listing exchange and multiplier, and the market-data requests
    // carried the conId; the details came once per exchange, the lines once per position.
    const OpenPosition* aapl = Find("AAPL", "STK");
    const OpenPosition* es = Find("ES", "FUT");
    const OpenPosition* call = Find("AAPL", "OPT");
    ASSERT_TRUE(aapl && es && call);
    EXPECT_EQ(aapl->contract.exchange, "SMART");
    EXPECT_EQ(aapl->contract.primaryExchange, "NASDAQ");
    EXPECT_EQ(es->contract.exchange, "CME");
    EXPECT_EQ(es->contract.primaryExchange, "");
    EXPECT_EQ(call->contract.exchange, "SMART");
    EXPECT_EQ(es->contract.multiplier, "50");
    EXPECT_EQ(call->contract.multiplier, "100");
    const auto mkt = sim.receivedOf<tws::out::ReqMktData>();
    ASSERT_EQ(mkt.size(), 3u);
    for (const auto& m : mkt)
        EXPECT_NE(m.contract.conId, 0);

    // Mid prices: AAPL 210, ES 5810, the call 9.5.
    EXPECT_DOUBLE_EQ(aapl->marketValue, 100 * 210.0);
    EXPECT_DOUBLE_EQ(aapl->unrealizedPNL, 100 * 210.0 - 100 * 200.0);
    EXPECT_DOUBLE_EQ(es->marketValue, -2 * 50 * 5810.0);
    EXPECT_DOUBLE_EQ(es->unrealizedPNL, -2 * 50 * 5810.0 + 2 * 5800.0 * 50);
    EXPECT_NEAR(call->marketValue, 3 * 100 * 9.5, 1e-9);

    const AccountSummary s =
        ComputeAccountSummary(broker->model, broker->orders, broker->ordersLock);
    const double positionsValue = aapl->marketValue + es->unrealizedPNL + call->marketValue;
    EXPECT_EQ(s.equity, positionsValue + 100000.0);
    EXPECT_EQ(s.positions.size(), 3u);
}

TEST_F(BrokerSession, PricesMoveTheValuationButNoValueTicksDoNot) {
    ConnectAndSubscribe();
    OpenPosition* aapl = Find("AAPL", "STK");
    sim.setPrice(kAapl, 220);
    ASSERT_TRUE(Pump([&] { return aapl->marketValue == 100 * 220.0; }));

    // A closed market: bid and ask without a value.
    sim::Quote closed = sim.quote(kAapl);
    closed.bid = -1;
    closed.ask = -1;
    sim.setQuote(kAapl, closed);
    ASSERT_TRUE(Sync());
    EXPECT_GT(aapl->bid, 0);
    EXPECT_DOUBLE_EQ(aapl->marketValue, 100 * 220.0);
}

TEST_F(BrokerSession, AFilledClosingOrderRemovesThePositionAndItsMarketData) {
    ConnectAndSubscribe();
    const int ticker = Find("AAPL", "STK")->tickerId;
    ASSERT_TRUE(Sync());
    tws::Contract c = Find("AAPL", "STK")->contract;
    broker->client->placeOrder(broker->nextOrderId++, c, orderOf("SELL", 100, "MKT", 0, kAccount));
    ASSERT_TRUE(Pump([&] { return Find("AAPL", "STK") == nullptr; }));
    // The cancel went out before the round trip's request, so it has arrived by its answer.
    ASSERT_TRUE(Sync());
    const auto cancels = sim.receivedOf<tws::out::CancelMktData>();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].tickerId, ticker);
    EXPECT_GT(broker->totalCashValue, 100000.0); // the sale's proceeds
}

TEST_F(BrokerSession, OpenOrdersComeAndGoWithTheirStatus) {
    tws::Contract ko = contractOf("MSFT");
    const int resting = sim.addWorkingOrder(0, ko, orderOf("BUY", 10, "LMT", 350, kAccount));
    broker->Connect(); // asks for the open orders
    ASSERT_TRUE(Pump([&] { return broker->orders.size() == 1; }));
    EXPECT_EQ(broker->orders.front().orderId, resting);
    EXPECT_EQ(OrderLine(broker->orders.front()),
              "BUY 10 'MSFT' LMT @ 350.00 (id = " + std::to_string(resting) + ")");

    // Held fills keep a market order working; released, it fills and leaves the list.
    sim.holdFills();
    ASSERT_TRUE(Sync());
    const int market = broker->nextOrderId++;
    broker->client->placeOrder(market, ko, orderOf("BUY", 5, "MKT", 0, kAccount));
    ASSERT_TRUE(Pump([&] { return broker->orders.size() == 2; }));
    EXPECT_EQ(broker->orders.back().orderId, market);
    sim.releaseFills();
    ASSERT_TRUE(Pump([&] { return broker->orders.size() == 1; }));

    broker->client->cancelOrder(resting);
    ASSERT_TRUE(Pump([&] { return broker->orders.empty(); }));
}

TEST_F(BrokerSession, LinkNoticesAndErrorsReachTheModelAndTheReport) {
    ConnectAndSubscribe();
    ASSERT_TRUE(Sync());
    broker->reports.clear();

    sim.sendError(1100);
    ASSERT_TRUE(Pump([&] { return !broker->twsConnected; }));
    sim.sendError(1102);
    ASSERT_TRUE(Pump([&] { return broker->twsConnected; }));
    sim.sendError(-1, 2104, "Market data farm connection is OK:usfarm");
    sim.sendError(-1, 505, "Fatal Error: Unknown message id.");
    broker->faMode = true;
    sim.sendError(-1, 321, "Error validating request.-'bB' : cause - unknown account");
    ASSERT_TRUE(Sync());
    EXPECT_FALSE(broker->faMode);
    ASSERT_EQ(broker->reports.size(), 2u);
    EXPECT_EQ(broker->reports[0].rfind("Id: -1 | Error Code: 1100 | Error Msg: ", 0), 0u);
    EXPECT_EQ(broker->reports[1].rfind("Id: -1 | Error Code: 1102 | Error Msg: ", 0), 0u);
    EXPECT_NE(LogText().find("\tMarket Data Farm\tMarket data farm connection is OK:usfarm\n"),
              std::string::npos);

    // Restored with data lost: every position asks for market data again, with new ids.
    const std::size_t requests = sim.receivedOf<tws::out::ReqMktData>().size();
    sim.sendError(1100);
    sim.sendError(1101);
    ASSERT_TRUE(Pump([&] {
        return broker->twsConnected &&
               sim.receivedOf<tws::out::ReqMktData>().size() == requests + 3;
    }));
    sim.setPrice(kAapl, 230);
    ASSERT_TRUE(Pump([&] { return Find("AAPL", "STK")->marketValue == 100 * 230.0; }));
}

TEST_F(BrokerSession, AnFALoginAsksForTheMasterAndSubscribesIt) {
    sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
    broker->answer = "DF1234567";
    broker->Connect();
    ASSERT_TRUE(Pump([&] { return broker->prompts == 1; }));
    EXPECT_TRUE(broker->faMode);
    EXPECT_EQ(broker->accounts, (std::vector<std::string>{"DF1234567", "DU1234568", "DU1234569"}));
    EXPECT_EQ(broker->selectedAccount, "DF1234567");
    ASSERT_TRUE(Sync());
    const auto subs = sim.receivedOf<tws::out::ReqAcctData>();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_TRUE(subs[0].subscribe);
    EXPECT_EQ(subs[0].acctCode, "DF1234567");
}

TEST_F(BrokerSession, ALostConnectionStopsTheTimersAndANewConnectResumes) {
    ConnectAndSubscribe();
    sim.dropConnections();
    ASSERT_TRUE(Pump([&] { return !broker->twsConnected; }));
    EXPECT_EQ(broker->timersStopped, 1);
    EXPECT_FALSE(broker->client->isConnected());

    broker->Connect();
    EXPECT_TRUE(broker->twsConnected);
    EXPECT_EQ(broker->timersStarted, 2);
    broker->client->reqAccountUpdates(true, "");
    ASSERT_TRUE(Sync());
    EXPECT_EQ(broker->positions.size(), 3u); // the same three, not three more
}

TEST_F(BrokerSession, ConnectWithNothingListeningLeavesTheLinkDown) {
    const unsigned short port = sim.port();
    sim.stop();
    broker->Connect();
    EXPECT_FALSE(broker->twsConnected);
    // Nothing keeps asking a dead link: whatever the attempt started, it stopped.
    EXPECT_EQ(broker->timersStarted, broker->timersStopped);
    ASSERT_GE(broker->reports.size(), 1u);
    EXPECT_EQ(
        broker->reports[0].rfind("Id: -1 | Error Code: 502 | Error Msg: Couldn't connect to TWS "
                                 "at 127.0.0.1:" +
                                     std::to_string(port),
                                 0),
        0u)
        << broker->reports[0];
}

// The bytes of a whole session, handed over one at a time, each read by a checkMessages of
// its own: the model that results is the one the session built as it came.
TEST_F(BrokerSession, ASessionArrivingByteByByteBuildsTheSameModel) {
    RecordingRelay relay(sim.port());
    broker = MakeBroker(relay.port());
    ConnectAndSubscribe();
    sim.setPrice(kAapl, 215.5);
    sim.setPrice(kEsDec, 5790.25);
    sim::Quote closed = sim.quote(kAaplCall);
    closed.bid = -1;
    closed.ask = -1;
    sim.setQuote(kAaplCall, closed);
    sim.sendError(-1, 2105, "HMDS data farm connection is broken:euhmds");
    ASSERT_TRUE(Sync());
    // The call is sold, which removes it and its market data; a limit order comes to rest.
    broker->client->placeOrder(broker->nextOrderId++, Find("AAPL", "OPT")->contract,
                               orderOf("SELL", 3, "MKT", 0, kAccount));
    ASSERT_TRUE(Pump([&] { return Find("AAPL", "OPT") == nullptr; }));
    sim.addWorkingOrder(0, contractOf("MSFT"), orderOf("BUY", 10, "LMT", 350, kAccount));
    sim.setCash(kAccount, 90000);
    sim.publishAccountUpdates();
    sim.sendError(1100);
    sim.sendError(1102);
    ASSERT_TRUE(Sync());
    const std::string session = relay.Stop();
    const std::string expected = ModelOf(*broker);
    ASSERT_EQ(broker->positions.size(), 2u);
    ASSERT_EQ(broker->orders.size(), 1u);

    // A peer that answers the handshake with the simulator's own answer and then stays
    // silent until the test hands over the rest.
    ASSERT_GE(session.size(), 4u);
    const auto* head = reinterpret_cast<const unsigned char*>(session.data());
    const std::size_t helloEnd = 4 + ((std::size_t(head[0]) << 24) | (std::size_t(head[1]) << 16) |
                                      (std::size_t(head[2]) << 8) | std::size_t(head[3]));
    ASSERT_LT(helloEnd, session.size());
    unsigned short port = 0;
    const int listener = ListenOnLoopback(port);
    ASSERT_GE(listener, 0);
    int peer = -1;
    std::thread handshake([&] {
        peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::string hello;
        char chunk[512];
        // "API\0", the length of the version text, the text.
        while (peer >= 0 &&
               (hello.size() < 8 ||
                hello.size() < 8 + std::size_t(static_cast<unsigned char>(hello[7])))) {
            const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            hello.append(chunk, static_cast<std::size_t>(n));
        }
        SendAll(peer, session.data(), helloEnd);
    });
    auto replay = MakeBroker(port, "Replay.log");
    replay->client->setConnectTimeout(300ms); // the next valid id comes only with the rest
    replay->Connect();
    handshake.join();
    ::close(listener);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(replay->twsConnected);
    const int fd = replay->client->socketFd();
    for (std::size_t k = helloEnd; k < session.size(); ++k) {
        ASSERT_TRUE(SendAll(peer, &session[k], 1));
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, static_cast<int>(kBound.count())), 1) << "byte " << k;
        replay->client->checkMessages();
        // What the broker asks for goes nowhere.
        char sink[4096];
        while (::recv(peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {}
    }
    EXPECT_EQ(ModelOf(*replay), expected);
    EXPECT_TRUE(replay->client->isConnected());
    ::close(peer);
}

// What the window's handlers ask of the link, one operation each, without a window.

TEST_F(BrokerSession, TheRenewalAsksForIdsOrdersAndTheSupervisedAccount) {
    struct Case {
        const char* name;
        bool fa;
        const char* subscribed;
    } cases[] = {{"ordinary login", false, ""}, {"FA login", true, "DF1234567"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fa) {
            sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
            broker = MakeBroker();
            broker->answer = "DF1234567";
        }
        broker->Connect();
        ASSERT_TRUE(Pump([&] { return !broker->accounts.empty(); }));
        ASSERT_TRUE(Sync());
        sim.clearReceived();

        broker->RenewSubscriptions();
        ASSERT_TRUE(Sync());
        const auto ids = sim.receivedOf<tws::out::ReqIds>();
        ASSERT_EQ(ids.size(), 2u); // the renewal's, then Sync's own
        EXPECT_EQ(ids[0].numIds, 20);
        EXPECT_EQ(sim.receivedOf<tws::out::ReqAllOpenOrders>().size(), 1u);
        // The FA login's chosen account is renewed like an ordinary one's: TWS may drop it.
        const auto subs = sim.receivedOf<tws::out::ReqAcctData>();
        ASSERT_EQ(subs.size(), 1u);
        EXPECT_TRUE(subs[0].subscribe);
        EXPECT_EQ(subs[0].acctCode, c.subscribed);
    }
}

TEST_F(BrokerSession, SwitchingAccountsFollowsTheNewAccountOnly) {
    sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
    sim.setPosition("DU1234568", kAapl, 100, 200);
    sim.setPosition("DU1234569", kEsDec, -2, 5800 * 50);
    broker = MakeBroker();
    broker->answer = "DF1234567";
    broker->Connect();
    ASSERT_TRUE(Pump([&] {
        std::lock_guard lock(broker->positionsLock);
        if (broker->positions.size() != 2) return false;
        for (const OpenPosition& p : broker->positions)
            if (p.tickerId < 0) return false;
        return true;
    }));
    ASSERT_TRUE(Sync());
    std::vector<int> tickers;
    for (const OpenPosition& p : broker->positions)
        tickers.push_back(p.tickerId);
    broker->netLiquidation = 5;
    sim.clearReceived();

    broker->SwitchAccount("DU1234569");
    EXPECT_EQ(broker->selectedAccount, "DU1234569");
    EXPECT_EQ(broker->faMasterAccount, "DF1234567");
    EXPECT_TRUE(broker->positions.empty());
    EXPECT_EQ(broker->netLiquidation, 0.0);
    ASSERT_TRUE(Sync());
    const auto subs = sim.receivedOf<tws::out::ReqAcctData>();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_FALSE(subs[0].subscribe);
    EXPECT_EQ(subs[0].acctCode, "DF1234567");
    EXPECT_TRUE(subs[1].subscribe);
    EXPECT_EQ(subs[1].acctCode, "DU1234569");
    std::vector<int> cancelled;
    for (const auto& m : sim.receivedOf<tws::out::CancelMktData>())
        cancelled.push_back(m.tickerId);
    EXPECT_EQ(cancelled, tickers);

    ASSERT_TRUE(Pump([&] { return broker->positions.size() == 1; }));
    EXPECT_EQ(broker->positions.front().contract.symbol, "ES");
    EXPECT_EQ(broker->positions.front().accountName, "DU1234569");
}

TEST_F(BrokerSession, CancellingAllAsksForEachOrderAndTheyLeaveWhenTWSSaysSo) {
    const int first =
        sim.addWorkingOrder(0, contractOf("MSFT"), orderOf("BUY", 10, "LMT", 350, kAccount));
    const int second =
        sim.addWorkingOrder(0, contractOf("AAPL"), orderOf("SELL", 5, "LMT", 250, kAccount));
    broker->Connect();
    ASSERT_TRUE(Pump([&] { return broker->orders.size() == 2; }));

    EXPECT_EQ(broker->CancelAllPendingOrders().sent, 2);
    EXPECT_EQ(broker->orders.size(), 2u); // until TWS reports them cancelled
    ASSERT_TRUE(Pump([&] { return broker->orders.empty(); }));
    std::vector<int> cancelled;
    for (const auto& m : sim.receivedOf<tws::out::CancelOrder>())
        cancelled.push_back(m.orderId);
    EXPECT_EQ(cancelled, (std::vector<int>{first, second}));
    EXPECT_EQ(broker->CancelAllPendingOrders().sent, 0);
}

TEST_F(BrokerSession, ClosingOrdersGoOutOncePerPositionWhileTheyWork) {
    ConnectAndSubscribe();
    sim.holdFills();
    ASSERT_TRUE(Sync());
    const int first = broker->nextOrderId;

    EXPECT_EQ(broker->PlaceClosingOrders().sent, 3);
    EXPECT_EQ(broker->nextOrderId, first + 3);
    EXPECT_EQ(broker->PlaceClosingOrders().sent, 0); // all three still working
    ASSERT_TRUE(Sync());
    const auto placed = sim.receivedOf<tws::out::PlaceOrder>();
    ASSERT_EQ(placed.size(), 3u);
    // Routed as the contract details list each: the future is not smart-routed.
    struct Expected {
        const char* symbol;
        const char* secType;
        const char* action;
        double quantity;
        const char* exchange;
        const char* primaryExchange;
    } expected[] = {{"AAPL", "STK", "SELL", 100, "SMART", "NASDAQ"},
                    {"ES", "FUT", "BUY", 2, "CME", ""},
                    {"AAPL", "OPT", "SELL", 3, "SMART", ""}};
    for (std::size_t k = 0; k < placed.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(placed[k].orderId, first + static_cast<int>(k));
        EXPECT_EQ(placed[k].contract.symbol, expected[k].symbol);
        EXPECT_EQ(placed[k].contract.secType, expected[k].secType);
        EXPECT_EQ(placed[k].contract.exchange, expected[k].exchange);
        EXPECT_EQ(placed[k].contract.primaryExchange, expected[k].primaryExchange);
        EXPECT_EQ(placed[k].order.action, expected[k].action);
        EXPECT_EQ(placed[k].order.totalQuantity, expected[k].quantity);
        EXPECT_EQ(placed[k].order.orderType, "MKT");
        EXPECT_EQ(placed[k].order.account, ""); // an ordinary login: TWS's one account
        EXPECT_TRUE(placed[k].order.faGroup.empty());
    }

    sim.releaseFills();
    ASSERT_TRUE(Pump([&] { return broker->positions.empty(); }));
    EXPECT_EQ(broker->PlaceClosingOrders().sent, 0);
    EXPECT_EQ(broker->closingOrders.WorkingCount(), 0u);
}

// After the link was lost: what TWS reports on the new connection, not what was known.

TEST_F(BrokerSession, AReconnectValuesAtNewPricesAndDropsWhatTWSNoLongerReports) {
    ConnectAndSubscribe();
    const int oldTicker = Find("AAPL", "STK")->tickerId;
    sim.dropConnections();
    ASSERT_TRUE(Pump([&] { return !broker->twsConnected; }));

    // While Tervalo is away: the call is closed elsewhere and AAPL moves.
    sim.removePosition(kAccount, kAaplCall);
    sim.setPrice(kAapl, 230);
    broker->Connect();
    ASSERT_TRUE(broker->twsConnected);
    ASSERT_TRUE(Pump([&] {
        std::lock_guard lock(broker->positionsLock);
        const OpenPosition* aapl = Find("AAPL", "STK");
        return broker->positions.size() == 2 && aapl && aapl->marketValue == 100 * 230.0;
    }));
    EXPECT_EQ(Find("AAPL", "OPT"), nullptr);
    EXPECT_NE(Find("AAPL", "STK")->tickerId, oldTicker);

    // The new line follows the market from now on.
    sim.setPrice(kAapl, 240);
    ASSERT_TRUE(Pump([&] { return Find("AAPL", "STK")->marketValue == 100 * 240.0; }));
}

TEST_F(BrokerSession, ClosingOrdersThatCouldNotGoOutAreSentOnceTheLinkIsBack) {
    ConnectAndSubscribe();
    sim.holdFills();
    sim.dropConnections();
    ASSERT_TRUE(Pump([&] { return !broker->twsConnected; }));

    const CloseAllResult refused = broker->PlaceClosingOrders();
    EXPECT_EQ(refused.sent, 0);
    EXPECT_EQ(refused.notSent, 3);
    EXPECT_EQ(broker->closingOrders.WorkingCount(), 0u); // no position left "closing"

    broker->Connect();
    ASSERT_TRUE(Pump([&] { return AllPriced(); }));
    const CloseAllResult second = broker->PlaceClosingOrders();
    EXPECT_EQ(second.sent, 3);
    EXPECT_EQ(second.notSent, 0);
    ASSERT_TRUE(Sync());
    EXPECT_EQ(sim.receivedOf<tws::out::PlaceOrder>().size(), 3u);
}

TEST_F(BrokerSession, AReconnectKeepsTheClosesTWSStillWorks) {
    ConnectAndSubscribe();
    sim.holdFills();
    ASSERT_EQ(broker->PlaceClosingOrders().sent, 3);
    ASSERT_TRUE(Sync());
    sim.dropConnections();
    ASSERT_TRUE(Pump([&] { return !broker->twsConnected; }));

    broker->Connect();
    ASSERT_TRUE(Pump([&] { return AllPriced(); }));
    ASSERT_TRUE(Sync()); // the open orders have been listed by now
    const CloseAllResult again = broker->PlaceClosingOrders();
    EXPECT_EQ(again.sent, 0);
    EXPECT_EQ(again.alreadyClosing, 3);

    sim.releaseFills();
    ASSERT_TRUE(Pump([&] { return broker->positions.empty(); }));
    EXPECT_EQ(broker->closingOrders.WorkingCount() + broker->closingOrders.SettlingCount(), 0u);
    EXPECT_EQ(sim.receivedOf<tws::out::PlaceOrder>().size(), 3u);
}

TEST_F(BrokerSession, AReconnectSettlesTheClosesFilledWhileAway) {
    ConnectAndSubscribe();
    sim.holdFills();
    ASSERT_EQ(broker->PlaceClosingOrders().sent, 3);
    ASSERT_TRUE(Sync());
    sim.dropConnections();
    ASSERT_TRUE(Pump([&] { return !broker->twsConnected; }));
    sim.releaseFills();

    broker->Connect();
    ASSERT_TRUE(Pump([&] {
        return broker->positions.empty() &&
               broker->closingOrders.WorkingCount() + broker->closingOrders.SettlingCount() == 0;
    }));
    EXPECT_EQ(broker->PlaceClosingOrders().sent, 0);
    ASSERT_TRUE(Sync());
    EXPECT_EQ(sim.receivedOf<tws::out::PlaceOrder>().size(), 3u);
}

TEST_F(BrokerSession, ErrorsAboutMarketDataNeverEndAClosingOrder) {
    ConnectAndSubscribe();
    sim.holdFills();
    ASSERT_TRUE(Sync());
    ASSERT_EQ(broker->PlaceClosingOrders().sent, 3);
    std::vector<int> tickers;
    for (const OpenPosition& p : broker->positions)
        tickers.push_back(p.tickerId);
    // Ids from ranges apart: an error can name one request only.
    for (int ticker : tickers)
        EXPECT_GE(ticker, broker->nextOrderId);
    for (int ticker : tickers)
        sim.sendError(ticker, 354, "Requested market data is not subscribed.");
    for (const auto& request : sim.receivedOf<tws::out::ReqContractData>())
        sim.sendError(request.reqId, 200, "No security definition has been found for the request");
    ASSERT_TRUE(Sync());
    EXPECT_EQ(broker->closingOrders.WorkingCount(), 3u);
    EXPECT_EQ(broker->PlaceClosingOrders().sent, 0);
}

TEST_F(BrokerSession, TheAccountStreamStoppingIsSaidAndSubscribedAgain) {
    ConnectAndSubscribe();
    ASSERT_TRUE(Sync());
    sim.clearReceived();
    broker->reports.clear();
    sim.sendError(-1, 2100, "API client has been unsubscribed from account data.");
    ASSERT_TRUE(Sync());
    ASSERT_TRUE(Sync()); // the subscription it caused has arrived too
    ASSERT_EQ(broker->reports.size(), 1u);
    EXPECT_NE(broker->reports[0].find("Error Code: 2100"), std::string::npos);
    const auto subs = sim.receivedOf<tws::out::ReqAcctData>();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_TRUE(subs[0].subscribe);
}

// A new connection's account is whole only once its download has ended, however long TWS
// takes between the account values and the positions, and once the open orders have.
TEST_F(BrokerSession, ANewConnectionIsWholeOnlyOnceTheSplitDownloadHasEnded) {
    ConnectAndSubscribe();
    ASSERT_TRUE(Sync());
    EXPECT_TRUE(broker->AccountWhole());
    broker->Disconnect();
    sim.splitAccountDownloads(std::chrono::hours(1));
    sim.setCash(kAccount, 50000);
    broker->Connect();
    ASSERT_TRUE(broker->twsConnected);
    EXPECT_FALSE(broker->AccountWhole());
    ASSERT_TRUE(Pump([&] { return broker->totalCashValue == 50000.0f; }));
    ASSERT_TRUE(Sync());
    EXPECT_FALSE(broker->AccountWhole());
    sim.finishAccountDownloads();
    ASSERT_TRUE(Pump([&] { return broker->AccountWhole(); }));
}

TEST_F(BrokerSession, FractionalPositionsAreKeptAndClosedExactly) {
    sim.setPosition(kAccount, kAapl, 10.5, 200);
    sim.setPosition(kAccount, kAaplCall, 0, 0);
    sim.setPosition(kAccount, kEsDec, 0, 0);
    sim.setPosition(kAccount, kMsft, -0.4, 300);
    broker->Connect();
    // Routed first: a close goes out only as the contract details route it.
    ASSERT_TRUE(Pump([&] {
        std::lock_guard lock(broker->positionsLock);
        return broker->positions.size() == 2 &&
               std::all_of(broker->positions.begin(), broker->positions.end(),
                           [](const OpenPosition& p) { return p.tickerId != -1; });
    }));
    EXPECT_DOUBLE_EQ(Find("AAPL", "STK")->position, 10.5);
    EXPECT_DOUBLE_EQ(Find("MSFT", "STK")->position, -0.4);

    ASSERT_EQ(broker->PlaceClosingOrders().sent, 2);
    ASSERT_TRUE(Pump([&] { return broker->positions.empty(); }));
    const auto placed = sim.receivedOf<tws::out::PlaceOrder>();
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_DOUBLE_EQ(placed[0].order.totalQuantity, 10.5);
    EXPECT_DOUBLE_EQ(placed[1].order.totalQuantity, 0.4);
    EXPECT_FALSE(sim.position(kAccount, kAapl).has_value());
    EXPECT_FALSE(sim.position(kAccount, kMsft).has_value());
}

// ---- against a simulator as strict as TWS -------------------------------------------------

// One position of each kind; each is closed and priced as TWS lists the instrument.
TEST_F(BrokerSession, EveryKindOfInstrumentIsPricedAndClosedWithTheRoutingTwsAccepts) {
    sim.addInstrument(forexDetails(), quoteAt(1.085, 1.084, 0.00005));
    sim.addInstrument(bondDetails(), quoteAt(98.5, 98.4, 0.0001));
    sim.setPosition(kAccount, kEurUsd, 20000, 1.08);
    sim.setPosition(kAccount, kBond, 10, 97.5);
    broker->Connect();
    broker->RenewSubscriptions();
    ASSERT_TRUE(Pump([&] {
        std::lock_guard lock(broker->positionsLock);
        return broker->positions.size() == 5 &&
               std::all_of(broker->positions.begin(), broker->positions.end(),
                           [](const OpenPosition& p) { return p.bid > 0 && p.ask > 0; });
    }));
    ASSERT_TRUE(Sync());

    struct Case {
        int conId;
        const char* exchange;
        const char* primaryExchange;
    } cases[] = {{kAapl, "SMART", "NASDAQ"},
                 {kEsDec, "CME", ""},
                 {kAaplCall, "SMART", ""},
                 {kEurUsd, "IDEALPRO", ""},
                 {kBond, "SMART", ""}};
    const auto market = sim.receivedOf<tws::out::ReqMktData>();
    ASSERT_EQ(market.size(), 5u) << "one line per position, however many details answers";
    EXPECT_EQ(broker->PlaceClosingOrders().sent, 5);
    ASSERT_TRUE(Pump([&] { return broker->positions.empty(); }));
    const auto placed = sim.receivedOf<tws::out::PlaceOrder>();
    ASSERT_EQ(placed.size(), 5u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conId);
        const auto m = std::find_if(market.begin(), market.end(),
                                    [&](const auto& r) { return r.contract.conId == c.conId; });
        const auto o = std::find_if(placed.begin(), placed.end(),
                                    [&](const auto& r) { return r.contract.conId == c.conId; });
        ASSERT_TRUE(m != market.end() && o != placed.end());
        EXPECT_EQ(m->contract.exchange, c.exchange);
        EXPECT_EQ(m->contract.primaryExchange, c.primaryExchange);
        EXPECT_EQ(o->contract.exchange, c.exchange);
        EXPECT_EQ(o->contract.primaryExchange, c.primaryExchange);
        EXPECT_FALSE(sim.position(kAccount, c.conId));
    }
    for (const auto& r : broker->reports)
        EXPECT_EQ(r.find("Error Code: 200"), std::string::npos) << r;

    // The routing Tervalo used to send is refused.
    broker->reports.clear();
    tws::Contract future = contractById(kEsDec, "SMART");
    tws::Contract stock = contractById(kAapl, "SMART");
    stock.primaryExchange = "SMART";
    broker->client->placeOrder(broker->nextOrderId++, future, orderOf("BUY", 1));
    broker->client->reqMktData(broker->nextTickerId++, stock);
    ASSERT_TRUE(Pump([&] { return broker->reports.size() == 2; }));
    for (const auto& r : broker->reports)
        EXPECT_NE(r.find("Error Code: 200 | Error Msg: No security definition"), std::string::npos)
            << r;
}

TEST_F(BrokerSession, TheFAMastersClosingOrderGoesOutWithoutQuantityAndTwsAllocatesIt) {
    sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
    sim.setPosition("DU1234568", kMsft, 60, 390);
    sim.setPosition("DU1234569", kMsft, -20, 395);
    broker->answer = "DF1234567";
    broker->Connect();
    ASSERT_TRUE(Pump([&] { return Find("MSFT", "STK") && Find("MSFT", "STK")->tickerId >= 0; }));
    EXPECT_EQ(Find("MSFT", "STK")->position, 40); // the master shows the sum
    ASSERT_TRUE(Sync());

    EXPECT_EQ(broker->PlaceClosingOrders().sent, 1);
    ASSERT_TRUE(Pump([&] { return Find("MSFT", "STK") == nullptr; }));
    const auto placed = sim.receivedOf<tws::out::PlaceOrder>();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].order.totalQuantity, tws::UNSET_DECIMAL);
    EXPECT_EQ(placed[0].order.account, "DF1234567");
    EXPECT_EQ(placed[0].order.faGroup, "All");
    EXPECT_EQ(placed[0].order.faMethod, "PctChange");
    EXPECT_EQ(placed[0].order.faPercentage, "-100");
    EXPECT_FALSE(sim.position("DU1234568", kMsft));
    EXPECT_FALSE(sim.position("DU1234569", kMsft));
}

TEST_F(BrokerSession, WithoutALiveSubscriptionThePositionIsValuedFromDelayedPricesAndMarked) {
    sim.setLiveData(kEsDec, false, 10089);
    ConnectAndSubscribe();
    ASSERT_TRUE(Sync());
    const OpenPosition* es = Find("ES", "FUT");
    const OpenPosition* aapl = Find("AAPL", "STK");
    EXPECT_TRUE(es->delayed);
    EXPECT_FALSE(aapl->delayed);
    EXPECT_DOUBLE_EQ(es->marketValue, -2 * 50 * 5810.0);
    EXPECT_TRUE(PositionLine(*es).ends_with(" (delayed)")) << PositionLine(*es);
    EXPECT_FALSE(PositionLine(*aapl).ends_with(" (delayed)"));
    sim.setPrice(kEsDec, 5820);
    ASSERT_TRUE(Pump([&] { return Find("ES", "FUT")->marketValue == -2 * 50 * 5820.0; }));

    // Once per instrument, however often TWS says so (a reconnect asks again).
    broker->Disconnect();
    broker->Connect();
    ASSERT_TRUE(Pump([&] { return sim.receivedOf<tws::out::ReqMktData>().size() == 6; }));
    ASSERT_TRUE(Sync());
    EXPECT_EQ(broker->JournalLines(),
              (std::vector<std::string>{
                  "Market Data | ES: delayed prices, TWS has no live subscription for it"}));
    const auto types = sim.receivedOf<tws::out::ReqMarketDataType>();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].marketDataType, 3);
}

TEST_F(BrokerSession, AReadOnlyApiIsSaidOnceAndNothingMoreIsSentUntilTheNextConnect) {
    ConnectAndSubscribe();
    sim.setReadOnly(true);
    ASSERT_TRUE(Sync());
    EXPECT_EQ(broker->PlaceClosingOrders().sent, 3);
    ASSERT_TRUE(Pump([&] { return broker->closingOrders.WorkingCount() == 0; }));
    EXPECT_EQ(broker->JournalLines(),
              (std::vector<std::string>{"Closing Order Refused | TWS refused the order: the API is "
                                        "read-only (TWS: Global Configuration > API > Settings) | "
                                        "notice"}));
    const CloseAllResult again = broker->PlaceClosingOrders();
    EXPECT_EQ(again.sent, 0);
    EXPECT_EQ(again.readOnly, 3);
    EXPECT_TRUE(broker->faMode == false);

    // The user turns it off in TWS and presses Connect again.
    sim.setReadOnly(false);
    broker->Connect();
    EXPECT_EQ(broker->PlaceClosingOrders().sent, 3);
    ASSERT_TRUE(Pump([&] { return broker->positions.empty(); }));
}

TEST_F(BrokerSession, AnOrderRejectedAfterAcceptanceNamesThePositionAndTheReason) {
    ConnectAndSubscribe();
    sim.rejectOrders(kAapl, "Exceeds the position limit");
    ASSERT_TRUE(Sync());
    EXPECT_EQ(broker->PlaceClosingOrders().sent, 3);
    ASSERT_TRUE(Pump([&] { return broker->positions.size() == 1; }));
    ASSERT_TRUE(Sync());
    EXPECT_EQ(broker->JournalLines(),
              (std::vector<std::string>{"Closing Order Rejected | TWS rejected the closing order "
                                        "for DU1234567 100 AAPL: Exceeds the position limit | "
                                        "notice"}));
    // Rejected, it no longer holds the position: the next close tries again.
    EXPECT_EQ(broker->PositionsWithoutClosingOrder(), 1);
}

TEST_F(BrokerSession, AClientIdInUseIsSaidPlainly) {
    Client other;
    ASSERT_TRUE(other.connect(sim.port(), 0));
    broker->Connect();
    ASSERT_TRUE(Pump([&] { return !broker->client->isConnected(); }));
    EXPECT_FALSE(broker->twsConnected);
    EXPECT_EQ(
        broker->JournalLines(),
        (std::vector<std::string>{"Connection to TWS | Refused: client id 0 is already in use "
                                  "by another API program on this TWS (127.0.0.1:" +
                                  std::to_string(sim.port()) + ", client id 0) | notice"}));
}

// TWS's daily restart: the link is lost, and a Connect once TWS is back brings a live,
// valued account whose working closing orders are the ones sent before.
TEST_F(BrokerSession, ARestartLosesTheLinkAndAConnectAfterItRestoresTheAccount) {
    ConnectAndSubscribe();
    sim.holdFills();
    ASSERT_TRUE(Sync());
    EXPECT_EQ(broker->PlaceClosingOrders().sent, 3);
    ASSERT_TRUE(Sync());

    sim.restart(std::chrono::hours(1));
    ASSERT_TRUE(Pump([&] { return !broker->client->isConnected(); }));
    EXPECT_FALSE(broker->twsConnected);
    EXPECT_EQ(broker->timersStopped, 1);
    broker->Connect(); // TWS still restarting
    EXPECT_FALSE(broker->twsConnected);

    sim.restart(std::chrono::milliseconds(0));
    ASSERT_TRUE(Pump([&] { return sim.accepting(); }));
    const std::size_t lines = sim.receivedOf<tws::out::ReqMktData>().size();
    broker->Connect();
    ASSERT_TRUE(broker->twsConnected);
    broker->RenewSubscriptions();
    sim.setPrice(kAapl, 215);
    ASSERT_TRUE(Pump([&] {
        return sim.receivedOf<tws::out::ReqMktData>().size() == lines + 3 &&
               Find("AAPL", "STK")->marketValue == 100 * 215.0;
    }));
    ASSERT_TRUE(Sync());
    // TWS kept the three orders working: reconciled, none is sent twice.
    EXPECT_EQ(broker->closingOrders.WorkingCount(), 3u);
    EXPECT_EQ(broker->PlaceClosingOrders().sent, 0);
    EXPECT_EQ(sim.receivedOf<tws::out::PlaceOrder>().size(), 3u);
    sim.releaseFills();
    ASSERT_TRUE(Pump([&] { return broker->positions.empty(); }));
}

// TWS back between a Connect's two tries: the first is refused, the second takes the link. The
// link is up, not a socket open beside a link marked down that nothing would try again.
TEST_F(BrokerSession, ATwsBackBetweenAConnectsTwoTriesIsConnected) {
    ConnectAndSubscribe();
    sim.restart(std::chrono::hours(1));
    ASSERT_TRUE(Pump([&] { return !broker->client->isConnected() && !sim.accepting(); }));
    bool back = false;
    broker->onStartTimers = [&] {
        EXPECT_FALSE(broker->client->isConnected()); // the first try was refused
        sim.restart(std::chrono::milliseconds(0));
        back = Pump([&] { return sim.accepting(); });
    };
    broker->Connect();
    ASSERT_TRUE(back);
    ASSERT_TRUE(broker->client->isConnected());
    EXPECT_TRUE(broker->twsConnected);
    // A new connection like any other: the account comes again.
    ASSERT_TRUE(Pump([&] { return broker->AccountWhole() && broker->positions.size() == 3; }));
}

// ---- the pending orders are the ones TWS holds ------------------------------------------------

namespace {

tws::Order Resting(const std::string& action, double quantity, double limit) {
    return orderOf(action, quantity, "LMT", limit, kAccount);
}

tws::Order ClosingOrderOfAnother(const std::string& action, double quantity) {
    tws::Order o = orderOf(action, quantity, "MKT", 0, kAccount);
    o.orderRef = "Tervalo close";
    return o;
}

bool Mentions(const std::vector<std::string>& reports, const std::string& part) {
    return std::any_of(reports.begin(), reports.end(),
                       [&](const std::string& r) { return r.find(part) != std::string::npos; });
}

} // namespace

// An order that went away without this client being told (cancelled while Tervalo was away,
// or another client's cancelled by that client) leaves with TWS's next list of open orders,
// so Cancel All finds nothing to cancel and TWS refuses nothing.
TEST_F(BrokerSession, AnOrderTwsNoLongerListsLeavesWithItsNextList) {
    const struct {
        const char* name;
        int owner;      // the client that placed it
        bool reconnect; // gone while the link was down, else seen gone at a renewal
    } cases[] = {{"cancelled while Tervalo was away", 0, true},
                 {"another client's, cancelled by that client", 5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        broker = MakeBroker();
        const int id = sim.addWorkingOrder(c.owner, contractOf("MSFT"), Resting("BUY", 10, 350));
        broker->Connect();
        ASSERT_TRUE(Pump([&] { return broker->orders.size() == 1; }));
        EXPECT_EQ(broker->orders.front().order.clientId, c.owner);

        if (c.reconnect) broker->Disconnect();
        Client owner;
        ASSERT_TRUE(owner.connect(sim.port(), c.owner));
        owner.api.cancelOrder(id);
        ASSERT_TRUE(owner.waitForPrefix("orderStatus " + std::to_string(id) + " Cancelled "));
        owner.api.eDisconnect();
        if (c.reconnect)
            broker->Connect();
        else
            broker->RenewSubscriptions();
        ASSERT_TRUE(Pump([&] { return broker->orders.empty(); }));

        ASSERT_TRUE(Sync());
        sim.clearReceived();
        EXPECT_EQ(broker->CancelAllPendingOrders().sent, 0);
        ASSERT_TRUE(Sync());
        EXPECT_TRUE(sim.receivedOf<tws::out::CancelOrder>().empty());
        EXPECT_FALSE(Mentions(broker->reports, "Error Code: 1014"));
    }
}

// A closing order TWS rejected is done: it leaves the pending orders, and cancelling before a
// firing does not cancel it again (nor the closing orders still working).
TEST_F(BrokerSession, ARejectedClosingOrderLeavesAndIsNeverCancelled) {
    ConnectAndSubscribe();
    sim.rejectOrders(kAapl, "Exceeds the position limit");
    sim.holdFills();
    ASSERT_TRUE(Sync());
    ASSERT_EQ(broker->PlaceClosingOrders().sent, 3);
    ASSERT_TRUE(Pump([&] { return !broker->journal.empty(); }));
    ASSERT_TRUE(Sync());
    ASSERT_EQ(broker->orders.size(), 2u);
    for (const OpenOrder& o : broker->orders)
        EXPECT_NE(o.contract.secType, "STK") << o.orderId;

    sim.clearReceived();
    for (int firing = 0; firing < 3; ++firing)
        EXPECT_EQ(broker->CancelPendingOrdersExceptClosing().sent, 0);
    ASSERT_TRUE(Sync());
    EXPECT_TRUE(sim.receivedOf<tws::out::CancelOrder>().empty());
}

// ---- two supervisors on one account ------------------------------------------------------------

// A first Tervalo's closing orders work (held unfilled) when a second one closes everything:
// another Tervalo with another client id, or this one started again with the same id. The
// second sends nothing, and the account ends flat rather than short.
TEST_F(BrokerSession, ASecondSupervisorNeverClosesAPositionTwice) {
    const struct {
        const char* name;
        int clientId;
        std::vector<std::string> journal;
    } cases[] = {{"another Tervalo",
                  7,
                  {"Another Supervisor | Tervalo with client id 0 is closing positions of this "
                   "account too: a position one of its closing orders works for counts as "
                   "closing here and gets no second order | notice"}},
                 {"this Tervalo started again", 0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.setPosition(kAccount, kAapl, 100, 200);
        sim.setPosition(kAccount, kEsDec, -2, 5800 * 50);
        sim.setPosition(kAccount, kAaplCall, 3, 900);
        sim.clearReceived();
        broker = MakeBroker();
        ConnectAndSubscribe();
        sim.holdFills();
        ASSERT_TRUE(Sync());
        ASSERT_EQ(broker->PlaceClosingOrders().sent, 3);
        ASSERT_TRUE(Sync());
        if (c.clientId == 0) broker.reset();

        const auto second = MakeBroker(0, "Second.log", c.clientId);
        second->Connect();
        ASSERT_TRUE(second->twsConnected);
        second->RenewSubscriptions();
        ASSERT_TRUE(Pump(
            *second, [&] { return second->positions.size() == 3 && second->orders.size() == 3; }));
        const CloseAllResult result = second->PlaceClosingOrders();
        EXPECT_EQ(result.sent, 0);
        EXPECT_EQ(result.alreadyClosing, 3);
        EXPECT_EQ(second->PositionsWithoutClosingOrder(), 0);
        EXPECT_EQ(second->OtherClosingOrders(), 3);
        second->RenewSubscriptions();
        ASSERT_TRUE(Sync(*second));
        EXPECT_EQ(second->JournalLines(), c.journal); // once

        sim.releaseFills();
        ASSERT_TRUE(Pump(*second, [&] { return second->positions.empty(); }));
        EXPECT_EQ(sim.receivedOf<tws::out::PlaceOrder>().size(), 3u);
        EXPECT_TRUE(sim.positions(kAccount).empty());
    }
}

// Another client's working order counts as closing only when it is a closing order of a
// Tervalo, for the same account and contract, on the side that closes the position.
TEST_F(BrokerSession, OnlyAnotherTervalosClosingOrderForThePositionCountsAsClosing) {
    tws::Order plain = ClosingOrderOfAnother("SELL", 100);
    plain.orderRef.clear();
    tws::Order wrongSide = ClosingOrderOfAnother("SELL", 2); // ES is short: a sell opens more
    tws::Order otherAccount = ClosingOrderOfAnother("SELL", 3);
    otherAccount.account = "DU7654321";
    sim.addWorkingOrder(7, contractById(kAapl), plain);
    sim.addWorkingOrder(7, contractById(kEsDec, "CME"), wrongSide);
    sim.addWorkingOrder(7, contractById(kAaplCall), otherAccount);
    ConnectAndSubscribe();
    ASSERT_TRUE(Pump([&] { return broker->orders.size() == 3; }));
    sim.holdFills();
    ASSERT_TRUE(Sync());
    const CloseAllResult result = broker->PlaceClosingOrders();
    EXPECT_EQ(result.sent, 3);
    EXPECT_EQ(result.alreadyClosing, 0);
    // Yet a Tervalo is at work: the one order without the reference is no sign of it.
    ASSERT_EQ(broker->journal.size(), 1u);
    EXPECT_EQ(broker->journal[0].status.rfind("Tervalo with client id 7 ", 0), 0u);
}

// ---- what TWS says when it will not act as asked ----------------------------------------------

// Held back by the order precautions or refused for want of a permission, the closing order
// is not working and its position is free for the next close; waiting for the session, it
// works and the position counts as closing. Each is said once, plainly, and the log keeps
// TWS's text of several lines on one line.
TEST_F(BrokerSession, AnOrderTwsWillNotActOnIsSaidAndCountedAsItIs) {
    const struct {
        const char* name;
        std::function<void(sim::TwsSimulator&)> script;
        std::string journal;
        int free; // positions without a closing order afterwards
    } cases[] = {
        {"order precautions", [](sim::TwsSimulator& s) { s.setPrecautionarySize(50); },
         "Closing Order Held | TWS held back the closing order for DU1234567 100 AAPL by its "
         "order precautions (\"The order size 100 exceeds the Size Limit 50 of the order "
         "precautions. The order was not transmitted.\"), so it is not working. To let "
         "Tervalo's orders through, enable \"Bypass Order Precautions for API Orders\" in TWS "
         "(Global Configuration > API > Precautions) | notice",
         1},
        {"session closed",
         [](sim::TwsSimulator& s) { s.closeSession(kAapl, "2026-12-18 09:30:00 US/Eastern"); },
         "Closing Order Waiting | The closing order for DU1234567 100 AAPL works, and TWS places "
         "it at the exchange when the session opens: 2026-12-18 09:30:00 US/Eastern | notice",
         0},
        {"no trading permission",
         [](sim::TwsSimulator& s) { s.setTradingPermission(kAapl, false); },
         "Closing Order Refused | TWS refused the closing order for DU1234567 100 AAPL: no "
         "trading permission (\"No trading permissions. The account may not trade AAPL STK; "
         "request the trading permission from IB.\"). Ask IB for the permission to trade AAPL, "
         "or close the position another way | notice",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.setPosition(kAccount, kAapl, 100, 200);
        sim.setPosition(kAccount, kEsDec, -2, 5800 * 50);
        sim.setPosition(kAccount, kAaplCall, 3, 900);
        broker = MakeBroker(0, std::string("Tervalo-") + std::to_string(c.free) + c.name + ".log");
        ConnectAndSubscribe();
        c.script(sim);
        ASSERT_TRUE(Sync());
        EXPECT_EQ(broker->PlaceClosingOrders().sent, 3);
        // The two others fill.
        ASSERT_TRUE(Pump([&] { return broker->positions.size() == 1; }));
        ASSERT_TRUE(Sync());
        EXPECT_EQ(broker->JournalLines(), std::vector<std::string>{c.journal});
        EXPECT_EQ(broker->PositionsWithoutClosingOrder(), c.free);
        EXPECT_EQ(broker->closingOrders.WorkingCount(), c.free == 0 ? 1u : 0u);
        EXPECT_EQ(broker->orders.size(), c.free == 0 ? 1u : 0u);
        // What TWS wrote on several lines is one line of the log.
        for (const auto& report : broker->reports)
            EXPECT_EQ(report.find('\n'), std::string::npos) << report;

        sim.setPrecautionarySize(0);
        sim.closeSession(kAapl, "");
        sim.setTradingPermission(kAapl, true);
        if (c.free == 0) {
            ASSERT_TRUE(Pump([&] { return broker->positions.empty(); }));
        }
    }
}

// ---- cancels and the client id -------------------------------------------------------------

// As client id 5: cancelling before a firing sends a cancel for this client's own order only
// and counts the two of client 0 as left; Cancel All then sends TWS's global cancel, which
// reaches them, and the list that follows shows them gone. TWS refuses nothing.
TEST_F(BrokerSession, AsAnotherClientItCancelsItsOwnOrdersAndAllOnlyGlobally) {
    sim.addWorkingOrder(0, contractOf("MSFT"), Resting("BUY", 10, 350));
    sim.addWorkingOrder(0, contractOf("AAPL"), Resting("SELL", 5, 250));
    broker = MakeBroker(0, "Tervalo.log", 5);
    broker->Connect();
    ASSERT_TRUE(Pump([&] { return broker->orders.size() == 2 && broker->nextOrderId > 0; }));
    const int own = broker->nextOrderId++;
    broker->client->placeOrder(own, contractOf("AAPL"), Resting("BUY", 1, 150));
    ASSERT_TRUE(Pump([&] { return broker->orders.size() == 3; }));
    sim.clearReceived();

    const CancelResult before = broker->CancelPendingOrdersExceptClosing();
    EXPECT_EQ(before.sent, 1);
    EXPECT_EQ(before.left, 2);
    EXPECT_FALSE(before.global);
    ASSERT_TRUE(Pump([&] { return broker->orders.size() == 2; }));
    ASSERT_TRUE(Sync());
    const auto cancels = sim.receivedOf<tws::out::CancelOrder>();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].orderId, own);
    EXPECT_EQ(sim.workingOrders().size(), 2u);

    const CancelResult all = broker->CancelAllPendingOrders();
    EXPECT_TRUE(all.global);
    EXPECT_EQ(all.sent, 2);
    ASSERT_TRUE(Pump([&] { return broker->orders.empty(); }));
    EXPECT_EQ(sim.receivedOf<tws::out::ReqGlobalCancel>().size(), 1u);
    EXPECT_EQ(sim.receivedOf<tws::out::CancelOrder>().size(), 1u);
    EXPECT_TRUE(sim.workingOrders().empty());
    EXPECT_FALSE(Mentions(broker->reports, "Error Code: 1014"));
}

// As client id 0: cancelling before a firing reaches another client's order, but no Tervalo's
// closing order, which goes on working.
TEST_F(BrokerSession, AsClientZeroItCancelsEveryClientsOrderButAClosingOne) {
    sim.addWorkingOrder(5, contractOf("MSFT"), Resting("BUY", 10, 350));
    sim.addWorkingOrder(5, contractById(kAapl), ClosingOrderOfAnother("SELL", 100));
    broker->Connect();
    ASSERT_TRUE(Pump([&] { return broker->orders.size() == 2; }));
    sim.clearReceived();
    const CancelResult result = broker->CancelPendingOrdersExceptClosing();
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(result.left, 0);
    ASSERT_TRUE(Pump([&] { return broker->orders.size() == 1; }));
    EXPECT_EQ(broker->orders.front().order.orderRef, "Tervalo close");
    ASSERT_EQ(sim.workingOrders().size(), 1u);
    EXPECT_EQ(sim.workingOrders()[0].order.orderRef, "Tervalo close");
    EXPECT_FALSE(Mentions(broker->reports, "Error Code: 1014"));
}
