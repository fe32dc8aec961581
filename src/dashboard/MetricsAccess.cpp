/*
 * Decides whether a scrape may read the metrics: it passes when no token is needed, gets 403 when
 * no usable hash is set, and is otherwise put to the throttle before its token is compared.
 */
#include "dashboard/MetricsAccess.h"

#include "dashboard/MetricsToken.h"

#include <utility>

namespace dashboard {

MetricsAccess::MetricsAccess(const journal::Clock& clock, std::string tokenHash, bool needToken)
    : hash_(std::move(tokenHash)), needToken_(needToken), throttle_(clock) {}

MetricsAccess::Verdict MetricsAccess::Check(const std::string& authorization,
                                            const std::string& address) {
    if (!needToken_) return {};
    if (!IsMetricsTokenHash(hash_))
        return {403, "The metrics need a token here and none is set: tervalo-service "
                     "--set-metrics-token makes one"};
    const SignInThrottle::Verdict verdict = throttle_.Try(address);
    if (!verdict.allowed)
        return {429, "Too many wrong tokens: try again later",
                static_cast<int>(verdict.wait.count())};
    const auto token = BearerToken(authorization);
    if (token && MetricsTokenMatches(*token, hash_)) {
        throttle_.Succeeded(address);
        return {};
    }
    // A request without a token counts as a failure just as a wrong one does; both get 401 and
    // differ in the text alone.
    throttle_.Failed(address);
    return {401, token ? "Wrong token" : "The metrics need Authorization: Bearer <token>"};
}

} // namespace dashboard
