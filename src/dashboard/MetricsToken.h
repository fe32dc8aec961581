#pragma once

#include <optional>
#include <string>

namespace dashboard {

// The bearer token of a remote scrape of /metrics. A scrape comes every few seconds, too
// often for a slow password hash: the token is long and random instead (32 bytes), and the
// settings file keeps only its SHA-256, compared in constant time.

// A new token, 64 hexadecimal digits; "" when no random bytes could be had.
std::string NewMetricsToken();
// What Metrics/token holds for `token`: "sha256:" and 64 hexadecimal digits.
std::string MetricsTokenHash(const std::string& token);
// Whether `text` is such a hash.
bool IsMetricsTokenHash(const std::string& text);
// Whether `token` is the one `hash` was made of; false for a hash that is none.
bool MetricsTokenMatches(const std::string& token, const std::string& hash);
// The token of an "Authorization: Bearer <token>" header's value; none for another scheme.
std::optional<std::string> BearerToken(const std::string& authorization);

} // namespace dashboard
