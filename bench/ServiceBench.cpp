// tervalo-service as a server starts it, against the simulator serving an account of 500
// positions on loopback.
//
// Start-up: from starting the process to its journal line "Connection to TWS<TAB>OK" on
// standard output, with a new state and log folder each time, as a first start on a server.
//
// Memory: the resident memory (VmRSS) of the service at rest: connected, the account whole
// (a guard armed far away says when: "Guards watching again"), market data asked for every
// position, and a second more for what follows; the prices do not move.
//
// The cost of watching: the service's CPU time (all its threads, from outside) per price tick
// in a steady stream of 3,000 ticks a second over the 500 positions, each tick one bid moved
// by a cent, so that every one moves the equity and the guards look. CPU microseconds per tick
// are CPU seconds per million ticks. Beside it, the floor: a bare reader of the same stream
// (this program run with --bare-reader: the TWS client alone, subscribed to the 500 prices,
// reading each batch as it comes and doing nothing with it), whose cost is the kernel's waking
// a process and handing it the bytes, which no work of the service's can take away.

#include "BenchSupport.h"

#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"
#include "tws/EClientSocket.h"
#include "tws/Messages.h"
#include "tws/NullWrapper.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace bench_support;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPositions = 500;
constexpr const char* kAccount = "DU1234567";
const std::string kProgram = TERVALO_SERVICE;

// The simulator with 500 stock positions, every one worth a little more than it cost.
void Serve500Positions(sim::TwsSimulator& sim) {
    sim.setSingleAccount(kAccount);
    sim.setCash(kAccount, 100000);
    for (int k = 0; k < kPositions; ++k) {
        const int conId = 100000 + k;
        sim.addInstrument(sim::stock({.conId = conId, .symbol = "S" + std::to_string(k)}),
                          sim::quoteAt(100 + k % 50, 100, 0.01));
        sim.setPosition(kAccount, conId, 10 + k % 7, 95);
    }
    sim.start();
}

// The service's settings: the simulator, a client id of its own, and whatever `guards` arm.
std::string WriteSettings(const Folder& folder, const sim::TwsSimulator& sim,
                          const std::string& guards) {
    const std::string path = (folder.log().parent_path() / "service.conf").string();
    std::ofstream(path) << "[Connection]\nhost=127.0.0.1\nport=" << sim.port() << "\nclientId=17\n"
                        << guards;
    return path;
}

// tervalo-service with its standard output in a pipe, read line by line.
class Service {
public:
    Service(const std::string& config, const std::string& folder) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> args{kProgram, "--config",  config, "--state-dir",
                                      folder,   "--log-dir", folder};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Service() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    pid_t pid() const { return pid_; }

    // Reads until a line holds `part`; false at the end of the output or after `bound`.
    bool WaitFor(const std::string& part, std::chrono::milliseconds bound) {
        const auto deadline = Clock::now() + bound;
        for (;;) {
            for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
                const bool found = buffer_.substr(0, nl).find(part) != std::string::npos;
                buffer_.erase(0, nl + 1);
                if (found) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (pid_ <= 0 || left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Ends it as systemd does; true when it exited with 0.
    bool Stop() {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ok =
            ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
        return ok;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

long ResidentKiBOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

constexpr std::chrono::seconds kBound{30};

void BM_ServiceStartToConnection(benchmark::State& state) {
    sim::TwsSimulator sim;
    Serve500Positions(sim);
    for (auto _ : state) {
        Folder folder;
        const std::string config = WriteSettings(folder, sim, "");
        const auto start = Clock::now();
        Service service(config, folder.log().parent_path().string());
        const bool connected = service.WaitFor("\tConnection to TWS\tOK", kBound);
        const auto end = Clock::now();
        if (!connected || !service.Stop()) {
            state.SkipWithError("the service did not connect, or did not stop with 0");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_ServiceStartToConnection)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ServiceResident500Positions(benchmark::State& state) {
    sim::TwsSimulator sim;
    Serve500Positions(sim);
    double kib = 0; // summed over the iterations
    for (auto _ : state) {
        Folder folder;
        // A target no equity of this account reaches: armed, it never fires.
        const std::string config = WriteSettings(folder, sim,
                                                 "[ProfitTarget]\namount=1\nunit=Base Currency\n"
                                                 "target=1000000000\nengaged=true\n");
        sim.clearReceived();
        Service service(config, folder.log().parent_path().string());
        const bool whole = service.WaitFor("\tConnection to TWS\tGuards watching again", kBound);
        const auto until = Clock::now() + kBound;
        while (whole && sim.receivedOf<tws::out::ReqMktData>().size() < kPositions &&
               Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long resident = ResidentKiBOf(service.pid());
        if (!whole || sim.receivedOf<tws::out::ReqMktData>().size() < kPositions || resident <= 0 ||
            !service.Stop()) {
            state.SkipWithError("the service did not come to rest with 500 positions");
            return;
        }
        kib += static_cast<double>(resident);
    }
    state.counters["rss_mib"] = kib / static_cast<double>(state.iterations()) / 1024;
}
// Each iteration is a process; a few are enough for a stable median.
BENCHMARK(BM_ServiceResident500Positions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// What the bare reader does with each price: count it.
class CountingWrapper : public tws::NullWrapper {
public:
    void tickPrice(int, int, double, int) override { ++ticks; }
    long long ticks = 0;
};

// The bare reader: subscribes to the 500 prices at `port` and reads until it is killed.
int BareReader(unsigned port) {
    CountingWrapper wrapper;
    tws::EClientSocket client(&wrapper);
    if (!client.eConnect("127.0.0.1", port, 99)) return 1;
    for (int k = 0; k < kPositions; ++k) {
        tws::Contract c;
        c.conId = 100000 + k;
        c.symbol = "S" + std::to_string(k);
        c.secType = "STK";
        c.exchange = "SMART";
        c.currency = "USD";
        client.reqMktData(k + 1, c);
    }
    while (client.isConnected()) {
        pollfd p{client.socketFd(), POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) client.checkMessages();
    }
    return 0;
}

// This program again, as the bare reader of the simulator at `port`.
pid_t StartBareReader(unsigned port) {
    std::string self = "/proc/self/exe", flag = "--bare-reader", number = std::to_string(port);
    char* argv[] = {self.data(), flag.data(), number.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// The CPU time a process has used, all its threads, in seconds.
double CpuSecondsOf(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The times a process went to sleep waiting (voluntary context switches), so woke again.
double WakeupsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; status >> key;) {
        if (key == "voluntary_ctxt_switches:") {
            double count = -1;
            status >> count;
            return count;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

constexpr int kTicksPerSecond = 3000;
constexpr int kSeconds = 10;
constexpr int kStreamTicks = kTicksPerSecond * kSeconds;

// The stream: three ticks every millisecond, on a schedule that does not drift, each a bid
// moved by a cent up and, the next time round, down again. Then half a second for what is
// still in the socket.
void StreamTicks(sim::TwsSimulator& sim) {
    std::vector<sim::Quote> quotes;
    for (int k = 0; k < kPositions; ++k)
        quotes.push_back(sim.quote(100000 + k));
    const auto start = Clock::now();
    for (int n = 0; n < kStreamTicks; n += 3) {
        std::this_thread::sleep_until(start +
                                      std::chrono::microseconds(n * 1000000LL / kTicksPerSecond));
        for (int j = n; j < n + 3; ++j) {
            sim::Quote& q = quotes[static_cast<std::size_t>(j % kPositions)];
            q.bid += (j / kPositions) % 2 == 0 ? 0.01 : -0.01;
            sim.setQuote(100000 + j % kPositions, q);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// The bare reader's CPU time per tick of the stream, in seconds; negative when it failed.
double FloorPerTick(sim::TwsSimulator& sim) {
    sim.clearReceived();
    const pid_t reader = StartBareReader(sim.port());
    const auto until = Clock::now() + kBound;
    while (reader > 0 && sim.receivedOf<tws::out::ReqMktData>().size() < kPositions &&
           Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double perTick = -1;
    if (reader > 0 && sim.receivedOf<tws::out::ReqMktData>().size() >= kPositions) {
        const double before = CpuSecondsOf(reader);
        StreamTicks(sim);
        const double after = CpuSecondsOf(reader);
        if (before >= 0 && after >= 0) perTick = (after - before) / kStreamTicks;
    }
    if (reader > 0) {
        ::kill(reader, SIGKILL);
        ::waitpid(reader, nullptr, 0);
    }
    return perTick;
}

void BM_ServiceTickCpu500Positions(benchmark::State& state) {
    sim::TwsSimulator sim;
    Serve500Positions(sim);
    double perTick = 0; // summed over the iterations, in seconds
    double wakeupsPerTick = 0, floor = 0;
    for (auto _ : state) {
        Folder folder;
        // A trailing stop and a profit target armed far away: each tick is checked by both.
        const std::string config =
            WriteSettings(folder, sim,
                          "[ProfitTarget]\namount=1\nunit=Base Currency\n"
                          "target=1000000000\nengaged=true\n"
                          "[TrailingStop]\ndistance=90\nunit=Percent\nstop=1\nengaged=true\n");
        sim.clearReceived();
        Service service(config, folder.log().parent_path().string());
        const bool whole = service.WaitFor("\tConnection to TWS\tGuards watching again", kBound);
        const auto until = Clock::now() + kBound;
        while (whole && sim.receivedOf<tws::out::ReqMktData>().size() < kPositions &&
               Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (!whole || sim.receivedOf<tws::out::ReqMktData>().size() < kPositions) {
            state.SkipWithError("the service did not come to rest with 500 positions");
            return;
        }
        const double before = CpuSecondsOf(service.pid());
        const double wakeupsBefore = WakeupsOf(service.pid());
        StreamTicks(sim);
        const double after = CpuSecondsOf(service.pid());
        const double wakeupsAfter = WakeupsOf(service.pid());
        if (before < 0 || after < 0 || !service.Stop()) {
            state.SkipWithError("the service's CPU time could not be read, or it did not stop");
            return;
        }
        perTick += (after - before) / kStreamTicks;
        wakeupsPerTick += (wakeupsAfter - wakeupsBefore) / kStreamTicks;
        const double bare = FloorPerTick(sim);
        if (bare < 0) {
            state.SkipWithError("the bare reader did not read the stream");
            return;
        }
        floor += bare;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_cpu_us"] = floor / n * 1e6;
    state.counters["tick_cpu_us"] = perTick / n * 1e6;
    // What the service costs above the floor: its own work on the ticks.
    state.counters["work_cpu_us"] = (perTick - floor) / n * 1e6;
    state.counters["wakeups_per_tick"] = wakeupsPerTick / n;
}
// Each iteration is a process and ten seconds of ticks.
BENCHMARK(BM_ServiceTickCpu500Positions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--bare-reader")
        return BareReader(static_cast<unsigned>(std::stoul(argv[2])));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
