#pragma once

#include "journal/Clock.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

namespace journal::testing {

using std::chrono::system_clock;

// 2008-12-31 23:59:07 UTC plus the given seconds.
system_clock::time_point NewYearsEve(std::chrono::seconds later = std::chrono::seconds(0));

// A clock that stands still until the test moves it.
class FixedClock final : public Clock {
public:
    explicit FixedClock(system_clock::time_point at = NewYearsEve()) : at_(at) {}
    system_clock::time_point now() const override { return at_; }
    void set(system_clock::time_point at) { at_ = at; }
    void advance(std::chrono::seconds by) { at_ += by; }

private:
    system_clock::time_point at_;
};

// A fresh folder under the system's temporary folder, removed with all it holds.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Names of what the folder holds.
    std::set<std::string> names() const;

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

} // namespace journal::testing
