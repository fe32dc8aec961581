/*
 * Turns a moment into local text with strftime; the time_point overload reduces it to whole
 * seconds and hands over to the time_t one.
 */
#include "journal/Clock.h"

namespace journal {

std::string FormatLocalTime(std::time_t when, const char* pattern) {
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr) return {};
    char text[128];
    const std::size_t size = std::strftime(text, sizeof text, pattern, &local);
    return std::string(text, size);
}

std::string FormatLocalTime(std::chrono::system_clock::time_point when, const char* pattern) {
    // Floor rounds towards the past even before 1970: -0.5 s becomes -1, where a plain
    // duration_cast would give 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch());
    return FormatLocalTime(static_cast<std::time_t>(seconds.count()), pattern);
}

} // namespace journal
