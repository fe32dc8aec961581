// The client over real loopback sockets, against a scripted peer.

#include "../support/Display.h"
#include "../support/LoopbackPeer.h"
#include "../support/RecordingWrapper.h"
#include "tws/EClientSocket.h"
#include "tws/Messages.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace tws;
using namespace std::chrono_literals;
using testing_support::displayOf;
using testing_support::fieldsOf;
using testing_support::LoopbackPeer;
using testing_support::payloadOf;
using testing_support::RecordingWrapper;

namespace {

// The smallest stock contract the tests need. Everything else keeps its default, which is why the
// expected request strings below show empty fields around these four values.
Contract aapl() {
    Contract c;
    c.symbol = "AAPL";
    c.secType = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
}

// Calls checkMessages until `done` holds or a generous bound passes.
template <class Pred>
bool pumpUntil(EClientSocket& client, Pred done, std::chrono::milliseconds bound = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the deadline, so one that already holds succeeds without
    // reading anything, and one met by the last checkMessages() still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Fetched anew on each turn because checkMessages() may close the link. With no descriptor
        // the poll is skipped, and the loop turns without waiting until the condition or the
        // deadline ends it.
        const int fd = client.socketFd();
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 20);
        }
        // Called even when the poll timed out, so the client also gets its turn when no input has
        // arrived.
        client.checkMessages();
    }
    return true;
}

// Returns a port that was free a moment ago and has no listener. The socket is bound to let the
// kernel choose a number but never listens, so a connect to that port is refused at once instead
// of timing out.
unsigned short closedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

// Gives each test a fresh recorder, client and peer. The client is built with the wrapper's
// address, so the wrapper must be declared first: members are destroyed in reverse order, and it
// then outlives the client.
class ClientTest : public ::testing::Test {
protected:
    RecordingWrapper wrapper;
    EClientSocket client{&wrapper};
    LoopbackPeer peer;

    // Brings the link up and empties the recorder. The 2104 notice is the last message of the
    // peer's script, so once it has been delivered nothing from the handshake can turn up later
    // among a test's own events. Clearing any earlier would let such lines through.
    void connect() {
        peer.serve();
        ASSERT_TRUE(client.eConnect("", peer.port(), 0));
        ASSERT_TRUE(peer.waitHandshake());
        ASSERT_TRUE(pumpUntil(client, [&] { return wrapper.count("error -1 2104") == 1; }));
        wrapper.events.clear();
    }
};

} // namespace

TEST_F(ClientTest, HandshakeAsksForVersion178WithPacingAndStartsTheApi) {
    // 42 differs from the default id of 1, so the event below shows that the id came from the
    // peer.
    peer.serve(LoopbackPeer::Hello::Answer, 178, 42);
    ASSERT_TRUE(client.eConnect("", peer.port(), 0));
    ASSERT_TRUE(peer.waitHandshake());
    EXPECT_EQ(peer.helloText(), "v178..178 +PACEAPI");
    EXPECT_EQ(displayOf(peer.startApiPayload()), "71|2|0||");
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.serverVersion(), 178);
    EXPECT_EQ(client.twsConnectionTime(), "20261216 14:35:00 Greenwich Mean Time");
    // eConnect delivers nothing itself: what arrived waits for checkMessages, in order.
    EXPECT_TRUE(wrapper.events.empty());
    // Three events are the whole script: the account list, the next id and the farm notice.
    ASSERT_TRUE(pumpUntil(client, [&] { return wrapper.events.size() >= 3; }));
    EXPECT_EQ(wrapper.events,
              (std::vector<std::string>{"managedAccounts DU1234567", "nextValidId 42",
                                        "error -1 2104 Market data farm connection is OK:usfarm"}));
}

TEST_F(ClientTest, SecondConnectReportsAlreadyConnected) {
    connect();
    // The second attempt must fail without touching the working link, hence the check that the
    // client is still connected.
    EXPECT_FALSE(client.eConnect("", peer.port(), 0));
    EXPECT_EQ(wrapper.events, (std::vector<std::string>{"error -1 501 Already connected."}));
    EXPECT_TRUE(client.isConnected());
}

TEST_F(ClientTest, FailedConnectsReport502AndStayDisconnected) {
    struct Case {
        const char* name;
        LoopbackPeer::Hello mode;
        const char* words;
    } cases[] = {
        {"silent peer", LoopbackPeer::Hello::Silent, "no answer to the API handshake"},
        {"peer closes", LoopbackPeer::Hello::CloseAtHello, "closed during the API handshake"},
    };
    for (const auto& c : cases) {
        RecordingWrapper w;
        EClientSocket cl(&w);
        // Bounds the silent case. That peer's thread ends but leaves its socket open, so the
        // client sees no close and has to give up by itself.
        cl.setConnectTimeout(300ms);
        LoopbackPeer p;
        p.serve(c.mode);
        EXPECT_FALSE(cl.eConnect("127.0.0.1", p.port(), 0)) << c.name;
        // One event per failure: an extra connectionClosed for a link that was never up would fail
        // here.
        ASSERT_EQ(w.events.size(), 1u) << c.name;
        EXPECT_EQ(w.events[0].rfind("error -1 502 ", 0), 0u) << w.events[0];
        EXPECT_NE(w.events[0].find(c.words), std::string::npos) << w.events[0];
        EXPECT_FALSE(cl.isConnected());
        EXPECT_FALSE(cl.checkMessages());
        p.waitHandshake();
    }

    const unsigned short port = closedPort();
    EXPECT_FALSE(client.eConnect("", port, 0));
    ASSERT_EQ(wrapper.events.size(), 1u);
    EXPECT_NE(wrapper.events[0].find("error -1 502 Couldn't connect to TWS at 127.0.0.1:" +
                                     std::to_string(port) + ": Connection refused"),
              std::string::npos)
        << wrapper.events[0];
    EXPECT_FALSE(client.isConnected());
}

TEST_F(ClientTest, OtherServerVersionsCloseTheLink) {
    struct Case {
        int version;
        const char* expected;
    } cases[] = {{176, "error -1 503 The TWS is out of date"}, {187, "error -1 506 Unsupported"}};
    // 176 lies below the requested 178 and 187 above it, so the two cases reach different errors,
    // 503 and 506. The peer sends nothing after its version line, so the client has to decide from
    // that alone.
    for (const auto& c : cases) {
        RecordingWrapper w;
        EClientSocket cl(&w);
        LoopbackPeer p;
        p.serve(LoopbackPeer::Hello::Answer, c.version);
        EXPECT_FALSE(cl.eConnect("", p.port(), 0));
        ASSERT_EQ(w.events.size(), 1u);
        EXPECT_EQ(w.events[0].rfind(c.expected, 0), 0u) << w.events[0];
        EXPECT_FALSE(cl.isConnected());
        p.waitHandshake();
    }
}

TEST_F(ClientTest, WaitForTheNextValidIdIsBounded) {
    // In this mode the peer leaves out the next valid id but sends the rest. eConnect must still
    // succeed, and the short timeout keeps the test from waiting long for a message that won't
    // come.
    client.setConnectTimeout(300ms);
    peer.serve(LoopbackPeer::Hello::AnswerNoId);
    EXPECT_TRUE(client.eConnect("", peer.port(), 0));
    EXPECT_TRUE(client.isConnected());
    peer.waitHandshake();
    ASSERT_TRUE(pumpUntil(client, [&] { return wrapper.events.size() >= 2; }));
    EXPECT_EQ(wrapper.events[0], "managedAccounts DU1234567");
}

TEST_F(ClientTest, RequestsWhileDisconnectedReport504AndSendNothing) {
    // Requests that carry an id must report the error under it (9000, 1001, 7); the others report
    // -1. The expected list follows the order of these calls.
    client.reqIds(20);
    client.reqOpenOrders();
    client.reqAccountUpdates(true, "");
    client.reqContractDetails(9000, aapl());
    client.reqMktData(1001, aapl());
    client.cancelMktData(1001);
    client.placeOrder(7, aapl(), Order{});
    client.cancelOrder(7);
    client.reqAllOpenOrders();
    client.reqGlobalCancel();
    EXPECT_EQ(wrapper.events, (std::vector<std::string>{
                                  "error -1 504 Not connected", "error -1 504 Not connected",
                                  "error -1 504 Not connected", "error 9000 504 Not connected",
                                  "error 1001 504 Not connected", "error 1001 504 Not connected",
                                  "error 7 504 Not connected", "error 7 504 Not connected",
                                  "error -1 504 Not connected", "error -1 504 Not connected"}));
    // Refused requests must not be held back for a later connection either.
    EXPECT_EQ(client.pendingSendBytes(), 0u);
}

TEST_F(ClientTest, RequestsGoOutAsTheProtocolWantsThem) {
    connect();
    Order sell;
    sell.action = "SELL";
    sell.totalQuantity = 200;
    sell.orderType = "MKT";
    sell.account = "DU1234567";
    sell.eTradeOnly = false;
    sell.firmQuoteOnly = false;
    // Identified by number alone, so the symbol and type fields of the expected request stay empty
    // behind 265598.
    Contract byConId;
    byConId.conId = 265598;
    byConId.exchange = "SMART";

    // The order of the cases matters. The two reqContractDetails calls without an id get their ids
    // from the client, 1 and then 2, so moving or adding such a call changes the expected strings.
    const struct {
        std::function<void()> call;
        const char* sent;
    } cases[] = {
        {[&] { client.reqIds(20); }, "8|1|20|"},
        {[&] { client.reqOpenOrders(); }, "5|1|"},
        {[&] { client.reqAllOpenOrders(); }, "16|1|"},
        {[&] { client.reqAccountUpdates(true, "DU1234567"); }, "6|2|1|DU1234567|"},
        {[&] { client.reqAccountUpdates(false, ""); }, "6|2|0||"},
        {[&] { client.reqContractDetails(9000, aapl()); },
         "9|8|9000|0|AAPL|STK||0.0|||SMART||USD|||0||||"},
        {[&] { client.reqContractDetails(aapl()); }, "9|8|1|0|AAPL|STK||0.0|||SMART||USD|||0||||"},
        {[&] { client.reqContractDetails(aapl()); }, "9|8|2|0|AAPL|STK||0.0|||SMART||USD|||0||||"},
        {[&] { client.reqMktData(1001, aapl()); },
         "1|11|1001|0|AAPL|STK||0.0|||SMART||USD|||0||0|0||"},
        {[&] { client.reqMktData(1002, byConId, "233"); },
         "1|11|1002|265598||||0.0|||SMART|||||0|233|0|0||"},
        {[&] { client.cancelMktData(1001); }, "2|2|1001|"},
        {[&] { client.cancelOrder(7); }, "4|1|7||"},
        {[&] { client.reqGlobalCancel(); }, "58|1|"},
    };
    // One frame is read per call. A request that sent two frames, or none, would also throw off
    // the comparisons after it.
    for (const auto& c : cases) {
        c.call();
        EXPECT_EQ(displayOf(peer.readPayload()), c.sent);
    }
    client.placeOrder(40, aapl(), sell);
    const auto fields = fieldsOf(displayOf(peer.readPayload()));
    // The count comes first because a missing or extra field would shift the ones after it; the
    // indexes below rely on this layout.
    ASSERT_EQ(fields.size(), 114u);
    EXPECT_EQ(fields[0], "3");
    EXPECT_EQ(fields[1], "40");
    EXPECT_EQ(fields[16], "SELL");
    EXPECT_EQ(fields[17], "200");
    EXPECT_EQ(fields[23], "DU1234567");
    EXPECT_EQ(fields[52], "0");
    EXPECT_EQ(fields[53], "0");
    EXPECT_TRUE(wrapper.events.empty());
}

TEST_F(ClientTest, TextTwsWouldRefuseIsNotSent) {
    connect();
    Contract bad = aapl();
    // The length of 5 keeps the NUL inside the string. NUL ends a field on the wire, so sending
    // this symbol would split it into "AA" and "PL" and shift the fields behind it.
    bad.symbol = std::string("AA\0PL", 5);
    client.reqMktData(5, bad);
    ASSERT_EQ(wrapper.events.size(), 1u);
    EXPECT_EQ(wrapper.events[0].rfind("error 5 579 ", 0), 0u) << wrapper.events[0];
    // This is the first frame the peer reads after the refusal, so getting reqIds here also proves
    // that no part of the refused request went out.
    client.reqIds(1);
    EXPECT_EQ(displayOf(peer.readPayload()), "8|1|1|"); // the link is unharmed
}

TEST_F(ClientTest, MessagesSplitAtEveryBoundaryDecodeTheSame) {
    connect();
    const char* messages[] = {
        "1|6|1001|1|201.45|300|1|",
        "7|8|265598|AAPL|STK||0.0|||NASDAQ|USD|AAPL|NMS|100|201.5|20150.0|195.25|625.0|0.0|"
        "DU1234567|",
        "3|7|Filled|100|0|201.94|1234567890|0|201.94|0||0|",
        "4|2|-1|1100|Connectivity between IB and Trader Workstation has been lost.||",
        "9|1|77|",
    };
    // All five frames form one byte stream, so cuts fall inside length prefixes and between
    // messages as well as inside bodies.
    std::string stream;
    for (const char* m : messages)
        stream += framePayload(payloadOf(m));
    peer.sendBytes(stream);
    ASSERT_TRUE(pumpUntil(client, [&] { return wrapper.events.size() >= 6; }));
    // The uncut run sets the reference: five messages give six events.
    const auto expected = wrapper.events;
    ASSERT_EQ(expected.size(), 6u); // the bid brings an implied size
    // Runs from 1 to size - 1, so both parts hold at least one byte.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        wrapper.events.clear();
        peer.sendBytes(stream.substr(0, cut));
        // Waits for the first part and hands it to the client before the rest is sent. Without
        // this the kernel could join the two parts, and the cut would not be tested.
        pollfd p{client.socketFd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        client.checkMessages();
        peer.sendBytes(stream.substr(cut));
        ASSERT_TRUE(pumpUntil(client, [&] { return wrapper.events.size() >= expected.size(); }))
            << "cut at " << cut;
        ASSERT_EQ(wrapper.events, expected) << "cut at " << cut;
    }
}

TEST_F(ClientTest, PeerClosingGivesConnectionClosedOnceAfterWhatItSent) {
    connect();
    peer.sendPayload(payloadOf("9|1|5|"));
    // Seven bytes are the four of the length prefix and three of the body, so this message can't
    // be completed and must not produce "nextValidId 6".
    peer.sendBytes(framePayload(payloadOf("9|1|6|")).substr(0, 7)); // cut off by the close
    peer.closePeer();
    ASSERT_TRUE(pumpUntil(client, [&] { return wrapper.count("connectionClosed") == 1; }));
    EXPECT_EQ(wrapper.events, (std::vector<std::string>{"nextValidId 5", "connectionClosed"}));
    EXPECT_FALSE(client.isConnected());
    // Later calls must return false without reporting the close again.
    EXPECT_FALSE(client.checkMessages());
    EXPECT_FALSE(client.checkMessages());
    EXPECT_EQ(wrapper.count("connectionClosed"), 1u);
    client.reqIds(1);
    EXPECT_EQ(wrapper.events.back(), "error -1 504 Not connected");
}

TEST_F(ClientTest, AResetLinkGivesWinErrorThenConnectionClosed) {
    connect();
    // On with a time of zero makes close() send a reset. The option has to be set before
    // closePeer(), which drops the descriptor.
    linger hard{1, 0}; // close with a reset rather than an orderly end
    ::setsockopt(peer.peer(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    peer.closePeer();
    ASSERT_TRUE(pumpUntil(client, [&] { return wrapper.count("connectionClosed") == 1; }));
    ASSERT_EQ(wrapper.events.size(), 2u);
    // The error number is built from ECONNRESET because its value differs between platforms.
    EXPECT_EQ(wrapper.events[0], "winError Reading from TWS failed " + std::to_string(ECONNRESET));
    EXPECT_EQ(wrapper.events[1], "connectionClosed");
}

TEST_F(ClientTest, ImpossibleLengthClosesTheLinkWithAReport) {
    // As big-endian lengths these are 16,777,216 and 0, one too large and one too small. Each
    // closes its link, so each needs its own client and peer.
    for (const char* prefix : {"\x01\x00\x00\x00", "\x00\x00\x00\x00"}) {
        RecordingWrapper w;
        EClientSocket cl(&w);
        LoopbackPeer p;
        p.serve();
        ASSERT_TRUE(cl.eConnect("", p.port(), 0));
        p.waitHandshake();
        ASSERT_TRUE(pumpUntil(cl, [&] { return w.count("error -1 2104") == 1; }));
        w.events.clear();
        // The prefix holds NUL bytes, so its length is given explicitly. The 64 bytes behind it
        // must not be decoded, which the count of two events confirms.
        p.sendBytes(std::string(prefix, 4) + std::string(64, 'x'));
        ASSERT_TRUE(pumpUntil(cl, [&] { return w.count("connectionClosed") == 1; }));
        ASSERT_EQ(w.events.size(), 2u);
        EXPECT_EQ(w.events[0].rfind("error -1 507 Bad message length", 0), 0u) << w.events[0];
        EXPECT_FALSE(cl.isConnected());
    }
}

TEST_F(ClientTest, BadOrUnknownMessagesAreDroppedAndTheLinkGoesOn) {
    connect();
    // The four payloads are, in order, a known message with text where the id belongs, an unknown
    // message number, bytes without a field terminator, and a good message. The last one shows
    // that the client still finds the frame boundaries after dropping the others.
    peer.sendPayload(payloadOf("1|6|abc|1|201.45|300|1|"));
    peer.sendPayload(payloadOf("999|1|whatever|"));
    peer.sendPayload(std::string("\xff\xfe\xfd", 3));
    peer.sendPayload(payloadOf("9|1|8|"));
    ASSERT_TRUE(pumpUntil(client, [&] { return wrapper.count("nextValidId") == 1; }));
    ASSERT_EQ(wrapper.events.size(), 4u);
    EXPECT_EQ(wrapper.events[0].rfind("error -1 508 Bad message 1 from TWS", 0), 0u)
        << wrapper.events[0];
    EXPECT_EQ(wrapper.events[1].rfind("error -1 505 ", 0), 0u) << wrapper.events[1];
    EXPECT_EQ(wrapper.events[2].rfind("error -1 508 ", 0), 0u) << wrapper.events[2];
    EXPECT_EQ(wrapper.events[3], "nextValidId 8");
    EXPECT_TRUE(client.isConnected());
}

TEST_F(ClientTest, CheckMessagesInsideACallbackReturnsAtOnce) {
    connect();
    // Starts as true, so a false at the end proves that the nested call really ran and returned
    // false.
    bool nestedResult = true;
    wrapper.after = [&](const std::string& e) {
        if (e == "nextValidId 1") nestedResult = client.checkMessages();
    };
    peer.sendPayload(payloadOf("9|1|1|"));
    peer.sendPayload(payloadOf("9|1|2|"));
    peer.sendPayload(payloadOf("9|1|3|"));
    ASSERT_TRUE(pumpUntil(client, [&] { return wrapper.count("nextValidId") == 3; }));
    EXPECT_FALSE(nestedResult);
    // The nested call must neither repeat nor reorder the messages that follow the first.
    EXPECT_EQ(wrapper.events,
              (std::vector<std::string>{"nextValidId 1", "nextValidId 2", "nextValidId 3"}));
}

TEST_F(ClientTest, DisconnectInsideACallbackStopsDispatching) {
    connect();
    wrapper.after = [&](const std::string& e) {
        if (e == "nextValidId 1") client.eDisconnect();
    };
    // One send for both frames makes it likely that the second is already buffered when the
    // callback disconnects; that buffered message is the one that must not be delivered.
    std::string both = framePayload(payloadOf("9|1|1|")) + framePayload(payloadOf("9|1|2|"));
    peer.sendBytes(both);
    ASSERT_TRUE(pumpUntil(client, [&] { return wrapper.count("nextValidId") >= 1; }));
    // Gives a wrongly kept second message one more chance to show up before the comparison.
    client.checkMessages();
    EXPECT_EQ(wrapper.events, (std::vector<std::string>{"nextValidId 1"}));
    EXPECT_FALSE(client.isConnected());
}

TEST_F(ClientTest, RequestsThatTheSocketCannotTakeAreQueuedInOrder) {
    connect();
    // Orders of 64 KiB each, sent while the peer reads nothing: far more than the socket
    // buffers hold.
    const int orders = 400;
    Order o;
    o.action = "BUY";
    o.totalQuantity = 1;
    o.orderType = "MKT";
    o.orderRef = std::string(65536, 'r');
    for (int id = 1; id <= orders; ++id)
        client.placeOrder(id, aapl(), o);
    // Makes sure the queue was really used; without it the test could pass with everything taken
    // by the socket directly.
    EXPECT_GT(client.pendingSendBytes(), 0u);

    std::vector<int> ids;
    // Reads on its own thread because the client must keep flushing meanwhile: the queue can't
    // drain unless the peer makes room. The ids vector belongs to this thread until the join.
    std::thread reader([&] {
        for (int k = 0; k < orders; ++k) {
            const std::string payload = peer.readPayload(10s);
            // An empty payload means a time-out or a close. Leaving here lets the join return, and
            // the size check then reports the shortfall.
            if (payload.empty()) return;
            ids.push_back(std::stoi(fieldsOf(displayOf(payload)).at(1)));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // checkMessages() also sends what is queued, so calling it repeatedly empties the queue. The
    // deadline keeps a stuck queue from hanging the test.
    while (client.pendingSendBytes() > 0 && std::chrono::steady_clock::now() < deadline) {
        client.checkMessages();
        std::this_thread::sleep_for(1ms);
    }
    // An empty queue means that the bytes were handed to the kernel, not that the peer has read
    // them, so the results can be checked only after the join.
    reader.join();
    EXPECT_EQ(client.pendingSendBytes(), 0u);
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(orders));
    // Order ids were sent as 1 to 400, so position k must hold k + 1; a swap or a loss shows at
    // the first wrong place.
    for (int k = 0; k < orders; ++k)
        ASSERT_EQ(ids[k], k + 1);
}

TEST_F(ClientTest, ReconnectsAfterTheLinkClosed) {
    connect();
    peer.closePeer();
    ASSERT_TRUE(pumpUntil(client, [&] { return wrapper.count("connectionClosed") == 1; }));
    // serve() accepts a single client, so the second connection gets a peer and port of its own.
    // Id 100 differs from the first peer's 1 and so proves that the message came over the new
    // link.
    LoopbackPeer second;
    second.serve(LoopbackPeer::Hello::Answer, 178, 100);
    ASSERT_TRUE(client.eConnect("", second.port(), 0));
    second.waitHandshake();
    ASSERT_TRUE(pumpUntil(client, [&] { return wrapper.count("nextValidId 100") == 1; }));
    EXPECT_TRUE(client.isConnected());
}
