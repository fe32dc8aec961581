// The blackouts: events read from lines and from iCalendar files in their own zones, the zone
// files read as the C library reads them, the blackout on a clock, and the calendar fetched
// from a server on loopback.

#include "GuardFixture.h"
#include "rules/BlackoutCalendar.h"
#include "rules/BlackoutGuard.h"
#include "rules/ZoneRules.h"
#include "tests/notices/HttpReceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace rules;
using namespace rules_test;

namespace {

class Blackouts : public InUtc {
protected:
    void SetUp() override {
        InUtc::SetUp();
        dir_ = std::filesystem::temp_directory_path() /
               ("tervalo-blackouts-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

// 2027-01-08 08:30 in New York, 13:30 UTC: the payrolls of the tests.
constexpr std::time_t kPayrolls = 1799415000;

// Bounded: a condition another thread brings about.
template <class Done>
bool WaitUntil(Done done) {
    for (int k = 0; k < 1000; ++k) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

std::vector<std::string> Labels(const std::vector<BlackoutEvent>& events) {
    std::vector<std::string> labels;
    for (const BlackoutEvent& e : events)
        labels.push_back(e.label);
    return labels;
}

} // namespace

// Each line in its own zone, across the changes of the clock: a time the clock skips lands
// after the gap, one it shows twice is its first, and a date past the zone file's listed
// changes follows its closing rule.
TEST_F(Blackouts, ALineIsAnInstantOfItsOwnZone) {
    struct Case {
        const char* line;
        std::time_t at;
        const char* label;
    } cases[] = {
        {"2027-01-08 08:30 America/New_York Nonfarm payrolls", kPayrolls,
         "Nonfarm payrolls 08:30 America/New_York"},
        {"2027-07-01 08:30 America/New_York CPI", 1814445000, "CPI 08:30 America/New_York"},
        {"2027-03-14 02:30 America/New_York In the gap", 1805007600,
         "In the gap 02:30 America/New_York"},
        {"2027-11-07 01:30 America/New_York Twice", 1825565400, "Twice 01:30 America/New_York"},
        {"2027-03-28 01:30 Europe/London Gap in London", 1806195600,
         "Gap in London 01:30 Europe/London"},
        {"2040-07-01 08:30 America/New_York Far ahead", 2224758600,
         "Far ahead 08:30 America/New_York"},
        {"2040-01-15 10:00 Australia/Sydney Southern summer", 2210194800,
         "Southern summer 10:00 Australia/Sydney"},
        {"  2027-06-10\t09:00  Asia/Tokyo   BoJ  rate  ", 1812585600, "BoJ  rate 09:00 Asia/Tokyo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const CalendarRead read = ReadEventLines(c.line);
        EXPECT_TRUE(read.problems.empty()) << read.problems.front();
        ASSERT_EQ(read.events.size(), 1u);
        EXPECT_EQ(read.events[0].at, c.at);
        EXPECT_EQ(read.events[0].label, c.label);
    }
}

// A bad line names its number and why, and the lines around it still count.
TEST_F(Blackouts, ABadLineIsNamedAndLosesNothingElse) {
    const CalendarRead read = ReadEventLines("# releases\n"
                                             "\n"
                                             "2027-01-08 08:30 America/New_York Nonfarm payrolls\n"
                                             "2027-02-30 08:30 America/New_York No such day\n"
                                             "2027-01-08 8:30 America/New_York Short hour\n"
                                             "2027/01/08 08:30 America/New_York Slashes\n"
                                             "2027-01-08 24:00 America/New_York Midnight\n"
                                             "2027-01-08 08:30 America/New_Yrok Misspelt\n"
                                             "2027-01-08 08:30 ../../etc/passwd Escape\n"
                                             "2027-01-08 08:30 America/New_York\n"
                                             "2027-01-08 08:30\r\n"
                                             "2027-01-07 10:00 Europe/London BoE\r\n");
    EXPECT_EQ(Labels(read.events),
              (std::vector<std::string>{"BoE 10:00 Europe/London",
                                        "Nonfarm payrolls 08:30 America/New_York"}));
    EXPECT_EQ(read.problems, (std::vector<std::string>{
                                 "line 4: no such date and time: \"2027-02-30 08:30\"",
                                 "line 5: the time must be HH:MM, not \"8:30\"",
                                 "line 6: the date must be YYYY-MM-DD, not \"2027/01/08\"",
                                 "line 7: no such date and time: \"2027-01-08 24:00\"",
                                 "line 8: no time zone \"America/New_Yrok\"",
                                 "line 9: \"../../etc/passwd\" is no time zone name",
                                 "line 10: the event has no name",
                                 "line 11: the time zone is missing (as \"America/New_York\")",
                             }));
}

// The zone files read here give the offsets the C library gives for TZ, over two decades and
// at each change, whatever the zone's rule: none, half hours, the south's summer, daylight
// saving below the standard offset (Dublin), a change at a negative hour (Nuuk).
TEST_F(Blackouts, ZoneOffsetsAgreeWithTheCLibrary) {
    for (const char* name :
         {"America/New_York", "Europe/London", "Australia/Sydney", "America/Sao_Paulo",
          "Asia/Kolkata", "America/St_Johns", "Europe/Dublin", "America/Nuuk", "UTC"}) {
        SCOPED_TRACE(name);
        std::string error;
        const auto zone = ZoneRules::Load(name, error);
        ASSERT_TRUE(zone) << error;
        InZone in(name);
        const auto local = [](std::time_t t) {
            std::tm tm{};
            localtime_r(&t, &tm);
            return tm.tm_gmtoff;
        };
        // 2026 to 2046, every three hours, and each second around a change.
        long previous = local(1767225600);
        for (std::time_t t = 1767225600; t < 2398377600; t += 3 * 3600) {
            const long offset = local(t);
            ASSERT_EQ(zone->OffsetAt(t), offset) << t;
            if (offset == previous) continue;
            for (std::time_t s = t - 3 * 3600; s <= t; s += 1)
                if (local(s) != local(s - 1)) {
                    ASSERT_EQ(zone->OffsetAt(s), local(s)) << s;
                    ASSERT_EQ(zone->OffsetAt(s - 1), local(s - 1)) << s - 1;
                    break;
                }
            previous = offset;
        }
    }
    std::string error;
    EXPECT_FALSE(ZoneRules::Load("zone1970.tab", error));
    EXPECT_FALSE(ZoneRules::Load("Etc/Nowhere", error));
    EXPECT_EQ(error, "no time zone \"Etc/Nowhere\"");
}

// An iCalendar file: folded lines, each form of DTSTART, a summary's escapes, the parts of an
// event that are not its own (an alarm), and what cannot be taken said with its line.
TEST_F(Blackouts, AnICalendarFileGivesItsEvents) {
    InZone tokyo("Asia/Tokyo");
    const std::string ics = "BEGIN:VCALENDAR\r\n"
                            "VERSION:2.0\r\n"
                            "BEGIN:VEVENT\r\n" // 3
                            "DTSTART;TZID=America/New_York:20270108T083000\r\n"
                            "SUMMARY:Nonfarm\r\n"
                            "  payrolls\r\n"
                            "BEGIN:VALARM\r\n"
                            "SUMMARY:Not the event's name\r\n"
                            "END:VALARM\r\n"
                            "END:VEVENT\r\n"
                            "BEGIN:VEVENT\r\n" // 11
                            "DTSTART:20270127T190000Z\r\n"
                            "SUMMARY:FOMC\\, statement\r\n"
                            "END:VEVENT\r\n"
                            "BEGIN:VEVENT\r\n" // 15
                            "DTSTART;TZID=\"Europe/London\":20270204T120000\r\n"
                            "SUMMARY:BoE\r\n"
                            "RRULE:FREQ=MONTHLY;BYDAY=1TH\r\n"
                            "END:VEVENT\r\n"
                            "BEGIN:VEVENT\r\n" // 20
                            "DTSTART:20270610T090000\r\n"
                            "SUMMARY:Floating\r\n"
                            "END:VEVENT\r\n"
                            "BEGIN:VEVENT\r\n" // 24
                            "DTSTART;VALUE=DATE:20270101\r\n"
                            "SUMMARY:Holiday\r\n"
                            "END:VEVENT\r\n"
                            "BEGIN:VEVENT\r\n" // 28
                            "DTSTART;TZID=Eastern Standard Time:20270108T083000\r\n"
                            "SUMMARY:Outlook\r\n"
                            "END:VEVENT\r\n"
                            "BEGIN:VEVENT\r\n" // 32
                            "DTSTART:2027-01-08 08:30\r\n"
                            "SUMMARY:Dashes\r\n"
                            "END:VEVENT\r\n"
                            "BEGIN:VEVENT\r\n" // 36
                            "DTSTART:20270108T083000Z\r\n"
                            "END:VEVENT\r\n"
                            "END:VCALENDAR\r\n";
    const CalendarRead read = ReadCalendar(ics, kPayrolls - 7 * 86400);
    ASSERT_EQ(Labels(read.events),
              (std::vector<std::string>{"Nonfarm payrolls 08:30 America/New_York",
                                        "FOMC, statement 19:00 UTC", "BoE 12:00 Europe/London",
                                        "Floating 09:00"}));
    EXPECT_EQ(read.events[0].at, kPayrolls);
    EXPECT_EQ(read.events[1].at, 1801076400);
    EXPECT_EQ(read.events[2].at, 1801742400); // GMT in February
    EXPECT_EQ(read.events[3].at, 1812585600); // the machine's zone: Tokyo here
    EXPECT_EQ(read.problems,
              (std::vector<std::string>{
                  "line 15: \"BoE\" repeats in a way not read (BYDAY=1TH): only its first time "
                  "is taken",
                  "line 24: \"Holiday\" lasts all day: skipped",
                  "line 28: \"Outlook\": \"Eastern Standard Time\" is no time zone name",
                  "line 32: \"Dashes\": DTSTART must be YYYYMMDDTHHMMSS, not \"2027-01-08 08:30\"",
                  "line 36: the event has no SUMMARY",
              }));
    // Cut short: the open event is said, and those before it stand.
    const CalendarRead cut = ReadCalendar(ics.substr(0, ics.find("BEGIN:VEVENT\r\nDTSTART:2027")));
    EXPECT_EQ(cut.events.size(), 1u);
    EXPECT_EQ(cut.problems.size(), 0u);
    const CalendarRead open = ReadCalendar("BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:X\n");
    EXPECT_EQ(open.problems, std::vector<std::string>{"line 2: the event has no END:VEVENT"});
}

// An event that repeats: each time on its own clock across a change of it, to its count or its
// end, the times left out left out, a month without its day skipped, the long past dropped and
// no more than two years ahead.
TEST_F(Blackouts, ARepeatingEventIsTakenAtEachOfItsTimes) {
    const std::time_t now = 1798810200; // 2027-01-01 13:30 UTC
    struct Case {
        const char* name;
        const char* lines; // of the VEVENT, CRLF each
        std::size_t count;
        std::vector<std::time_t> first; // its first times
        std::time_t last;
    } cases[] = {
        {"monthly into summer time",
         "DTSTART;TZID=Europe/London:20270204T120000\r\nRRULE:FREQ=MONTHLY;COUNT=4\r\n",
         4,
         {1801742400, 1804161600, 1806836400},
         1809428400},
        {"every other week until a moment in UTC",
         "DTSTART;TZID=America/New_York:20270201T083000\r\n"
         "RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20270301T000000Z\r\n",
         2,
         {1801488600},
         1802698200},
        {"weekly across the change of the clock",
         "DTSTART;TZID=America/New_York:20270307T083000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n",
         3,
         {1804426200, 1805027400},
         1805632200},
        {"the 31st, without end",
         "DTSTART:20270131T140000Z\r\nRRULE:FREQ=MONTHLY\r\n",
         14,
         {1801404000, 1806501600},
         1861884000},
        {"a day left out, counted",
         "DTSTART;TZID=America/New_York:20270101T083000\r\nRRULE:FREQ=DAILY;COUNT=5\r\n"
         "EXDATE;TZID=America/New_York:20270103T083000\r\n",
         4,
         {1798810200, 1798896600, 1799069400},
         1799155800},
        {"yearly since long ago",
         "DTSTART:20100105T133000Z\r\nRRULE:FREQ=YEARLY\r\n",
         2,
         {1799155800},
         1830691800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CalendarRead read = ReadCalendar(std::string("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n") +
                                                   c.lines + "SUMMARY:Release\r\nEND:VEVENT\r\n",
                                               now);
        EXPECT_TRUE(read.problems.empty()) << read.problems.front();
        ASSERT_EQ(read.events.size(), c.count);
        for (std::size_t k = 0; k < c.first.size(); ++k)
            EXPECT_EQ(read.events[k].at, c.first[k]) << k;
        EXPECT_EQ(read.events.back().at, c.last);
    }
}

// A calendar of daily events without end (from a server that means harm, say) stops at a bound
// rather than filling the memory, and says so.
TEST_F(Blackouts, ACalendarOfTooManyEventsStopsAtABound) {
    const std::time_t now = 1798810200; // 2027-01-01 13:30 UTC
    std::string text = "BEGIN:VCALENDAR\r\n";
    for (int k = 0; k < 100; ++k)
        text += "BEGIN:VEVENT\r\nDTSTART:20270102T0" + std::to_string(k % 10) +
                "0000Z\r\n"
                "RRULE:FREQ=DAILY\r\nSUMMARY:Release " +
                std::to_string(k) + "\r\nEND:VEVENT\r\n";
    const CalendarRead read = ReadCalendar(text, now);
    EXPECT_EQ(read.events.size(), 50000u);
    ASSERT_FALSE(read.problems.empty());
    EXPECT_EQ(read.problems.back(),
              "the calendar holds more than 50000 events from now on: those beyond are not read");
}

// From `before` before an event to `after` after it, on a clock: its start belongs to it, its
// end does not; a second event whose blackout begins within the first's carries it on.
TEST_F(Blackouts, TheBlackoutHoldsAroundEachEvent) {
    const std::vector<BlackoutEvent> events = {
        {kPayrolls, "A", "A"}, {kPayrolls + 600, "B", "B"}, {kPayrolls + 7200, "C", "C"}};
    struct Case {
        const char* name;
        std::time_t now;
        const char* in; // "" outside
    } cases[] = {
        {"a second before", kPayrolls - 301, ""},
        {"at its start", kPayrolls - 300, "A"},
        {"at the event", kPayrolls, "A"},
        {"the next begun within it", kPayrolls + 300, "B"},
        {"a second before the end", kPayrolls + 600 + 599, "B"},
        {"at the end", kPayrolls + 600 + 600, ""},
        {"the last", kPayrolls + 7200, "C"},
        {"after every event", kPayrolls + 86400, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BlackoutEvent* e = BlackoutGuard::BlackoutAt(events, c.now, 300, 600);
        EXPECT_EQ(e ? e->name : std::string(), c.in);
    }
    EXPECT_EQ(BlackoutGuard::BlackoutAt({}, kPayrolls, 300, 600), nullptr);
}

// The guard on a clock: it says when a blackout begins and ends, naming the event, asks its
// limit meanwhile, and with the option closes what is open; a restart inside the blackout is
// inside it still.
TEST_F(Blackouts, TheGuardKeepsTheBlackoutAndARestartInsideItToo) {
    const std::string file = Write("events.txt", "2027-01-08 08:30 America/New_York Nonfarm "
                                                 "payrolls\n2027-01-08 10:00 America/New_York "
                                                 "ISM\nnot a line\n");
    BlackoutGuard guard;
    guard.minutesBefore = 5;
    guard.minutesAfter = 10;
    guard.eventsFile = file;
    guard.closeAtStart = true;
    EngageContext context;
    context.connected = context.whole = true;
    context.now = kPayrolls - 3600;
    ASSERT_FALSE(guard.Engage(context, std::nullopt));
    Recorded actions;
    const auto limit = [&] {
        broker::OrderLimits limits;
        guard.AddOrderLimits(limits);
        return limits.blackout;
    };
    ASSERT_TRUE(guard.Check(Day(kPayrolls - 3600, 1000, 0), actions));
    EXPECT_EQ(limit(), "");
    EXPECT_EQ(actions.entries,
              (std::vector<std::string>{
                  "Blackouts|Engaged: 5 minutes before and 10 after each event of " + file +
                      ", closing at the start on the account TWS names",
                  "Blackouts|" + file + ", line 3: the date must be YYYY-MM-DD, not \"not\"",
                  "Blackouts|2 events read from " + file,
                  "Blackouts|Outside any blackout; the next begins at 13:25 for Nonfarm "
                  "payrolls 08:30 America/New_York"}));
    EXPECT_EQ(guard.StateText(), "Blackouts: the next for Nonfarm payrolls 08:30 America/New_York");
    actions.entries.clear();
    guard.Check(Day(kPayrolls - 300, 1000, 2), actions);
    EXPECT_EQ(limit(), "Nonfarm payrolls 08:30 America/New_York");
    EXPECT_EQ(actions.closes, 1);
    EXPECT_EQ(actions.entries,
              (std::vector<std::string>{
                  "Blackouts|Blackout for Nonfarm payrolls 08:30 America/New_York until 13:40: "
                  "opening orders are cancelled",
                  "Closing All Positions For The Blackout (Nonfarm payrolls 08:30 "
                  "America/New_York)|Closing All Positions on the account TWS names: 2 closing "
                  "orders sent|balloon"}));

    // A restart within it: the same blackout, from the events and the clock alone.
    SavedValues saved;
    guard.Save(saved);
    BlackoutGuard restored;
    std::vector<std::string> problems;
    restored.Restore(saved, kPayrolls + 60, problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_TRUE(restored.IsEngaged());
    Recorded after;
    after.open = 0;
    restored.lastSeenEngaged = true;
    restored.Check(Day(kPayrolls + 60, 1000, 0), after);
    ASSERT_NE(restored.Current(), nullptr);
    EXPECT_EQ(restored.Current()->name, "Nonfarm payrolls");
    EXPECT_EQ(restored.minutesAfter, 10);
    EXPECT_TRUE(restored.closeAtStart);
    EXPECT_EQ(after.entries.back(), "Blackouts|Blackout for Nonfarm payrolls 08:30 "
                                    "America/New_York until 13:40: opening orders are cancelled");
    after.entries.clear();
    restored.Check(Day(kPayrolls + 600, 1000, 0), after);
    EXPECT_EQ(after.entries, (std::vector<std::string>{
                                 "Blackouts|Blackout for Nonfarm payrolls 08:30 America/New_York "
                                 "has ended; the next begins at 14:55 for ISM 10:00 "
                                 "America/New_York"}));
    BlackoutGuard other;
    broker::OrderLimits limits;
    restored.AddOrderLimits(limits);
    EXPECT_FALSE(limits.Any());
}

// What cannot be engaged or restored, in words.
TEST_F(Blackouts, BadSettingsAreRefused) {
    EngageContext context;
    context.connected = context.whole = true;
    struct Case {
        const char* name;
        int before;
        std::string file, url;
        std::string refusal;
    } cases[] = {
        {"no list", 5, "", "", "Please give an events file, a calendar's URL, or both."},
        {"too long", 1441, "", "https://example.com/c.ics",
         "The minutes before and after an event must be between 0 and 1440."},
        {"no file", 5, Path("missing.txt"), "",
         "The events file " + Path("missing.txt") + " cannot be read."},
        {"http beyond loopback", 5, "", "http://example.com/c.ics",
         "The calendar's URL must begin with https:// (http:// only to this machine)."},
        {"a name that begins as loopback", 5, "", "http://127.0.0.1.example.com/c.ics",
         "The calendar's URL must begin with https:// (http:// only to this machine)."},
        {"another scheme", 5, "", "file:///etc/passwd",
         "The calendar's URL must begin with https:// (http:// only to this machine)."},
        {"no URL", 5, "", "not a url", "The calendar's URL cannot be read as a URL."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlackoutGuard guard;
        guard.minutesBefore = c.before;
        guard.eventsFile = c.file;
        guard.url = c.url;
        EXPECT_EQ(guard.Engage(context, std::nullopt).value_or(std::string()), c.refusal);
        EXPECT_FALSE(guard.IsEngaged());
    }
    // Without its scheme a URL is https, and the journal says so.
    EXPECT_FALSE(CalendarFetcher::UrlRefusal("calendar.example.com/feed.ics"));
    EXPECT_EQ(CalendarFetcher::Whole("calendar.example.com/feed.ics"),
              "https://calendar.example.com/feed.ics");
    EXPECT_EQ(CalendarFetcher::Origin("calendar.example.com/feed.ics"),
              "https://calendar.example.com");
    BlackoutGuard guard;
    std::vector<std::string> problems;
    guard.Restore({{"engaged", "true"}, {"minutesBefore", "-3"}, {"url", "http://example.com/"}},
                  kPayrolls, problems);
    EXPECT_FALSE(guard.IsEngaged());
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "Saved blackout minutes before \"-3\" is not valid: using 5",
                            "Saved blackout calendar URL \"http://example.com/\" is not valid: "
                            "using none",
                            "Saved engaged blackouts are not valid: left disengaged"}));
}

// A calendar served on loopback: taken at the next check, kept beside the settings, what it
// cannot take said once however often it is fetched; a failed fetch keeps the last list and is
// said once; a start that cannot reach the server uses what was kept.
TEST_F(Blackouts, TheCalendarIsFetchedKeptAndOutlivesAFailedFetch) {
    const std::string cache = Path("Blackouts.cache");
    const std::string body = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20270108T133000Z\r\n"
                             "SUMMARY:Payrolls\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\n"
                             "DTSTART:20270108T133000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    std::string origin;
    {
        HttpReceiver server({200, 200, 500, 500, 503});
        server.SetAnswerBody(body);
        origin = "http://127.0.0.1:" + std::to_string(server.Port());
        BlackoutGuard guard;
        guard.cacheFile = cache;
        std::vector<std::string> problems;
        guard.Restore({{"engaged", "true"}, {"url", server.Url("/private/key123.ics")}},
                      kPayrolls - 3600, problems);
        ASSERT_TRUE(guard.IsEngaged());
        guard.lastSeenEngaged = true;
        Recorded actions;
        guard.Check(Day(kPayrolls - 3600, 1000, 0), actions);
        ASSERT_NE(guard.Fetcher(), nullptr);
        ASSERT_TRUE(WaitUntil([&] { return guard.Fetcher()->Attempts() >= 1; }));
        guard.Check(Day(kPayrolls - 300, 1000, 0), actions);
        EXPECT_EQ(Labels(guard.Events()), std::vector<std::string>{"Payrolls 13:30 UTC"});
        EXPECT_NE(guard.Current(), nullptr);
        EXPECT_EQ(std::count(actions.entries.begin(), actions.entries.end(),
                             "Blackouts|1 event fetched from " + origin),
                  1);
        for (int attempts : {2, 3, 4, 5}) {
            guard.Fetcher()->FetchNow();
            ASSERT_TRUE(WaitUntil([&] { return guard.Fetcher()->Attempts() >= attempts; }));
            guard.Check(Day(kPayrolls - 200, 1000, 0), actions);
        }
        EXPECT_EQ(Labels(guard.Events()), std::vector<std::string>{"Payrolls 13:30 UTC"});
        int failures = 0;
        for (const std::string& e : actions.entries) {
            failures += e.find("could not be fetched") != std::string::npos;
            // The path of a private calendar may be its key: the journal names the server.
            EXPECT_EQ(e.find("key123"), std::string::npos) << e;
        }
        EXPECT_EQ(failures, 2); // 500 twice, then 503: each change once
        EXPECT_TRUE(server.WaitFor(5));
        // Fetched twice alike: what it cannot take is said once.
        EXPECT_EQ(std::count(actions.entries.begin(), actions.entries.end(),
                             "Blackouts|" + origin + ", line 6: the event has no SUMMARY"),
                  1);
    }
    // The server is gone: a new start reads what was kept.
    BlackoutGuard guard;
    guard.cacheFile = cache;
    std::vector<std::string> problems;
    guard.Restore({{"engaged", "true"}, {"url", origin + "/private/key123.ics"}}, kPayrolls - 100,
                  problems);
    guard.lastSeenEngaged = true;
    Recorded actions;
    guard.Check(Day(kPayrolls - 100, 1000, 0), actions);
    EXPECT_EQ(Labels(guard.Events()), std::vector<std::string>{"Payrolls 13:30 UTC"});
    ASSERT_NE(guard.Current(), nullptr);
    EXPECT_EQ(actions.entries, (std::vector<std::string>{
                                   "Blackouts|" + origin + ", line 6: the event has no SUMMARY",
                                   "Blackouts|1 event of the calendar of " + origin +
                                       " read from " + cache + " as last fetched",
                                   "Blackouts|Blackout for Payrolls 13:30 UTC until 13:35: "
                                   "opening orders are cancelled"}));
    ASSERT_TRUE(WaitUntil([&] { return guard.Fetcher()->Attempts() >= 1; }));
    guard.Fetcher()->FetchNow();
    ASSERT_TRUE(WaitUntil([&] { return guard.Fetcher()->Attempts() >= 2; }));
    guard.Check(Day(kPayrolls - 90, 1000, 0), actions);
    guard.Check(Day(kPayrolls - 80, 1000, 0), actions);
    EXPECT_EQ(std::count_if(actions.entries.begin(), actions.entries.end(),
                            [](const std::string& e) {
                                return e.find("could not be fetched") != std::string::npos &&
                                       e.find("the last list stands, 1 event") != std::string::npos;
                            }),
              1);
    EXPECT_NE(guard.Current(), nullptr);
}

// Letting go of a fetcher whose transfer is under way returns at once: the guard that lets go
// of a calendar whose server hangs is not held by it.
TEST_F(Blackouts, LettingGoOfAFetcherNeverWaitsForItsTransfer) {
    HttpReceiver server;
    // Shared with the fetcher's thread, which may still be leaving the hook when the test ends.
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> hookEntered = entered->get_future();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    auto once = std::make_shared<std::atomic<bool>>(false);
    CalendarFetcher::Limits limits;
    limits.beforeTransfer = [entered, released, once] {
        if (once->exchange(true)) return;
        entered->set_value();
        released.wait();
    };
    auto fetcher = std::make_unique<CalendarFetcher>(server.Url("/c"), "", limits);
    ASSERT_EQ(hookEntered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto letGo = std::async(std::launch::async, [&] { fetcher.reset(); });
    // Bounded only so that a fault fails rather than hangs: with the transfer held, a join
    // would never return.
    EXPECT_EQ(letGo.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.set_value();
    letGo.wait();
}

// A body larger than the limit is refused whole, and the list before it stands.
TEST_F(Blackouts, ACalendarLargerThanTheLimitIsRefused) {
    HttpReceiver server;
    server.SetAnswerBody(std::string(4096, '#'));
    BlackoutGuard guard;
    guard.fetchLimits.largestBody = 1024;
    std::vector<std::string> problems;
    guard.Restore({{"engaged", "true"}, {"url", server.Url("/c")}}, kPayrolls, problems);
    guard.lastSeenEngaged = true;
    Recorded actions;
    guard.Check(Day(kPayrolls, 1000, 0), actions);
    ASSERT_TRUE(WaitUntil([&] { return guard.Fetcher()->Attempts() >= 1; }));
    guard.Check(Day(kPayrolls, 1000, 0), actions);
    ASSERT_FALSE(actions.entries.empty());
    EXPECT_NE(actions.entries.back().find("the calendar is larger than 1 KiB"), std::string::npos)
        << actions.entries.back();
}

// A file that is no list at all (a wrong path): ten of its lines are said, the rest counted,
// and what it does hold still counts.
TEST_F(Blackouts, AFileOfBadLinesIsSaidInBrief) {
    std::string text;
    for (int k = 0; k < 25; ++k)
        text += "root:x:0:0:root:/root:/bin/bash\n";
    text += "2027-01-08 08:30 America/New_York Nonfarm payrolls\n";
    const std::string file = Write("passwd", text);
    BlackoutGuard guard;
    guard.eventsFile = file;
    std::vector<std::string> problems;
    guard.Restore({{"engaged", "true"}, {"eventsFile", file}}, kPayrolls, problems);
    guard.lastSeenEngaged = true;
    Recorded actions;
    guard.Check(Day(kPayrolls - 3600, 1000, 0), actions);
    ASSERT_EQ(actions.entries.size(), 13u);
    EXPECT_EQ(actions.entries[0], "Blackouts|" + file +
                                      ", line 1: the date must be YYYY-MM-DD, not "
                                      "\"root:x:0:0:root:/root:/bin/bash\"");
    EXPECT_EQ(actions.entries[10], "Blackouts|" + file + ": 15 more lines that cannot be read");
    EXPECT_EQ(actions.entries[11], "Blackouts|1 event read from " + file);
    EXPECT_EQ(guard.Events().size(), 1u);
}
