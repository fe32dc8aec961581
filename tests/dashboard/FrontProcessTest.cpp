// The dashboard's front as the window and the service run it, tervalo-dashboard in a process of
// its own, against the simulator on loopback: killed, it comes back by itself on the same port;
// stopped, it is ended and replaced while a guard fires; a front that sends what it may not is
// ended, not the guard; and it holds its own limits.

#include "tests/dashboard/DashboardFixture.h"

#include "tws/Messages.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace test;
using Placed = tws::out::PlaceOrder;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The state letter of /proc/PID/stat: 'T' while stopped.
char StateOf(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

class FrontProcessTest : public DashboardTest {
protected:
    dashboard::FrontOptions FrontOptions() const override {
        dashboard::FrontOptions options;
        options.program = program.empty() ? TERVALO_DASHBOARD : program;
        options.link.pingMs = pingMs;
        return options;
    }
    // The front now, once it is another than `before`.
    pid_t Replaced(pid_t before) {
        pid_t now = -1;
        EXPECT_TRUE(RunUntil([&] {
            now = host->Dashboard()->Pid();
            return now > 0 && now != before;
        })) << "no new front";
        return now;
    }

    std::string program;
    int pingMs = 5000;
};

} // namespace

TEST_F(FrontProcessTest, AKilledFrontComesBackOnItsPortAndSignsInAgain) {
    ASSERT_NE(port, 0);
    const pid_t first = host->Dashboard()->Pid();
    ASSERT_GT(first, 0);
    EXPECT_EQ(Count("Dashboard", "Listening on http://127.0.0.1:" + std::to_string(port)), 1);
    const Signed before = SignIn();
    EXPECT_EQ(Get("/api/state", before).status, 200);

    // Its own limits: few descriptors, the OOM killer's first choice, a memory cap (but for a
    // sanitized build, whose shadow memory needs the address space).
    const std::string proc = "/proc/" + std::to_string(first);
    EXPECT_EQ(ReadFile(proc + "/oom_score_adj"), "1000\n");
    const std::string limits = ReadFile(proc + "/limits");
    EXPECT_NE(limits.find("Max open files            256                  256"), std::string::npos)
        << limits;
    if (!Sanitized()) {
        EXPECT_NE(limits.find("Max address space         1073741824           1073741824"),
                  std::string::npos)
            << limits;
    }

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    const pid_t second = Replaced(first);
    EXPECT_TRUE(RunUntil([&] {
        return Count("Dashboard", "The dashboard's process was killed by signal 9 (Killed); "
                                  "starting it again in 1 second") == 1;
    }));
    EXPECT_EQ(host->Dashboard()->Port(), port) << "the same port, bound by the guard's process";
    // The sessions were the old front's.
    EXPECT_EQ(Get("/api/state", before).status, 401);
    const Signed after = SignIn();
    const Response state = Get("/api/state", after);
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.json.value("link").toString(), "connected");
    EXPECT_EQ(host->Dashboard()->Pid(), second);
    EXPECT_EQ(host->Dashboard()->Starts(), 2);
}

// More idle connections than the front has descriptors, all from one address: the front keeps
// the few its bound per address allows and closes the rest at once, so its descriptors stay
// well under its cap; the link to TWS stays, and once they go the front serves again.
TEST_F(FrontProcessTest, IdleConnectionsPastItsDescriptorsAreClosedAndLeaveTheGuard) {
    const pid_t front = host->Dashboard()->Pid();
    const Signed s = SignIn(); // the front has its limits once it serves
    const std::string fdDir = "/proc/" + std::to_string(front) + "/fd";
    const auto open = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(fdDir)) {
            (void)entry;
            ++n;
        }
        return n;
    };
    const int before = open();
    std::vector<int> idle;
    for (int k = 0; k < 400; ++k) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        idle.push_back(fd);
    }
    // Those past the bound of one address are closed by the front, nothing read.
    const auto closedByTheFront = [&] {
        int n = 0;
        for (const int fd : idle) {
            char b;
            n += ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        }
        return n;
    };
    constexpr int kPerAddress = 32;
    EXPECT_TRUE(RunUntil([&] { return closedByTheFront() >= 400 - kPerAddress; }))
        << closedByTheFront();
    EXPECT_LE(open(), before + kPerAddress + 2) << "the front holds what its bound allows";
    sim.setPrice(kAapl, 211);
    EXPECT_TRUE(RunUntil([&] { return host->Core().Link().equity == 121100; }));
    EXPECT_TRUE(host->Core().Link().twsConnected);
    for (const int fd : idle)
        ::close(fd);
    const Response state = Get("/api/state", s);
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(host->Dashboard()->Pid(), front) << "the same front, serving again";
}

// A front that stops reading (SIGSTOP) costs the guards nothing: a trailing stop crossed
// meanwhile sends its closing order, the front that answers no ping is ended, and another
// serves.
class StoppedFrontTest : public FrontProcessTest {
protected:
    void SetUp() override {
        pingMs = 1000;
        FrontProcessTest::SetUp();
    }
};

TEST_F(StoppedFrontTest, IsEndedAndReplacedWhileAStopCrossedMeanwhileCloses) {
    const Signed s = SignIn();
    ASSERT_EQ(
        Post("/api/guards/trailing-stop", R"({"engage":true,"amount":1000,"unit":"currency"})", s)
            .status,
        200);
    const pid_t first = host->Dashboard()->Pid();
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    ASSERT_TRUE(RunUntil([&] { return StateOf(first) == 'T'; }));
    // The stop at 120000: AAPL at 195 puts the equity at 119500.
    sim.setPrice(kAapl, 195);
    ASSERT_TRUE(RunUntil([&] { return sim.receivedOf<Placed>().size() == 1; }));
    EXPECT_EQ(sim.receivedOf<Placed>()[0].order.action, "SELL");

    Replaced(first);
    EXPECT_TRUE(RunUntil([&] {
        return Count("Dashboard", "The dashboard's process answered nothing for 2 seconds; it "
                                  "was ended; starting it again in 1 second") == 1;
    }));
    const Signed again = SignIn();
    const Response state = Get("/api/state", again);
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.json.value("orders").toArray().size(), 1) << "the closing order, working";
    EXPECT_EQ(sim.receivedOf<Placed>().size(), 1u) << "sent once";
}

// A stand-in for tervalo-dashboard: a shell script given the same descriptors.
class ScriptedFrontTest : public FrontProcessTest {
protected:
    virtual const char* Script() const = 0;
    void SetUp() override {
        ASSERT_TRUE(scripts.isValid());
        program = scripts.filePath("front").toStdString();
        QFile file(QString::fromStdString(program));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#!/bin/sh\n") + Script());
        file.close();
        ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
        FrontProcessTest::SetUp();
    }
    QTemporaryDir scripts;
};

// A front that sends a message over the limit is ended (the guard's process stays up and
// connected) and started again after a pause that doubles.
class OversizeFrontTest : public ScriptedFrontTest {
    // A length of 1 MiB on the channel, then nothing.
    const char* Script() const override {
        return "printf '\\000\\020\\000\\000' >&3\nexec sleep 60\n";
    }
};

TEST_F(OversizeFrontTest, IsEndedNotTheGuard) {
    const std::string said = "The dashboard's process sent a message of 1048576 bytes, over the "
                             "limit of 131072; it was ended; starting it again in ";
    ASSERT_TRUE(RunUntil([&] { return Count("Dashboard", said + "1 second") == 1; }));
    ASSERT_TRUE(RunUntil([&] { return Count("Dashboard", said + "2 seconds") == 1; }));
    EXPECT_TRUE(host->Core().Link().twsConnected);
    // The guards still see the account move.
    sim.setPrice(kAapl, 211);
    EXPECT_TRUE(RunUntil([&] { return host->Core().Link().equity == 121100; }));
}

// A front that closes its channel and goes by itself is given the moment it takes, and its
// own exit status is what the journal says.
class ClosingFrontTest : public ScriptedFrontTest {
    const char* Script() const override { return "exec 3>&-\nsleep 0.5\nexit 3\n"; }
};

TEST_F(ClosingFrontTest, IsJournalledWithItsExitStatus) {
    EXPECT_TRUE(RunUntil([&] {
        return Count("Dashboard", "The dashboard's process exited with status 3; starting it "
                                  "again in 1 second") == 1;
    }));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
