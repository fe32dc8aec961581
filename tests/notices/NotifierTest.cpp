// The channels against a receiver on loopback, and the notifier's queue, retries and reports.
#include "HttpReceiver.h"

#include "notices/Notifier.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

using namespace notices;
using namespace std::chrono_literals;

namespace {

Notice Fired() {
    Notice n;
    n.event = Event::Fired;
    n.title = "Trailing stop fired";
    n.text = "Equity 119,000.00 at the stop 119,000.00: 2 closing orders sent";
    n.account = "DU123456";
    // A fixed time, so that the webhook case can expect the exact text 2026-12-11T14:40:00Z.
    n.when = std::chrono::system_clock::from_time_t(1'797'000'000);
    return n;
}

Notice Of(Event event, const std::string& title) {
    Notice n = Fired();
    n.event = event;
    n.title = title;
    return n;
}

// What the notifier reported, as "operation / status" lines.
struct Reports {
    // Tests poll Lines() while the notifier may still be reporting, so both sides take the lock.
    // Sink() captures this, so a Reports must outlive the notifier it is given to; the tests
    // declare it first for that reason.
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    Notifier::Report Sink() {
        return [this](const std::string& op, const std::string& status) {
            std::lock_guard lock(mutex);
            lines.push_back(op + " / " + status);
        };
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Pauses that take no time, remembered.
struct Pauses {
    std::mutex mutex;
    std::vector<long long> seconds;
    NotifierOptions Options() {
        NotifierOptions o;
        // Replaces the real wait between tries, so retries follow one another at once and only the
        // length asked for is kept, in whole seconds. The lambda points at this object, which must
        // therefore outlive the notifier.
        o.pause = [this](std::chrono::milliseconds p) {
            std::lock_guard lock(mutex);
            seconds.push_back(p.count() / 1000);
        };
        return o;
    }
};

std::vector<std::unique_ptr<Channel>> One(std::unique_ptr<Channel> c) {
    // A braced list would have to copy its elements, which a unique_ptr does not allow, so the
    // vector is filled by a move.
    std::vector<std::unique_ptr<Channel>> v;
    v.push_back(std::move(c));
    return v;
}

bool WaitUntil(const std::function<bool()>& done) {
    // 3000 rounds of 10 ms give about 30 seconds before the answer is false. The limit only bounds
    // a failing test; a passing one returns at the first round where done() holds.
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace

TEST(Channels, EachChannelSendsTheNoticeInItsOwnForm) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Channel>(const HttpReceiver&)> make;
        std::function<void(const HttpReceiver::Request&)> check;
    };
    const Case cases[] = {
        {"webhook", [](const HttpReceiver& r) { return MakeWebhook(r.Url("/hook/s3cr3t")); },
         [](const HttpReceiver::Request& q) {
             EXPECT_EQ(q.target, "/hook/s3cr3t");
             EXPECT_EQ(q.headers.at("content-type"), "application/json");
             EXPECT_EQ(q.body,
                       "{\"event\":\"fired\",\"title\":\"Trailing stop fired\",\"text\":\"Equity "
                       "119,000.00 at the stop 119,000.00: 2 closing orders "
                       "sent\",\"account\":\"DU123456\",\"time\":\"2026-12-11T14:40:00Z\"}");
         }},
        {"ntfy", [](const HttpReceiver& r) { return MakeNtfy(r.Url("/tervalo-alerts"), "tk_1"); },
         [](const HttpReceiver::Request& q) {
             EXPECT_EQ(q.target, "/tervalo-alerts");
             EXPECT_EQ(q.headers.at("authorization"), "Bearer tk_1");
             EXPECT_EQ(q.headers.at("title"), "Tervalo DU123456: Trailing stop fired");
             EXPECT_EQ(q.headers.at("priority"), "high");
             // A result of 0 from find means the body starts with this text. What follows the
             // account and comma is left unchecked.
             EXPECT_EQ(q.body.find("Equity 119,000.00 at the stop 119,000.00: 2 closing orders "
                                   "sent\nDU123456, "),
                       0u);
         }},
        {"ntfy without a token", [](const HttpReceiver& r) { return MakeNtfy(r.Url("/t"), ""); },
         [](const HttpReceiver::Request& q) { EXPECT_EQ(q.headers.count("authorization"), 0u); }},
        {"Telegram",
         [](const HttpReceiver& r) { return MakeTelegram(r.Url("/"), "123:ABC", "-100200"); },
         [](const HttpReceiver::Request& q) {
             EXPECT_EQ(q.method, "POST");
             // The base URL ends in a slash and the expected path still has just one before "bot".
             EXPECT_EQ(q.target, "/bot123:ABC/sendMessage");
             EXPECT_EQ(q.body.find("{\"chat_id\":\"-100200\",\"text\":\"Tervalo DU123456: "
                                   "Trailing stop fired\\nEquity 119,000.00 at the stop "
                                   "119,000.00: 2 closing orders sent\\nDU123456, "),
                       0u)
                 << q.body;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new receiver for each case, so the single request counted below can only come from
        // this channel.
        HttpReceiver receiver;
        auto channel = c.make(receiver);
        const SendResult result = channel->Send(Fired());
        EXPECT_TRUE(result.ok) << result.error;
        ASSERT_EQ(receiver.Requests().size(), 1u);
        c.check(receiver.Requests()[0]);
    }
}

TEST(Channels, JsonKeepsQuotesAndLineBreaksInsideTheString) {
    EXPECT_EQ(JsonString("a \"b\"\\\n\x01"), "\"a \\\"b\\\"\\\\\\n\\u0001\"");
}

TEST(Channels, ErrorsNeverHoldTheSecret) {
    // Telegram's own reason is kept; the token in the URL is not.
    HttpReceiver refusing({400});
    auto telegram = MakeTelegram(refusing.Url("/"), "123:SECRET", "42");
    const SendResult refused = telegram->Send(Fired());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "HTTP 400: Bad Request: chat not found");

    // Nothing listening: libcurl's text names the host, never the path with the token.
    int closedPort = 0;
    {
        // The receiver picks a port and is destroyed at the end of the block, which leaves a port
        // number that nothing listens on.
        HttpReceiver gone;
        closedPort = gone.Port();
    }
    for (auto& channel :
         {MakeTelegram("http://127.0.0.1:" + std::to_string(closedPort), "123:SECRET", "42"),
          MakeWebhook("http://127.0.0.1:" + std::to_string(closedPort) + "/123:SECRET"),
          MakeNtfy("http://127.0.0.1:" + std::to_string(closedPort) + "/t", "123:SECRET")}) {
        const SendResult result = channel->Send(Fired());
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
        // The secret sits in a different place for each channel: in the path for Telegram and the
        // webhook, in the token argument for ntfy. The error must be there but hold none of them.
        EXPECT_EQ(result.error.find("SECRET"), std::string::npos) << result.error;
    }
}

TEST(Notifier, EachChannelGetsOnlyTheEventsSwitchedOnForIt) {
    HttpReceiver all, firedOnly;
    std::vector<std::unique_ptr<Channel>> channels;
    channels.push_back(MakeWebhook(all.Url("/all")));
    channels.push_back(MakeWebhook(firedOnly.Url("/fired")));
    // The event mask is set before the channels are moved into the notifier, which owns them from
    // then on. The first channel keeps its default mask.
    channels[1]->events = Bit(Event::Fired);
    Reports reports;
    Notifier notifier(std::move(channels), reports.Sink());

    // The defaults take neither "near" nor "summary".
    for (Event e : {Event::Near, Event::Link, Event::Summary, Event::Fired})
        notifier.Post(Of(e, EventName(e)));
    // A test notice passes both masks, also the one that holds only Fired. No result callback is
    // wanted here, so nullptr is passed.
    notifier.PostTest(Of(Event::Test, "test"), nullptr);
    // Of four posted events the defaults let through link and fired, which with the test notice
    // makes three; the second channel gets fired and the test. Waiting for Idle() afterwards gives
    // a wrongly passed notice time to arrive, so the exact comparison below would catch it.
    ASSERT_TRUE(all.WaitFor(3));
    ASSERT_TRUE(firedOnly.WaitFor(2));
    ASSERT_TRUE(WaitUntil([&] { return notifier.Idle(); }));
    std::vector<std::string> toAll, toFired;
    // From the "t" of title, 8 characters skip title":" and land on the value; four letters of it
    // are enough to tell the events apart, so "fired" reads as "fire".
    for (const auto& q : all.Requests())
        toAll.push_back(q.body.substr(q.body.find("title") + 8, 4));
    for (const auto& q : firedOnly.Requests())
        toFired.push_back(q.body.substr(q.body.find("title") + 8, 4));
    EXPECT_EQ(toAll, (std::vector<std::string>{"link", "fire", "test"}));
    EXPECT_EQ(toFired, (std::vector<std::string>{"fire", "test"}));
}

TEST(Notifier, AFailedSendIsRetriedInOrderAndJournalledOnceEachWay) {
    // The first notice uses up all four statuses, three failures and a success. The second is
    // answered with the receiver's 200 for when the list has run out, which makes five requests.
    HttpReceiver receiver({500, 500, 500, 200});
    Reports reports;
    Pauses pauses;
    {
        Notifier notifier(One(MakeWebhook(receiver.Url())), reports.Sink(), pauses.Options());
        notifier.Post(Of(Event::Fired, "first"));
        notifier.Post(Of(Event::Link, "second"));
        ASSERT_TRUE(receiver.WaitFor(5));
        ASSERT_TRUE(WaitUntil([&] { return notifier.Idle(); }));
    }
    const auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 5u);
    // The second notice must wait until the first is through: a retry goes ahead of what was
    // posted later.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(requests[i].body.find("\"first\""), std::string::npos) << i;
    EXPECT_NE(requests[4].body.find("\"second\""), std::string::npos);
    // One pause after each of the three failures, starting at 5 seconds and doubling. The vector
    // is read without its lock, which is fine because the notifier was destroyed with the block
    // above.
    EXPECT_EQ(pauses.seconds, (std::vector<long long>{5, 10, 20}));
    // Three failures in a row give one line, and the success that ends them gives the other.
    EXPECT_EQ(reports.Lines(), (std::vector<std::string>{"Notices / webhook failing: HTTP 500",
                                                         "Notices / webhook working again"}));
}

TEST(Notifier, ANoticeNotThroughAfterAnHourIsGivenUpAndTheNextGoes) {
    // Eight failures cover four tries for each of the two notices, so neither can succeed while
    // the checked requests are made.
    HttpReceiver receiver(std::vector<int>(8, 503));
    Reports reports;
    Pauses pauses;
    NotifierOptions options = pauses.Options();
    // With the first and the longest pause equal, the pause cannot grow, and each try falls a
    // round 20 minutes after the last. Since the pauses take no real time, the hour has to be
    // reckoned from their lengths and not from a clock.
    options.firstPause = 20min;
    options.longestPause = 20min;
    {
        Notifier notifier(One(MakeWebhook(receiver.Url())), reports.Sink(), options);
        notifier.Post(Of(Event::Fired, "lost"));
        notifier.Post(Of(Event::Fired, "next"));
        ASSERT_TRUE(receiver.WaitFor(5));
        ASSERT_TRUE(WaitUntil([&] { return reports.Lines().size() >= 2; }));
    }
    const auto requests = receiver.Requests();
    // Tries at 0, 20, 40 and 60 minutes; the next notice then has its own hour.
    ASSERT_GE(requests.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(requests[i].body.find("\"lost\""), std::string::npos) << i;
    EXPECT_NE(requests[4].body.find("\"next\""), std::string::npos);
    // More tries and reports for "next" may come before the notifier is destroyed, so only the
    // first two lines are compared, as only a least number of requests is asked for above.
    const auto lines = reports.Lines();
    EXPECT_EQ(lines[0], "Notices / webhook failing: HTTP 503");
    EXPECT_EQ(lines[1], "Notices / webhook: given up after an hour: lost");
}

namespace {
// A channel that holds every send until it is let go.
class GatedChannel final : public Channel {
public:
    std::string Name() const override { return "gated"; }
    SendResult Send(const Notice& n) override {
        // The wait below releases the mutex while it blocks, so the test can take it to see
        // started or to set open. Once open is set it stays so, and later sends pass straight
        // through.
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        sent.push_back(n.title);
        return {true, {}};
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool started = false;
    std::vector<std::string> sent;
};
} // namespace

TEST(Notifier, AFullQueueDropsTheOldestWaitingAndSaysSoOnce) {
    auto owned = std::make_unique<GatedChannel>();
    // Taken before the pointer is moved away. The move hands over ownership but leaves the channel
    // where it is, so the reference stays good for as long as the notifier lives.
    GatedChannel& gate = *owned;
    Reports reports;
    NotifierOptions options;
    options.queueLimit = 3;
    Notifier notifier(One(std::move(owned)), reports.Sink(), options);
    notifier.Post(Of(Event::Fired, "n0"));
    {
        std::unique_lock lock(gate.mutex);
        // Without this wait n0 might still be in the queue when the others are posted, and would
        // then be dropped as the oldest.
        ASSERT_TRUE(gate.changed.wait_for(lock, 30s, [&] { return gate.started; }));
    }
    // n0 is being sent; n1..n6 wait in a queue of three.
    for (int i = 1; i <= 6; ++i)
        notifier.Post(Of(Event::Fired, "n" + std::to_string(i)));
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    ASSERT_TRUE(WaitUntil([&] { return notifier.Idle(); }));
    // Declared after the notifier, so the lock is released before the notifier and the channel
    // holding this mutex are destroyed.
    std::lock_guard lock(gate.mutex);
    // n1, n2 and n3 fill the queue; n4 then pushes out n1, n5 pushes out n2 and n6 pushes out n3.
    // Three drops, but a single report.
    EXPECT_EQ(gate.sent, (std::vector<std::string>{"n0", "n4", "n5", "n6"}));
    EXPECT_EQ(reports.Lines(),
              (std::vector<std::string>{
                  "Notices / gated: too many notices waiting, the oldest are dropped"}));
}

TEST(Notifier, ADeadChannelHoldsUpNeitherThePosterNorTheOtherChannels) {
    HttpReceiver dead({}, true);
    HttpReceiver alive;
    std::vector<std::unique_ptr<Channel>> channels;
    // Small timeouts make the silent receiver count as a failure soon enough for the report to be
    // seen within the wait below.
    channels.push_back(MakeWebhook(dead.Url(), Timeouts{1, 2}));
    channels.push_back(MakeNtfy(alive.Url("/t"), ""));
    Reports reports;
    Notifier notifier(std::move(channels), reports.Sink());
    for (int i = 0; i < 3; ++i)
        notifier.Post(Of(Event::Fired, "n" + std::to_string(i)));
    EXPECT_TRUE(alive.WaitFor(3));
    EXPECT_TRUE(WaitUntil([&] { return !reports.Lines().empty(); }));
    // Only the start of the line is compared, since the rest is the transfer's own error text.
    EXPECT_EQ(reports.Lines()[0].rfind("Notices / webhook failing: ", 0), 0u) << reports.Lines()[0];
}

// Notices restart when Options are saved, and stop at quit, on the guards' thread: a channel
// stuck in a send must not hold that up for its whole timeout.
TEST(Notifier, StoppingNeverWaitsForAChannelThatDoesNotAnswer) {
    HttpReceiver dead({}, true);
    std::vector<std::unique_ptr<Channel>> channels;
    // Far beyond the bound below: only a transfer cut short lets the stop return in time.
    channels.push_back(MakeWebhook(dead.Url(), Timeouts{3600, 3600}));
    Reports reports;
    auto notifier = std::make_unique<Notifier>(std::move(channels), reports.Sink());
    notifier->Post(Of(Event::Fired, "n"));
    ASSERT_TRUE(dead.WaitForHeld(1)); // the send is under way
    std::promise<void> stopped;
    // The destructor runs on a thread of its own so that the test can time it through the promise.
    // The join comes after the verdict is taken, so a slow stop is still waited for but is
    // recorded as too late.
    std::thread stopper([&] {
        notifier.reset();
        stopped.set_value();
    });
    const bool inTime =
        stopped.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    stopper.join();
    EXPECT_TRUE(inTime) << "the stop waited for the channel's timeout";
    // A send cut short by stopping is not a failure of the channel, so nothing is reported for it.
    EXPECT_TRUE(reports.Lines().empty()) << reports.Lines()[0];
}

TEST(Notifier, ATestNoticeIsTriedOnceOnEveryChannelWithItsResult) {
    // Only the first request to the failing receiver gets 500. A retry would succeed, and would
    // show up as a second request in the count below.
    HttpReceiver ok, failing({500});
    std::vector<std::unique_ptr<Channel>> channels;
    channels.push_back(MakeWebhook(ok.Url()));
    channels.push_back(MakeNtfy(failing.Url("/t"), ""));
    channels[0]->events = 0; // a test notice goes whatever is switched on
    Reports reports;
    Notifier notifier(std::move(channels), reports.Sink());
    std::mutex mutex;
    std::vector<std::string> results;
    notifier.PostTest(Of(Event::Test, "Test notice"),
                      [&](const std::string& channel, const SendResult& r) {
                          std::lock_guard lock(mutex);
                          results.push_back(channel + (r.ok ? " ok" : " " + r.error));
                      });
    ASSERT_TRUE(WaitUntil([&] { return notifier.Idle(); }));
    // The two channels may finish in either order, so the results are sorted before they are
    // compared. They are read without the lock here, which relies on Idle() being true only after
    // the callbacks have returned.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"ntfy HTTP 500", "webhook ok"}));
    EXPECT_EQ(failing.Requests().size(), 1u);
    // A test that failed is its own answer, not a channel's failure to journal.
    EXPECT_TRUE(reports.Lines().empty());
}

TEST(Events, ListsReadBackAndUnknownNamesAreSaid) {
    std::vector<std::string> unknown;
    // Spaces around a name are ignored and the empty item between the two commas is skipped
    // without complaint. Only "bogus" is put in the list of unknown names, and the good names
    // still count.
    EXPECT_EQ(ParseEvents(" fired, near,,bogus", &unknown), Bit(Event::Fired) | Bit(Event::Near));
    EXPECT_EQ(unknown, (std::vector<std::string>{"bogus"}));
    EXPECT_EQ(EventList(kDefaultEvents), "fired,link,refused,lock,account,unguarded");
    // Writing a mask as text and reading it back must give the same mask, so a name changed on one
    // side only would fail here.
    EXPECT_EQ(ParseEvents(EventList(kDefaultEvents)), kDefaultEvents);
    EXPECT_FALSE(EventNamed("test")); // not a switch
}
