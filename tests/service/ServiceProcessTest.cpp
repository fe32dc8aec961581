// tervalo-service run as a process against the simulator: it guards the account from its
// settings file alone, stops cleanly on SIGTERM, and refuses what it cannot use.

#include "tests/service/NotifyListener.h"
#include "tests/sim/ChildProcess.h"

#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"
#include "tws/Messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using sim_test::ChildProcess;
using Placed = tws::out::PlaceOrder;

const std::string kProgram = TERVALO_SERVICE;
const std::string kUnitFile = TERVALO_UNIT_FILE;
constexpr const char* kAccount = "DU1234567";
constexpr int kAapl = 265598;
constexpr int kEs = 649180695;
// Generous: the suite runs under the sanitizers on a small machine.
constexpr std::chrono::milliseconds kBound = 20s;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

template <class Done>
bool WaitFor(Done done, std::chrono::milliseconds bound = kBound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class ServiceProcess : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/tervalo-service-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir = folder;
        // Without --state-dir the service keeps its state in the user's state folder: the
        // test's own, never the real one.
        ::setenv("XDG_STATE_HOME", (dir + "/state-home").c_str(), 1);
        ::unsetenv("STATE_DIRECTORY");
        // Cash 100000, 100 AAPL bought at 200 (now 210), 2 ES short at 5800 (now 5810): an
        // equity of 120000.
        sim.addInstrument(sim::stock({.conId = kAapl, .symbol = "AAPL"}),
                          sim::quoteAt(210, 210, 0.01));
        sim.addInstrument(sim::future({.conId = kEs}), sim::quoteAt(5810, 5810, 0.25));
        sim.setSingleAccount(kAccount);
        sim.setCash(kAccount, 100000);
        sim.setPosition(kAccount, kAapl, 100, 200);
        sim.setPosition(kAccount, kEs, -2, 5800 * 50);
        sim.start();
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    // The settings file: the simulator's port and client id, then `rest`.
    std::string Config(const std::string& rest) {
        const std::string path = dir + "/tervalo.conf";
        WriteFile(path,
                  "[Connection]\nport=" + std::to_string(sim.port()) + "\nclientId=7\n" + rest);
        return path;
    }
    // Where the service keeps the state of Config()'s file without --state-dir.
    std::string DefaultState() const { return dir + "/state-home/tervalo/tervalo.state.conf"; }
    std::vector<std::string> Args(const std::string& config,
                                  const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{kProgram, "--config", config, "--log-dir", dir};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // A journal line on standard output: "time<TAB>operation<TAB>status".
    static std::function<bool(const std::string&)> Says(const std::string& operation,
                                                        const std::string& status) {
        return [=](const std::string& line) {
            return Contains(line, "\t" + operation + "\t" + status);
        };
    }
    // Runs the service until the daily loss limit of `config` has locked the account and the
    // state folder keeps the lock, then stops it.
    void RunUntilLocked(const std::string& config, const std::string& state,
                        const std::string& reset) {
        ChildProcess service(Args(config, {"--state-dir", state}));
        ASSERT_TRUE(service.waitLine(
            Says("Daily Loss Limit", "Starting Equity: 120000.00 USD, Level: 119000.00 USD"),
            kBound))
            << service.errors();
        sim.setPrice(kAapl, 200); // the equity at the level
        ASSERT_TRUE(service.waitLine(Says("Daily Loss Limit", "Locked until " + reset), kBound))
            << service.errors();
        ASSERT_TRUE(
            WaitFor([&] { return Contains(ReadFile(state + "/state.conf"), "locked=true"); }));
        service.terminate();
        ASSERT_EQ(service.waitExit(kBound), 0) << service.errors();
    }
    bool WatchingAgain(ChildProcess& service) {
        return service.waitLine(Says("Connection to TWS", "Guards watching again"), kBound)
            .has_value();
    }

    sim::TwsSimulator sim;
    std::string dir;
};

const char* const kStop = "[TrailingStop]\ndistance=1000\nunit=Base Currency\nengaged=true\n"
                          "stop=119000\n";

TEST_F(ServiceProcess, AnArmedTrailingStopClosesEachPositionOnce) {
    ChildProcess service(Args(Config(kStop)));
    ASSERT_TRUE(WatchingAgain(service)) << service.errors();
    sim.holdFills();
    // AAPL down 10: the equity meets the stop.
    sim.setPrice(kAapl, 200);
    // The file says nothing of cancelling: the working orders are cancelled first, as for any
    // new settings, and the entry counts them before the closing orders.
    const auto hit = service.waitLine(
        [](const std::string& line) {
            return Contains(line, "\tTrailing Stop Hit\tClosing All Positions on DU1234567: ") &&
                   Contains(line, "cancels sent") && Contains(line, ", 2 closing orders sent");
        },
        kBound);
    ASSERT_TRUE(hit) << service.errors();
    ASSERT_TRUE(WaitFor([&] { return sim.receivedOf<Placed>().size() == 2; }));
    // Once the guard's pause of 10 seconds is over it looks again: the orders still work, and
    // are not sent again.
    ASSERT_TRUE(
        service.waitLine(Says("Trailing Stop Hit", "Waiting for 2 closing orders"), 3 * kBound));
    const std::vector<Placed> sent = sim.receivedOf<Placed>();
    ASSERT_EQ(sent.size(), 2u);
    for (const Placed& p : sent) {
        const bool aapl = p.contract.conId == kAapl;
        EXPECT_EQ(p.order.action, aapl ? "SELL" : "BUY");
        EXPECT_EQ(p.order.totalQuantity, aapl ? 100 : 2);
        EXPECT_EQ(p.order.orderType, "MKT");
    }
    sim.releaseFills();
    ASSERT_TRUE(WaitFor([&] { return sim.positions(kAccount).empty(); }));
    EXPECT_EQ(sim.receivedOf<Placed>().size(), 2u);
}

// A floor armed in the settings file takes its level from the first whole account, and its
// hit keeps the account closed.
TEST_F(ServiceProcess, AnArmedDrawdownFloorTakesItsFloorThenLocksTheAccount) {
    const std::string config = Config("[DrawdownFloor]\ndistance=1000\nunit=Base Currency\n"
                                      "mode=Intraday\nengaged=true\n");
    const std::string armed = ReadFile(config);
    ChildProcess service(Args(config));
    ASSERT_TRUE(service.waitLine(Says("Drawdown Floor", "Floor 119000.00"), kBound))
        << service.errors();
    sim.setPrice(kAapl, 200);
    ASSERT_TRUE(service.waitLine(Says("Drawdown Floor", "Locked until disengaged"), kBound))
        << service.errors();
    ASSERT_TRUE(WaitFor([&] { return sim.positions(kAccount).empty(); }));
    EXPECT_EQ(sim.receivedOf<Placed>().size(), 2u);
    ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(DefaultState()), "locked=true"); }));
    service.terminate();
    EXPECT_EQ(service.waitExit(kBound), 0) << service.errors();
    EXPECT_EQ(ReadFile(config), armed);
}

TEST_F(ServiceProcess, SigtermDisconnectsSavesTheGuardAndExitsWithZero) {
    const std::string config = Config("; armed by hand: keep this comment\n[TrailingStop]\n"
                                      "unit=Base Currency\ndistance=1000\nengaged=true\n"
                                      "stop=100000\n");
    const std::string armed = ReadFile(config);
    ChildProcess service(Args(config));
    ASSERT_TRUE(WatchingAgain(service)) << service.errors();
    // The stop follows the equity up from 100000 to 119000, and is saved: in the state file,
    // the settings file left as the trader wrote it.
    ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(DefaultState()), "stop=119000"); }));
    service.terminate();
    EXPECT_EQ(service.waitExit(kBound), 0) << service.errors();
    EXPECT_TRUE(WaitFor([&] { return sim.clientCount() == 0; }));
    bool said = false;
    for (const std::string& line : service.lines())
        said = said || Says("Service Stopped", "Asked to stop (SIGTERM)")(line);
    EXPECT_TRUE(said);
    EXPECT_TRUE(Contains(ReadFile(dir + "/Tervalo.log"), "\tService Stopped\t"));
    EXPECT_TRUE(sim.receivedOf<Placed>().empty());
    EXPECT_EQ(ReadFile(config), armed);
}

TEST_F(ServiceProcess, WhatItCannotUseEndsItWithTwoAndSaysWhy) {
    struct Case {
        const char* name;
        std::string config; // "" for none written
        std::vector<std::string> args;
        int exit;
        const char* said; // on standard error, or standard output for --help
    } cases[] = {
        {"a port that is no port",
         "[Connection]\nport=abc\n",
         {},
         2,
         "Saved port \"abc\" is not valid: using 7496"},
        {"an engaged guard at no level",
         "[TrailingStop]\nengaged=true\ndistance=1000\n",
         {},
         2,
         "Saved engaged trailing stop is not valid: left disengaged"},
        {"an engaged floor of no known mode",
         "[DrawdownFloor]\nengaged=true\ndistance=1000\nmode=Weekly\n",
         {},
         2,
         "Saved drawdown floor mode \"Weekly\" is not valid: using Intraday"},
        {"an unknown option",
         "[Connection]\nport=7496\n",
         {"--verbose"},
         2,
         "unknown option \"--verbose\""},
        {"no settings file", "", {}, 2, "no settings file to read at"},
        {"a log folder that is a file",
         "[Connection]\nport=7496\n",
         {"--log-dir", "FILE"},
         2,
         "--log-dir"},
        {"help", "", {"--help"}, 0, "Usage: tervalo-service"},
    };
    for (const auto& c : cases) {
        const std::string config = dir + "/case.conf";
        std::remove(config.c_str());
        if (!c.config.empty()) WriteFile(config, c.config);
        std::vector<std::string> args{kProgram, "--config", config};
        for (const std::string& a : c.args)
            args.push_back(a == "FILE" ? config : a);
        ChildProcess service(args);
        EXPECT_EQ(service.waitExit(kBound), c.exit) << c.name;
        std::string out;
        for (const std::string& line : service.lines())
            out += line + "\n";
        EXPECT_TRUE(Contains(c.exit == 0 ? out : service.errors(), c.said))
            << c.name << ": " << service.errors() << out;
        EXPECT_EQ(sim.clientCount(), 0u) << c.name;
    }
}

// On a server the settings file is read-only: what the guards change as they run goes to the
// state folder, and a new arming in the settings file wins over what was kept.
TEST_F(ServiceProcess, TheStateFolderKeepsTheMovingStateUntilTheFileArmsAnew) {
    const std::string state = dir + "/state";
    const std::string config = Config("; armed by hand: keep this comment\n[TrailingStop]\n"
                                      "unit=Base Currency\ndistance=1000\nengaged=true\n"
                                      "stop=100000\n");
    const std::string armed = ReadFile(config);
    {
        ChildProcess service(Args(config, {"--state-dir", state}));
        ASSERT_TRUE(WatchingAgain(service)) << service.errors();
        ASSERT_TRUE(
            WaitFor([&] { return Contains(ReadFile(state + "/state.conf"), "stop=119000"); }));
        service.terminate();
        ASSERT_EQ(service.waitExit(kBound), 0) << service.errors();
    }
    EXPECT_EQ(ReadFile(config), armed);
    {
        ChildProcess service(Args(config, {"--state-dir", state}));
        EXPECT_TRUE(
            service.waitLine(Says("Equity Trailing Stop", "Restored: stop 119000.00"), kBound))
            << service.errors();
        service.terminate();
        ASSERT_EQ(service.waitExit(kBound), 0) << service.errors();
    }
    // The trader arms the stop anew in the file.
    Config("[TrailingStop]\ndistance=500\nunit=Base Currency\nengaged=true\nstop=90000\n");
    ChildProcess service(Args(config, {"--state-dir", state}));
    EXPECT_TRUE(service.waitLine(Says("Equity Trailing Stop", "Restored: stop 90000.00"), kBound))
        << service.errors();
}

// A local time of day half a day from now, "hh:mm": no reset comes during the test.
std::string HalfADayAway() {
    const std::time_t later = std::time(nullptr) + 12 * 3600;
    std::tm local{};
    ::localtime_r(&later, &local);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

// A liquidate-and-block lock outlives a settings file written anew with the same values in
// other words; a real change of the group waits for the lock's end, and says so.
TEST_F(ServiceProcess, TheSettingsFileArmingALockedGuardAnewWaitsForTheLocksEnd) {
    const std::string state = dir + "/state";
    const std::string reset = HalfADayAway();
    const auto daily = [&](const std::string& limit) {
        return "[DailyLoss]\nlimit=" + limit + "\nunit=Base Currency\nreset=" + reset +
               "\nflatUntilReset=true\nblock=true\nengaged=true\n";
    };
    const std::string config = Config(daily("1000"));
    ASSERT_NO_FATAL_FAILURE(RunUntilLocked(config, state, reset));
    // The account as far as the state kept it: the first restart may come before it was.
    const std::string locked =
        "Restored: limit 1000.00 USD, starting equity 120000.00 USD, locked on ";
    struct Case {
        const char* name;
        std::string limit;
        bool armedAnew;
    } const cases[] = {
        {"the same limit in other words", "1000.0", false},
        {"the same limit with blanks", " 1e3 ", false},
        {"another limit", "2000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config(daily(c.limit));
        ChildProcess service(Args(config, {"--state-dir", state}));
        EXPECT_TRUE(service.waitLine(Says("Daily Loss Limit", locked), kBound)) << service.errors();
        ASSERT_TRUE(WatchingAgain(service)) << service.errors();
        service.terminate();
        ASSERT_EQ(service.waitExit(kBound), 0) << service.errors();
        const std::string anew = "The settings file's new values take effect when the lock ends "
                                 "at " +
                                 reset + ", not before";
        int said = 0;
        for (const std::string& line : service.lines())
            said += Says("Daily Loss Limit", anew)(line);
        EXPECT_EQ(said, c.armedAnew ? 1 : 0);
        EXPECT_TRUE(Contains(ReadFile(state + "/state.conf"), "locked=true"));
    }
}

// A state folder lost lifts no lock: the service's own log still says it holds, and the
// positions opened after the restart are closed.
TEST_F(ServiceProcess, ALockOutlivesItsStateFileThroughTheLog) {
    const std::string state = dir + "/state";
    const std::string reset = HalfADayAway();
    const std::string config =
        Config("[DailyLoss]\nlimit=1000\nunit=Base Currency\nreset=" + reset +
               "\nflatUntilReset=true\nblock=true\nengaged=true\n");
    ASSERT_NO_FATAL_FAILURE(RunUntilLocked(config, state, reset));
    ASSERT_EQ(std::remove((state + "/state.conf").c_str()), 0);
    sim.setPosition(kAccount, kAapl, 50, 200);
    ChildProcess service(Args(config, {"--state-dir", state}));
    EXPECT_TRUE(service.waitLine(
        Says("Daily Loss Limit", "Restored from the log file: locked until " + reset), kBound))
        << service.errors();
    EXPECT_TRUE(WaitFor([&] { return sim.positions(kAccount).empty(); }));
    EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(state + "/state.conf"), "locked=true"); }));
    // The day's starting equity went with the state: none is made up.
    EXPECT_FALSE(Contains(ReadFile(dir + "/Tervalo.log"), "Starting Equity: 0.00"));
}

// The value of `key=` in the unit file; "" when it has none.
std::string UnitValue(const std::string& key) {
    std::istringstream unit(ReadFile(kUnitFile));
    for (std::string line; std::getline(unit, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// systemd starts the service with the unit's command line: every option it passes is one the
// service takes, and what the service writes goes to the unit's state folder, the only one
// the unit leaves writable.
TEST_F(ServiceProcess, TheUnitsCommandLineGuardsFromItsStateFolder) {
    const std::string execStart = UnitValue("ExecStart");
    ASSERT_EQ(execStart.rfind("/usr/bin/tervalo-service ", 0), 0u) << execStart;
    const std::string stateFolder = "/var/lib/" + UnitValue("StateDirectory");
    ASSERT_EQ(stateFolder, "/var/lib/tervalo/%i");
    EXPECT_EQ(UnitValue("WorkingDirectory"), stateFolder);

    // The instance "paper", its folders under the test's own.
    ASSERT_EQ(::mkdir((dir + "/etc").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/lib").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/lib/paper").c_str(), 0700), 0); // systemd makes it
    const std::string config = dir + "/etc/paper.conf";
    WriteFile(config, "[Connection]\nport=" + std::to_string(sim.port()) +
                          "\nclientId=17\n[TrailingStop]\ndistance=1000\nunit=Base "
                          "Currency\nstop=1\nengaged=true\n");
    const std::string armed = ReadFile(config);
    std::string line = Replaced(execStart, "/usr/bin/tervalo-service", kProgram);
    line = Replaced(line, "/etc/tervalo/", dir + "/etc/");
    line = Replaced(line, "/var/lib/tervalo/", dir + "/lib/");
    line = Replaced(line, "%i", "paper");
    ASSERT_EQ(line.find('%'), std::string::npos) << "a specifier the test does not know: " << line;
    std::vector<std::string> args;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        args.push_back(word);
    // Only the state folder is written, never the settings file's.
    for (std::size_t k = 1; k + 1 < args.size(); ++k) {
        if (args[k] == "--state-dir" || args[k] == "--log-dir") {
            EXPECT_EQ(args[k + 1], dir + "/lib/paper") << args[k];
        }
    }

    ChildProcess service(args);
    ASSERT_TRUE(WatchingAgain(service)) << service.errors();
    // The stop starts from 1 and is raised to the equity less the distance: 119000.
    EXPECT_TRUE(
        WaitFor([&] { return Contains(ReadFile(dir + "/lib/paper/state.conf"), "stop=119000"); }));
    service.terminate();
    EXPECT_EQ(service.waitExit(kBound), 0) << service.errors();
    EXPECT_TRUE(Contains(ReadFile(dir + "/lib/paper/Tervalo.log"), "\tService Stopped\t"));
    EXPECT_EQ(ReadFile(config), armed);
    EXPECT_TRUE(sim.receivedOf<Placed>().empty());
}

// An FA login never waits for anybody: the master account of the settings file is followed,
// and without one the service says what to set.
TEST_F(ServiceProcess, AnFaLoginFollowsTheMasterOfTheFileOrSaysWhatToSet) {
    sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
    {
        ChildProcess service(Args(Config("")));
        EXPECT_TRUE(service.waitLine(
            [](const std::string& l) { return Contains(l, "set Connection/faMasterAccount"); },
            kBound))
            << service.errors();
    }
    ChildProcess service(Args(Config("faMasterAccount=DF1234567\n")));
    EXPECT_TRUE(service.waitLine(
        Says("FA Master Account", "Following DF1234567, the master account chosen before"), kBound))
        << service.errors();
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& r : sim.receivedOf<tws::out::ReqAcctData>())
            if (r.subscribe && r.acctCode == "DF1234567") return true;
        return false;
    }));
}

} // namespace

namespace {

// One HTTP request to 127.0.0.1:`port` over a plain socket; the whole answer, or "".
std::string Http(unsigned port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        timeval patience{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char buffer[4096];
        // Until the body the answer announces is whole.
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
            const auto end = answer.find("\r\n\r\n");
            const auto length = answer.find("Content-Length: ");
            if (end != std::string::npos && length != std::string::npos &&
                answer.size() >= end + 4 + std::stoul(answer.substr(length + 16)))
                break;
        }
    }
    ::close(fd);
    return answer;
}

std::string Login(unsigned port, const std::string& password) {
    const std::string body = "{\"password\":\"" + password + "\"}";
    return Http(port, "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                      "application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
}

} // namespace

// --set-password takes one line of standard input, refuses a short one, and the service then
// serves the dashboard to that password.
TEST_F(ServiceProcess, SetPasswordFromStandardInputThenSignIn) {
    const std::string config = Config("; the phone's dashboard\n[Dashboard]\nport=0\n\n"
                                      "; the stop, armed by hand\n[TrailingStop]\n"
                                      "unit=Base Currency\ndistance=1000\n");
    const std::string before = ReadFile(config);
    const auto setPassword = [&](const std::string& line) {
        ChildProcess set({"/bin/sh", "-c",
                          "printf '%s\\n' '" + line + "' | " + kProgram + " --config " + config +
                              " --set-password"});
        return set.waitExit(kBound * 3);
    };
    EXPECT_EQ(setPassword("short"), 2);
    EXPECT_EQ(ReadFile(config), before);
    EXPECT_EQ(setPassword("long enough password"), 0);
    const std::string written = ReadFile(config);
    EXPECT_TRUE(Contains(written, "passwordHash=\"$argon2id$")) << written;
    EXPECT_FALSE(Contains(written, "long enough")) << "only the hash is kept";
    // Only its line came in, after the group's last value: every comment and the order stay.
    const std::size_t at = written.find("passwordHash=");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = written.find('\n', at);
    EXPECT_EQ(written.substr(0, at) + written.substr(end + 1), before) << written;
    EXPECT_EQ(written.substr(0, at), before.substr(0, before.find("port=0\n") + 7)) << written;
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a file with a secret is its owner's alone";
    // Set again, the line is replaced, not added.
    EXPECT_EQ(setPassword("long enough password"), 0);
    const std::string again = ReadFile(config);
    EXPECT_EQ(again.find("passwordHash="), at);
    EXPECT_EQ(again.find("passwordHash=", at + 1), std::string::npos);

    ChildProcess service(Args(config));
    const auto listening =
        service.waitLine(Says("Dashboard", "Listening on http://127.0.0.1:"), kBound);
    ASSERT_TRUE(listening) << service.errors();
    const unsigned port =
        static_cast<unsigned>(std::stoul(listening->substr(listening->rfind(':') + 1)));
    EXPECT_TRUE(Contains(Login(port, "not the password"), "HTTP/1.1 401"));
    const std::string signedIn = Login(port, "long enough password");
    EXPECT_TRUE(Contains(signedIn, "HTTP/1.1 200")) << signedIn;
    EXPECT_TRUE(Contains(signedIn, "Set-Cookie: tervalo_session=")) << signedIn;
    service.terminate();
    EXPECT_EQ(service.waitExit(kBound), 0);
}

// A server's probes from the service itself: --set-metrics-token prints a token once and keeps
// only its hash; /readyz says 200 once the armed stop guards and 503 with the cause when TWS
// loses IB; /metrics, asked for with the token here, reads only with it.
TEST_F(ServiceProcess, ProbesAndMetricsFromTheService) {
    const std::string config =
        Config(std::string("[Dashboard]\nport=0\n[Metrics]\nrequireToken=true\n") + kStop);
    ChildProcess setPassword({"/bin/sh", "-c",
                              "printf 'long enough password\\n' | " + kProgram + " --config " +
                                  config + " --set-password"});
    ASSERT_EQ(setPassword.waitExit(kBound * 3), 0) << setPassword.errors();
    ChildProcess makeToken({kProgram, "--config", config, "--set-metrics-token"});
    ASSERT_EQ(makeToken.waitExit(kBound), 0) << makeToken.errors();
    ASSERT_EQ(makeToken.lines().size(), 1u);
    const std::string token = makeToken.lines()[0];
    EXPECT_EQ(token.size(), 64u) << token;
    const std::string written = ReadFile(config);
    // Its line alone, quoted as the password's is.
    EXPECT_TRUE(Contains(written, "token=\"sha256:")) << written;
    EXPECT_TRUE(Contains(written, "[Metrics]\nrequireToken=true\n")) << written;
    EXPECT_FALSE(Contains(written, token)) << "only the hash is kept";

    ChildProcess service(Args(config));
    const auto listening =
        service.waitLine(Says("Dashboard", "Listening on http://127.0.0.1:"), kBound);
    ASSERT_TRUE(listening) << service.errors();
    const unsigned port =
        static_cast<unsigned>(std::stoul(listening->substr(listening->rfind(':') + 1)));
    const auto get = [&](const std::string& path, const std::string& more = {}) {
        return Http(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more + "\r\n");
    };
    std::string ready;
    EXPECT_TRUE(WaitFor([&] {
        ready = get("/readyz");
        return Contains(ready, "HTTP/1.1 200") && Contains(ready, "\r\n\r\n{\"ready\":true}");
    })) << ready;

    EXPECT_TRUE(Contains(get("/metrics"), "HTTP/1.1 401"));
    EXPECT_TRUE(Contains(get("/metrics", "Authorization: Bearer " + std::string(64, '0') + "\r\n"),
                         "HTTP/1.1 401"));
    const std::string metrics = get("/metrics", "Authorization: Bearer " + token + "\r\n");
    EXPECT_TRUE(Contains(metrics, "HTTP/1.1 200")) << metrics;
    EXPECT_TRUE(Contains(metrics, "\ntervalo_guard_engaged{guard=\"trailing-stop\"} 1\n"))
        << metrics;
    EXPECT_TRUE(Contains(metrics, "\nprocess_resident_memory_bytes ")) << metrics;
    EXPECT_TRUE(Contains(metrics, "\ntervalo_guarding 1\n")) << metrics;

    sim.sendError(1100);
    EXPECT_TRUE(WaitFor([&] {
        ready = get("/readyz");
        return Contains(ready, "HTTP/1.1 503") &&
               Contains(ready, "{\"ready\":false,\"reasons\":[\"TWS has lost its connection "
                               "to IB since ");
    })) << ready;
    EXPECT_FALSE(Contains(ready, kAccount)) << ready;
    service.terminate();
    EXPECT_EQ(service.waitExit(kBound), 0);
}

// systemd's side of the notify protocol, as the unit's Type=notify and WatchdogSec= use it: the
// service's environment names a datagram socket of the test's, and a watchdog time.
class ServiceUnderSystemd : public ServiceProcess {
protected:
    // A watchdog of 400 ms: pets every 200 ms.
    static constexpr std::chrono::milliseconds kWatchdog{400};
    std::vector<std::string> Environment() const {
        return {"NOTIFY_SOCKET=" + listener->Path(),
                "WATCHDOG_USEC=" + std::to_string(kWatchdog.count() * 1000)};
    }
    void SetUp() override {
        ServiceProcess::SetUp();
        listener = std::make_unique<service_test::NotifyListener>(dir + "/notify");
        ASSERT_TRUE(listener->Bound());
    }
    void TearDown() override {
        listener.reset();
        ServiceProcess::TearDown();
    }
    // Waits for `count` more pets.
    bool Pets(int count) {
        const int before = listener->Count("WATCHDOG=1");
        return WaitFor(
            [&] {
                listener->Drain();
                return listener->Count("WATCHDOG=1") >= before + count;
            },
            kBound);
    }
    std::unique_ptr<service_test::NotifyListener> listener;
};

TEST_F(ServiceUnderSystemd, IsReadyOnceItGuardsSaysWhatItDoesAndPetsTheWatchdog) {
    ChildProcess service(Args(Config(kStop)), Environment());
    // Equity 120000 over a stop of 119000: 0.8 % of the equity.
    ASSERT_TRUE(listener->WaitFor("READY=1", kBound)) << service.errors();
    EXPECT_EQ(listener->Heard().back(),
              "READY=1\nSTATUS=Guarding DU1234567: trailing stop 0.8 % away");
    EXPECT_EQ(listener->Count("READY=1\nSTATUS=Guarding DU1234567: trailing stop 0.8 % away"), 1);
    EXPECT_TRUE(Pets(3)) << service.errors();
    // The equity down 500: half the way left.
    sim.setPrice(kAapl, 205);
    EXPECT_TRUE(listener->WaitFor("STATUS=Guarding DU1234567: trailing stop 0.4 % away", kBound));
    service.terminate();
    EXPECT_EQ(service.waitExit(kBound), 0) << service.errors();
    listener->Drain();
    EXPECT_EQ(listener->Heard().back(), "STOPPING=1\nSTATUS=Stopping: asked to stop (SIGTERM)");
    for (const std::string& message : listener->Heard())
        EXPECT_EQ(message.find("READY=1"), message.rfind("READY=1")) << "READY once";
}

// No TWS there: the status says where it tries, the pets go on, and it is not ready.
TEST_F(ServiceUnderSystemd, WithoutTwsItSaysWhereItConnectsAndIsNotReady) {
    // A port taken and never listened on: refused.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::string config = dir + "/closed.conf";
    WriteFile(config, "[Connection]\nport=" + port + "\nclientId=7\n" + kStop);
    ChildProcess service(Args(config), Environment());
    EXPECT_TRUE(listener->WaitFor("STATUS=Connecting to TWS at 127.0.0.1:" + port, kBound))
        << service.errors();
    ASSERT_TRUE(service.waitLine(Says("Connection to TWS", "Refused"), kBound)) << service.errors();
    EXPECT_TRUE(Pets(2));
    for (const std::string& message : listener->Heard())
        EXPECT_EQ(message.find("READY=1"), std::string::npos) << message;
    ::close(taken);
}

// A guard's loop that hangs pets no more: systemd's watchdog runs out, as this harness's does,
// and systemd kills the service to start it again.
TEST_F(ServiceUnderSystemd, AHungLoopStopsThePetsAndTheWatchdogRunsOut) {
    ChildProcess service(Args(Config(kStop), {"--test-hang-on-sigusr1"}), Environment());
    ASSERT_TRUE(listener->WaitFor("READY=1", kBound)) << service.errors();
    ASSERT_TRUE(Pets(2)) << service.errors();
    ::kill(service.pid(), SIGUSR1);
    ASSERT_TRUE(
        service.waitLine(Says("Service Test", "Hanging the guard's loop (SIGUSR1)"), kBound))
        << service.errors();
    // What was sent before the hang is read; from now on nothing comes.
    listener->Drain();
    const std::size_t heard = listener->Heard().size();
    EXPECT_TRUE(listener->WatchdogExpires(kWatchdog, kBound));
    EXPECT_EQ(listener->Heard().size(), heard);
    // Hung, not ended: it is still there for systemd's SIGABRT.
    EXPECT_EQ(::kill(service.pid(), 0), 0);
    ::kill(service.pid(), SIGABRT);
    EXPECT_EQ(service.waitExit(kBound), std::nullopt) << "ended by the signal";

    // Started again, it guards again.
    ChildProcess again(Args(Config(kStop)), Environment());
    EXPECT_TRUE(listener->WaitFor("READY=1", kBound)) << again.errors();
}
