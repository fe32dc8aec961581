// The throttle of sign-ins and the rules a sign-in request must meet, without sockets, on a
// clock the test moves.

#include "dashboard/SignInThrottle.h"
#include "dashboard/SignInRules.h"
#include "tests/dashboard/MovableClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace dashboard;
using namespace std::chrono_literals;

namespace {

// One address and the key its failures must be counted under. The pairs hold the expected text
// exactly, so a change in how a prefix is written breaks them as surely as a change in its length.
struct NetworkCase {
    std::string address;
    std::string network;
};

class NetworkTest : public ::testing::TestWithParam<NetworkCase> {};

// One failing try every 100 ms for `duration`, from the addresses `from` gives; how many the
// throttle let through to be checked.
int Attack(test::MovableClock& clock, SignInThrottle& throttle,
           const std::function<std::string(int)>& from, std::chrono::seconds duration) {
    // Counts tries that reached the password check, not tries made. Failed is reported for allowed
    // tries alone, as a refused one never had its password looked at, so refusals add nothing to
    // the counts. The clock moves 100 ms either way: 60s makes 600 tries, 10min makes 6000.
    int checked = 0;
    const int tries = static_cast<int>(duration / 100ms);
    for (int i = 0; i < tries; ++i) {
        const std::string address = from(i);
        if (throttle.Try(address).allowed) {
            ++checked;
            throttle.Failed(address);
        }
        clock.Advance(100ms);
    }
    return checked;
}

// Does no range check, so callers keep each part within 0 to 255 themselves, mostly with a modulo.
std::string V4(int a, int b, int c, int d) {
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
           std::to_string(d);
}

struct AttackCase {
    // Becomes the suffix of the test's name, so it must be unique in the suite and made of letters
    // and digits, as GoogleTest requires.
    const char* name;
    std::function<std::string(int)> from;
    // At most what the throttle lets through in 10 minutes: the bound that applies before the
    // slow lane, and one try per lane slot after.
    int most;
};

class AttackTest : public ::testing::TestWithParam<AttackCase> {};

} // namespace

// Compares the key alone; no throttle or clock is needed, since Network is called on the class.
TEST_P(NetworkTest, KeysAnAddressByItsNetwork) {
    EXPECT_EQ(SignInThrottle::Network(GetParam().address), GetParam().network);
}

INSTANTIATE_TEST_SUITE_P(Addresses, NetworkTest,
                         ::testing::Values(NetworkCase{"192.0.2.7", "192.0.2.0/24"},
                                           NetworkCase{"127.45.3.200", "127.45.3.0/24"},
                                           NetworkCase{"::ffff:192.0.2.7", "192.0.2.0/24"},
                                           NetworkCase{"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
                                           NetworkCase{"2001:db8:1:2::9", "2001:db8:1:2::/64"},
                                           NetworkCase{"::1", "::/64"},
                                           NetworkCase{"not an address", "not an address"},
                                           NetworkCase{"", ""}));

// Checks a bound from both sides: the upper one shows that changing addresses buys no extra
// checks, the lower one that the throttle does not simply refuse everybody.
TEST_P(AttackTest, RotatingAddressesGainsNothing) {
    test::MovableClock clock;
    SignInThrottle throttle(clock);
    const int checked = Attack(clock, throttle, GetParam().from, 10min);
    // 6000 tries were made.
    EXPECT_LE(checked, GetParam().most) << GetParam().name;
    // Five is the smallest bound, that of a single address, so any shape must get at least that
    // many checked before it is slowed.
    EXPECT_GE(checked, 5) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, AttackTest,
    ::testing::Values(
        // 5 of the address, then one per minute for its network.
        AttackCase{"OneAddress", [](int) { return std::string("198.51.100.9"); }, 5 + 10 + 1},
        // 20 of the network, then one per minute.
        AttackCase{"WithinOneSlash24", [](int i) { return V4(198, 51, 100, i % 256); },
                   20 + 10 + 1},
        // 50 overall, then one per 5 seconds for everybody.
        AttackCase{"OverLoopbackSlash8",
                   [](int i) { return V4(127, (i / 256) % 256, i % 256, 1 + i % 250); },
                   50 + 120 + 1},
        AttackCase{"OverIPv6Slash64s",
                   [](int i) { return "2001:db8:" + std::to_string(i) + "::1"; }, 50 + 120 + 1},
        AttackCase{"WithinOneIPv6Slash64",
                   [](int i) { return "2001:db8:7:7::" + std::to_string(i + 1); }, 20 + 10 + 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The flood uses 600 different /24s, none of them the trader's, so the trader is held up by the
// overall count alone.
TEST(SignInThrottleTest, TheTraderGetsInThroughTheSlowLaneAfterTheSaidWait) {
    test::MovableClock clock;
    SignInThrottle throttle(clock);
    // Everybody is throttled by a rotating attack that then pauses for a moment.
    Attack(
        clock, throttle, [](int i) { return V4(127, i % 200, i / 200, 1); }, 60s);
    const std::string trader = "192.0.2.44";
    SignInThrottle::Verdict v = throttle.Try(trader);
    int tries = 1;
    // Waits exactly as long as the verdict says and tries again. The cap of 5 ends the loop if the
    // said wait never suffices.
    while (!v.allowed && tries < 5) {
        // A fatal check, because a wait of zero would leave the clock still and make the next try
        // pointless.
        ASSERT_GE(v.wait, 1s);
        EXPECT_LE(v.wait, 5s);
        clock.Advance(v.wait);
        v = throttle.Try(trader);
        ++tries;
    }
    EXPECT_TRUE(v.allowed);
    // Allowed and throttled are separate answers: a try let through by the slow lane is still
    // marked as throttled.
    EXPECT_TRUE(v.throttled);
    // One refusal at most, then success: the wait given must be the real one, not a guess to be
    // repeated.
    EXPECT_LE(tries, 2);
    throttle.Succeeded(trader);
}

TEST(SignInThrottleTest, AnAddressThatSignedInIsNotHeldUpByAFloodFromElsewhere) {
    test::MovableClock clock;
    SignInThrottle throttle(clock);
    const std::string trader = "192.0.2.44";
    ASSERT_TRUE(throttle.Try(trader).allowed);
    throttle.Succeeded(trader);
    // The success has to outlast an hour and the flood after it; the end of the test shows that it
    // does not last a day.
    clock.Advance(1h);
    Attack(
        clock, throttle, [](int i) { return "2001:db8:" + std::to_string(i) + "::1"; }, 60s);
    // The lane is taken: a fresh address waits, the trader's own does not.
    throttle.Try("2001:db8:ffff::1");
    // This address shares the trader's /24 yet has to wait, so a past success counts for the exact
    // address and not for its network.
    EXPECT_FALSE(throttle.Try("192.0.2.45").allowed);
    const auto v = throttle.Try(trader);
    EXPECT_TRUE(v.allowed);
    EXPECT_FALSE(v.throttled);
    // Its own count still holds: five wrong ones from there and it waits like any other.
    for (int i = 0; i < 5; ++i) {
        throttle.Try(trader);
        throttle.Failed(trader);
    }
    // Ten seconds leaves the five failures well within the fifteen minutes they count for.
    clock.Advance(10s);
    EXPECT_TRUE(throttle.Try(trader).throttled);
    // A day later the trust is gone.
    clock.Advance(24h);
    Attack(
        clock, throttle, [](int i) { return "2001:db8:" + std::to_string(i) + "::1"; }, 60s);
    // The trader's own five failures have lapsed by now, so being throttled here comes from the
    // new flood, which the expired success no longer shields against.
    EXPECT_TRUE(throttle.Try(trader).throttled);
}

// The clock never moves in this test, so it is Succeeded that clears the failures and not their
// age.
TEST(SignInThrottleTest, MistypesBelowTheBoundCostNothingAndTheRightOneClearsThem) {
    test::MovableClock clock;
    SignInThrottle throttle(clock);
    const std::string trader = "192.0.2.44";
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            const auto v = throttle.Try(trader);
            EXPECT_TRUE(v.allowed);
            EXPECT_FALSE(v.throttled);
            // Four failures stay one short of the address bound; without the clearing, the first
            // failure of the second round would be the fifth.
            EXPECT_EQ(throttle.Failed(trader), SignInThrottle::Scope::None);
        }
        ASSERT_TRUE(throttle.Try(trader).allowed);
        throttle.Succeeded(trader);
    }
    // Twelve wrong in all, never five in a row: not throttled.
    EXPECT_FALSE(throttle.Try(trader).throttled);
}

// Failed is called without Try, so the counts can be built up exactly, with no slow lane in the
// way. Its result names the count that this very failure brought to its bound.
TEST(SignInThrottleTest, SaysWhichCountAFailureThrottledAndForgetsOldFailures) {
    test::MovableClock clock;
    SignInThrottle throttle(clock);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(throttle.Failed("192.0.2.1"), SignInThrottle::Scope::None);
    EXPECT_EQ(throttle.Failed("192.0.2.1"), SignInThrottle::Scope::Address);
    // Fourteen addresses with one failure each bring the network to 5 + 14 = 19, so the next one
    // is its twentieth, though no address but the first reached five.
    for (int i = 2; i < 16; ++i)
        throttle.Failed(V4(192, 0, 2, i));
    EXPECT_EQ(throttle.Failed("192.0.2.99"), SignInThrottle::Scope::Network);
    // The overall count stands at 20; 29 more from separate networks make 49, and the failure
    // after them is the fiftieth.
    for (int i = 0; i < 29; ++i)
        throttle.Failed(V4(10, 0, i, 1));
    EXPECT_EQ(throttle.Failed("10.9.9.9"), SignInThrottle::Scope::Everyone);
    // This address has never failed, so it is throttled purely by the overall count.
    EXPECT_TRUE(throttle.Try("172.16.0.1").throttled);
    // Fifteen minutes on, none of it counts, and nothing is kept.
    clock.Advance(15min);
    const auto v = throttle.Try("192.0.2.1");
    EXPECT_TRUE(v.allowed);
    EXPECT_FALSE(v.throttled);
    // Read after a Try, so this also requires that a try by itself leaves no entry behind, besides
    // the old ones being dropped. Otherwise, rotating addresses could make the table grow without
    // end.
    EXPECT_EQ(throttle.Tracked(), 0u);
}

TEST(SignInThrottleTest, AThrottledAddressIsStillCheckedAtTheSlowRate) {
    test::MovableClock clock;
    SignInThrottle throttle(clock);
    const std::string address = "192.0.2.1";
    for (int i = 0; i < 5; ++i)
        throttle.Failed(address);
    // The one whose password it is, on the same address, gets a try now, then one a minute.
    EXPECT_TRUE(throttle.Try(address).allowed);
    throttle.Failed(address);
    // The clock has not moved since the allowed try, so the wait is the whole minute of the slot.
    const auto refused = throttle.Try(address);
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.wait, 60s);
    clock.Advance(59s);
    // One second short is still refused, and this refused try must not push the slot back, or the
    // next one would fail too.
    EXPECT_FALSE(throttle.Try(address).allowed);
    clock.Advance(1s);
    EXPECT_TRUE(throttle.Try(address).allowed);
    throttle.Succeeded(address);
    // A success ends the throttling at once, although six failures were recorded and no fifteen
    // minutes have passed.
    EXPECT_FALSE(throttle.Try(address).throttled);
}

// ---- the sign-in request's rules ---------------------------------------------------------

namespace {

struct RuleCase {
    const char* name;
    std::map<std::string, std::string> headers;
    // Whether the request came over HTTPS; it decides which scheme the origin must have, as the
    // host header carries none.
    bool secure;
    int status; // 0: allowed
};

// Takes the headers as a plain map with lower-case names, so the rules can be run without a
// server.
class SignInRulesTest : public ::testing::TestWithParam<RuleCase> {};

} // namespace

TEST_P(SignInRulesTest, RefusesCrossSiteShapesBeforeTheyCount) {
    const auto refusal = SignInRefusal(GetParam().headers, GetParam().secure);
    // Folds "no refusal" into status 0, so allowed and refused requests share one comparison.
    EXPECT_EQ(refusal ? refusal->status : 0, GetParam().status) << GetParam().name;
    if (refusal) {
        // A refusal must also carry a text, whichever rule made it.
        EXPECT_FALSE(refusal->text.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SignInRulesTest,
    ::testing::Values(
        RuleCase{"CurlWithoutOrigin",
                 {{"content-type", "application/json"}, {"host", "127.0.0.1:8080"}},
                 false,
                 0},
        RuleCase{"SameOrigin",
                 {{"content-type", "application/json; charset=utf-8"},
                  {"host", "127.0.0.1:8080"},
                  {"origin", "http://127.0.0.1:8080"}},
                 false,
                 0},
        RuleCase{"SameOriginCaseAndDefaultPort",
                 {{"content-type", "Application/JSON"},
                  {"host", "Dash.Example:443"},
                  {"origin", "https://dash.example"}},
                 true,
                 0},
        RuleCase{"IPv6Host",
                 {{"content-type", "application/json"},
                  {"host", "[::1]:8080"},
                  {"origin", "http://[::1]:8080"}},
                 false,
                 0},
        RuleCase{"NoCorsTextPlain",
                 {{"content-type", "text/plain"}, {"host", "127.0.0.1:8080"}},
                 false,
                 415},
        RuleCase{
            "FormPost",
            {{"content-type", "application/x-www-form-urlencoded"}, {"host", "127.0.0.1:8080"}},
            false,
            415},
        RuleCase{"NoContentType", {{"host", "127.0.0.1:8080"}}, false, 415},
        RuleCase{"JsonLookalike",
                 {{"content-type", "application/jsonx"}, {"host", "127.0.0.1:8080"}},
                 false,
                 415},
        RuleCase{"OtherSite",
                 {{"content-type", "application/json"},
                  {"host", "127.0.0.1:8080"},
                  {"origin", "http://evil.example"}},
                 false,
                 403},
        RuleCase{"OtherPort",
                 {{"content-type", "application/json"},
                  {"host", "127.0.0.1:8080"},
                  {"origin", "http://127.0.0.1:8081"}},
                 false,
                 403},
        RuleCase{"OtherScheme",
                 {{"content-type", "application/json"},
                  {"host", "127.0.0.1:8080"},
                  {"origin", "http://127.0.0.1:8080"}},
                 true,
                 403},
        RuleCase{
            "NullOrigin",
            {{"content-type", "application/json"}, {"host", "127.0.0.1:8080"}, {"origin", "null"}},
            false,
            403},
        RuleCase{"OriginWithoutHost",
                 {{"content-type", "application/json"}, {"origin", "http://127.0.0.1:8080"}},
                 false,
                 403},
        RuleCase{"HostSuffixTrick",
                 {{"content-type", "application/json"},
                  {"host", "127.0.0.1:8080"},
                  {"origin", "http://127.0.0.1:8080.evil.example"}},
                 false,
                 403}),
    [](const auto& info) { return std::string(info.param.name); });
