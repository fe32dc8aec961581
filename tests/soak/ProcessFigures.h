#pragma once

// What a soak run watches of a process: its resident memory and its open descriptors, read
// from /proc.

#include <filesystem>
#include <fstream>
#include <string>

namespace soak {

struct Figures {
    long long rssKib = 0;
    long long fds = 0;
};

// `process` is a process id, or "self".
inline Figures Measure(const std::string& process = "self") {
    Figures f;
    std::ifstream status("/proc/" + process + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> f.rssKib;
            break;
        }
        status.ignore(1 << 16, '\n');
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + process + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++f.fds;
    return f;
}

} // namespace soak
