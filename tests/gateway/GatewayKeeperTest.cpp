// The socket side of keeping IB Gateway alive: one command's conversation with a command
// server that speaks IBC's protocol on loopback, and the host sending the step its healer
// decides, against the simulator.

#include "host/GatewayKeeper.h"
#include "host/SupervisorHost.h"
#include "journal/JournalSinks.h"
#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"
#include "tests/gateway/FakeIbcServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using gateway::Command;
using gateway_test::FakeIbcServer;

namespace {

// Runs the event loop until `done`, for at most a generous bound.
bool RunUntil(const std::function<bool()>& done, int boundMs = 20000) {
    // Checks the condition before each turn, so one that already holds returns at once. Work that
    // hangs on the Qt event loop goes on only while this runs it, so tests wait here rather than
    // sleep.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // A short rest, so the loop does not spin when no events are waiting.
        QThread::msleep(2);
    }
    return true;
}

// What the callback reported; done tells a refusal from no callback at all.
struct Result {
    bool done = false;
    bool accepted = false;
    std::string answer;
};

// Sends one command and runs the event loop until its callback has filled the result. It uses
// EXPECT because gtest's ASSERT needs a function that returns void.
Result Converse(host::IbcClient& client, Command command) {
    Result r;
    EXPECT_TRUE(client.Send(command, [&](bool accepted, const std::string& answer) {
        r = {true, accepted, answer};
    }));
    EXPECT_TRUE(RunUntil([&] { return r.done; }));
    return r;
}

// A loopback port that refuses connections: bound, never listened on.
struct ClosedPort {
    // Holding the bound socket keeps the system from giving the port to another program, so a
    // connection to it is refused for as long as this object lives.
    ClosedPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The bind asked for port 0, so the number chosen has to be read back.
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~ClosedPort() { ::close(fd); }
    int fd = -1;
    unsigned port = 0;
};

} // namespace

// Each row has its own server and client. INFO texts end up in brackets after the final line, and
// every control character becomes one space: the escape, bell and carriage return in the last row
// each leave a blank, so its answer shows double spaces.
TEST(IbcClient, SendsOneCommandReadsTheAnswerAndSaysExit) {
    struct Case {
        const char* name;
        Command command;
        std::vector<std::string> lines;
        bool accepted;
        const char* answer;
    } const cases[] = {
        {"OK", Command::ReconnectData, {"OK"}, true, "OK"},
        {"INFO first",
         Command::Restart,
         {"INFO Restarting IB Gateway", "OK"},
         true,
         "OK (Restarting IB Gateway)"},
        {"an error",
         Command::ReconnectAccount,
         {"ERROR Not supported"},
         false,
         "ERROR Not supported"},
        {"control characters in the answer",
         Command::ReconnectData,
         {"OK \x1b]0;Tervalo\x07 done\rX"},
         true,
         "OK  ]0;Tervalo  done X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeIbcServer ibc;
        ibc.Answer(gateway::CommandText(c.command), c.lines);
        host::IbcClient client("127.0.0.1", ibc.Port());
        const Result r = Converse(client, c.command);
        EXPECT_EQ(r.accepted, c.accepted);
        EXPECT_EQ(r.answer, c.answer);
        // The conversation ends with EXIT, as IBC's command server asks.
        ASSERT_TRUE(RunUntil([&] { return ibc.Ended() == 1; }));
        // Compared only after the conversation has ended, when the server has recorded EXIT as
        // well.
        EXPECT_EQ(ibc.Received(),
                  (std::vector<std::string>{gateway::CommandText(c.command), "EXIT"}));
    }
}

// Three ways to get no usable answer: no listener, silence, and a reply in another protocol. Each
// must come back as not accepted, with a text that says which it was.
TEST(IbcClient, SaysWhyWhenIbcCannotBeReachedOrDoesNotAnswer) {
    {
        ClosedPort closed;
        host::IbcClient client("127.0.0.1", closed.port);
        const Result r = Converse(client, Command::Restart);
        EXPECT_FALSE(r.accepted);
        // Only this word is looked for, so the rest of the text may differ.
        EXPECT_NE(r.answer.find("refused"), std::string::npos) << r.answer;
    }
    {
        FakeIbcServer ibc;
        ibc.Answer("RESTART", {}); // read, never answered
        host::IbcClient client("127.0.0.1", ibc.Port());
        // Shortened so that the silent case ends quickly; the same figure appears in the expected
        // text.
        client.timeout = std::chrono::milliseconds(300);
        const Result r = Converse(client, Command::Restart);
        EXPECT_FALSE(r.accepted);
        EXPECT_EQ(r.answer, "no answer from IBC within 300 ms");
        ASSERT_TRUE(RunUntil([&] { return ibc.Ended() == 1; }));
        // EXIT is sent even after a timeout, so the server is not left with an open conversation.
        EXPECT_EQ(ibc.Received(), (std::vector<std::string>{"RESTART", "EXIT"}));
    }
    {
        // Not IBC at all: a line of something else.
        FakeIbcServer ibc;
        // The command is one the server knows, so this scripted line is what it sends. It starts
        // with neither OK nor ERROR, and is quoted back whole.
        ibc.Answer("RECONNECTDATA", {"220 smtp.example ESMTP"});
        host::IbcClient client("127.0.0.1", ibc.Port());
        const Result r = Converse(client, Command::ReconnectData);
        EXPECT_FALSE(r.accepted);
        EXPECT_EQ(r.answer, "the answer is not IBC's: \"220 smtp.example ESMTP\"");
    }
}

// The host as the window and the service run it, with a Gateway group in its settings file.
class GatewayHost : public ::testing::Test {
protected:
    // Gives the simulator one account with cash and a single holding, so the host has an account
    // to load. It has to be running before Start, which writes its port into the settings file.
    void SetUp() override {
        sim.addInstrument(sim::stock({.conId = 265598, .symbol = "AAPL"}),
                          sim::quoteAt(210, 210, 0.01));
        sim.setSingleAccount("DU1234567");
        sim.setCash("DU1234567", 100000);
        sim.setPosition("DU1234567", 265598, 100, 200);
        sim.start();
        ASSERT_TRUE(dir.isValid());
    }
    // Writes the settings, starts the host and waits until it is connected and its account is
    // loaded. An ASSERT in here leaves only this helper, so tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void Start(const std::string& gatewayGroup) {
        const std::string conf = dir.filePath(QStringLiteral("Tervalo.conf")).toStdString();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the host reads it.
        std::ofstream(conf) << "[Connection]\nport=" << sim.port() << "\n\n" << gatewayGroup;
        host::HostSettings settings;
        settings.settingsFile = conf;
        settings.broker.logFileName = dir.filePath(QStringLiteral("Tervalo.log")).toStdString();
        // The host reads the fixture's clock, which moves only when Second is called; half a
        // minute passes without waiting for it.
        settings.steadyClock = [this] { return steady; };
        host = std::make_unique<host::SupervisorHost>(settings);
        // Added before the host starts, so entries about the settings are caught too.
        host->Core().Journal().AddSink(&said);
        host->Start(&problems);
        host->Core().Connect();
        auto& link = host->Core().Link();
        ASSERT_TRUE(RunUntil([&] { return link.twsConnected && host->Core().AccountReady(); }));
    }
    // The host is missing if a test failed before making it. Otherwise it stops first, while the
    // sink can still take entries, and the sink is removed before the host goes, since the journal
    // was given a pointer to it.
    void TearDown() override {
        if (!host) return;
        host->Stop();
        host->Core().Journal().RemoveSink(&said);
        host.reset();
    }
    // One second of supervision, `seconds` after the last on the steady clock.
    void Second(int seconds) {
        // The clock moves before the timer is fired by hand, so this one round sees the whole
        // jump: Second(29) is a single look 29 seconds later.
        steady += std::chrono::seconds(seconds);
        host->OnTimer(host::kSuperviseTimer);
    }
    // Gives the status of the first entry with this operation whose text contains the part, or
    // nothing if there is none yet, so it can also serve as a condition to wait on.
    std::optional<std::string> Said(const std::string& operation, const std::string& part) {
        for (const journal::JournalEntry& e : entries)
            if (e.operation == operation && e.status.find(part) != std::string::npos)
                return e.status;
        return std::nullopt;
    }

    // Declared before the host, so the simulator and folder outlive it on destruction.
    sim::TwsSimulator sim;
    QTemporaryDir dir;
    std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();
    std::unique_ptr<host::SupervisorHost> host;
    std::vector<std::string> problems;
    std::vector<journal::JournalEntry> entries;
    journal::CallbackSink said{[this](const journal::JournalEntry& e) { entries.push_back(e); }};
};

// With no Gateway group in the settings, the host makes no keeper at all.
TEST_F(GatewayHost, WithoutTheSettingNothingIsSent) {
    ASSERT_NO_FATAL_FAILURE(Start(""));
    EXPECT_EQ(host->Gateway(), nullptr);
}

TEST_F(GatewayHost, AHostElsewhereIsRefusedAndNothingIsSent) {
    ASSERT_NO_FATAL_FAILURE(Start("[Gateway]\nibcCommandPort=7462\nibcHost=192.0.2.7\n"));
    EXPECT_EQ(host->Gateway(), nullptr);
    // One problem is reported, for the host alone; the port in the same group is accepted.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(Said("Settings", "\"192.0.2.7\" is not on this machine"));
}

// TWS loses its link to IB: half a minute on, the host asks IBC to reconnect the account, journals
// IBC's answer with a notice, and asks no more within the interval.
TEST_F(GatewayHost, ALostLinkToIbIsReconnectedThroughIbcOnce) {
    FakeIbcServer ibc;
    ibc.Answer("RECONNECTACCOUNT", {"INFO \x1b[2Jdone", "OK reconnecting"});
    ASSERT_NO_FATAL_FAILURE(
        Start("[Gateway]\nibcCommandPort=" + std::to_string(ibc.Port()) + "\n"));
    ASSERT_NE(host->Gateway(), nullptr);
    // The API connection stays open; this code says that TWS has lost IB's servers.
    sim.sendError(1100);
    ASSERT_TRUE(RunUntil([&] { return !host->Core().Link().twsConnected; }));
    // The first look after the loss starts the count. Then 29 seconds is still too early, and one
    // more makes the 30 that the reason below shows as 0:30.
    Second(1);
    Second(29);
    EXPECT_TRUE(ibc.Received().empty());
    Second(1);
    // The entry holds IBC's answer, so it is written only after the conversation has brought one.
    ASSERT_TRUE(RunUntil([&] { return Said("IB Gateway", "Sent RECONNECTACCOUNT").has_value(); }));
    const std::string status = *Said("IB Gateway", "Sent RECONNECTACCOUNT");
    EXPECT_EQ(status, "Sent RECONNECTACCOUNT (TWS has had no link to IB's servers for 0:30) to "
                      "IBC: OK reconnecting ( [2Jdone)");
    for (const journal::JournalEntry& e : entries)
        EXPECT_TRUE(e.operation != "IB Gateway" || e.notice) << e.status;
    ASSERT_TRUE(RunUntil([&] { return ibc.Ended() == 1; }));
    // Another 240 seconds, 270 since the loss was seen: no second reconnect, and still short of
    // the ten minutes for a restart.
    Second(120);
    Second(120);
    EXPECT_EQ(ibc.Received(), (std::vector<std::string>{"RECONNECTACCOUNT", "EXIT"}));
}

// IBC not there: the step is journalled with the reason it did not go, and not tried again
// within the interval.
TEST_F(GatewayHost, AnIbcThatCannotBeReachedIsJournalled) {
    ClosedPort closed;
    ASSERT_NO_FATAL_FAILURE(Start("[Gateway]\nibcCommandPort=" + std::to_string(closed.port) +
                                  "\nreconnectAfterSeconds=30\n"));
    // Another code after which the link counts as lost.
    sim.sendError(2110);
    ASSERT_TRUE(RunUntil([&] { return !host->Core().Link().twsConnected; }));
    Second(1);
    // The first look started the count, so this one falls exactly on the 30 seconds set above.
    Second(30);
    ASSERT_TRUE(RunUntil([&] { return Said("IB Gateway", "did not take").has_value(); }));
    EXPECT_NE(Said("IB Gateway", "did not take")
                  ->find("IBC at 127.0.0.1:" + std::to_string(closed.port) +
                         " did not take RECONNECTACCOUNT"),
              std::string::npos);
}

int main(int argc, char** argv) {
    // Qt's event loop and sockets need an application object, so this program has its own main and
    // makes one before any test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
