/*
 * Drives a Journal with callback sinks that write what they hear into vectors, then compares whole
 * vectors, so order, repeats and gaps all show. The cases fix three rules of delivery: sinks are
 * called in the order they were added, a sink may remove another during a write, and control
 * characters are replaced before a sink sees the text.
 */
#include "journal/Journal.h"
#include "journal/JournalSinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using journal::CallbackSink;
using journal::JournalEntry;

// The icon is printed only for a notice, so the expected lines show both whether the flag was set
// and which icon came with it.
std::string Said(const JournalEntry& e) {
    return e.operation + " | " + e.status +
           (e.notice ? " | notice " + std::to_string(e.noticeIcon) : "");
}

} // namespace

TEST(Journal, EveryEntryReachesEverySinkInTheOrderRegistered) {
    std::vector<std::string> said;
    CallbackSink list([&](const JournalEntry& e) { said.push_back("list: " + Said(e)); });
    CallbackSink notices([&](const JournalEntry& e) {
        if (e.notice) said.push_back("notice: " + Said(e));
    });
    journal::Journal j;
    j.AddSink(&list);
    j.AddSink(&notices);
    j.AddSink(&list); // once is enough
    // No icon is given here, yet the expected line says "notice 1": that is the icon this form of
    // Add sets for a notice.
    j.Add("Connection to TWS", "OK", true);
    j.Add("API Msg", "Id: -1 | Error Code: 2104", false);
    j.Add(JournalEntry{"Settings", "Couldn't save", true, 2, 10});
    EXPECT_EQ(said, (std::vector<std::string>{
                        "list: Connection to TWS | OK | notice 1",
                        "notice: Connection to TWS | OK | notice 1",
                        "list: API Msg | Id: -1 | Error Code: 2104",
                        "list: Settings | Couldn't save | notice 2",
                        "notice: Settings | Couldn't save | notice 2",
                    }));
}

TEST(Journal, ARemovedSinkHearsNothingMoreEvenFromInsideAWrite) {
    journal::Journal j;
    std::vector<std::string> said;
    CallbackSink second([&](const JournalEntry& e) { said.push_back("second: " + e.operation); });
    // The first sink goes away with the second when it hears "Quit", as a page that closes.
    CallbackSink first([&](const JournalEntry& e) {
        said.push_back("first: " + e.operation);
        // This runs while Add is still handing out "Quit", so RemoveSink must work from inside a
        // sink's call. The removal counts at once: "second: Quit" is missing from the expected
        // list although second was registered when the write began.
        if (e.operation == "Quit") j.RemoveSink(&second);
    });
    j.AddSink(&first);
    j.AddSink(&second);
    j.Add("Start", "OK");
    j.Add("Quit", "OK");
    j.Add("After", "OK");
    EXPECT_EQ(said, (std::vector<std::string>{"first: Start", "second: Start", "first: Quit",
                                              "first: After"}));
}

// What a sink hears is on one line, whoever wrote the text: a notice channel's error, a
// client's words.
TEST(Journal, ControlCharactersReachNoSink) {
    journal::Journal j;
    std::vector<JournalEntry> heard;
    CallbackSink sink([&](const JournalEntry& e) { heard.push_back(e); });
    j.AddSink(&sink);
    j.Add("Notices\n", "ntfy: 500 Oops\r\n01/04/27 10:00:00\tTrailing Stop\tDisengaged\x1b", true);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].operation, "Notices ");
    // Each line break character and tab becomes one space, so "\r\n" leaves two. The escape byte
    // becomes U+FFFD, which is the three bytes ef bf bd in UTF-8.
    EXPECT_EQ(heard[0].status,
              "ntfy: 500 Oops  01/04/27 10:00:00 Trailing Stop Disengaged\xef\xbf\xbd");
    EXPECT_TRUE(heard[0].notice);
}
