/*
 * Decides from a sign-in request's headers, and from whether it came over TLS, if its password may
 * be checked at all. The media type is tested first, then the page's origin is compared with the
 * Host header; both are trimmed, lower-cased and rid of the scheme's default port before the
 * comparison. Nothing is kept between calls, and an empty result lets the request pass.
 */
#include "dashboard/SignInRules.h"

#include <algorithm>
#include <cctype>

namespace dashboard {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

const std::string* Find(const std::map<std::string, std::string>& headers, const char* name) {
    const auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
}

// "host:port" without the scheme's default port, lower-cased.
std::string Authority(std::string hostPort, const std::string& scheme) {
    hostPort = Lower(Trimmed(hostPort));
    const std::string defaultPort = scheme == "https" ? ":443" : ":80";
    // The size test keeps a bare ":443" whole, and a bracketed IPv6 host loses a port only when
    // `]` stands right before it. For https "Example.com:443" becomes "example.com" and
    // "[::1]:443" becomes "[::1]", while "example.com:80" keeps its port.
    if (hostPort.size() > defaultPort.size() && hostPort.ends_with(defaultPort) &&
        hostPort.find(':') != std::string::npos &&
        (hostPort.front() != '[' || hostPort[hostPort.size() - defaultPort.size() - 1] == ']'))
        hostPort.resize(hostPort.size() - defaultPort.size());
    return hostPort;
}

} // namespace

std::optional<Refusal> SignInRefusal(const std::map<std::string, std::string>& headers,
                                     bool secure) {
    const std::string* type = Find(headers, "content-type");
    // Parameters are cut off: "Application/JSON; charset=utf-8" gives "application/json". Without
    // a `;` find returns npos, and substr takes the whole value.
    const std::string media = type ? Lower(Trimmed(type->substr(0, type->find(';')))) : "";
    if (media != "application/json")
        return Refusal{415, "A sign-in must be sent as application/json"};
    const std::string* origin = Find(headers, "origin");
    if (origin == nullptr) return std::nullopt;
    const std::string scheme = secure ? "https" : "http";
    const std::string* host = Find(headers, "host");
    const std::string prefix = scheme + "://";
    const std::string given = Lower(Trimmed(*origin));
    const bool same = host != nullptr && !Trimmed(*host).empty() && given.starts_with(prefix) &&
                      Authority(given.substr(prefix.size()), scheme) == Authority(*host, scheme);
    if (!same) return Refusal{403, "A sign-in from a page of another origin is refused"};
    return std::nullopt;
}

} // namespace dashboard
