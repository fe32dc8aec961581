// Who may read /metrics, and the token a remote scrape carries, without sockets, on a clock
// the test moves.

#include "dashboard/MetricsAccess.h"
#include "dashboard/MetricsToken.h"
#include "tests/dashboard/MovableClock.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

using namespace dashboard;
using namespace std::chrono_literals;

namespace {

TEST(MetricsToken, ANewTokenIsLongRandomAndOnlyItsHashMatches) {
    const std::string token = NewMetricsToken();
    ASSERT_EQ(token.size(), 64u);
    EXPECT_NE(NewMetricsToken(), token);
    const std::string hash = MetricsTokenHash(token);
    EXPECT_TRUE(IsMetricsTokenHash(hash)) << hash;
    EXPECT_EQ(hash.find(token), std::string::npos) << "the hash is no copy of the token";
    EXPECT_TRUE(MetricsTokenMatches(token, hash));
    // One digit off, the token cut short or made longer, none at all: each fails.
    std::string other = token;
    other[10] = other[10] == 'a' ? 'b' : 'a';
    for (const std::string& wrong : {other, token.substr(0, 63), token + "0", std::string()})
        EXPECT_FALSE(MetricsTokenMatches(wrong, hash)) << wrong;
    // A hash that is no hash matches nothing, not even what it holds.
    for (const std::string& bad :
         {std::string(), token, "sha256:" + token.substr(0, 63), "sha512:" + token.substr(0, 64),
          "sha256:" + std::string(64, 'G')})
        EXPECT_FALSE(MetricsTokenMatches(token, bad)) << bad;
    // SHA-256 of "abc", as every implementation gives it.
    EXPECT_EQ(MetricsTokenHash("abc"),
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct BearerCase {
    std::string header;
    std::optional<std::string> token;
};

class BearerTest : public ::testing::TestWithParam<BearerCase> {};

TEST_P(BearerTest, TheTokenIsTakenOnlyFromTheBearerScheme) {
    EXPECT_EQ(BearerToken(GetParam().header), GetParam().token) << GetParam().header;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, BearerTest,
    ::testing::Values(BearerCase{"Bearer abc123", "abc123"}, BearerCase{"bearer abc123", "abc123"},
                      BearerCase{"BEARER   abc123  ", "abc123"}, BearerCase{"", std::nullopt},
                      BearerCase{"Bearer", std::nullopt}, BearerCase{"Bearer ", std::nullopt},
                      BearerCase{"Bearerabc123", std::nullopt},
                      BearerCase{"Basic YWJjOmRlZg==", std::nullopt},
                      BearerCase{"Token abc123", std::nullopt}));

class MetricsAccessTest : public ::testing::Test {
protected:
    test::MovableClock clock;
    const std::string token = NewMetricsToken();
};

TEST_F(MetricsAccessTest, OnLoopbackAnybodyReadsWithoutAToken) {
    MetricsAccess open(clock, "", false);
    EXPECT_EQ(open.Check("", "127.0.0.1").status, 200);
    EXPECT_EQ(open.Check("Bearer nonsense", "127.0.0.1").status, 200);
}

TEST_F(MetricsAccessTest, WhereATokenIsNeededAndNoneIsSetNobodyReads) {
    MetricsAccess access(clock, "", true);
    const MetricsAccess::Verdict v = access.Check("Bearer " + token, "192.0.2.7");
    EXPECT_EQ(v.status, 403);
    EXPECT_EQ(v.error, "The metrics need a token here and none is set: tervalo-service "
                       "--set-metrics-token makes one");
}

TEST_F(MetricsAccessTest, OnlyTheRightBearerTokenReads) {
    MetricsAccess access(clock, MetricsTokenHash(token), true);
    EXPECT_EQ(access.Check("Bearer " + token, "192.0.2.7").status, 200);
    const MetricsAccess::Verdict none = access.Check("", "192.0.2.8");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.error, "The metrics need Authorization: Bearer <token>");
    const MetricsAccess::Verdict wrong =
        access.Check("Bearer " + std::string(64, '0'), "192.0.2.8");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.error, "Wrong token");
    // The hash itself is no token.
    EXPECT_EQ(access.Check("Bearer " + MetricsTokenHash(token), "192.0.2.8").status, 401);
    EXPECT_EQ(access.Check("Basic " + token, "192.0.2.8").status, 401);
}

// Guessing is throttled as sign-ins are: after a few wrong tokens only a slow lane is left, and
// even the right token waits its turn; the scraper that has the token is trusted after that.
TEST_F(MetricsAccessTest, WrongTokensAreThrottled) {
    MetricsAccess access(clock, MetricsTokenHash(token), true);
    const std::string attacker = "198.51.100.9";
    int refused = 0;
    int checked = 0;
    for (int i = 0; i < 100; ++i) {
        const MetricsAccess::Verdict v = access.Check("Bearer guess" + std::to_string(i), attacker);
        if (v.status == 429) {
            ++refused;
            EXPECT_GE(v.retryAfter, 1);
            EXPECT_EQ(v.error, "Too many wrong tokens: try again later");
        } else {
            ++checked;
            EXPECT_EQ(v.status, 401);
        }
        clock.Advance(100ms);
    }
    // Ten seconds of guessing: five at once, then one per slow slot at most.
    EXPECT_LE(checked, 5 + 3) << "guesses checked";
    EXPECT_GT(refused, 80);
    // The right token from the same address waits for a slot, then gets through.
    MetricsAccess::Verdict v = access.Check("Bearer " + token, attacker);
    if (v.status == 429) {
        clock.Advance(std::chrono::seconds(v.retryAfter));
        v = access.Check("Bearer " + token, attacker);
    }
    EXPECT_EQ(v.status, 200);
}

} // namespace
