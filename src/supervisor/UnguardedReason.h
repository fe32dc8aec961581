#pragma once

#include <chrono>
#include <string>

namespace supervisor {

// One reason why the engaged guards cannot act now.
struct UnguardedReason {
    // What it is about, the same for as long as the cause lasts: "link", "ib-link", "account",
    // "served", "rates", "prices DU1234567 AAPL", "refused DU1234567 AAPL", "read-only".
    std::string key;
    // The cause alone: "TWS has lost its connection to IB".
    std::string cause;
    // The cause and since when, as every face says it: "TWS has lost its connection to IB
    // since 09:31:02".
    std::string text;
    // When the cause was first seen, on the supervisor's clock.
    std::chrono::system_clock::time_point since;

    bool operator==(const UnguardedReason&) const = default;
};

} // namespace supervisor
