// The connection as TWS makes it: hello, START_API, what follows it, and who is refused.

#include "RawClient.h"
#include "SimHarness.h"

#include "tws/Messages.h"

namespace sim_test {
namespace {

// The simulator runs but no client is connected, since the connection itself is under test and
// each test opens its own.
class SimHandshake : public ::testing::Test {
protected:
    void SetUp() override { sim.start(); }
    sim::TwsSimulator sim;
};

TEST_F(SimHandshake, StartApiIsAnsweredWithAccountsNextIdAndFarmNotices) {
    // Set before the client connects, because the id is sent as part of the answer to START_API.
    sim.setNextOrderId(7);
    Client client;
    ASSERT_TRUE(client.connect(sim.port(), 3));

    const std::vector<std::string> expected = {
        "managedAccounts DU1234567",
        "nextValidId 7",
        "error -1 2104 Market data farm connection is OK:usfarm",
        "error -1 2106 HMDS data farm connection is OK:ushmds",
        "error -1 2158 Sec-def data farm connection is OK:secdefnj",
    };
    // Nothing is cleared after the connect, so this compares everything recorded so far, order
    // included.
    EXPECT_EQ(client.rec.events, expected);
    EXPECT_EQ(client.api.serverVersion(), 178);
    const auto starts = sim.receivedOf<tws::out::StartApi>();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].clientId, 3);
    EXPECT_EQ(sim.clientCount(), 1u);
}

TEST_F(SimHandshake, FaLoginListsTheMasterThenItsSubAccounts) {
    sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
    Client client;
    ASSERT_TRUE(client.connect(sim.port()));
    EXPECT_EQ(client.rec.events.front(), "managedAccounts DF1234567,DU1234568,DU1234569");
}

// `name` becomes the suffix of the generated test's name, so it must be unique and hold only
// letters and digits, as GoogleTest requires; `text` is the hello sent.
struct HelloCase {
    const char* name;
    const char* text;
    bool accepted;
};
// GoogleTest finds this by argument lookup and prints the case by name instead of dumping its
// bytes.
void PrintTo(const HelloCase& k, std::ostream* os) {
    *os << k.name;
}

class SimHello : public SimHandshake, public ::testing::WithParamInterface<HelloCase> {};

// The range is inclusive at both ends: v157..178 is accepted, while v100..177 stops one short and
// v179..193 starts one too late. A single version counts as a range of one, and options after the
// range do not affect the choice.
TEST_P(SimHello, IsAnsweredOnlyWhenItsRangeHolds178) {
    RawClient raw(sim.port());
    ASSERT_TRUE(raw.connected());
    raw.sendHello(GetParam().text);
    if (GetParam().accepted) {
        const auto reply = raw.readFrame();
        ASSERT_TRUE(reply.has_value());
        const auto hello = tws::decodeServerHello(*reply);
        EXPECT_EQ(hello.serverVersion, 178);
        EXPECT_FALSE(hello.connectionTime.empty());
    } else {
        // Starts at -1 so that the 0 expected below can only come from waitClosed().
        int frames = -1;
        EXPECT_TRUE(raw.waitClosed(kBound, &frames));
        EXPECT_EQ(frames, 0) << "a refused hello gets no reply at all";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SimHello,
    ::testing::Values(
        HelloCase{"Ours", "v178..178", true}, HelloCase{"Stoqey", "v100..193", true},
        HelloCase{"IbAsync", "v157..178", true}, HelloCase{"OneVersion", "v178", true},
        HelloCase{"PaceOption", "v100..187 +PACEAPI", true},
        HelloCase{"TwoOptions", "v178..178 +PACEAPI +OTHER", true},
        HelloCase{"BelowUs", "v100..177", false}, HelloCase{"AboveUs", "v179..193", false},
        HelloCase{"OtherOneVersion", "v176", false}, HelloCase{"NoLeadingV", "178..178", false},
        HelloCase{"NotANumber", "v178..x", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimHandshake, AnythingButTheApiPrefixIsClosed) {
    RawClient raw(sim.port());
    raw.sendBytes(std::string("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(raw.waitClosed());
}

TEST_F(SimHandshake, ClientIdInUseGets326AndIsClosed) {
    Client first;
    ASSERT_TRUE(first.connect(sim.port(), 5));

    // A raw connection lets the test read the refusal and the close that follows as separate
    // steps.
    RawClient second(sim.port());
    second.sendHello("v178..178");
    // The hello's reply is taken off first, so that the next frame read is the answer to
    // START_API.
    ASSERT_TRUE(second.readFrame());
    tws::out::StartApi start;
    start.clientId = 5;
    second.sendBytes(tws::encode(start));
    const auto reply = second.readFrame();
    ASSERT_TRUE(reply.has_value());
    const auto err = tws::decode<tws::in::ErrMsg>(*reply);
    EXPECT_EQ(err.id, -1);
    EXPECT_EQ(err.errorCode, 326);
    EXPECT_TRUE(second.waitClosed());

    // The first client is still served.
    EXPECT_TRUE(first.sync());
    EXPECT_EQ(sim.clientCount(), 1u);
}

// Sends `n` REQ_IDS in one burst and sorts the answers.
void burst(RawClient& raw, int n, int& nextIds, int& rateErrors) {
    // All requests are joined into one write so that they arrive together and test the rate limit.
    std::string bytes;
    for (int k = 0; k < n; ++k)
        bytes += tws::encode(tws::out::ReqIds{});
    raw.sendBytes(bytes);
    nextIds = rateErrors = 0;
    // Each request is answered by either an id or a rate error, so the loop ends at `n` answers.
    // Frames of other kinds are passed over, but an error with a code other than 100 fails the
    // test.
    while (nextIds + rateErrors < n) {
        const auto frame = raw.readFrame();
        ASSERT_TRUE(frame.has_value()) << "answers so far: " << nextIds << " + " << rateErrors;
        tws::FieldReader r(*frame);
        long long id = 0;
        // The first field tells the kind of message. It is read through a separate reader, so
        // decode() below still gets the whole frame.
        r.l(id);
        if (id == tws::in::NextValidId::kId) {
            ++nextIds;
        } else if (id == tws::in::ErrMsg::kId) {
            const auto err = tws::decode<tws::in::ErrMsg>(*frame);
            ASSERT_EQ(err.errorCode, 100) << err.errorMsg;
            ++rateErrors;
        }
    }
}

TEST_F(SimHandshake, UnpacedClientOverFiftyMessagesASecondGetsError100) {
    RawClient raw(sim.port());
    ASSERT_TRUE(raw.handshake(11));
    int nextIds = 0, rateErrors = 0;
    burst(raw, 120, nextIds, rateErrors);
    // 120 messages in one write arrive well within a second: the first 50 are served, the
    // rest of that second is refused with error 100.
    EXPECT_GE(nextIds, 50);
    // Both counts are lower bounds because the split depends on timing: if the burst runs over
    // into another second, more than 50 are served.
    EXPECT_GE(rateErrors, 1);
}

TEST_F(SimHandshake, PacedClientIsNeverRefused) {
    RawClient raw(sim.port());
    // The option in the hello is what lifts the limit; the burst is the same 120 messages as in
    // the test above.
    ASSERT_TRUE(raw.handshake(12, "+PACEAPI"));
    int nextIds = 0, rateErrors = 0;
    burst(raw, 120, nextIds, rateErrors);
    EXPECT_EQ(nextIds, 120);
    EXPECT_EQ(rateErrors, 0);
}

} // namespace
} // namespace sim_test
