// IBC's command server's answers, as bytes arrive: what ends the answer, what it says, and
// what of it is not to be trusted.

#include "gateway/IbcConversation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gateway;

// Drives IbcConversation without a connection: request texts are compared directly, and answers go
// in through Feed and are read back with Done, Accepted and Answer. The answer ends at the first
// complete line that is neither blank nor INFO, or when a line outgrows 4096 characters. A line
// that is neither OK nor ERROR also ends it, but is not accepted.
TEST(IbcConversation, AsksOneCommandALine) {
    EXPECT_EQ(IbcConversation(Command::ReconnectData).Request(), "RECONNECTDATA\n");
    EXPECT_EQ(IbcConversation(Command::ReconnectAccount).Request(), "RECONNECTACCOUNT\n");
    EXPECT_EQ(IbcConversation(Command::Restart).Request(), "RESTART\n");
    EXPECT_EQ(IbcConversation::Goodbye(), "EXIT\n");
}

// Until the answer is done, Accepted is false and Answer is empty. INFO texts are gathered and put
// in brackets after the OK. Each control character becomes one blank, so the BEL and tab after
// "red" leave two.
TEST(IbcConversation, ReadsTheAnswerWhateverItsPieces) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool done;
        bool accepted;
        const char* answer;
    } const cases[] = {
        {"OK alone", {"OK\n"}, true, true, "OK"},
        {"OK with its info, CR LF", {"OK Restarting\r\n"}, true, true, "OK Restarting"},
        {"lower case", {"ok done\n"}, true, true, "OK done"},
        {"in pieces", {"O", "K reconn", "ecting\n"}, true, true, "OK reconnecting"},
        {"INFO lines first", {"INFO a\nINFO b\nOK\n"}, true, true, "OK (a; b)"},
        {"an error", {"ERROR Unrecognised command\n"}, true, false, "ERROR Unrecognised command"},
        {"not yet a line", {"OK"}, false, false, ""},
        {"only INFO so far", {"INFO waiting\n"}, false, false, ""},
        {"blank lines skipped", {"\n\r\nOK\n"}, true, true, "OK"},
        {"something else",
         {"HTTP/1.1 400 Bad Request\r\n"},
         true,
         false,
         "the answer is not IBC's: \"HTTP/1.1 400 Bad Request\""},
        {"what follows the answer is not read", {"OK\nERROR late\n"}, true, true, "OK"},
        {"control characters", {"OK \x1b[31mred\x07\tdone\n"}, true, true, "OK  [31mred  done"},
        {"a line without end",
         {std::string(5000, 'x')},
         true,
         false,
         "the answer is not IBC's: a line of more than 4096 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IbcConversation talk(Command::Restart);
        // Each piece is its own call, so a line split over three of them must be joined inside the
        // conversation.
        for (const std::string& piece : c.pieces)
            talk.Feed(piece);
        EXPECT_EQ(talk.Done(), c.done);
        EXPECT_EQ(talk.Accepted(), c.accepted);
        EXPECT_EQ(talk.Answer(), c.answer);
    }
}

TEST(IbcConversation, CutsALongAnswerShort) {
    IbcConversation talk(Command::Restart);
    talk.Feed("OK " + std::string(1000, 'y') + "\n");
    ASSERT_TRUE(talk.Done());
    // The cut counts what follows "OK ": 200 of the 1000 characters stay, then the dots, 206 in
    // all.
    EXPECT_EQ(talk.Answer(), "OK " + std::string(200, 'y') + "...");
}
