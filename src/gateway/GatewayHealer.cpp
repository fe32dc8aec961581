/*
 * Turns periodic readings of the link into at most one healing command and any notices for a
 * person. Each Look first updates the "since" clocks of the separate troubles, then derives
 * notices from them, and last picks a step by how long a trouble has lasted and when that command
 * last went. Picking a step marks the healer as talking, and no further step comes until Answered
 * is called. Durations use the steady clock; only the weekly login uses wall time.
 */
#include "gateway/GatewayHealer.h"

#include <cstdio>

namespace gateway {

namespace {

std::chrono::seconds Since(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - from);
}

// The local moment of `expiry` in the week of `wall`, `weeks` weeks on.
std::time_t ExpiryAround(std::time_t wall, const LoginExpiry& expiry, int weeks) {
    std::tm local{};
    ::localtime_r(&wall, &local);
    // The modulo gives 0 to 6 days ahead: from Wednesday (3) to Sunday (0) it is (0 - 3 + 7) % 7 =
    // 4. On the expiry's own weekday it gives 0, so the result may lie earlier than `wall`. mktime
    // carries a day past the month's end into the next month.
    local.tm_mday += (expiry.weekday - local.tm_wday + 7) % 7 + 7 * weeks;
    local.tm_hour = expiry.minute / 60;
    local.tm_min = expiry.minute % 60;
    local.tm_sec = 0;
    // Lets mktime work out daylight saving for the target day, which can differ from that of
    // `wall`; keeping the old flag could shift the result by an hour.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

} // namespace

const char* CommandText(Command command) {
    switch (command) {
    case Command::ReconnectData:
        return "RECONNECTDATA";
    case Command::ReconnectAccount:
        return "RECONNECTACCOUNT";
    case Command::Restart:
        return "RESTART";
    }
    return "";
}

// Negative spans show as "0:00"; hours appear only from 3600 seconds on, so 3599 gives "59:59".
std::string SpanText(std::chrono::seconds span) {
    const long long s = span.count() < 0 ? 0 : span.count();
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// A command never sent is due at once.
bool GatewayHealer::Due(Command command, Steady now) const {
    const auto last = lastSent_.find(command);
    return last == lastSent_.end() || now - last->second >= settings_.interval;
}

// Strictly after `wall`: an expiry earlier today, or at this very second, moves on a week.
// `loginExpires` must be set before calling.
std::time_t GatewayHealer::NextExpiry(std::time_t wall) const {
    std::time_t next = ExpiryAround(wall, *settings_.loginExpires, 0);
    if (next <= wall) next = ExpiryAround(wall, *settings_.loginExpires, 1);
    return next;
}

std::optional<std::string> GatewayHealer::LoginWarning(std::time_t wall) {
    if (!settings_.loginExpires) return std::nullopt;
    const std::time_t next = NextExpiry(wall);
    const auto left = std::chrono::seconds(next - wall);
    // Remembering the expiry moment rather than a flag gives one warning per expiry and rearms by
    // itself for the next week.
    if (left > settings_.warnBefore || warnedFor_ == next) return std::nullopt;
    warnedFor_ = next;
    // Rounded down: 7199 seconds left reads "1 hour", 3599 reads "59 minutes".
    const long long hours = left.count() / 3600;
    const std::string in = hours >= 1 ? std::to_string(hours) + (hours == 1 ? " hour" : " hours")
                                      : std::to_string(left.count() / 60) + " minutes";
    return "IB's weekly login runs out " + LoginExpiryText(*settings_.loginExpires) + ", in " + in +
           ": a person will be needed to log in to IB Gateway again (IBC cannot do it " +
           "alone), or no guard acts after it";
}

Decision GatewayHealer::Look(const LinkState& state, Steady now, std::time_t wall) {
    Decision decision;
    if (const auto warning = LoginWarning(wall)) decision.notices.push_back(*warning);

    // How long each trouble has lasted.
    if (!state.apiOpen) {
        if (!unreachableSince_) unreachableSince_ = now;
        if (restartTakenAt_) downSinceRestart_ = true;
    } else {
        unreachableSince_.reset();
        if (!state.ibLinkDown)
            ibDownSince_.reset();
        else if (!ibDownSince_)
            ibDownSince_ = now;
        // Back after the restart: logged in.
        if (downSinceRestart_) {
            restartTakenAt_.reset();
            downSinceRestart_ = false;
            unauthenticatedSaid_ = false;
        }
    }
    // Price silence counts only while prices are watched over a working link; otherwise its clock
    // restarts, so an outage is not taken for stale prices. The first look just records the
    // counter, as `lastPriceMove_` holds no real moment yet.
    if (!pricesKnown_ || state.pricesReceived != pricesSeen_ || !state.pricesWatched ||
        !state.apiOpen || state.ibLinkDown) {
        pricesKnown_ = true;
        pricesSeen_ = state.pricesReceived;
        lastPriceMove_ = now;
        // A `staleAfter` of zero turns stale detection off.
        staleSince_.reset();
    } else if (settings_.staleAfter.count() > 0 && !staleSince_ &&
               now - lastPriceMove_ >= settings_.staleAfter) {
        staleSince_ = now;
    }
    // One clock spans all three troubles, so it runs on when one turns into another: 3 minutes
    // without IB's link and then 2 without the API count as 5. For stale prices it starts once
    // they are declared stale, not at the last price.
    const bool useless = !state.apiOpen || state.ibLinkDown || staleSince_.has_value();
    if (!useless)
        uselessSince_.reset();
    else if (!uselessSince_)
        uselessSince_ = now;

    // IBC took a RESTART and TWS's API has not come back: the Gateway waits at its login.
    if (restartTakenAt_ && !state.apiOpen && !unauthenticatedSaid_ &&
        now - *restartTakenAt_ >= settings_.restartAfter) {
        unauthenticatedSaid_ = true;
        decision.notices.push_back(
            "IB Gateway restarted but is not logged in: its API has not answered for " +
            SpanText(Since(*restartTakenAt_, now)) +
            " since. A person must log in to IB Gateway (IB's weekly authentication or a second "
            "factor); until then no guard acts");
    }
    // The weekly login ran out and TWS is gone with it.
    if (settings_.loginExpires && uselessSince_ &&
        now - *uselessSince_ >= settings_.reconnectAfter) {
        // The latest expiry already past is the next one less a week. With expiry on Sunday 01:00
        // and `wall` at Sunday 03:00, `last` is two hours ago. It is announced once, and only
        // within a day of it.
        const std::time_t last = ExpiryAround(NextExpiry(wall), *settings_.loginExpires, -1);
        if (wall - last < 24 * 3600 && expiredSaidFor_ != last) {
            expiredSaidFor_ = last;
            decision.notices.push_back(
                "IB's weekly login ran out " + LoginExpiryText(*settings_.loginExpires) +
                " and TWS has been away since: a person must log in to IB Gateway; until then "
                "no guard acts");
        }
    }

    // The clocks and notices above are kept up even while no step may go, so a trouble's full
    // length counts once sending is allowed again.
    if (state.firing || talking_) return decision;
    // The time is stamped on sending, not on the answer, so a refused command also waits out its
    // interval.
    const auto send = [&](Command command, std::string reason) {
        decision.step = Decision::Step{command, std::move(reason)};
        lastSent_[command] = now;
        // After a restart the reconnects have nothing to mend for an interval.
        if (command == Command::Restart) {
            lastSent_[Command::ReconnectAccount] = now;
            lastSent_[Command::ReconnectData] = now;
        }
        talking_ = true;
    };
    // The strongest step is tried first; if it is not yet due, a reconnect may still go. With the
    // API closed, only a restart is possible. The two reconnects do not compete, because a lost IB
    // link clears `staleSince_` above.
    if (uselessSince_ && now - *uselessSince_ >= settings_.restartAfter &&
        Due(Command::Restart, now)) {
        const std::string span = SpanText(Since(*uselessSince_, now));
        send(Command::Restart, !state.apiOpen ? "TWS's API has not answered for " + span
                               : state.ibLinkDown
                                   ? "TWS has had no link to IB's servers for " + span
                                   : "no price has come for " + span);
    } else if (state.apiOpen && ibDownSince_ && now - *ibDownSince_ >= settings_.reconnectAfter &&
               Due(Command::ReconnectAccount, now)) {
        send(Command::ReconnectAccount,
             "TWS has had no link to IB's servers for " + SpanText(Since(*ibDownSince_, now)));
    } else if (state.apiOpen && staleSince_ && Due(Command::ReconnectData, now)) {
        send(Command::ReconnectData,
             "no price has come for " + SpanText(Since(lastPriceMove_, now)));
    }
    return decision;
}

// Must follow each step Look returns, whether it worked or not, as this alone clears `talking_`.
void GatewayHealer::Answered(Command command, bool accepted, Steady now) {
    talking_ = false;
    if (command != Command::Restart || !accepted) return;
    // The API may still be open for a moment while the Gateway goes down.
    restartTakenAt_ = now;
    // An open API proves the restart is over only after it has been seen closed. If it was already
    // closed, the next opening counts; otherwise Look must first see it close.
    downSinceRestart_ = unreachableSince_.has_value();
    unauthenticatedSaid_ = false;
}

} // namespace gateway
