#pragma once

#include "journal/Clock.h"

#include <chrono>
#include <deque>
#include <map>
#include <string>

namespace dashboard {

// Failed sign-ins counted per address, per network (/24 for IPv4, /64 for IPv6) and for
// everybody together, so that rotating source addresses gains nothing. While an address, its
// network or the whole is throttled, a try is still checked, but only through a slow lane
// shared by everybody (one try per slowInterval, and one per networkInterval from any one
// network): guessing stays hopeless, and the trader who knows the password still gets in
// after a short wait; from an address that signed in lately, at once. Qt-free; time comes from the
// clock given. One thread uses it.
class SignInThrottle {
public:
    using Clock = std::chrono::system_clock;

    struct Settings {
        int perAddress = 5;
        int perNetwork = 20;
        int overall = 50;
        // Failures older than this no longer count.
        std::chrono::seconds window = std::chrono::minutes(15);
        // While throttled: one try for everybody together per slowInterval ...
        std::chrono::seconds slowInterval = std::chrono::seconds(5);
        // ... and one from any one network per networkInterval.
        std::chrono::seconds networkInterval = std::chrono::seconds(60);
        // An address that signed in within this long is judged by its own count alone, so a
        // flood from elsewhere does not keep the trader's usual browser waiting.
        std::chrono::seconds trustFor = std::chrono::hours(24);
    };

    // Which count a failure pushed over its bound (for the journal).
    enum class Scope { None, Address, Network, Everyone };

    struct Verdict {
        bool allowed = true;
        // When refused: how long to wait before trying again, whole seconds, at least 1.
        std::chrono::seconds wait{0};
        // Whether a throttle holds (an allowed try then went through the slow lane).
        bool throttled = false;
    };

    explicit SignInThrottle(const journal::Clock& clock) : SignInThrottle(clock, Settings{}) {}
    SignInThrottle(const journal::Clock& clock, Settings settings);

    // Whether a password from `address` ("192.0.2.7", "2001:db8::1") may be checked now. An
    // allowed try through the slow lane takes its slot, so ask once per try, right before the
    // check.
    Verdict Try(const std::string& address);
    // The password checked was wrong; says which count this failure made throttled, if any.
    Scope Failed(const std::string& address);
    // The password was right: the failures of that address are forgotten (its network's and
    // the overall count stay), and the address is trusted for Settings::trustFor.
    void Succeeded(const std::string& address);

    // The network an address belongs to, as a key: "192.0.2.0/24", "2001:db8:1:2::/64"; an
    // IPv4 address in IPv6 dress counts as IPv4; text that is no address is its own key.
    static std::string Network(const std::string& address);

    // Addresses and networks with failures still counted (what the throttle holds).
    std::size_t Tracked() const { return addresses_.size() + networks_.size(); }

private:
    using Times = std::deque<Clock::time_point>;

    void Prune(Clock::time_point now);
    int Count(const std::map<std::string, Times>& map, const std::string& key) const;

    const journal::Clock& clock_;
    Settings settings_;
    std::map<std::string, Times> addresses_;
    std::map<std::string, Times> networks_;
    Times overall_;
    // The slow lane: when its next slot opens, for everybody and for each network.
    Clock::time_point nextSlot_{};
    std::map<std::string, Clock::time_point> nextNetworkSlot_;
    // Addresses that signed in, by when; a few at most (the oldest goes first).
    std::map<std::string, Clock::time_point> trusted_;
    static constexpr std::size_t kMaxTrusted = 64;
};

} // namespace dashboard
