// The link itself: scripted notices, broken messages in both directions, a dropped
// connection and the connect after it.

#include "../support/Display.h"
#include "RawClient.h"
#include "SimHarness.h"

#include "tws/Messages.h"

#include <random>

namespace sim_test {
namespace {

// Puts a simulator and a connected client through trouble on the link and checks how each side
// carries on. The fixture starts a simulator whose account holds 100 AAPL, connects one client and
// empties its record, so a test sees the lines its own actions cause. Tests act on the simulator,
// or on a second raw connection, and wait for recorded lines before asserting, since messages
// cross the link while the test thread runs on. Several end with one more ordinary exchange to
// show that the link still serves.
class SimLink : public ::testing::Test {
protected:
    void SetUp() override {
        addInstruments(sim);
        sim.setPosition("DU1234567", kAapl, 100, 200);
        sim.start();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // client that failed to connect.
        ASSERT_TRUE(client.connect(sim.port()));
        client.clear();
    }
    // Declared before the client and so destroyed after it, which keeps the simulator alive while
    // the client shuts down.
    sim::TwsSimulator sim;
    Client client;
};

class SimScriptedError : public SimLink, public ::testing::WithParamInterface<int> {};

TEST_P(SimScriptedError, ReachesTheClientWithTheUsualText) {
    const int code = GetParam();
    // The expected wording comes from the simulator itself, so the test covers the trip to the
    // client and not the words. An empty text is refused first, because the expected line would
    // then end after the code and prove nothing about the text.
    const std::string text = sim::TwsSimulator::errorText(code);
    ASSERT_FALSE(text.empty());
    sim.sendError(code);
    EXPECT_TRUE(client.waitForLine("error -1 " + std::to_string(code) + " " + text));
}

INSTANTIATE_TEST_SUITE_P(Codes, SimScriptedError,
                         ::testing::Values(321, 505, 1100, 1101, 1102, 1300, 2100, 2101, 2103, 2104,
                                           2110));

// This form of sendError carries a request id, 42 here, where the short form arrives as -1.
TEST_F(SimLink, AnyIdCodeAndTextCanBeSent) {
    sim.sendError(42, 10167, "Requested market data is not subscribed. Displaying delayed data.");
    EXPECT_TRUE(client.waitForLine(
        "error 42 10167 Requested market data is not subscribed. Displaying delayed data."));
}

TEST_F(SimLink, ManagedAccountsCanBeSentAgain) {
    sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
    sim.sendManagedAccounts();
    EXPECT_TRUE(client.waitForLine("managedAccounts DF1234567,DU1234568,DU1234569"));
}

TEST_F(SimLink, GarbageTruncatedAndUnknownMessagesAreSkippedByTheClient) {
    sim.sendGarbage();
    ASSERT_TRUE(client.waitForPrefix("error -1 508 "));
    sim.sendTruncated();
    // The first 508 is still in the record, so waiting for its prefix again would succeed at once;
    // the count has to reach two.
    ASSERT_TRUE(client.waitFor([&] { return client.rec.count("error -1 508 ") == 2; }));
    sim.sendRaw(tws::framePayload(testing_support::payloadOf("999|1|x|")));
    ASSERT_TRUE(client.waitForPrefix("error -1 505 "));
    // A frame cut in two arrives whole.
    const std::string frame = tws::encode(tws::in::ManagedAccts{"DU1234567"});
    // Six bytes hold the four-byte length and two bytes of payload, so the client may have to keep
    // a partial message until the rest comes.
    sim.sendRaw(frame.substr(0, 6));
    sim.sendRaw(frame.substr(6));
    EXPECT_TRUE(client.waitForLine("managedAccounts DU1234567"));

    EXPECT_TRUE(client.sync());
    EXPECT_TRUE(client.api.isConnected());
    EXPECT_TRUE(client.withPrefix("orderStatus ").empty());
}

TEST_F(SimLink, DroppedConnectionThenANewConnectIsServedAsBefore) {
    sim.dropConnections();
    ASSERT_TRUE(client.waitForLine("connectionClosed"));
    EXPECT_FALSE(client.api.isConnected());
    // The client's notice and the simulator's own count change separately. Waiting for zero keeps
    // the old connection out of the count of one expected below.
    ASSERT_TRUE(client.waitFor([&] { return sim.clientCount() == 0; }));

    client.clear();
    ASSERT_TRUE(client.connect(sim.port()));
    EXPECT_EQ(client.rec.events.front(), "managedAccounts DU1234567");
    EXPECT_EQ(sim.clientCount(), 1u);
    // The log of received messages spans connections: one StartApi from SetUp and one from the
    // connect above.
    EXPECT_EQ(sim.receivedOf<tws::out::StartApi>().size(), 2u);

    client.api.reqAccountUpdates(true, "");
    ASSERT_TRUE(client.waitForLine("accountDownloadEnd DU1234567"));
    EXPECT_EQ(client.withPrefix("updatePortfolio 265598 AAPL STK NASDAQ USD AAPL NMS 100 ").size(),
              1u);
}

// TWS's API port changed in its settings: 1300 names the new port, the link is dropped after
// it, the old port refuses, and the new one serves the same account.
TEST_F(SimLink, AMovedPortIsNamedThenTheLinkDropsAndTheNewPortServes) {
    // Read before the move, because port() gives the new number afterwards.
    const unsigned short old = sim.port();
    const unsigned short moved = sim.movePort();
    ASSERT_NE(moved, old);
    EXPECT_EQ(sim.port(), moved);
    ASSERT_TRUE(client.waitForLine("connectionClosed"));
    EXPECT_TRUE(client.has("error -1 1300 " + sim::TwsSimulator::portResetText(moved)));
    EXPECT_LT(client.indexOf("error -1 1300 " + sim::TwsSimulator::portResetText(moved)),
              client.indexOf("connectionClosed"));

    // A fresh client tries the old port, so its record holds nothing but this refused attempt.
    Client refused;
    EXPECT_FALSE(refused.api.eConnect("127.0.0.1", old, 0));
    EXPECT_EQ(refused.withPrefix("error -1 502 ").size(), 1u);
    client.clear();
    ASSERT_TRUE(client.connect(moved));
    client.api.reqAccountUpdates(true, "");
    ASSERT_TRUE(client.waitForLine("accountDownloadEnd DU1234567"));
    EXPECT_EQ(client.withPrefix("updatePortfolio 265598 AAPL ").size(), 1u);
}

TEST_F(SimLink, MalformedClientMessagesAreIgnoredAndTheSimulatorGoesOn) {
    RawClient raw(sim.port());
    ASSERT_TRUE(raw.handshake(20, "+PACEAPI"));
    // Drops what the handshake logged, so that entry k of the log lines up with bad[k] below.
    sim.clearReceived();
    using testing_support::payloadOf;
    const std::string bad[] = {
        payloadOf("abc|"),   // no message id
        payloadOf("3|x|"),   // PLACE_ORDER whose order id is no number
        payloadOf("3|7|"),   // PLACE_ORDER cut short
        payloadOf("6|2|"),   // REQ_ACCT_DATA cut short
        payloadOf("999|1|"), // no such message
        payloadOf("9|8|99999999999|0|AAPL|STK||0.0|||SMART||USD|||0||||"), // reqId > 32 bits
    };
    for (const auto& payload : bad)
        raw.sendFrame(payload);
    // A valid request goes last as a marker. Its answer shows the simulator got past the six bad
    // frames, and it makes the seventh entry in the log.
    raw.sendBytes(tws::encode(tws::out::ReqIds{}));
    bool answered = false;
    while (!answered) {
        const auto frame = raw.readFrame();
        ASSERT_TRUE(frame.has_value()) << "the simulator stopped answering";
        // The explicit length of 2 keeps the NUL in the string; with it, id 9 is not confused with
        // longer ids that begin with 9.
        answered = frame->rfind(std::string("9\0", 2), 0) == 0;
    }

    const auto got = sim.received();
    ASSERT_EQ(got.size(), std::size(bad) + 1);
    for (std::size_t k = 0; k < std::size(bad); ++k) {
        // A payload that can't be decoded is still logged: no message, a stated problem and the
        // bytes as they came.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(got[k].message)) << k;
        EXPECT_FALSE(got[k].problem.empty()) << k;
        EXPECT_EQ(got[k].payload, bad[k]) << k;
    }
    EXPECT_TRUE(std::holds_alternative<tws::out::ReqIds>(got.back().message));

    // A length no message can have ends that connection, and only that one.
    raw.sendBytes(std::string("\0\0\0\0", 4));
    EXPECT_TRUE(raw.waitClosed());
    EXPECT_TRUE(client.sync());
    Client another;
    EXPECT_TRUE(another.connect(sim.port(), 21));
}

// Frames of known and unknown ids filled with awkward values, from a fixed seed. Whatever
// they decode to, the simulator answers the next request and keeps serving others.
TEST_F(SimLink, RandomFramesNeverStopTheSimulator) {
    RawClient raw(sim.port());
    ASSERT_TRUE(raw.handshake(30, "+PACEAPI"));
    const char* ids[] = {"1",  "2",  "3",  "4",  "5",  "6", "8",  "9",   "15", "16", "17",
                         "49", "58", "59", "61", "62", "7", "71", "999", "-1", ""};
    const char* values[] = {"",           "0",
                            "1",          "-1",
                            "2147483647", "99999999999999999999",
                            "1.5",        "Infinity",
                            "nan",        "BAG",
                            "PEG BEST",   "PEGBENCH",
                            "AAPL",       "STK",
                            "FUT",        "SMART",
                            "PctChange",  "-100",
                            "All",        "DU1234567",
                            "MKT",        "LMT",
                            "BUY",        "SELL",
                            "265598",     "1e308",
                            "-0",         "EqualQuantity",
                            "NetLiq",     "IBKRATS"};
    std::mt19937 rng(20261216);
    // The output of mt19937 is fixed by the standard while that of the library's distributions is
    // not, so a plain remainder gives the same frames on every platform. Taking the table by
    // reference keeps its array type, which std::size needs.
    auto pick = [&](const auto& table) { return std::string(table[rng() % std::size(table)]); };
    std::string bytes;
    for (int k = 0; k < 400; ++k) {
        std::string payload = pick(ids) + '\0';
        // From 0 to 129 fields, so some frames carry nothing after the id and others more than a
        // short message has room for.
        const int fields = static_cast<int>(rng() % 130);
        for (int f = 0; f < fields; ++f)
            payload += pick(values) + '\0';
        bytes += tws::framePayload(payload);
    }
    // All 400 frames go out in one piece, so the simulator has to find the frame boundaries
    // itself.
    raw.sendBytes(bytes);
    raw.sendBytes(tws::encode(tws::out::ReqIds{}));
    bool answered = false;
    while (!answered) {
        const auto frame = raw.readFrame();
        ASSERT_TRUE(frame.has_value()) << "the simulator stopped answering";
        answered = frame->rfind(std::string("9\0", 2), 0) == 0;
    }
    EXPECT_TRUE(client.sync());
}

} // namespace
} // namespace sim_test
