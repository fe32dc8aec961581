/*
 * Renders a supervisor's current state as the text of one Prometheus scrape. PrometheusText reads
 * the link, the guards and the running counts, and hands the figures to a Writer that appends them
 * to a single string, moved out at the end. Sample values are formatted by Number, text labels
 * escaped by PrometheusLabel. Nothing here changes the supervisor: the counts are raised in
 * Supervisor as orders go out and links return.
 */
#include "supervisor/PrometheusText.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace supervisor {

namespace {

std::string Number(double value) {
    // printf would write "nan" and "inf"; these are the format's own spellings.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[40];
    // 17 significant digits bring the same double back when read: 0.1 becomes 0.10000000000000001,
    // while 3 stays 3.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

class Writer {
public:
    // HELP and TYPE once per metric, before its samples.
    void Family(const char* name, const char* type, const char* help) {
        text_ +=
            std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // `labels` comes without braces and already escaped, as in guard="X"; when empty, the braces
    // are left out too.
    void Sample(const std::string& name, double value, const std::string& labels = {}) {
        text_ += name + (labels.empty() ? "" : "{" + labels + "}") + " " + Number(value) + "\n";
    }
    // Empties the writer, so it must be the last call.
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

std::string GuardLabel(const rules::Guard& guard) {
    return "guard=\"" + PrometheusLabel(guard.Kind()) + "\"";
}

} // namespace

std::string PrometheusLabel(const std::string& value) {
    std::string escaped;
    // One pass over the original characters, so an added backslash is never escaped again: a"b
    // becomes a\"b.
    for (const char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

std::string PrometheusText(const Supervisor& core, std::chrono::steady_clock::time_point now) {
    const broker::CInteractiveBrokersBase& link = core.Link();
    const std::vector<const rules::Guard*> guards = core.Guards();
    const std::time_t wall = std::chrono::system_clock::to_time_t(core.Clock().now());
    Writer w;

    w.Family("tervalo_equity", "gauge", "The account's equity as Tervalo values it.");
    w.Sample("tervalo_equity", link.equity,
             "currency=\"" + PrometheusLabel(core.BaseCurrency()) + "\"");

    w.Family("tervalo_tws_connected", "gauge", "1 while the socket to TWS's API is open.");
    w.Sample("tervalo_tws_connected", link.SocketOpen() ? 1 : 0);
    w.Family("tervalo_ib_connected", "gauge",
             "1 while TWS is connected and says its own link to IB's servers is up.");
    w.Sample("tervalo_ib_connected", link.SocketOpen() && link.twsConnected ? 1 : 0);
    w.Family("tervalo_account_whole", "gauge",
             "1 while the account has come whole and the guards may act on it.");
    // AccountReady also needs a rate for each currency held and no mismatch with the account the
    // guards were armed on.
    w.Sample("tervalo_account_whole", link.SocketOpen() && core.AccountReady() ? 1 : 0);
    // Before the first price there is no age to tell, so the whole metric is left out.
    if (const auto& newest = core.NewestPrice()) {
        w.Family("tervalo_newest_price_age_seconds", "gauge",
                 "Seconds since the newest price for a position came.");
        w.Sample("tervalo_newest_price_age_seconds",
                 std::chrono::duration<double>(now - *newest).count());
    }

    w.Family("tervalo_guard_engaged", "gauge", "1 while the guard is engaged.");
    // A metric's samples must stand together under its HELP and TYPE, hence one loop over the
    // guards per metric.
    for (const rules::Guard* g : guards)
        w.Sample("tervalo_guard_engaged", g->IsEngaged() ? 1 : 0, GuardLabel(*g));
    w.Family("tervalo_guard_locked", "gauge",
             "1 while the guard's lock holds and keeps the account flat.");
    for (const rules::Guard* g : guards)
        w.Sample("tervalo_guard_locked", g->HoldsLock() ? 1 : 0, GuardLabel(*g));
    w.Family("tervalo_guard_distance_ratio", "gauge",
             "The share of an engaged guard's span still left before it acts (0 reached).");
    for (const rules::Guard* g : guards) {
        if (!g->IsEngaged()) continue;
        // A guard without a distance gets no sample; with 0.75 of its span used it shows 0.25.
        if (const auto d = g->Distance(link.equity, wall))
            w.Sample("tervalo_guard_distance_ratio", 1 - d->used, GuardLabel(*g));
    }

    const Supervisor::Counts& counts = core.Counted();
    w.Family("tervalo_firings_total", "counter",
             "Checks of a guard whose firing sent closing orders.");
    for (const rules::Guard* g : guards) {
        // A kind enters the map at its first firing; until then 0 is written, so the series exists
        // from the start.
        const auto it = counts.firings.find(g->Kind());
        w.Sample("tervalo_firings_total", it == counts.firings.end() ? 0 : double(it->second),
                 GuardLabel(*g));
    }
    w.Family("tervalo_closing_orders_sent_total", "counter",
             "Closing orders sent, by the guards and by close-all.");
    w.Sample("tervalo_closing_orders_sent_total", double(counts.closingOrdersSent));
    w.Family("tervalo_cancels_sent_total", "counter",
             "Cancels sent, by cancel-all and by a firing's cancels first.");
    w.Sample("tervalo_cancels_sent_total", double(counts.cancelsSent));
    w.Family("tervalo_reaction_seconds", "histogram",
             "From the messages that made a guard fire to its closing orders sent.");
    long long below = 0;
    for (std::size_t k = 0; k < Supervisor::Counts::kReactionBounds.size(); ++k) {
        // Each slot holds only its own reactions, but the format's buckets are cumulative: slots
        // 2, 1, 0 give 2, 3, 3.
        below += counts.reactions[k];
        char bound[24];
        // Short form for the label: 0.1 stays "0.1", where Number would write all 17 digits.
        std::snprintf(bound, sizeof bound, "%g", Supervisor::Counts::kReactionBounds[k]);
        w.Sample("tervalo_reaction_seconds_bucket", double(below),
                 std::string("le=\"") + bound + "\"");
    }
    // Reactions slower than the last bound sit in a slot the loop doesn't reach; only the total
    // includes them.
    w.Sample("tervalo_reaction_seconds_bucket", double(counts.reactionCount), "le=\"+Inf\"");
    w.Sample("tervalo_reaction_seconds_sum", counts.reactionSum);
    // Only firings during a message pump are timed, so this can be lower than the firings counted
    // above.
    w.Sample("tervalo_reaction_seconds_count", double(counts.reactionCount));
    w.Family("tervalo_reconnects_total", "counter",
             "Lost links to TWS taken up again automatically.");
    w.Sample("tervalo_reconnects_total", double(counts.reconnects));
    return w.Take();
}

} // namespace supervisor
