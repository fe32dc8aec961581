/*
 * Exercises CLogFile on real files in a temporary folder, with a fixed clock so that the written
 * lines can be predicted byte for byte. Entries go in through WriteEntry, which returns 0 or -1,
 * and the file is read back whole: newest entry first, cut at a capacity. Later tests make writing
 * fail or kill the writer, and check that the file is still a complete version and that entries
 * refused earlier arrive with the next write that succeeds. Two tests fork a child, because a file
 * size limit or a SIGKILL would otherwise hit the test process itself.
 */
#include "journal/CLogFile.h"

#include "JournalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace journal;
using namespace journal::testing;
namespace fs = std::filesystem;

namespace {

// What the clock yields until a test advances it; the test that does so spells out its later
// stamps.
constexpr const char* kStamp = "12/31/08 23:59:07";

// An entry written at NewYearsEve() without a status.
std::string Line(const std::string& text) {
    // No tab follows the text: an entry with an empty status has no second column at all.
    return std::string(kStamp) + "\t" + text + "\n";
}

// "old 0\n" ... "old <count-1>\n", padded like real entries.
std::string OldLines(std::size_t from, std::size_t count) {
    // The numbers grow down the file, so "old 0" counts as the newest old line and a cut to
    // capacity takes the highest numbers first.
    std::string lines;
    for (std::size_t i = from; i < from + count; ++i)
        lines += "12/30/08 10:00:00\tOrder filled\told " + std::to_string(i) + "\n";
    return lines;
}

// Counts newlines, so a last piece without one is not counted.
std::size_t CountLines(const std::string& content) {
    return static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
}

// gtest builds a new fixture for each test, so no test sees another's file or clock. `folder` must
// stay declared before `log`, which takes its path from it.
class LogFileTest : public ::testing::Test {
protected:
    TempFolder folder;
    fs::path log = folder.path() / "Tervalo.log";
    FixedClock clock;
};

// Constructing the object is enough to create the file. The set of names also shows that nothing
// else was left beside it.
TEST_F(LogFileTest, FirstRunCreatesAnEmptyFile) {
    ASSERT_FALSE(fs::exists(log));
    CLogFile file(log.string(), 5, &clock);
    ASSERT_TRUE(fs::is_regular_file(log));
    EXPECT_EQ(fs::file_size(log), 0u);
    EXPECT_EQ(folder.names(), std::set<std::string>{"Tervalo.log"});
}

// Tabs part the columns and a newline ends the entry, so inside a value a tab, CR or LF becomes
// one blank each; "\r\n" therefore gives two. The other control characters, DEL and C1 included,
// become U+FFFD (bytes ef bf bd), while the line separator e2 80 a8 becomes a blank.
TEST_F(LogFileTest, LineFormats) {
    const struct Case {
        const char* text;
        const char* status;
        const char* line;
    } cases[] = {
        {"Unhandle Exception", "CInteractiveBrokersBase::tickPrice()",
         "12/31/08 23:59:07\tUnhandle Exception\tCInteractiveBrokersBase::tickPrice()\n"},
        {" ", "Connection to TWS lost", "12/31/08 23:59:07\t \tConnection to TWS lost\n"},
        {"Started", "", "12/31/08 23:59:07\tStarted\n"},
        {"", "", "12/31/08 23:59:07\t\n"},
        // One entry, one line: what TWS or a channel's error puts inside cannot forge a row
        // or a column.
        {"a\tb", "c\nd", "12/31/08 23:59:07\ta b\tc d\n"},
        {"Notices", "HTTP 500\r\n12/31/08 23:59:08\tTrailing Stop\tDisengaged",
         "12/31/08 23:59:07\tNotices\tHTTP 500  12/31/08 23:59:08 Trailing Stop Disengaged\n"},
        {"x", "bell\x07 esc\x1b[2J del\x7f",
         "12/31/08 23:59:07\tx\tbell\xef\xbf\xbd esc"
         "\xef\xbf\xbd[2J del\xef\xbf\xbd\n"},
        // C1 controls and the Unicode line separators, as UTF-8; other text stays as it is.
        {"x", "nel\xc2\x85 ls\xe2\x80\xa8 \xc3\xa9\xe2\x82\xac",
         "12/31/08 23:59:07\tx\tnel\xef\xbf\xbd ls  \xc3\xa9\xe2\x82\xac\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Without this the previous row's line would be loaded as history and appear below the new
        // one.
        fs::remove(log);
        CLogFile file(log.string(), 5, &clock);
        ASSERT_EQ(file.WriteEntry(c.text, c.status), 0);
        EXPECT_EQ(ReadFile(log), c.line);
    }
}

TEST_F(LogFileTest, NewEntriesGoAboveThoseOfEarlierRuns) {
    {
        // The inner block destroys this object before the second one is built, so the second can
        // know "first run" only from the disk.
        CLogFile firstRun(log.string(), 100, &clock);
        ASSERT_EQ(firstRun.WriteEntry("first run", ""), 0);
    }
    // The objects hold a pointer to this clock, and the stamp is taken at each write: `secondRun`
    // is built at :08, yet its second entry carries :09.
    clock.advance(std::chrono::seconds(1));
    CLogFile secondRun(log.string(), 100, &clock);
    ASSERT_EQ(secondRun.WriteEntry("second run", "status"), 0);
    clock.advance(std::chrono::seconds(1));
    ASSERT_EQ(secondRun.WriteEntry("again", ""), 0);
    EXPECT_EQ(ReadFile(log), "12/31/08 23:59:09\tagain\n"
                             "12/31/08 23:59:08\tsecond run\tstatus\n"
                             "12/31/08 23:59:07\tfirst run\n");
}

TEST_F(LogFileTest, OldestLineFallsOffWhenFull) {
    CLogFile file(log.string(), 5, &clock);
    // A model of the file, newest at the front. From the sixth entry on, each push drops one from
    // the back, so "entry 1" is the first to go.
    std::deque<std::string> expected;
    for (int i = 1; i <= 8; ++i) {
        const std::string text = "entry " + std::to_string(i);
        ASSERT_EQ(file.WriteEntry(text, ""), 0);
        expected.push_front(Line(text));
        if (expected.size() > 5) expected.pop_back();
        std::string content;
        for (const std::string& line : expected)
            content += line;
        EXPECT_EQ(ReadFile(log), content) << "after " << text;
    }
}

// The new entry takes one of the places. With room for 5 and 12 old lines, the file ends up as
// "new" and old 0 to old 3; with 4 old lines, nothing is lost.
TEST_F(LogFileTest, ExistingHistoryIsCutToCapacityAtTheFirstWrite) {
    const struct Case {
        std::size_t maxLines;
        std::size_t existing;
    } cases[] = {
        {5, 0}, {5, 4}, {5, 5}, {5, 12}, {100000, 99999}, {100000, 100003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.existing) + " lines, room for " + std::to_string(c.maxLines));
        const std::string before = OldLines(0, c.existing);
        WriteFile(log, before);
        CLogFile file(log.string(), c.maxLines, &clock);
        EXPECT_EQ(ReadFile(log), before) << "loading must leave the file alone";

        ASSERT_EQ(file.WriteEntry("new", ""), 0);
        const std::string after = ReadFile(log);
        EXPECT_EQ(CountLines(after), std::min(c.existing + 1, c.maxLines));
        // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two texts of up to
        // 100000 lines; the first 200 characters are shown instead.
        EXPECT_TRUE(after == Line("new") + OldLines(0, std::min(c.existing, c.maxLines - 1)))
            << "file begins with: " << after.substr(0, 200);
    }
}

// Capacity counts slots of up to 254 characters, newline included, not lines, and the new entry
// uses one slot. With room for 4, the 600-character line gets the other three (254 + 254 + 92 and
// its newline) and "tail" falls off. With room for 3 it keeps only its first 508 characters and
// loses its newline, because the cut falls between slots.
TEST_F(LogFileTest, LongLinesTakeSeveralSlotsAndAreWrittenBackWhole) {
    const std::string l253(253, 'a');
    const std::string l254(254, 'b');
    std::string l600;
    // Changing digits, unlike one repeated letter, show up slots that are lost or written in the
    // wrong order.
    for (int i = 0; i < 600; ++i)
        l600 += static_cast<char>('0' + i % 10);

    const struct Case {
        std::string content;
        std::size_t maxLines;
        std::string kept; // below the new entry
    } cases[] = {
        // 253 characters and the newline fill one slot.
        {l253 + "\n" + "tail\n", 3, l253 + "\n" + "tail\n"},
        {l253 + "\n" + "tail\n", 2, l253 + "\n"},
        // 254 characters and the newline take two: the characters, then the newline.
        {l254 + "\n" + "tail\n", 3, l254 + "\n"},
        {l254 + "\n" + "tail\n", 2, l254},
        // 600 characters: 254, 254, then 92 and the newline.
        {l600 + "\n" + "tail\n", 5, l600 + "\n" + "tail\n"},
        {l600 + "\n" + "tail\n", 4, l600 + "\n"},
        {l600 + "\n" + "tail\n", 3, l600.substr(0, 508)},
        {l600 + "\n" + "tail\n", 2, l600.substr(0, 254)},
        // A last line without its newline is kept as it is.
        {"older\nno newline", 3, "older\nno newline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.content.size()) + " characters, room for " +
                     std::to_string(c.maxLines));
        WriteFile(log, c.content);
        CLogFile file(log.string(), c.maxLines, &clock);
        ASSERT_EQ(file.WriteEntry("new", ""), 0);
        EXPECT_EQ(ReadFile(log), Line("new") + c.kept);
    }
}

// A new file gets 0666 less the umask: 022 gives 0644, 027 gives 0640. An existing file's mode
// must survive the rewrite, even where the umask would allow more, as with 0640 under 002.
TEST_F(LogFileTest, ExistingModeSurvivesAndNewFilesFollowTheUmask) {
    const struct Case {
        int existingMode; // -1: no file yet
        mode_t umask;
        mode_t expected;
    } cases[] = {
        {-1, 022, 0644},
        {-1, 027, 0640},
        {0600, 022, 0600},
        {0640, 002, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.existingMode) + ", umask " +
                     std::to_string(c.umask));
        fs::remove(log);
        if (c.existingMode >= 0) {
            WriteFile(log, OldLines(0, 3));
            // Set explicitly, because the mode a file gets when created depends on the umask of
            // the moment.
            ASSERT_EQ(::chmod(log.c_str(), static_cast<mode_t>(c.existingMode)), 0);
        }
        // The umask belongs to the whole process, so it is changed only around the write. The
        // check inside the block is an EXPECT because an ASSERT would return before the old value
        // is put back.
        const mode_t saved = ::umask(c.umask);
        {
            CLogFile file(log.string(), 5, &clock);
            EXPECT_EQ(file.WriteEntry("new", ""), 0);
        }
        ::umask(saved);
        struct stat st {};
        ASSERT_EQ(::stat(log.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, c.expected);
    }
}

// The log's folder disappears (an unplugged drive, a cleaned-up folder) and comes back.
TEST_F(LogFileTest, FailedWritesKeepTheirEntriesForTheNextWrite) {
    // A folder of its own, so that it can vanish while the fixture's folder stays.
    const fs::path run = folder.path() / "run";
    fs::create_directory(run);
    const fs::path inRun = run / "Tervalo.log";
    CLogFile file(inRun.string(), 5, &clock);
    ASSERT_EQ(file.WriteEntry("before", ""), 0);

    fs::remove_all(run);
    // -1 means that the entry is not on disk, not that it is lost: the object keeps it and writes
    // it with the next success. A caller that repeated the entry would get it twice.
    EXPECT_EQ(file.WriteEntry("while gone 1", ""), -1);
    EXPECT_EQ(file.WriteEntry("while gone 2", "status"), -1);
    EXPECT_FALSE(fs::exists(run)) << "the log creates no folder";

    fs::create_directory(run);
    ASSERT_EQ(file.WriteEntry("after", ""), 0);
    // The kept entries stand where they would have been without the failure, newest first. The
    // four together stay under the capacity of 5, so none is cut.
    EXPECT_EQ(ReadFile(inRun), Line("after") + std::string(kStamp) + "\twhile gone 2\tstatus\n" +
                                   Line("while gone 1") + Line("before"));
    EXPECT_EQ(fs::directory_iterator(run)->path().filename(), "Tervalo.log");
    EXPECT_EQ(std::distance(fs::directory_iterator(run), fs::directory_iterator()), 1);
}

// The constructor must cope with a folder under the log's name, and the write must report -1
// rather than remove or rename it.
TEST_F(LogFileTest, AFolderInTheLogsPlaceIsNeitherReadNorReplaced) {
    fs::create_directory(log);
    WriteFile(log / "keep", "x");
    CLogFile file(log.string(), 5, &clock);
    EXPECT_EQ(file.WriteEntry("one", ""), -1);
    EXPECT_EQ(ReadFile(log / "keep"), "x");
    EXPECT_EQ(folder.names(), std::set<std::string>{"Tervalo.log"}) << "no temporary file left";

    // Once the way is clear, the same object recovers without being built again, and "one" comes
    // out below "two".
    fs::remove_all(log);
    ASSERT_EQ(file.WriteEntry("two", ""), 0);
    EXPECT_EQ(ReadFile(log), Line("two") + Line("one"));
}

// A disk that fills up part-way through the rewrite, played by a file size limit in a child.
TEST_F(LogFileTest, DiskFullPartWayLeavesTheOldFileWhole) {
    // About 79 KB of old lines against a limit of 16 KB set below, so the rewrite fails after it
    // has begun, not at its first byte.
    const std::string before = OldLines(0, 2000);
    WriteFile(log, before);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process. Ignored, it lets the write fail with an error
        // that CLogFile can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered, and it restricts writing alone, so the old file can
        // still be loaded in full.
        limit.rlim_cur = 16 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Room for 5000 keeps all the old lines, so the new version is large enough to hit the
        // limit. The child then leaves through _exit, which skips destructors and gtest's own
        // reporting, and hands its verdict over as the exit code: 0 when the write returned -1.
        CLogFile file(log.string(), 5000, &clock);
        ::_exit(file.WriteEntry("new", "") == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write was not reported";
    EXPECT_TRUE(ReadFile(log) == before);
    EXPECT_EQ(folder.names(), std::set<std::string>{"Tervalo.log"}) << "no temporary file left";
}

// Kills a writer at random moments: the file must always be a whole version, and the one the
// writer had reached.
TEST_F(LogFileTest, KillDuringAWriteLeavesAWholeFile) {
    constexpr std::size_t kLines = 20000;
    const std::string before = OldLines(0, kLines);
    // oldEnds[k] is the offset just behind the first k old lines, starting with 0 for none, so any
    // shorter history can be cut from `before` without searching again.
    std::vector<std::size_t> oldEnds{0}; // where each prefix of old lines ends
    for (std::size_t at = 0; (at = before.find('\n', at)) != std::string::npos;)
        oldEnds.push_back(++at);
    // Builds the file as it must look after `writes` entries at full capacity, each new line
    // having pushed out one old line. After 3 writes that is new 2, new 1, new 0, then old 0 to
    // old 19996.
    auto expectedAfter = [&](std::size_t writes) {
        std::string content;
        // The test comes before the decrement, so the unsigned index runs from writes - 1 down to
        // 0 and stops without wrapping.
        for (std::size_t i = writes; i-- > 0;)
            content += Line("new " + std::to_string(i));
        return content + before.substr(0, oldEnds[kLines - std::min(writes, kLines)]);
    };

    // One write's time sets the range of the random delays, so most kills land mid-write.
    WriteFile(log, before);
    // The span covers loading the file as well as one write, and the delays reach up to four times
    // that. Kills therefore fall anywhere from before the first write to after several.
    const auto start = std::chrono::steady_clock::now();
    {
        CLogFile file(log.string(), kLines, &clock);
        ASSERT_EQ(file.WriteEntry("new 0", ""), 0);
    }
    const auto oneWrite = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    // The fixed seed repeats the random sequence; the delays still follow the speed of the
    // machine.
    std::mt19937 random(20081231);
    std::uniform_int_distribution<long> delayMicros(0, 4 * oneWrite.count());

    std::size_t roundsWithWrites = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round starts from the same full history, whatever the previous kill left in the
        // file.
        WriteFile(log, before);
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            ::alarm(60); // never outlive a broken parent
            CLogFile file(log.string(), kLines, &clock);
            // Sent after loading, so that the parent's delay runs against the writes and not
            // against reading the old lines.
            if (::write(pipe[1], "r", 1) != 1) ::_exit(2);
            // The loop has no end of its own. The child leaves it through the kill, or with exit
            // code 3 for a failed write and 2 for a failed report, both of which the parent takes
            // as a failure.
            for (std::size_t i = 0;; ++i) {
                if (file.WriteEntry("new " + std::to_string(i), "") != 0) ::_exit(3);
                // Reported only after WriteEntry has returned 0, so the pipe never claims more
                // writes than were finished.
                if (::write(pipe[1], "w", 1) != 1) ::_exit(2);
            }
        }
        ::close(pipe[1]);
        char byte = 0;
        // Blocks until the child's "r", which is thereby taken out of the count below.
        ASSERT_EQ(::read(pipe[0], &byte, 1), 1) << "writer did not start";
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own: " << WEXITSTATUS(status);
        std::size_t reported = 0;
        // Bytes sent before the kill stay readable in the pipe. The loop ends at end of file,
        // which comes only because the parent has closed its own writing end and the child's was
        // closed by its death.
        while (::read(pipe[0], &byte, 1) == 1)
            ++reported;
        ::close(pipe[0]);

        // The write in flight may have landed before the kill without being reported.
        const std::string after = ReadFile(log);
        const std::string newPrefix = std::string(kStamp) + "\tnew ";
        std::size_t writes = 0;
        // Counts the new lines at the top; the first old line stops it, as its stamp differs. If a
        // newline is missing, min() turns npos into the last index, so `at` becomes the size and
        // the loop ends instead of wrapping to 0.
        for (std::size_t at = 0;
             at < after.size() && after.compare(at, newPrefix.size(), newPrefix) == 0;
             at = std::min(after.find('\n', at), after.size() - 1) + 1)
            ++writes;
        EXPECT_TRUE(writes == reported || writes == reported + 1)
            << reported << " writes reported, " << writes << " in the file";
        EXPECT_TRUE(after == expectedAfter(writes))
            << "file has " << after.size() << " bytes, " << CountLines(after) << " lines";
        // A round killed before its first write shows only that the old file survived, so at least
        // one round must have got further.
        if (writes > 0) ++roundsWithWrites;
    }
    EXPECT_GT(roundsWithWrites, 0u) << "no kill came after a write; the test proved little";

    // What a kill left behind does not stop the next run.
    CLogFile file(log.string(), kLines, &clock);
    ASSERT_EQ(file.WriteEntry("next run", ""), 0);
    // Whatever the killed writers left beside the log must be gone after this write, not merely
    // ignored.
    EXPECT_EQ(folder.names(), std::set<std::string>{"Tervalo.log"});
}

// All threads share one object. Its capacity of 1000 is above the 400 entries written, so a
// missing line means a lost entry and not one that fell off the end.
TEST_F(LogFileTest, WritersOnSeveralThreadsLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    CLogFile file(log.string(), 1000, &clock);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while threads run. The references
        // stay valid, as the threads are joined before those variables go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string text = "thread " + std::to_string(t) + " entry ";
                // Counted in an atomic, since several threads may add to it at once, and checked
                // after the join.
                if (file.WriteEntry(text + std::to_string(i), "") != 0) ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);

    // Every entry once, whole, and each thread's newest above its older ones.
    std::vector<std::string> lines;
    std::string content = ReadFile(log);
    // Cuts the file after each newline and keeps the newline, so the pieces can be compared with
    // Line() directly.
    for (std::size_t from = 0, to; (to = content.find('\n', from)) != std::string::npos;
         from = to + 1)
        lines.push_back(content.substr(from, to + 1 - from));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t) {
        std::vector<std::string> ofThread;
        const std::string prefix = std::string(kStamp) + "\tthread " + std::to_string(t) + " ";
        for (const std::string& line : lines)
            if (line.compare(0, prefix.size(), prefix) == 0) ofThread.push_back(line);
        ASSERT_EQ(ofThread.size(), static_cast<std::size_t>(kEach)) << "thread " << t;
        // Position 0 must hold entry 99 and position 99 entry 0. How the threads' lines mix with
        // each other is left open; only the order within one thread is fixed.
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(ofThread[i], Line("thread " + std::to_string(t) + " entry " +
                                        std::to_string(kEach - 1 - i)));
    }
}

} // namespace
