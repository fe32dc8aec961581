// The dashboard's gate without sockets: sessions, CSRF tokens and the codes typed back, on a clock
// the test moves.

#include "dashboard/Gate.h"
#include "dashboard/Password.h"
#include "tests/dashboard/MovableClock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace dashboard;
using namespace std::chrono_literals;

namespace {

// 64 lower-case hex digits write out 32 bytes.
bool IsHex64(const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class GateTest : public ::testing::Test {
protected:
    // Members are built in the order declared, so the clock has to stand before the gate that is
    // built on it.
    test::MovableClock clock;
    Gate gate{clock};
};

} // namespace

// Two limits apply side by side: idle time, which Find starts afresh, and age, which nothing
// extends. Session a is kept in use to meet the age limit, and b is left alone to meet the idle
// one.
TEST_F(GateTest, SessionsAreRandomAndEndWhenIdleTooOldOrClosed) {
    const Gate::Session a = gate.Open();
    const Gate::Session b = gate.Open();
    EXPECT_TRUE(IsHex64(a.id));
    EXPECT_TRUE(IsHex64(a.csrf));
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.id, a.csrf);

    // Used every 29 minutes it stays, until 12 hours after it was opened.
    for (auto t = 29min; t < 12h; t += 29min) {
        clock.Advance(29min);
        ASSERT_NE(gate.Find(a.id), nullptr) << "after " << t.count() << " minutes";
    }
    // The last use in the loop was at 24 × 29 = 696 minutes. At 720 the session has been idle for
    // 24 minutes, less than the 30 allowed, so its age alone must have ended it.
    clock.Set(clock.start + 12h);
    EXPECT_EQ(gate.Find(a.id), nullptr);
    // b was last used at the start: long idle.
    EXPECT_EQ(gate.Find(b.id), nullptr);

    const Gate::Session c = gate.Open();
    // The limit itself already counts as too long: at exactly 30 minutes the session is gone.
    clock.Advance(30min);
    EXPECT_EQ(gate.Find(c.id), nullptr) << "30 minutes idle ends it";

    const Gate::Session d = gate.Open();
    gate.Close(d.id);
    EXPECT_EQ(gate.Find(d.id), nullptr);
    EXPECT_EQ(gate.Find(""), nullptr);
}

// Alive looks without counting as use. Had the first call renewed the session, the second would
// find it idle for 20 minutes; it finds 40 and says no. Find, by contrast, does renew it.
TEST_F(GateTest, AliveDoesNotKeepAnIdleSessionGoing) {
    const Gate::Session s = gate.Open();
    clock.Advance(20min);
    EXPECT_TRUE(gate.Alive(s.id));
    clock.Advance(20min);
    EXPECT_FALSE(gate.Alive(s.id));
}

TEST_F(GateTest, TheCsrfTokenIsThatOfTheSession) {
    const Gate::Session a = gate.Open();
    const Gate::Session b = gate.Open();
    EXPECT_TRUE(gate.CsrfMatches(a.id, a.csrf));
    EXPECT_FALSE(gate.CsrfMatches(a.id, b.csrf));
    // A correct beginning is not enough: 63 of the 64 digits are refused.
    EXPECT_FALSE(gate.CsrfMatches(a.id, a.csrf.substr(0, 63)));
    EXPECT_FALSE(gate.CsrfMatches(a.id, ""));
    // Two empty strings are equal to each other, but without a session there is nothing to match.
    EXPECT_FALSE(gate.CsrfMatches("", ""));
    gate.Close(a.id);
    EXPECT_FALSE(gate.CsrfMatches(a.id, a.csrf));
}

TEST_F(GateTest, ACodeWorksOnceForItsActionAndSessionWithinAMinute) {
    const std::string a = gate.Open().id;
    const std::string b = gate.Open().id;
    using A = Gate::Action;

    const std::string code = gate.IssueCode(a, A::CloseAll);
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
    // One second short of the limit the code still works; the table below shows that at 60 seconds
    // it does not.
    clock.Advance(59s);
    EXPECT_TRUE(gate.UseCode(a, A::CloseAll, code));
    EXPECT_FALSE(gate.UseCode(a, A::CloseAll, code)) << "used once";

    // A code belongs to a session, an action and a subject together. A try that names another of
    // these finds no such code and leaves the real one usable, whereas time and a wrong guess end
    // it.
    struct Case {
        const char* what;
        std::string session;
        A action;
        std::string subject;
        std::chrono::seconds wait;
        bool wrongDigits;
        bool stillValid; // the code issued still works afterwards
    };
    // Each case tries the code issued for unlocking the daily loss limit in session a.
    const Case cases[] = {
        {"another action", a, A::CloseAll, "daily-loss", 0s, false, true},
        {"another session", b, A::Unlock, "daily-loss", 0s, false, true},
        {"another guard", a, A::Unlock, "weekly-loss", 0s, false, true},
        {"no guard", a, A::Unlock, "", 0s, false, true},
        {"a minute later", a, A::Unlock, "daily-loss", 60s, false, false},
        // A wrong try ends the code, so that nobody can try the million.
        {"wrong digits", a, A::Unlock, "daily-loss", 0s, true, false},
    };
    for (const Case& c : cases) {
        // A fresh code for each case replaces what the case before left behind, so the cases do
        // not depend on their order.
        const std::string issued = gate.IssueCode(a, A::Unlock, "daily-loss");
        clock.Advance(c.wait);
        // Picks digits that certainly differ from the code issued, even if that happens to be
        // 000000.
        const std::string typed =
            c.wrongDigits ? (issued == "000000" ? "000001" : "000000") : issued;
        EXPECT_FALSE(gate.UseCode(c.session, c.action, typed, c.subject)) << c.what;
        // The second try has everything right, so its result shows what the first did to the code.
        EXPECT_EQ(gate.UseCode(a, A::Unlock, issued, "daily-loss"), c.stillValid) << c.what;
    }
    // A new code replaces the one before: the newest works.
    gate.IssueCode(a, A::CancelAll);
    const std::string newest = gate.IssueCode(a, A::CancelAll);
    EXPECT_TRUE(gate.UseCode(a, A::CancelAll, newest));
    // Codes for two guards live side by side.
    const std::string daily = gate.IssueCode(a, A::Unlock, "daily-loss");
    // The subject keeps the two apart: issuing the second does not replace the first, and using
    // one does not use up the other.
    const std::string floor = gate.IssueCode(a, A::Unlock, "drawdown-floor");
    EXPECT_TRUE(gate.UseCode(a, A::Unlock, floor, "drawdown-floor"));
    EXPECT_TRUE(gate.UseCode(a, A::Unlock, daily, "daily-loss"));
}

// With evenly spread codes, the chance that some leading digit is missing from 400 is below one in
// 10^17, so this does not fail by bad luck.
TEST(Codes, AreSixDigitsSpreadOverTheWholeRange) {
    std::set<char> firstDigits;
    for (int k = 0; k < 400; ++k) {
        const std::string code = RandomCode();
        ASSERT_EQ(code.size(), 6u);
        firstDigits.insert(code[0]);
    }
    // Leading zeros are kept and every leading digit turns up.
    EXPECT_EQ(firstDigits.size(), 10u);
}

TEST(Passwords, OnlyAnArgon2idHashOfTheRightPasswordVerifies) {
    const auto hash = HashPassword("correct horse");
    ASSERT_TRUE(hash);
    // The hash names its algorithm at the front, and the checks below show that text without this
    // form verifies nothing, not even when it equals the password.
    EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(hash->find("correct"), std::string::npos);
    EXPECT_TRUE(VerifyPassword(*hash, "correct horse"));
    EXPECT_FALSE(VerifyPassword(*hash, "correct horsE"));
    EXPECT_FALSE(VerifyPassword(*hash, ""));
    EXPECT_FALSE(VerifyPassword("", "correct horse"));
    EXPECT_FALSE(VerifyPassword("correct horse", "correct horse"));
    // The same password hashes differently each time (a salt of its own).
    EXPECT_NE(*HashPassword("correct horse"), *hash);
}

TEST(Passwords, ShorterThanEightCharactersIsRefused) {
    // "pässwör" has 7 characters but 9 bytes in UTF-8, so a count of bytes would wrongly take it.
    // Blanks count as characters like others.
    const std::pair<const char*, bool> cases[] = {
        {"", false},        {"1234567", false}, {"12345678", true},
        {"pässwör", false}, {"pässwört", true}, // characters, not bytes
        {"        ", true},
    };
    // A refusal holds a text, so having no value means the password is taken.
    for (const auto& [password, taken] : cases)
        EXPECT_EQ(!PasswordRefusal(password).has_value(), taken) << '"' << password << '"';
}
