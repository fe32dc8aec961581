/*
 * Keeps the times of failed sign-ins per address, per network and overall, and decides from how
 * many there are whether the next try may go ahead. Try, Failed and Succeeded each read the clock
 * once and prune first, so they count just the failures still inside the window. A caller asks Try
 * before a password check and reports the outcome with Failed or Succeeded. Try records no failure
 * itself, but it takes a slow-lane slot when it lets a throttled try through.
 */
#include "dashboard/SignInThrottle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace dashboard {

SignInThrottle::SignInThrottle(const journal::Clock& clock, Settings settings)
    : clock_(clock), settings_(settings) {}

std::string SignInThrottle::Network(const std::string& address) {
    unsigned char v4[4];
    if (inet_pton(AF_INET, address.c_str(), v4) == 1) {
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%u.0/24", v4[0], v4[1], v4[2]);
        return text;
    }
    unsigned char v6[16];
    if (inet_pton(AF_INET6, address.c_str(), v6) == 1) {
        static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(kMapped, kMapped + 12, v6)) {
            char text[32];
            std::snprintf(text, sizeof text, "%u.%u.%u.0/24", v6[12], v6[13], v6[14]);
            return text;
        }
        // Clearing the last 8 bytes leaves the /64: "2001:db8:1:2::5" gives "2001:db8:1:2::/64".
        std::fill(v6 + 8, v6 + 16, 0);
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, v6, text, sizeof text);
        return std::string(text) + "/64";
    }
    return address;
}

void SignInThrottle::Prune(Clock::time_point now) {
    // New times go in at the back, so pruning can stop at the first one still inside the window.
    const auto old = [&](Clock::time_point t) { return now - t >= settings_.window; };
    const auto prune = [&](Times& times) {
        while (!times.empty() && old(times.front()))
            times.pop_front();
    };
    for (auto* map : {&addresses_, &networks_})
        for (auto it = map->begin(); it != map->end();) {
            prune(it->second);
            it = it->second.empty() ? map->erase(it) : std::next(it);
        }
    prune(overall_);
    // A slot that has opened holds nobody back, so dropping it changes no verdict and keeps the
    // map small.
    std::erase_if(nextNetworkSlot_, [&](const auto& kv) { return kv.second <= now; });
    std::erase_if(trusted_, [&](const auto& kv) { return now - kv.second >= settings_.trustFor; });
}

int SignInThrottle::Count(const std::map<std::string, Times>& map, const std::string& key) const {
    const auto it = map.find(key);
    return it == map.end() ? 0 : static_cast<int>(it->second.size());
}

SignInThrottle::Verdict SignInThrottle::Try(const std::string& address) {
    const auto now = clock_.now();
    Prune(now);
    const std::string network = Network(address);
    const bool trusted = trusted_.count(address) != 0;
    const bool throttled = Count(addresses_, address) >= settings_.perAddress ||
                           (!trusted && (Count(networks_, network) >= settings_.perNetwork ||
                                         static_cast<int>(overall_.size()) >= settings_.overall));
    if (!throttled) return {};
    auto open = nextSlot_;
    if (const auto it = nextNetworkSlot_.find(network); it != nextNetworkSlot_.end())
        open = std::max(open, it->second);
    // A try let through at second 0 moves both slots: another throttled network may try at second
    // 5, the same one at second 60 with the default settings. A refused try moves neither, so
    // asking too early does not lengthen the wait.
    if (now >= open) {
        nextSlot_ = now + settings_.slowInterval;
        nextNetworkSlot_[network] = now + settings_.networkInterval;
        return {true, std::chrono::seconds(0), true};
    }
    const auto wait = std::chrono::ceil<std::chrono::seconds>(open - now);
    return {false, std::max(wait, std::chrono::seconds(1)), true};
}

SignInThrottle::Scope SignInThrottle::Failed(const std::string& address) {
    const auto now = clock_.now();
    Prune(now);
    const std::string network = Network(address);
    Times& a = addresses_[address];
    Times& n = networks_[network];
    a.push_back(now);
    n.push_back(now);
    overall_.push_back(now);
    // Equality rather than `>=` names a scope when the count reaches its bound and not again for
    // the failures that climb past it. When several bounds are reached at once, the widest is
    // named.
    if (static_cast<int>(overall_.size()) == settings_.overall) return Scope::Everyone;
    if (static_cast<int>(n.size()) == settings_.perNetwork) return Scope::Network;
    if (static_cast<int>(a.size()) == settings_.perAddress) return Scope::Address;
    return Scope::None;
}

void SignInThrottle::Succeeded(const std::string& address) {
    const auto now = clock_.now();
    Prune(now);
    addresses_.erase(address);
    trusted_[address] = now;
    // A call adds at most one address, so erasing the oldest one is enough to get back to the
    // limit.
    if (trusted_.size() > kMaxTrusted)
        trusted_.erase(
            std::min_element(trusted_.begin(), trusted_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));
}

} // namespace dashboard
