/*
 * Judges whether the account is being guarded now and writes the verdict as JSON. JudgeReadiness
 * collects reasons from the supervisor, then from the link, then from the age of the prices; no
 * reason at all means ready. It reads the supervisor directly, so it belongs on that thread, and
 * takes the link's lock for the positions.
 */
#include "dashboard/Readiness.h"

#include "broker/AccountSummary.h"
#include "journal/Clock.h"
#include "rules/GuardDistances.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <mutex>

namespace dashboard {

namespace {

// "09:31:02", or "12/17/26 09:31:02" on another day than `now`, as the supervisor says it.
std::string Since(std::chrono::system_clock::time_point when,
                  std::chrono::system_clock::time_point now) {
    // Only the day is compared, in local time, so shortly after midnight a time from the evening
    // before is shown with its date.
    const bool today =
        journal::FormatLocalTime(when, "%y%m%d") == journal::FormatLocalTime(now, "%y%m%d");
    return journal::FormatLocalTime(when, today ? "%H:%M:%S" : "%m/%d/%y %H:%M:%S");
}

} // namespace

Readiness JudgeReadiness(const supervisor::Supervisor& core, std::chrono::seconds staleAfter) {
    const broker::CInteractiveBrokersBase& link = core.Link();
    const auto wall = core.Clock().now();
    Readiness r;
    // Each text is kept once, since several guards or positions may give the same one.
    const auto add = [&](std::string reason) {
        if (std::find(r.reasons.begin(), r.reasons.end(), reason) == r.reasons.end())
            r.reasons.push_back(std::move(reason));
    };
    if (!core.AnyGuardEngaged() && !core.AnyLockHolds()) add("No guard is engaged");

    const std::vector<supervisor::UnguardedReason>& unguarded = core.Unguarded();
    for (const supervisor::UnguardedReason& u : unguarded) {
        // The only cause that names an account.
        if (u.key == "served")
            add("TWS serves another account than the guards were armed on since " +
                Since(u.since, wall));
        else
            add(u.text);
    }
    // The supervisor judges only while a guard is engaged; the link is judged all the same.
    if (unguarded.empty()) {
        // From the outermost cause inwards: with the socket closed, the later states say nothing
        // new, so only the first that applies is named.
        if (!link.SocketOpen())
            add("No link to TWS");
        else if (!link.twsConnected)
            add("TWS has lost its connection to IB");
        else if (core.AccountMismatch())
            add("TWS serves another account than the guards were armed on");
        else if (!link.AccountWhole())
            add(rules::kWaitingForAccount);
    }

    // Prices can only be expected over a working link with a whole account; otherwise the reason
    // is already given above.
    if (staleAfter.count() > 0 && link.SocketOpen() && link.twsConnected && link.AccountWhole()) {
        const auto now = core.SteadyNow();
        std::lock_guard lock(link.positionsLock);
        for (const broker::OpenPosition& p : link.positions) {
            // A position without any price yet is the supervisor's to say.
            if (p.position == 0 || p.valuedBy != broker::ValuedBy::Ticks || !p.ticked ||
                p.pricesRefused || !link.Supervises(p.accountName))
                continue;
            const auto came = core.PriceCame(p.tickerId);
            // An age equal to the bound still passes: with 60 s, a price is stale only beyond 60
            // s. A position whose price has no recorded time is skipped.
            if (!came || now - *came <= staleAfter) continue;
            // The age is measured on the supervisor's steady time and then taken off the wall time
            // for display: 90 s before 09:31:02 is shown as 09:29:32.
            const auto at =
                wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(now - *came);
            add("No new price for " + broker::DisplaySymbol(p.contract) + " since " +
                Since(at, wall));
        }
    }
    r.ready = r.reasons.empty();
    return r;
}

QByteArray ReadinessJson(const Readiness& readiness) {
    QJsonObject o{{QStringLiteral("ready"), readiness.ready}};
    if (!readiness.ready) {
        QJsonArray reasons;
        for (const std::string& reason : readiness.reasons)
            reasons.append(QString::fromStdString(reason));
        o.insert(QStringLiteral("reasons"), reasons);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace dashboard
