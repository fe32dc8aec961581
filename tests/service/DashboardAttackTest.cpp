// Clients of the dashboard that try to take the guard down with it, against the real service
// over loopback: whatever they do, a crossed stop still sends its closing orders, the link to
// TWS comes back after a drop, the guard's process stays within its memory and descriptors,
// and the dashboard answers again once they are gone.

#include "tests/sim/ChildProcess.h"
#include "tests/support/LoopbackConnect.h"

#include "dashboard/Password.h"
#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"
#include "tws/Messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using sim_test::ChildProcess;
using Placed = tws::out::PlaceOrder;

const std::string kProgram = TERVALO_SERVICE;
constexpr const char* kAccount = "DU1234567";
constexpr int kAapl = 265598;
constexpr int kEs = 649180695;
constexpr const char* kPassword = "correct horse battery";
// Generous: the suite runs under the sanitizers on a small machine.
constexpr std::chrono::milliseconds kBound = 20s;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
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

const std::string& PasswordHash() {
    static const std::string hash = *dashboard::HashPassword(kPassword);
    return hash;
}

// A socket to 127.0.0.1:`port` from `from` (a loopback address), non-blocking; -1 when it
// could not connect within a few seconds.
int Connect(unsigned port, const char* from = "127.0.0.1") {
    return testing_support::ConnectFrom(port, from, std::chrono::seconds(5));
}

// Sends what the peer takes within `patience`; how much went.
std::size_t SendSome(int fd, const std::string& bytes, std::chrono::milliseconds patience) {
    std::size_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (sent < bytes.size() && std::chrono::steady_clock::now() < until) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
    return sent;
}

// What the peer sent within `patience`, until it closed or `enough` says so.
std::string ReadSome(int fd, std::chrono::milliseconds patience,
                     const std::function<bool(const std::string&)>& enough = {}) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
        if (enough && enough(got)) break;
    }
    return got;
}

// One request on a fresh connection; the whole answer ("" when none came).
std::string Http(unsigned port, const std::string& request, const char* from = "127.0.0.1") {
    const int fd = Connect(port, from);
    if (fd < 0) return {};
    std::string answer;
    if (SendSome(fd, request, kBound) == request.size())
        answer = ReadSome(fd, kBound, [](const std::string& got) {
            const auto end = got.find("\r\n\r\n");
            const auto length = got.find("Content-Length: ");
            return end != std::string::npos && length != std::string::npos &&
                   got.size() >= end + 4 + std::stoul(got.substr(length + 16));
        });
    ::close(fd);
    return answer;
}

std::string LoginRequest(const std::string& password, const std::string& extra = {},
                         const std::string& host = "127.0.0.1") {
    const std::string body = "{\"password\":\"" + password + "\"}";
    return "POST /api/login HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

long StatusKiB(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

int OpenFiles(pid_t pid) {
    DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (::readdir(d) != nullptr)
        ++n;
    ::closedir(d);
    return n - 2;
}

// Room for the attacks' own sockets in this process.
void RaiseOpenFiles() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// An attack: started, it holds its sockets (and a thread that keeps sending) until stopped.
class Attack {
public:
    virtual ~Attack() { Stop(); }
    virtual void Start(unsigned port) = 0;
    void Stop() {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
        for (const int fd : fds_)
            ::close(fd);
        fds_.clear();
    }
    std::size_t Sockets() const { return fds_.size(); }

protected:
    // Sends `piece` again and again on `fd` while the peer takes it, up to `total` bytes.
    void Stream(int fd, std::string head, std::string piece, std::size_t total) {
        threads_.emplace_back([this, fd, head = std::move(head), piece = std::move(piece), total] {
            std::size_t sent = SendSome(fd, head, 2s);
            while (!stop_ && sent < total) {
                const std::size_t n = SendSome(fd, piece, 200ms);
                sent += n;
                if (n == 0) {
                    pollfd p{fd, POLLOUT, 0};
                    ::poll(&p, 1, 50);
                    char b;
                    if (::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return; // closed
                }
            }
        });
    }
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
};

// 20,000 pipelined GETs (about 1 MB) whose answers are never read.
class PipelinedUnread : public Attack {
public:
    void Start(unsigned port) override {
        const int fd = Connect(port);
        if (fd < 0) return;
        fds_.push_back(fd);
        std::string many;
        for (int k = 0; k < 20000; ++k)
            many += "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        Stream(fd, many, {}, many.size());
    }
};

// A request whose `part` grows without end: a body, a chunked body, a header, a URL.
class Endless : public Attack {
public:
    Endless(std::string head, std::string piece)
        : head_(std::move(head)), piece_(std::move(piece)) {}
    void Start(unsigned port) override {
        const int fd = Connect(port);
        if (fd < 0) return;
        fds_.push_back(fd);
        Stream(fd, head_, piece_, std::size_t(300) << 20);
    }

private:
    std::string head_;
    std::string piece_;
};

// Connections opened and left idle, more than a process has descriptors by default.
class Idle : public Attack {
public:
    void Start(unsigned port) override {
        for (int k = 0; k < 1100; ++k) {
            // Many sources, as through a tunnel or a NAT.
            const std::string from =
                "127.0." + std::to_string(1 + k / 200) + "." + std::to_string(1 + k % 200);
            const int fd = Connect(port, from.c_str());
            if (fd >= 0) fds_.push_back(fd);
        }
    }
};

// Sign-ins with wrong passwords from many addresses, never read.
class SignInFlood : public Attack {
public:
    void Start(unsigned port) override {
        for (int k = 0; k < 300; ++k) {
            const std::string from =
                "127.1." + std::to_string(k / 250) + "." + std::to_string(1 + k % 250);
            const int fd = Connect(port, from.c_str());
            if (fd < 0) continue;
            fds_.push_back(fd);
            SendSome(fd, LoginRequest("wrong guess " + std::to_string(k)), 1s);
        }
    }
};

std::string Hex(const std::string& text) {
    std::string out;
    char b[4];
    for (const unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

class DashboardAttack : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/tervalo-attack-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir = folder;
        // Cash 100000, 100 AAPL bought at 200 (now 210), 2 ES short at 5800 (now 5810): an
        // equity of 120000, a trailing stop at 119000.
        sim.addInstrument(sim::stock({.conId = kAapl, .symbol = "AAPL"}),
                          sim::quoteAt(210, 210, 0.01));
        sim.addInstrument(sim::future({.conId = kEs}), sim::quoteAt(5810, 5810, 0.25));
        sim.setSingleAccount(kAccount);
        sim.setCash(kAccount, 100000);
        sim.setPosition(kAccount, kAapl, 100, 200);
        sim.setPosition(kAccount, kEs, -2, 5800 * 50);
        sim.holdFills();
        sim.start();
        const std::string config = dir + "/tervalo.conf";
        std::ofstream(config) << "[Connection]\nport=" << sim.port()
                              << "\nclientId=7\n\n[TrailingStop]\ndistance=1000\nunit=Base "
                                 "Currency\nengaged=true\nstop=119000\n\n[Dashboard]\nport=0\n"
                                 "passwordHash=\""
                              << PasswordHash() << "\"\n";
        // With the 1,024 descriptors a service gets by default, whatever this process has.
        service = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            "ulimit -n 1024 && exec " + kProgram + " --config " + config + " --log-dir " + dir});
        const auto listening = service->waitLine(
            [](const std::string& l) {
                return Contains(l, "\tDashboard\tListening on http://127.0.0.1:");
            },
            kBound);
        ASSERT_TRUE(listening) << service->errors();
        port = static_cast<unsigned>(std::stoul(listening->substr(listening->rfind(':') + 1)));
        ASSERT_TRUE(WatchingAgain()) << service->errors();
        // The front answers from the newest state, a quarter of a second behind at most.
        std::string health;
        ASSERT_TRUE(WaitFor([&] {
            health = Http(port, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            return Contains(health, "HTTP/1.1 200");
        })) << health;
        // The service keeps the usual limit of descriptors; the attacks need more.
        RaiseOpenFiles();
        // The peak, not the present: a request held whole and freed again counts.
        baseRss = StatusKiB(service->pid(), "VmHWM:");
        baseFiles = OpenFiles(service->pid());
    }
    void TearDown() override {
        service.reset();
        std::system(("rm -rf " + dir).c_str());
    }

    bool WatchingAgain() {
        return service
            ->waitLine(
                [](const std::string& l) {
                    return Contains(l, "\tConnection to TWS\tGuards watching again");
                },
                kBound)
            .has_value();
    }
    // The stop crossed: both positions get their closing order.
    void ExpectTheGuardCloses() {
        sim.setPrice(kAapl, 200); // 119000
        EXPECT_TRUE(WaitFor([&] { return sim.receivedOf<Placed>().size() == 2; }))
            << "the guard sent " << sim.receivedOf<Placed>().size() << " closing orders";
    }
    // The guard's own process held no more than it does without clients.
    void ExpectTheGuardWithinItsBounds() {
        const long rss = StatusKiB(service->pid(), "VmHWM:");
        EXPECT_LT(rss - baseRss, 64 * 1024)
            << "the guard's peak grew from " << baseRss << " to " << rss << " KiB";
        const int files = OpenFiles(service->pid());
        EXPECT_LT(files - baseFiles, 16) << "the guard holds " << files << " descriptors";
    }
    // Answers again once the clients are gone (after a restart, it may take a while).
    void ExpectTheDashboardBack() {
        EXPECT_TRUE(WaitFor(
            [&] {
                return Contains(Http(port, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
                                "HTTP/1.1 ");
            },
            3 * kBound));
        EXPECT_TRUE(Contains(Http(port, LoginRequest(kPassword)), "HTTP/1.1 200"));
    }

    sim::TwsSimulator sim;
    std::string dir;
    std::unique_ptr<ChildProcess> service;
    unsigned port = 0;
    long baseRss = 0;
    int baseFiles = 0;
};

struct AttackCase {
    const char* name;
    std::function<std::unique_ptr<Attack>()> make;
};

void PrintTo(const AttackCase& c, std::ostream* out) {
    *out << c.name;
}

class EveryAttack : public DashboardAttack, public ::testing::WithParamInterface<AttackCase> {};

// While the attack holds its sockets: TWS drops the link (as at its daily restart), the service
// connects again, and a crossing tick sends both closing orders.
TEST_P(EveryAttack, LeavesTheGuardReactingAndReconnecting) {
    std::unique_ptr<Attack> attack = GetParam().make();
    attack->Start(port);
    std::this_thread::sleep_for(2s); // the attack at full strength, not a bound on anything
    sim.dropConnections();
    ASSERT_TRUE(WatchingAgain()) << service->errors();
    ExpectTheGuardCloses();
    ExpectTheGuardWithinItsBounds();
    attack->Stop();
    ExpectTheDashboardBack();
}

const std::string kLong(std::size_t(1) << 20, 'a');

INSTANTIATE_TEST_SUITE_P(
    Attacks, EveryAttack,
    ::testing::Values(
        AttackCase{"PipelinedUnread", [] { return std::make_unique<PipelinedUnread>(); }},
        AttackCase{"HugeBody",
                   [] {
                       return std::make_unique<Endless>(
                           "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                           "application/json\r\nContent-Length: 314572800\r\n\r\n",
                           kLong);
                   }},
        AttackCase{"HugeChunkedBody",
                   [] {
                       return std::make_unique<Endless>(
                           "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                           "application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                           "100000\r\n" + kLong + "\r\n");
                   }},
        AttackCase{"HugeHeader",
                   [] {
                       return std::make_unique<Endless>(
                           "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ", kLong);
                   }},
        AttackCase{"HugeUrl", [] { return std::make_unique<Endless>("GET /", kLong); }},
        AttackCase{"IdleConnections", [] { return std::make_unique<Idle>(); }},
        AttackCase{"SignInFlood", [] { return std::make_unique<SignInFlood>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A sign-in another site's page can send (a form, a no-cors fetch: no JSON content type, a
// foreign origin) is refused without counting as a try: the trader is not locked out.
TEST_F(DashboardAttack, CrossSiteSignInsLockNobodyOut) {
    const std::string body = "{\"password\":\"wrong\"}";
    for (int k = 0; k < 10; ++k) {
        const std::string plain =
            Http(port, "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: "
                       "http://evil.example\r\nContent-Type: text/plain;charset=UTF-8\r\n"
                       "Content-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_TRUE(Contains(plain, "HTTP/1.1 4")) << plain;
        EXPECT_FALSE(Contains(plain, "HTTP/1.1 401")) << plain;
        const std::string foreign =
            Http(port, LoginRequest("wrong", "Origin: http://evil.example\r\n"));
        EXPECT_TRUE(Contains(foreign, "HTTP/1.1 403")) << foreign;
    }
    // As a browser sends it from the dashboard's own page: the Host it names, the port too.
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const std::string mine =
        Http(port, LoginRequest(kPassword, "Origin: http://" + own + "\r\n", own));
    EXPECT_TRUE(Contains(mine, "HTTP/1.1 200")) << mine;
}

// Wrong guesses from ever new addresses of 127.0.0.0/8 (each a network of its own) are held to
// the same overall pace as from one, and the trader who knows the password still gets in.
TEST_F(DashboardAttack, RotatingAddressesGainsNothing) {
    int checked = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 120; ++k) {
        const std::string from = "127." + std::to_string(2 + k) + ".0.1";
        const std::string answer =
            Http(port, LoginRequest("guess " + std::to_string(k)), from.c_str());
        checked += Contains(answer, "HTTP/1.1 401");
        EXPECT_FALSE(Contains(answer, "HTTP/1.1 200"));
    }
    // The 50 failures everybody together may have within 15 minutes, then one try per 5
    // seconds through the slow lane: every one of the 120 was checked before.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LE(checked, 50 + 1 + static_cast<int>(took / 5s)) << "in " << took / 1s << " s";
    EXPECT_GE(checked, 50) << "the first 50 are checked";
    bool in = false;
    EXPECT_TRUE(WaitFor(
        [&] {
            in = Contains(Http(port, LoginRequest(kPassword), "127.250.0.1"), "HTTP/1.1 200");
            if (!in) std::this_thread::sleep_for(500ms);
            return in;
        },
        6 * kBound));
}

// With 300 sign-ins waiting to be checked, SIGTERM still ends the service well within the 30 s
// systemd gives it.
TEST_F(DashboardAttack, AFloodOfSignInsDoesNotHoldUpTheStop) {
    SignInFlood flood;
    flood.Start(port);
    std::this_thread::sleep_for(1s);
    service->terminate();
    EXPECT_EQ(service->waitExit(25s), 0) << service->errors();
}

// A masked WebSocket frame header: `opcode` (with FIN when `last`), a 64-bit length, a zero
// mask, so the payload goes as it is.
std::string FrameHead(unsigned char opcode, bool last, unsigned long long length) {
    std::string head(1, static_cast<char>((last ? 0x80 : 0) | opcode));
    head += static_cast<char>(0xff);
    for (int k = 7; k >= 0; --k)
        head += static_cast<char>((length >> (8 * k)) & 0xff);
    return head + std::string(4, '\0');
}

class LiveAttack : public DashboardAttack, public ::testing::WithParamInterface<bool> {};

// After sign-in, on /api/live: one frame announcing 300 MiB, or a message of 300 frames of
// 1 MiB each, is not held whole; the guard goes on.
TEST_P(LiveAttack, AHugeWebSocketMessageIsNotHeld) {
    const bool fragmented = GetParam();
    const std::string signedIn = Http(port, LoginRequest(kPassword));
    const auto at = signedIn.find("tervalo_session=");
    ASSERT_NE(at, std::string::npos) << signedIn;
    const std::string cookie = signedIn.substr(at, signedIn.find(';', at) - at);
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    SendSome(fd,
             "GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                 "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: " +
                 own + "\r\nCookie: " + cookie + "\r\n\r\n",
             kBound);
    const std::string upgraded =
        ReadSome(fd, kBound, [](const std::string& got) { return Contains(got, "\r\n\r\n"); });
    ASSERT_TRUE(Contains(upgraded, "101")) << upgraded;
    // As much of it as the dashboard takes.
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const std::size_t frames = fragmented ? 300 : 1;
        const std::size_t length = fragmented ? kLong.size() : 300 * kLong.size();
        for (std::size_t f = 0; f < frames; ++f) {
            const std::string head = FrameHead(f == 0 ? 0x1 : 0x0, f + 1 == frames, length);
            if (SendSome(fd, head, 1s) != head.size()) break;
            std::size_t sent = 0;
            while (sent < length) {
                const std::size_t n = SendSome(fd, kLong, 1s);
                if (n == 0) break;
                sent += n;
            }
            if (sent < length) break;
        }
        done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 6 * kBound));
    sender.join();
    ExpectTheGuardCloses();
    ExpectTheGuardWithinItsBounds();
    ::close(fd);
    ExpectTheDashboardBack();
}

INSTANTIATE_TEST_SUITE_P(Shapes, LiveAttack, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Fragmented" : "OneFrame");
});

// HEAD answers as GET would, without the body.
TEST_F(DashboardAttack, HeadAnswersWithoutABody) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    SendSome(fd, "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kBound);
    const std::string answer = ReadSome(fd, 3s);
    ::close(fd);
    EXPECT_TRUE(Contains(answer, "HTTP/1.1 200")) << answer;
    const auto end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(answer.size(), end + 4) << "a body came: " << Hex(answer.substr(end + 4, 16));
    EXPECT_TRUE(Contains(answer, "Content-Length: ")) << answer;
}

} // namespace
