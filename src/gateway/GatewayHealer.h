#pragma once

#include "gateway/GatewaySettings.h"

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gateway {

// IBC's commands that heal a session, as its command server takes them.
enum class Command { ReconnectData, ReconnectAccount, Restart };
// "RECONNECTDATA", "RECONNECTACCOUNT", "RESTART".
const char* CommandText(Command command);

// The link as the supervisor sees it at one moment.
struct LinkState {
    // The socket to TWS's API is open.
    bool apiOpen = false;
    // TWS says its own link to IB is lost (1100, 2110), and has not said it is back.
    bool ibLinkDown = false;
    // Positions whose prices TWS should be sending, and how many prices have come in all (it
    // only has to move).
    bool pricesWatched = false;
    unsigned long long pricesReceived = 0;
    // A guard's firing is sending or waiting for its closing orders: nothing is sent to IBC
    // that could cut the link under it.
    bool firing = false;
};

// What to do now: a step to send to IBC, with the reason in words, and what a person must
// hear (each once), journalled with a notice.
struct Decision {
    struct Step {
        Command command;
        std::string reason; // "TWS has had no link to IB's servers for 1:00"
    };
    std::optional<Step> step;
    std::vector<std::string> notices;
};

// When Tervalo asks IBC to heal IB Gateway's session. Fed the link's state and the clocks
// (once a second), it sends RECONNECTACCOUNT once TWS's link to IB has been lost for a while,
// RECONNECTDATA once prices have stood still for a while, and RESTART once TWS has been
// unreachable or useless for longer; each step at most once per interval, none while a guard
// fires or another is under way. It warns before IB's weekly login runs out, and says when
// the Gateway, restarted, does not come back logged in. No Qt, no sockets.
class GatewayHealer {
public:
    using Steady = std::chrono::steady_clock::time_point;
    explicit GatewayHealer(GatewaySettings settings) : settings_(std::move(settings)) {}

    Decision Look(const LinkState& state, Steady now, std::time_t wall);
    // How the step sent last ended: IBC took it (OK), or refused it or could not be reached.
    void Answered(Command command, bool accepted, Steady now);
    // A step sent and not yet answered: no other goes meanwhile.
    bool Talking() const { return talking_; }

    const GatewaySettings& Settings() const { return settings_; }

private:
    bool Due(Command command, Steady now) const;
    std::optional<std::string> LoginWarning(std::time_t wall);
    // The moments of the weekly login's end just after and just before `wall`.
    std::time_t NextExpiry(std::time_t wall) const;

    GatewaySettings settings_;
    std::optional<Steady> unreachableSince_;
    std::optional<Steady> ibDownSince_;
    std::optional<Steady> staleSince_;
    std::optional<Steady> uselessSince_;
    Steady lastPriceMove_{};
    unsigned long long pricesSeen_ = 0;
    bool pricesKnown_ = false;
    std::map<Command, Steady> lastSent_;
    bool talking_ = false;
    // A RESTART IBC took, while TWS's API has not answered since.
    std::optional<Steady> restartTakenAt_;
    bool downSinceRestart_ = false;
    bool unauthenticatedSaid_ = false;
    std::time_t warnedFor_ = 0;
    std::time_t expiredSaidFor_ = 0;
};

// "1:00", "10:00", "1:30:00" for a span of seconds.
std::string SpanText(std::chrono::seconds span);

} // namespace gateway
