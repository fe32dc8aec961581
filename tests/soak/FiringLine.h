#pragma once

// A firing guard's journal line, as both soak runs read it: the operation names the guard,
// and the status of its last line counts the closing orders ("Closing All Positions on DU1: 6
// closing orders sent, 1 not sent: no link to TWS").

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace soak {

inline const std::set<std::string>& FiringOperations() {
    static const std::set<std::string> operations = {
        "Trailing Stop Hit", "Profit Target Hit", "Closing All Positions After",
        "Daily Loss Limit Hit", "Daily Loss Limit Locked"};
    return operations;
}

struct FiringCounts {
    int sent = 0;    // reached the client's socket
    int notSent = 0; // took an order id and never left: the link went down under them
};

// The number written just before `words` in `status`; nullopt when it is not there.
inline std::optional<int> CountBefore(const std::string& status, const std::string& words) {
    const auto at = status.find(words);
    if (at == std::string::npos) return std::nullopt;
    auto from = at;
    while (from > 0 && status[from - 1] >= '0' && status[from - 1] <= '9')
        --from;
    if (from == at) return std::nullopt;
    return std::atoi(status.substr(from, at - from).c_str());
}

// The counts of a firing's closing line; nullopt for any other line of the guard.
inline std::optional<FiringCounts> FiringCountsIn(const std::string& status) {
    std::optional<int> sent = CountBefore(status, " closing orders sent");
    if (!sent) sent = CountBefore(status, " closing order sent");
    if (!sent) return std::nullopt;
    FiringCounts counts;
    counts.sent = *sent;
    counts.notSent = CountBefore(status, " not sent: no link to TWS").value_or(0);
    return counts;
}

} // namespace soak
