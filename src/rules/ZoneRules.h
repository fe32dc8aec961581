#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rules {

// The rules of one IANA time zone ("America/New_York"), read from the system's zone files
// (those localtime_r reads for TZ): its offsets from UTC at every instant, past its last listed
// change by the file's closing rule. Immutable once read; any thread may ask.
class ZoneRules {
public:
    // The zone of `name` under `folder`; none, with the reason in `error`, for a name that is
    // no zone there or a file that is not a zone file.
    static std::shared_ptr<const ZoneRules> Load(const std::string& name, std::string& error,
                                                 const std::string& folder = DefaultFolder());
    // $TZDIR, else /usr/share/zoneinfo.
    static std::string DefaultFolder();

    const std::string& Name() const { return name_; }
    // Seconds east of UTC at `t`.
    long OffsetAt(std::time_t t) const;
    // The instant the zone's clock reads `wall` (seconds since 1970 as if the zone were UTC):
    // a time shown twice is its first occurrence, one skipped lands after the gap.
    std::time_t InstantOf(std::time_t wall) const;

private:
    struct Rule {
        int month = 0, week = 0, weekday = 0; // "Mm.w.d"
        long time = 7200;                     // seconds after local midnight
    };
    // The closing rule's offset at `t`; none when the file has no rule it can read.
    std::optional<long> RuleOffsetAt(std::time_t t) const;
    bool ReadRule(const std::string& text);

    std::string name_;
    std::vector<std::time_t> changes_;
    std::vector<long> offsets_; // after each change
    long firstOffset_ = 0;      // before the first
    // "EST5EDT,M3.2.0,M11.1.0": standard offset, and daylight's with its start and end.
    bool hasRule_ = false;
    long standard_ = 0;
    std::optional<long> daylight_;
    Rule start_, end_;
};

} // namespace rules
