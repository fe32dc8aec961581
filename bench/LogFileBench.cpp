// One log entry with a full history of 100000 lines: our rewrite (one buffered pass to a
// temporary file, then a rename) against the classic one (truncate in place, flush every
// line), and what flushing our result to the disk would add.
//
// Files go to $TERVALO_BENCH_DIR, or a new folder in the current one: /tmp may live in
// memory, which would hide the disk.

#include "BenchSupport.h"
#include "journal/CLogFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace bench_support;

namespace {

constexpr std::size_t kMaxLines = kMaxLogLines;
const std::string kText = " ";
const std::string kStatus = "Order 1042 filled: BOT 2 ESH9 @ 903.25";

void BM_WriteEntryFullHistory(benchmark::State& state) {
    Folder folder;
    WriteFile(folder.log(), FullHistory());
    journal::CLogFile log(folder.log().string(), kMaxLines);
    for (auto _ : state) {
        if (log.WriteEntry(kText, kStatus) != 0) state.SkipWithError("WriteEntry failed");
    }
}
BENCHMARK(BM_WriteEntryFullHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, then the data and the rename flushed to the disk: the price of surviving a power
// cut as well.
void BM_WriteEntryFullHistoryFsync(benchmark::State& state) {
    Folder folder;
    WriteFile(folder.log(), FullHistory());
    journal::CLogFile log(folder.log().string(), kMaxLines);
    const std::string folderName = folder.log().parent_path().string();
    for (auto _ : state) {
        if (log.WriteEntry(kText, kStatus) != 0) state.SkipWithError("WriteEntry failed");
        const int file = ::open(folder.log().c_str(), O_RDONLY | O_CLOEXEC);
        const int dir = ::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (file < 0 || dir < 0 || ::fdatasync(file) != 0 || ::fsync(dir) != 0)
            state.SkipWithError("fsync failed");
        ::close(file);
        ::close(dir);
    }
}
BENCHMARK(BM_WriteEntryFullHistoryFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

// The classic rewrite: the file stays open, is truncated and written again line by line,
// flushing after each.
void BM_ClassicRewriteFullHistory(benchmark::State& state) {
    Folder folder;
    const std::string content = FullHistory();
    std::deque<std::string> lines;
    for (std::size_t from = 0, to; (to = content.find('\n', from)) != std::string::npos;
         from = to + 1)
        lines.push_back(content.substr(from, to + 1 - from));
    std::FILE* file = std::fopen(folder.log().c_str(), "w+");
    if (file == nullptr) {
        state.SkipWithError("cannot open the log");
        return;
    }
    for (auto _ : state) {
        std::string stamp = journal::TimeStampNow();
        if (!stamp.empty()) stamp.back() = '\t';
        lines.push_front(stamp + kText + "\t" + kStatus + "\n");
        lines.pop_back();
        if (::ftruncate(::fileno(file), 0) != 0) state.SkipWithError("ftruncate failed");
        std::rewind(file);
        for (const std::string& line : lines) {
            std::fputs(line.c_str(), file);
            std::fflush(file);
        }
    }
    std::fclose(file);
}
BENCHMARK(BM_ClassicRewriteFullHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
