/*
 * Turns the saved text of the Gateway group into a checked GatewaySettings. The struct starts with
 * its defaults and each key is read on its own, so a bad value costs only itself and adds a line
 * to `problems`. The host is judged last because a refused host sets the command port back to 0,
 * whatever was read for it.
 */
#include "gateway/GatewaySettings.h"

#include "rules/ResetTimes.h"

#include <arpa/inet.h>

namespace gateway {

namespace {

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first blank after trimming parts the day from the time, so a text without one, such as
// "Sunday", is no expiry; both halves must parse.
std::optional<LoginExpiry> ReadExpiry(const std::string& text) {
    const std::string t = Trimmed(text);
    const auto blank = t.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    const auto day = rules::ReadWeekday(t.substr(0, blank));
    const auto seconds = rules::ReadSavedTimeOfDay(t.substr(blank + 1), false);
    if (!day || !seconds) return std::nullopt;
    return LoginExpiry{*day, *seconds / 60};
}

} // namespace

bool IsLoopbackHost(const std::string& host) {
    // No name is looked up: apart from these two spellings only a dotted IPv4 address can pass.
    if (host == "localhost" || host == "::1") return true;
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

std::string LoginExpiryText(const LoginExpiry& expiry) {
    return rules::WeekdayName(expiry.weekday) + " " + rules::MinuteText(expiry.minute);
}

GatewaySettings ReadGatewaySettings(const rules::SavedValues& group,
                                    std::vector<std::string>& problems) {
    GatewaySettings s;
    rules::SavedReader reader(group, problems);
    const auto integer = [](long long low, long long high) {
        return [=](const std::string& text) { return rules::ReadSavedInteger(text, low, high); };
    };
    const auto number = [](auto value) { return std::to_string(value); };
    const auto seconds = [&](const char* key, std::chrono::seconds& value, long long low,
                             long long high = 7 * 24 * 3600) {
        // Starts as the default, which is what is written back when the key is not taken.
        long long count = value.count();
        reader.Take(key, std::string("Gateway/") + key, integer(low, high), number, count);
        value = std::chrono::seconds(count);
    };
    unsigned port = 0;
    if (!reader.Take(
            "ibcCommandPort", "Gateway/ibcCommandPort", integer(0, 65535),
            [](unsigned) { return std::string("0, no IBC"); }, port))
        port = 0;
    s.commandPort = port;
    seconds("reconnectAfterSeconds", s.reconnectAfter, 10, 50);
    seconds("stalePricesSeconds", s.staleAfter, 0);
    seconds("restartAfterSeconds", s.restartAfter, 30);
    seconds("stepIntervalSeconds", s.interval, 60);
    long long hours = s.warnBefore.count();
    // At most 144 hours, so the warning stays within the 168 hours from one weekly login to the
    // next.
    reader.Take("loginWarnHours", "Gateway/loginWarnHours", integer(1, 6 * 24), number, hours);
    s.warnBefore = std::chrono::hours(hours);
    // A blank entry means no expiry and is no problem.
    if (const auto it = group.find("loginExpires"); it != group.end()) {
        if (const auto expiry = ReadExpiry(it->second))
            s.loginExpires = expiry;
        else if (!Trimmed(it->second).empty())
            problems.push_back("Saved Gateway/loginExpires \"" + it->second +
                               "\" is not valid (a day and a time, \"Sunday 01:00\"): no warning "
                               "before the weekly login");
    }
    if (const auto it = group.find("ibcHost"); it != group.end() && !Trimmed(it->second).empty()) {
        const std::string host = Trimmed(it->second);
        if (IsLoopbackHost(host)) {
            // The address spares the later connection a name lookup.
            s.host = host == "localhost" ? "127.0.0.1" : host;
        } else {
            problems.push_back("Saved Gateway/ibcHost \"" + host +
                               "\" is not on this machine: IBC's command server obeys whoever "
                               "reaches it, so Tervalo talks to it on loopback only; IBC is "
                               "not used");
            s.commandPort = 0;
        }
    }
    return s;
}

} // namespace gateway
