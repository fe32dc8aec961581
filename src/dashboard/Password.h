#pragma once

#include <optional>
#include <string>

namespace dashboard {

// The dashboard's password is kept only as an Argon2id hash (libsodium's crypto_pwhash_str,
// at its interactive limits), under Dashboard/passwordHash. Hashing and verifying take a
// fraction of a second and tens of MiB on purpose: never on the thread the guards run on.

// Why `password` cannot be the dashboard's ("... at least 8 characters"), or nothing.
std::optional<std::string> PasswordRefusal(const std::string& password);
// The hash to keep; none when the machine could not make one (out of memory).
std::optional<std::string> HashPassword(const std::string& password);
// Whether `password` is the one `hash` was made from; false for anything not such a hash.
bool VerifyPassword(const std::string& hash, const std::string& password);

} // namespace dashboard
