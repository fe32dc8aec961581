#pragma once

#include "rules/SavedValues.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace gateway {

// When IB's weekly login runs out, in local time: a day (0 Sunday to 6 Saturday) and a time.
struct LoginExpiry {
    int weekday = 0;
    int minute = 0; // after midnight
};

// The Gateway group of the settings file: how Tervalo keeps IB Gateway's session alive through
// IBC's command server. Without a command port nothing is sent.
struct GatewaySettings {
    // IBC's command server (its CommandServerPort); 0 is none. Only on this machine: it takes
    // commands from anybody who reaches it.
    std::string host = "127.0.0.1";
    unsigned commandPort = 0;
    // TWS's link to IB lost (1100, 2110) this long: RECONNECTACCOUNT. Under a minute: after a
    // minute the supervisor drops the link to TWS and connects again by itself.
    std::chrono::seconds reconnectAfter{30};
    // No price for any position this long while TWS says its link is fine: RECONNECTDATA.
    // 0 does not watch the prices (a closed market has none to give).
    std::chrono::seconds staleAfter{0};
    // TWS unreachable or useless (either of the above) this long: RESTART.
    std::chrono::seconds restartAfter{600};
    // The same step is sent at most once in this long.
    std::chrono::seconds interval{900};
    // IB's weekly re-authentication, and how long before it a person is told.
    std::optional<LoginExpiry> loginExpires;
    std::chrono::hours warnBefore{24};

    bool Enabled() const { return commandPort != 0; }
};

// From the group's keys (ibcCommandPort, ibcHost, reconnectAfterSeconds, stalePricesSeconds,
// restartAfterSeconds, stepIntervalSeconds, loginExpires "Sunday 01:00", loginWarnHours). What
// cannot be used keeps its default and is said in `problems`; a host not on this machine
// turns IBC off.
GatewaySettings ReadGatewaySettings(const rules::SavedValues& group,
                                    std::vector<std::string>& problems);

// "127.0.0.1", "::1", "localhost" and the rest of 127.0.0.0/8.
bool IsLoopbackHost(const std::string& host);

// "Sunday 01:00".
std::string LoginExpiryText(const LoginExpiry& expiry);

} // namespace gateway
