// Fuzz target: whatever a log file holds when the program starts. Loading it and writing one
// entry must not crash, and the file written must be whole: the new entry first, at most
// the capacity in lines, and the loaded content after it.

#include "journal/CLogFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("tervalo-fuzz-log-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    const auto path = dir / "Tervalo.log";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    constexpr std::size_t kCapacity = 20;
    {
        journal::CLogFile log(path.string(), kCapacity);
        if (log.WriteEntry("Fuzz", "Entry") != 0) std::abort();
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string written = ss.str();

    std::size_t lines = 0;
    for (char ch : written)
        lines += ch == '\n';
    if (lines > kCapacity) std::abort();

    const std::string first = written.substr(0, written.find('\n') + 1);
    if (first.size() < 12 || first.compare(first.size() - 12, 12, "\tFuzz\tEntry\n") != 0)
        std::abort();
    // What follows the new line is a prefix of what was loaded.
    const std::string rest = written.substr(first.size());
    const std::string loaded(reinterpret_cast<const char*>(data), size);
    if (loaded.compare(0, rest.size(), rest) != 0 &&
        !(rest.size() == loaded.size() + 1 && rest.back() == '\n' &&
          rest.compare(0, loaded.size(), loaded) == 0))
        std::abort();
    return 0;
}
