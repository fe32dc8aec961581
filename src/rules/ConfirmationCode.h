#pragma once

namespace rules {

// The number a user types back to confirm a manual emergency action: 0 to 1000, from a
// value of the C library's generator (0 to 32767), cut towards zero.
int ConfirmationCodeFrom(int randomValue);
// The next code from std::rand(), which the broker link seeds once at start-up.
int NextConfirmationCode();

} // namespace rules
