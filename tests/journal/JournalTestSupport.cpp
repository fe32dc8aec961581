/*
 * Pins the test program to UTC and gives the journal tests a known instant, a throwaway folder and
 * whole-file reads and writes. The zone is registered while globals are initialised, so it is in
 * force before the first test runs. A failed write throws, while errors in removing the folder are
 * swallowed.
 */
#include "JournalTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <time.h>

namespace journal::testing {

namespace {

// Local time is UTC in these tests unless a test says otherwise.
class UtcZone : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

[[maybe_unused]] ::testing::Environment* const utcZone =
    ::testing::AddGlobalTestEnvironment(new UtcZone);

} // namespace

system_clock::time_point NewYearsEve(std::chrono::seconds later) {
    using namespace std::chrono;
    // 53 seconds later is midnight, so NewYearsEve(53s) already falls in 2009.
    return sys_days{year{2008} / December / 31} + hours(23) + minutes(59) + seconds(7) + later;
}

TempFolder::TempFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "tervalo-journal-XXXXXX");
    // mkdtemp rewrites the six X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::set<std::string> TempFolder::names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.insert(entry.path().filename().string());
    return names;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // An empty file and one that cannot be opened both come back as "".
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Flushing here brings out buffered write errors, which the destructor would swallow.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

} // namespace journal::testing
