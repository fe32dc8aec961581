#pragma once

#include "dashboard/SignInThrottle.h"
#include "journal/Clock.h"

#include <string>

namespace dashboard {

// Who may read /metrics. On a dashboard that listens on loopback alone, anybody who reaches
// it (unless the token is asked for there too); elsewhere only a scrape with
// "Authorization: Bearer <token>" of the token whose hash the settings keep. Wrong tokens
// count as failed sign-ins do, in a throttle of their own, so that guessing stays hopeless
// and a scraper gone wrong cannot keep the trader out of the dashboard. Qt-free; one thread.
class MetricsAccess {
public:
    struct Verdict {
        int status = 200; // 200, 401 without the right token, 403 with none set, 429 throttled
        std::string error;
        int retryAfter = 0; // seconds, with 429
    };

    // `tokenHash` as Metrics/token holds it ("" none); `needToken` whether the token is asked
    // for.
    MetricsAccess(const journal::Clock& clock, std::string tokenHash, bool needToken);

    // `authorization` is the request's Authorization header ("" none), `address` its peer.
    Verdict Check(const std::string& authorization, const std::string& address);

private:
    std::string hash_;
    bool needToken_;
    SignInThrottle throttle_;
};

} // namespace dashboard
