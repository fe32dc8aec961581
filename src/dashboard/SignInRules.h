#pragma once

#include <map>
#include <optional>
#include <string>

namespace dashboard {

struct Refusal {
    int status = 400;
    std::string text;
};

// Whether a sign-in request may be checked at all, before the throttle counts it as a try. A
// cross-site form or a `no-cors` fetch cannot send `Content-Type: application/json`, and a
// browser names the page's origin in `Origin`: a sign-in of another type (415) or from a page
// of another origin than the dashboard's own (403, scheme://host as the request's Host names
// it) is refused without counting, so a page elsewhere cannot lock the trader out. A request
// without Origin (curl, a script) is allowed. `headers` are lower-cased names with their
// values; `secure` says whether the request came over TLS.
std::optional<Refusal> SignInRefusal(const std::map<std::string, std::string>& headers,
                                     bool secure);

} // namespace dashboard
