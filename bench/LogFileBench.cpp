// One log entry with a full history of 100000 lines: our rewrite (one buffered pass to a
// temporary file, then a rename) against the classic one (truncate in place, flush every
// line), and what flushing our result to the disk would add.
//
// Files go to $TERVALO_BENCH_DIR, or a new folder in the current one: /tmp may live in
// memory, which would hide the disk.

#include "journal/CLogFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxLines = 100000;
const std::string kText = " ";
const std::string kStatus = "Order 1042 filled: BOT 2 ESH9 @ 903.25";

// A full history of lines like the program's own.
std::string FullHistory() {
    std::string content;
    for (std::size_t i = 0; i < kMaxLines; ++i)
        content +=
            "12/30/08 10:00:00\t \tOrder " + std::to_string(i) + " filled: BOT 2 ESH9 @ 903.25\n";
    return content;
}

class Folder {
public:
    Folder() {
        const char* chosen = std::getenv("TERVALO_BENCH_DIR");
        std::string pattern = (fs::path(chosen != nullptr ? chosen : ".") / "logfile-XXXXXX");
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = fs::absolute(name.data());
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path log() const { return path_ / "Tervalo.log"; }

private:
    fs::path path_;
};

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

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
