// Start-up and the memory it leaves behind, on the offscreen platform.
//
// Start-up: from constructing the window to its first paint having been delivered after
// show(), with no log file and with a full one of 100000 lines, which the window loads while
// it is built and then rewrites for its first entry. Each iteration builds a new window in
// this process and destroys it; the log stays in the page cache, as on a second start.
//
// Memory: the resident memory (VmRSS) of a fresh process holding the painted window, once
// with no log and once with the full log. A fresh process per figure, this program started
// again, because in a process that has built and freed windows before the allocator keeps
// what they freed and a difference would depend on what ran first. The two run side by
// side in each iteration, so their difference is the log's price under the same
// conditions. The same processes also time their first window, which pays for what Qt sets
// up once.

#include "WindowBenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

extern char** environ;

using namespace bench_support;

namespace {

using Clock = std::chrono::steady_clock;

// This program started with these two arguments holds the window with the log file given
// and prints its resident memory in KiB and how long its first window took in ms.
constexpr std::string_view kHoldWindow = "--hold-window";

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void StartUp(benchmark::State& state, const std::string& history) {
    Folder folder;
    const std::string logFile = folder.log().string();
    if (!history.empty()) WriteFile(folder.log(), history);
    for (auto _ : state) {
        // Each start writes its first entry, so the empty log has to be emptied again; the
        // full one stays full (the oldest line goes).
        if (history.empty()) std::filesystem::remove(folder.log());
        const auto start = Clock::now();
        auto window = OpenWindow(logFile);
        const auto painted = Clock::now();
        if (!window) {
            state.SkipWithError("the window was never painted");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(painted - start).count());
        CloseWindow(window);
    }
}

void BM_StartupEmptyLog(benchmark::State& state) {
    StartUp(state, {});
}
BENCHMARK(BM_StartupEmptyLog)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_StartupFullLog(benchmark::State& state) {
    StartUp(state, FullHistory());
}
BENCHMARK(BM_StartupFullLog)->Unit(benchmark::kMillisecond)->UseManualTime();

struct HeldWindow {
    long residentKiB = -1;
    double firstPaintMs = 0;
};

// Starts this program holding a window over logFile and reads what it printed.
std::optional<HeldWindow> HoldWindowInNewProcess(const std::string& logFile) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string self = "/proc/self/exe";
    std::string flag(kHoldWindow);
    std::string file = logFile;
    char* argv[] = {self.data(), flag.data(), file.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    HeldWindow held;
    if (std::sscanf(text.c_str(), "%ld %lf", &held.residentKiB, &held.firstPaintMs) != 2 ||
        held.residentKiB <= 0)
        return std::nullopt;
    return held;
}

int HoldWindow(int argc, char** argv, const std::string& logFile) {
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    const auto start = Clock::now();
    auto window = OpenWindow(logFile);
    const auto painted = Clock::now();
    if (!window) return 1;
    std::printf("%ld %.3f\n", ResidentKiB(), Milliseconds(painted - start));
    return 0;
}

void BM_ResidentWindow(benchmark::State& state) {
    Folder emptyFolder;
    Folder fullFolder;
    WriteFile(fullFolder.log(), FullHistory());
    const auto fullBytes = std::filesystem::file_size(fullFolder.log());
    double emptyKiB = 0, fullKiB = 0, emptyMs = 0, fullMs = 0; // sums over the iterations
    for (auto _ : state) {
        std::filesystem::remove(emptyFolder.log());
        const auto empty = HoldWindowInNewProcess(emptyFolder.log().string());
        const auto full = HoldWindowInNewProcess(fullFolder.log().string());
        if (!empty || !full) {
            state.SkipWithError("a window process failed");
            return;
        }
        emptyKiB += empty->residentKiB;
        fullKiB += full->residentKiB;
        emptyMs += empty->firstPaintMs;
        fullMs += full->firstPaintMs;
    }
    const auto mean = [&](double sum) { return sum / static_cast<double>(state.iterations()); };
    constexpr double kKiBPerMiB = 1024;
    const double logMiB = mean(fullKiB - emptyKiB) / kKiBPerMiB;
    state.counters["empty_rss_mib"] = mean(emptyKiB) / kKiBPerMiB;
    state.counters["full_rss_mib"] = mean(fullKiB) / kKiBPerMiB;
    state.counters["log_mib"] = logMiB;
    // What a line costs in memory against what it takes in the file.
    state.counters["bytes_per_line"] = logMiB * kKiBPerMiB * 1024 / kMaxLogLines;
    state.counters["file_bytes_per_line"] = static_cast<double>(fullBytes) / kMaxLogLines;
    state.counters["first_paint_empty_ms"] = mean(emptyMs);
    state.counters["first_paint_full_ms"] = mean(fullMs);
}
// Each iteration starts two processes; a few are enough for a stable median.
BENCHMARK(BM_ResidentWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && argv[1] == kHoldWindow) return HoldWindow(argc, argv, argv[2]);
    return RunWindowBenchmarks(argc, argv);
}
