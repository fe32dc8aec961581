/*
 * Makes, hashes and checks the metrics token: the settings keep what MetricsTokenHash returns, and
 * a scrape's header goes through BearerToken and then MetricsTokenMatches, which hashes it again
 * and compares.
 */
#include "dashboard/MetricsToken.h"

#include <sodium.h>

#include <array>
#include <cctype>

namespace dashboard {

namespace {

constexpr const char* kPrefix = "sha256:";
constexpr std::size_t kPrefixSize = 7;

std::string Hex(const unsigned char* bytes, std::size_t size) {
    // sodium_bin2hex also writes a terminating NUL, so the buffer is one longer than the digits
    // and the last character is dropped afterwards.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

} // namespace

std::string NewMetricsToken() {
    if (sodium_init() < 0) return {};
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string token = Hex(bytes.data(), bytes.size());
    sodium_memzero(bytes.data(), bytes.size());
    return token;
}

std::string MetricsTokenHash(const std::string& token) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(token.data()),
                       token.size());
    return kPrefix + Hex(digest.data(), digest.size());
}

bool IsMetricsTokenHash(const std::string& text) {
    // 7 characters of prefix and 2 * 32 digits: 71 in all.
    if (text.size() != kPrefixSize + 2 * crypto_hash_sha256_BYTES ||
        text.compare(0, kPrefixSize, kPrefix) != 0)
        return false;
    // Capitals are refused because Hex writes small letters and the comparison is byte by byte.
    for (std::size_t k = kPrefixSize; k < text.size(); ++k)
        if (!std::isxdigit(static_cast<unsigned char>(text[k])) ||
            std::isupper(static_cast<unsigned char>(text[k])))
            return false;
    return true;
}

bool MetricsTokenMatches(const std::string& token, const std::string& hash) {
    // Checked first, since sodium_memcmp reads mine.size() bytes from both strings.
    if (!IsMetricsTokenHash(hash)) return false;
    const std::string mine = MetricsTokenHash(token);
    // Both are of the same length; only the digits' values may differ.
    return sodium_memcmp(mine.data(), hash.data(), mine.size()) == 0;
}

std::optional<std::string> BearerToken(const std::string& authorization) {
    // The scheme is case-insensitive; one space or more before the token.
    if (authorization.size() < 7) return std::nullopt;
    for (std::size_t k = 0; k < 6; ++k)
        if (std::tolower(static_cast<unsigned char>(authorization[k])) != "bearer"[k])
            return std::nullopt;
    // With "Bearer  abc", start moves from 6 to 8 and end stays at 11, which leaves "abc"; spaces
    // alone leave nothing.
    std::size_t start = 6;
    if (authorization[start] != ' ') return std::nullopt;
    while (start < authorization.size() && authorization[start] == ' ')
        ++start;
    std::size_t end = authorization.size();
    while (end > start && authorization[end - 1] == ' ')
        --end;
    if (start == end) return std::nullopt;
    return authorization.substr(start, end - start);
}

} // namespace dashboard
