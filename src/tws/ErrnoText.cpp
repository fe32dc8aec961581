#include "tws/ErrnoText.h"

#include <cstring>

namespace tws {

namespace {

// strerror_r comes in a GNU and an XSI flavour; take whichever this libc has.
[[maybe_unused]] const char* pickErrorText(int result, const char* buf) {
    return result == 0 ? buf : "unknown error";
}
[[maybe_unused]] const char* pickErrorText(const char* result, const char*) {
    return result;
}

} // namespace

std::string errnoText(int err) {
    char buf[256] = {};
    return pickErrorText(strerror_r(err, buf, sizeof buf), buf);
}

} // namespace tws
