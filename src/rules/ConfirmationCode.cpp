#include "rules/ConfirmationCode.h"

#include <cstdlib>

namespace rules {

int ConfirmationCodeFrom(int randomValue) {
    // rand() may reach beyond 32767 on this libc; fold it into the classic range first.
    const int r = randomValue % 32768;
    return static_cast<int>(r * 1000.0 / 32767.0);
}

int NextConfirmationCode() {
    return ConfirmationCodeFrom(std::rand());
}

} // namespace rules
