/*
 * Turns a password into a libsodium hash string to keep, and checks a typed one against it.
 * Hashing and verifying start the library first, and report a failure as no hash or no match.
 */
#include "dashboard/Password.h"

#include <sodium.h>

namespace dashboard {

namespace {

bool Ready() {
    return sodium_init() >= 0;
}

// Characters, not bytes: "pässwört" is eight.
std::size_t Characters(const std::string& text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted.
    for (const unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

std::optional<std::string> PasswordRefusal(const std::string& password) {
    if (Characters(password) < 8)
        return std::string("The dashboard's password needs at least 8 characters");
    return std::nullopt;
}

std::optional<std::string> HashPassword(const std::string& password) {
    if (!Ready()) return std::nullopt;
    // The string carries its own salt and limits, so verifying needs nothing else.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return std::string(hash);
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
    // The hash and its closing NUL must fit in STRBYTES.
    if (!Ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    // Only an Argon2id hash counts: an older algorithm's is not ours.
    if (hash.rfind(crypto_pwhash_argon2id_STRPREFIX, 0) != 0) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

} // namespace dashboard
