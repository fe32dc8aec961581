// The supervisor's events as notices: against the simulator, with a clock the test moves and
// a channel that records what it is given.
#include "../dashboard/MovableClock.h"
#include "HttpReceiver.h"

#include "notices/SupervisorNotices.h"
#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace notices;
using namespace std::chrono_literals;

namespace {

// Drives a real supervisor against a simulated TWS and checks the exact notices that come out,
// down to wording and count. The fixture builds simulator, supervisor and journal sink; each test
// then calls Start to attach the notices and, where it needs an account, Connected to bring the
// link up. Nothing runs by itself: the tests pump the socket, call the timer handlers and move the
// clock by hand. Notices end in a list shared with the recording channel under a mutex, so tests
// read it through Seen, which first waits for the sender to be idle.
constexpr const char* kAccount = "DU1234567";
constexpr int kAapl = 265598;
constexpr int kEs = 649180695;
// Real time, not the movable clock: how long a wait may last before the test fails instead of
// hanging.
constexpr auto kBound = 20s;

// Stands in for the application around the supervisor. The timer calls only set flags: linkTimers
// tells RunUntil when to pump the socket, and reconnectTimer answers ReconnectTimerActive. No
// timer ever fires, so a test calls OnReconnectTimer itself. The saves report success and write
// nothing.
class TestHost : public supervisor::Host {
public:
    bool linkTimers = false;
    bool reconnectTimer = false;
    void StartLinkTimers(int) override { linkTimers = true; }
    void StopLinkTimers() override { linkTimers = false; }
    void StartReconnectTimer(std::chrono::milliseconds) override { reconnectTimer = true; }
    void StopReconnectTimer() override { reconnectTimer = false; }
    bool ReconnectTimerActive() const override { return reconnectTimer; }
    void StartSampling(bool) override {}
    bool SaveGuards(const std::map<std::string, rules::SavedValues>&) override { return true; }
    bool SaveOptions() override { return true; }
    bool SaveFaMaster(const std::string&) override { return true; }
    std::string SettingsFileName() const override { return "test.conf"; }
};

// Every notice it is given, as "event | title | text".
class Recorder final : public Channel {
public:
    // Shares ownership of the list but only refers to the mutex, so the mutex must outlive the
    // channel; TearDown sees to that.
    explicit Recorder(std::shared_ptr<std::vector<std::string>> seen, std::mutex& mutex)
        : seen_(std::move(seen)), mutex_(mutex) {}
    std::string Name() const override { return "recorder"; }
    SendResult Send(const Notice& n) override {
        // The same mutex guards the reads in Seen and Forget, as delivery may run beside the test.
        std::lock_guard lock(mutex_);
        seen_->push_back(EventName(n.event) + " | " + n.title + " | " + n.text);
        return {true, {}};
    }

private:
    std::shared_ptr<std::vector<std::string>> seen_;
    std::mutex& mutex_;
};

class SupervisorNoticesTest : public ::testing::Test {
protected:
    // Leaves a started simulator and a supervisor that is not yet connected. The equity is 100000
    // + 100 * 210 - 2 * (5810 - 5800) * 50 = 120000, the figure the tests reckon from.
    void SetUp() override {
        // Cash 100000, 100 AAPL bought at 200 (now 210), 2 ES short at 5800 (now 5810): an
        // equity of 120000.
        sim.addInstrument(sim::stock({.conId = kAapl, .symbol = "AAPL"}),
                          sim::quoteAt(210, 210, 0.01));
        sim.addInstrument(sim::future({.conId = kEs}), sim::quoteAt(5810, 5810, 0.25));
        sim.setSingleAccount(kAccount);
        sim.setCash(kAccount, 100000);
        sim.setPosition(kAccount, kAapl, 100, 200);
        // The cost of a future is given per contract with its multiplier of 50 in it, unlike the
        // share's plain 200 above.
        sim.setPosition(kAccount, kEs, -2, 5800 * 50);
        sim.start();
        // A writable array, since mkstemp puts the name it chose in place of the X's. Only the
        // name is wanted, so the descriptor is closed at once.
        char log[] = "/tmp/tervalo-notices-XXXXXX";
        const int fd = ::mkstemp(log);
        ASSERT_GE(fd, 0);
        ::close(fd);
        logFile = log;
        settings.broker.port = sim.port();
        settings.broker.logFileName = logFile;
        settings.guardPauseMs = 50;
        settings.clock = &clock;
        core = std::make_unique<supervisor::Supervisor>(settings, host);
        core->Journal().AddSink(&said);
    }
    // The order matters: the notices refer to the supervisor and their channel to the mutex, so
    // they go first, and the sink is taken off while the journal still exists. Left to the
    // members' destructors, the mutex and the sink, declared after both, would go before them.
    void TearDown() override {
        notices.reset();
        core->Journal().RemoveSink(&said);
        core.reset();
        std::remove(logFile.c_str());
        std::remove((logFile + ".tmp").c_str());
    }

    // Puts the recorder first, subscribed to seven kinds of event by name; channels in `more` keep
    // the events they came with. Call it before the steps whose notices are to be seen.
    void Start(NoticeSettings noticeSettings = {},
               std::vector<std::unique_ptr<Channel>> more = {}) {
        std::vector<std::unique_ptr<Channel>> channels;
        auto all = std::make_unique<Recorder>(seen, mutex);
        all->events = ParseEvents("fired,near,link,refused,lock,summary,account");
        channels.push_back(std::move(all));
        for (auto& c : more)
            channels.push_back(std::move(c));
        NotifierOptions options;
        // A pause that returns at once, so a channel that fails and is tried again costs the test
        // no waiting.
        options.pause = [](std::chrono::milliseconds) {};
        notices = std::make_unique<SupervisorNotices>(*core, std::move(channels), noticeSettings,
                                                      options);
    }

    // Pumps the supervisor until the condition holds, or gives false after kBound. The condition
    // is tested first, so one that already holds returns without touching the socket.
    template <class Done>
    bool RunUntil(Done done) {
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            // Only while the host has been asked for link timers: this loop plays their part,
            // reading every 5 ms or so.
            if (host.linkTimers) core->OnSocketReadable();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // True once the account is ready to trade: whole, with an order id to use and a ticker for
    // each position.
    bool Connected() {
        core->Connect();
        core->OnRenewTimer();
        return RunUntil([&] {
            const auto& link = core->Link();
            // Starts false for an empty list, so an account whose positions have not arrived does
            // not count as ready.
            bool routed = !link.positions.empty();
            for (const auto& p : link.positions)
                routed = routed && p.tickerId >= 0;
            return link.AccountWhole() && routed && link.nextOrderId > 0 &&
                   !core->WaitingForAccount();
        });
    }
    // What the channel has been given, once everything posted has gone.
    std::vector<std::string> Seen() {
        // Waits before taking the lock: Send needs the same mutex, so waiting with it held would
        // block the delivery being waited for.
        RunUntil([&] { return notices->Sender().Idle(); });
        std::lock_guard lock(mutex);
        return *seen;
    }
    void Forget() {
        // Drains first, so a notice still on its way from an earlier step cannot land after the
        // clear and be taken for a new one.
        Seen();
        std::lock_guard lock(mutex);
        seen->clear();
    }
    size_t OpenCount() const {
        size_t n = 0;
        // Counts quantities rather than entries, so a closed position that stays in the list at 0
        // is not open.
        for (const auto& p : core->Link().positions)
            n += p.position != 0;
        return n;
    }
    // One tick of the supervisor and the delivery of what it posted. It does not move the clock;
    // tests do that with Advance.
    void Second() {
        core->OnSecond();
        RunUntil([&] { return notices->Sender().Idle(); });
    }

    sim::TwsSimulator sim;
    test::MovableClock clock;
    std::string logFile;
    supervisor::SupervisorSettings settings;
    TestHost host;
    std::unique_ptr<supervisor::Supervisor> core;
    std::unique_ptr<SupervisorNotices> notices;
    std::mutex mutex;
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
    std::vector<journal::JournalEntry> entries;
    // Appends to `entries`, which is declared before it and so outlives it.
    journal::CallbackSink said{[this](const journal::JournalEntry& e) { entries.push_back(e); }};
};

} // namespace

TEST_F(SupervisorNoticesTest, AStopNearItsLevelThenFiringThenFlat) {
    Start();
    ASSERT_TRUE(Connected());
    // Engaged at an equity of 120000, this puts the stop at 119000.
    core->trailingGuard.distance = 1000;
    // Engage returns the reason for a refusal, so an empty optional means the guard is engaged.
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    Second();
    EXPECT_TRUE(Seen().empty());

    sim.setPrice(kAapl, 204); // 600 of the 1000 used
    // Waits for the new price to reach the equity before ticking: 100000 + 100 * 204 - 1000 =
    // 119400. The exact comparison works because these amounts are whole numbers.
    ASSERT_TRUE(RunUntil([&] { return core->Link().equity == 119400; }));
    Second();
    Second();                 // said once
    // 600 used was 60 %, past the 50 % mark alone; 900 is 90 %, and only the highest mark passed
    // is named.
    sim.setPrice(kAapl, 201); // 900 used: 75 % and 90 % crossed together, said as one
    ASSERT_TRUE(RunUntil([&] { return core->Link().equity == 119100; }));
    Second();
    EXPECT_EQ(Seen(), (std::vector<std::string>{
                          "near | Trailing stop 50 % used | Equity 119,400.00 USD, stop "
                          "119,000.00 USD: 400.00 USD (0.3 %) away",
                          "near | Trailing stop 90 % used | Equity 119,100.00 USD, stop "
                          "119,000.00 USD: 100.00 USD (0.1 %) away",
                      }));
    // Clears the two warnings, so the next comparison holds only what the firing brings.
    Forget();

    // Brings the equity to exactly 119000: reaching the level is enough to fire.
    sim.setPrice(kAapl, 200); // the stop
    ASSERT_TRUE(RunUntil([&] { return OpenCount() == 0; }));
    Second();
    EXPECT_EQ(Seen(),
              (std::vector<std::string>{
                  "fired | Trailing stop fired | Equity 119,000.00 USD, stop 119,000.00 USD: "
                  "2 closing orders sent",
                  // 100 AAPL at 200 and 2 ES at 5810 times 50, filled.
                  "fired | Flat | Flat: 2 positions closed (fills worth 601,000.00 USD)",
              }));
}

TEST_F(SupervisorNoticesTest, ALinkLostForAMinuteIsSaidAndRepeatsAreFolded) {
    Start();
    ASSERT_TRUE(Connected());
    Second();
    // Lost for half a minute: nothing.
    sim.dropConnections();
    ASSERT_TRUE(RunUntil([&] { return !core->Link().twsConnected; }));
    // Ticks before the clock moves, so the loss is seen at its own time and the 30 seconds count
    // from there.
    Second();
    clock.Advance(30s);
    Second();
    core->OnReconnectTimer();
    ASSERT_TRUE(core->Link().twsConnected);
    Second();
    // No notice of the return either: a loss that was never said has no end to tell.
    EXPECT_TRUE(Seen().empty());

    // Three times lost for more than a minute within ten minutes.
    for (int i = 0; i < 3; ++i) {
        sim.dropConnections();
        ASSERT_TRUE(RunUntil([&] { return !core->Link().twsConnected; }));
        Second();
        // Just past the minute, so this tick is the one that makes the loss worth saying.
        clock.Advance(61s);
        Second();
        core->OnReconnectTimer();
        ASSERT_TRUE(core->Link().twsConnected);
        Second();
        // Each round takes 71 seconds, so all three, 213 seconds, fit well within the ten minutes.
        clock.Advance(10s);
    }
    const auto first = Seen();
    // Six notices arose but two have gone out: the first loss and the first return pass at once,
    // and the later ones are held.
    ASSERT_EQ(first.size(), 2u);
    // Compares only the beginning, as the time of the loss follows it.
    EXPECT_EQ(first[0].rfind("link | Link to TWS lost | Lost since ", 0), 0u) << first[0];
    EXPECT_EQ(first[1], "link | Link to TWS back | Back after 1 min; the guards watch again");
    clock.Advance(10min);
    Second();
    const auto folded = Seen();
    // The held ones come out as one per title. Their count of 3 includes the occurrence already
    // sent.
    ASSERT_EQ(folded.size(), 4u);
    EXPECT_EQ(folded[2].rfind("link | Link to TWS lost (3 times in 10 minutes) | ", 0), 0u)
        << folded[2];
    EXPECT_EQ(folded[3].rfind("link | Link to TWS back (3 times in 10 minutes) | ", 0), 0u)
        << folded[3];
}

// Feeds journal entries in by hand and checks which become notices and how their text is cut: an
// API message loses its id and code, and the account change keeps its first sentence. It never
// connects, hence the equity of 0.00 in the lock's notice.
TEST_F(SupervisorNoticesTest, RefusalsAndTheLockReachThePhoneInTWSsWords) {
    Start();
    struct Case {
        const char* operation;
        const char* status;
        const char* notice; // "" for none
    } const cases[] = {
        {"Closing Order Rejected",
         "TWS rejected the closing order for DU1234567 100 AAPL: insufficient margin",
         "refused | Closing Order Rejected | TWS rejected the closing order for DU1234567 100 "
         "AAPL: insufficient margin"},
        {"API Msg", "Id: 12 | Error Code: 201 | Error Msg: Order rejected - reason: no shorting",
         "refused | Order refused by TWS | Order rejected - reason: no shorting"},
        {"API Msg", "Id: -1 | Error Code: 2104 | Error Msg: Market data farm connection is OK", ""},
        {"API Msg", "Id: 12 | Error Code: 2010 | Error Msg: something", ""},
        {"Daily Loss Limit", "Locked until 17:00",
         "lock | Daily loss limit locked | Equity 0.00 USD: Locked until 17:00"},
        {"Daily Loss Limit", "Unlocked",
         "lock | Daily loss limit unlocked | A new day: trading is allowed again"},
        {"Daily Loss Limit", "Engaged", ""},
        {"Daily Loss Limit",
         "Clock jumped: the wall clock ran 8:00:30 since the lock, the steady clock 0:01:30; "
         "locked until the steady clock is at 17:00 too",
         "lock | Daily loss limit: the clock jumped | Clock jumped: the wall clock ran 8:00:30 "
         "since the lock, the steady clock 0:01:30; locked until the steady clock is at 17:00 "
         "too"},
        {"Trailing Stop Hit", "Equity Value: 119000", ""},       // the reason, before the orders
        {"Close All Positions ()", "2 closing orders sent", ""}, // the trader's own button
        {"Notices", "ntfy failing: HTTP 500", ""},
        {"Account",
         "TWS now serves DU7654321; the guards were armed on DU1234567. They hold: nothing "
         "fires or arms on this account.",
         "account | Another account | TWS now serves DU7654321; the guards were armed on "
         "DU1234567"},
        {"Account", "TWS serves DU1234567 again: the guards watch it as before", ""},
        {"Equity",
         "Tervalo's equity 120000.00 USD and TWS's net liquidation 100000.00 USD differ by "
         "20000.00 USD (20.00 %)",
         "account | Equity apart from TWS's | Tervalo's equity 120000.00 USD and TWS's net "
         "liquidation 100000.00 USD differ by 20000.00 USD (20.00 %)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation + std::string(" / ") + c.status);
        // Each case starts from an empty list, so a stray notice is blamed on the entry that
        // caused it.
        Forget();
        core->AddJournalEntry(c.operation, c.status);
        const auto seenNow = Seen();
        // Tests the first character: the empty string marks an entry that must stay silent.
        if (*c.notice)
            EXPECT_EQ(seenNow, std::vector<std::string>{c.notice});
        else
            EXPECT_TRUE(seenNow.empty()) << seenNow[0];
    }
}

TEST_F(SupervisorNoticesTest, TheDailySummaryComesOnceAtItsTime) {
    const int minute = [&] {
        const std::string hm = journal::FormatLocalTime(clock.now(), "%H %M");
        return std::stoi(hm.substr(0, 2)) * 60 + std::stoi(hm.substr(3));
    }();
    // Hides the fixture's member of the same name: these are the notices' settings, not the
    // supervisor's.
    NoticeSettings settings;
    // Wraps past midnight: at 23:58, minute 1438, five minutes on is 1443 % 1440 = 3, or 00:03.
    settings.summaryMinute = (minute + 5) % (24 * 60);
    Start(settings);
    ASSERT_TRUE(Connected());
    // Wide enough that the fall from 122000 to 121000 uses 20 % of it, so no warning mixes with
    // the summary.
    core->trailingGuard.distance = 5000;
    ASSERT_FALSE(core->trailingGuard.Engage(core->EngageContextNow(), std::nullopt));
    Second();
    sim.setPrice(kAapl, 230);
    ASSERT_TRUE(RunUntil([&] { return core->Link().equity == 122000; }));
    // Ticks at the peak, so 122000 is seen as the day's high before the price falls back.
    Second();
    sim.setPrice(kAapl, 220);
    ASSERT_TRUE(RunUntil([&] { return core->Link().equity == 121000; }));
    clock.Advance(4min);
    Second();
    EXPECT_TRUE(Seen().empty());
    // The fifth minute, the summary's time. The tick a minute later must add nothing.
    clock.Advance(1min);
    Second();
    clock.Advance(1min);
    Second();
    EXPECT_EQ(Seen(),
              (std::vector<std::string>{
                  "summary | Daily summary | Start 120,000.00 USD, end 121,000.00 USD, change "
                  "+1,000.00 USD (+0.8 %), high 122,000.00 USD.\nGuards engaged: Equity "
                  "Trailing Stop.\nFired: none."}));
}

TEST_F(SupervisorNoticesTest, AFailingChannelIsJournalledOnceEachWayWithNoSecret) {
    // The answers in order: three failures, then a success, so one notice takes four requests.
    HttpReceiver receiver({500, 500, 500, 200});
    std::vector<std::unique_ptr<Channel>> telegram;
    telegram.push_back(MakeTelegram(receiver.Url(), "123:SECRET", "42"));
    Start({}, std::move(telegram));
    core->AddJournalEntry("Daily Loss Limit", "Unlocked");
    ASSERT_TRUE(receiver.WaitFor(4));
    // The first tick ends with the sender idle, so the second runs when the outcome of the last
    // request is known.
    Second();
    Second();
    std::vector<std::string> journalled;
    for (const auto& e : entries)
        if (e.operation == "Notices") journalled.push_back(e.status);
    // Three failures give one line and the recovery another, so a server that is down does not
    // fill the journal.
    EXPECT_EQ(journalled,
              (std::vector<std::string>{"Telegram failing: HTTP 500", "Telegram working again"}));
    std::ifstream in(logFile);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("Telegram failing: HTTP 500"), std::string::npos);
    // The token given to the channel holds this word, so an error text that carried the token
    // would be caught here.
    EXPECT_EQ(log.str().find("SECRET"), std::string::npos);
}
