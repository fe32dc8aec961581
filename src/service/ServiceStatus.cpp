/*
 * Puts the supervisor's present state into one line of text and answers whether it is guarding.
 * ServiceStatus asks from the outside in: shutdown, socket, TWS's own link, account, and then the
 * engaged guards. Each answer relies on the earlier ones having passed, so the order of the checks
 * matters. Both functions only read the supervisor and keep nothing between calls.
 */
#include "service/ServiceStatus.h"

#include "rules/GuardDistance.h"
#include "rules/GuardDistances.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

namespace service {

namespace {

std::string Endpoint(const broker::CInteractiveBrokersBase& link) {
    const std::string& host = link.Endpoint().host;
    return (host.empty() ? std::string("127.0.0.1") : host) + ":" +
           std::to_string(link.Endpoint().port);
}

// "Trailing stop" as the middle of a sentence says it.
std::string Lower(std::string title) {
    if (!title.empty() && title[0] >= 'A' && title[0] <= 'Z') title[0] = char(title[0] - 'A' + 'a');
    return title;
}

// Hours are neither padded nor wrapped into days: 3725 gives "1:02:05" and 90000 gives "25:00:00".
// GuardText passes positive values only.
std::string Clock(long long seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

// A lock outranks any distance, and a closing time is counted in seconds, so both are settled
// before `distance` is looked at. A distance of zero or less reads as reached, which keeps a
// negative percentage out of the line.
std::string GuardText(const rules::Guard& guard, const rules::GuardDistance& d) {
    const std::string name = Lower(guard.Title());
    if (d.locked) {
        const std::string end = guard.LockEndText();
        return name + " locked" + (end.empty() ? "" : " until " + end);
    }
    if (d.kind == rules::GuardDistance::CloseAfter)
        return d.secondsLeft > 0 ? name + " in " + Clock(d.secondsLeft) : name + ": closing time";
    if (!d.distance) return name + " engaged";
    if (*d.distance <= 0) return name + " reached";
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f", d.percent);
    return name + " " + percent + " % away";
}

} // namespace

// Says nothing about the guards themselves: it can be true while none is engaged.
bool Guarding(const supervisor::Supervisor& core) {
    const broker::CInteractiveBrokersBase& link = core.Link();
    return !core.HasShutDown() && link.SocketOpen() && link.twsConnected && core.AccountReady();
}

std::string ServiceStatus(const supervisor::Supervisor& core) {
    const broker::CInteractiveBrokersBase& link = core.Link();
    if (core.HasShutDown()) return "Stopping";
    if (!link.SocketOpen()) {
        const int attempts = core.ReconnectAttempts();
        return "Connecting to TWS at " + Endpoint(link) +
               (attempts > 0 ? " (attempt " + std::to_string(attempts) + ")" : "");
    }
    if (!link.twsConnected)
        return "TWS at " + Endpoint(link) + " has lost its link to IB's servers";
    if (core.MasterAccountWanted())
        return "Waiting for Connection/faMasterAccount in the settings file";
    // The mismatch carries its own wording, shown as it is.
    if (core.AccountMismatch()) return *core.AccountMismatch();
    if (!core.AccountReady()) return rules::kWaitingForAccount;

    const std::time_t now = std::chrono::system_clock::to_time_t(core.Clock().now());
    const rules::Guard* nearest = nullptr;
    std::optional<rules::GuardDistance> nearestDistance;
    int engaged = 0;
    // Finds the engaged guard with the greatest `used`. One without a distance still counts as
    // engaged but cannot be the nearest. The comparison is strict, so of two equal guards the
    // earlier in the list stays.
    for (const rules::Guard* guard : core.Guards()) {
        if (!guard->IsEngaged()) continue;
        ++engaged;
        const std::optional<rules::GuardDistance> d = guard->Distance(link.equity, now);
        if (d && (!nearestDistance || d->used > nearestDistance->used)) {
            nearest = guard;
            nearestDistance = d;
        }
    }
    if (engaged == 0) return "Watching " + core.ServedAccount() + ": no guard engaged";
    std::string line = "Guarding " + core.ServedAccount() + ": ";
    if (nearest == nullptr) return line + std::to_string(engaged) + " guards engaged";
    // `nearest` and `nearestDistance` are set together, so a guard found means a distance to read.
    line += GuardText(*nearest, *nearestDistance);
    if (engaged > 1) line += " (the nearest of " + std::to_string(engaged) + " guards)";
    return line;
}

} // namespace service
