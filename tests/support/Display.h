#pragma once

// Test helpers for the display form of messages used in the protocol notes: fields
// separated by '|', each '|' standing for the NUL that ends a field.

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// "9|1|6|" -> the payload bytes "9\0" "1\0" "6\0".
inline std::string payloadOf(std::string_view display) {
    std::string out(display);
    for (char& ch : out)
        if (ch == '|') ch = '\0';
    return out;
}

// A payload back to its display form.
inline std::string displayOf(std::string_view payload) {
    std::string out(payload);
    for (char& ch : out)
        if (ch == '\0') ch = '|';
    return out;
}

// The fields of a display form (the empty piece after the last '|' is dropped).
inline std::vector<std::string> fieldsOf(std::string_view display) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t k = 0; k < display.size(); ++k) {
        if (display[k] == '|') {
            out.emplace_back(display.substr(start, k - start));
            start = k + 1;
        }
    }
    if (start < display.size()) out.emplace_back(display.substr(start));
    return out;
}

} // namespace testing_support
