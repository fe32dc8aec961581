#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rules {

// A guard's part of the settings file, key by key, as text: {"distance": "1000", "unit":
// "Percent", "engaged": "true", ...}. The file keeps each guard's part in a group of its own.
using SavedValues = std::map<std::string, std::string>;

// Reads one guard's saved values and collects what is wrong with them. A missing value keeps
// its default silently; one that is there and cannot be used keeps it too and is reported:
// "Saved trailing stop distance \"abc\" is not valid: using 0".
class SavedReader {
public:
    SavedReader(const SavedValues& values, std::vector<std::string>& problems)
        : values_(values), problems_(problems) {}

    // Sets `value` from `key` when it is there and `parse` takes it; otherwise keeps it, and
    // reports a value that is there but not taken (with `defaultText` of what is kept). False
    // only for such a value.
    template <class T, class Parse, class Text>
    bool Take(const std::string& key, const std::string& name, Parse parse, Text defaultText,
              T& value) {
        const auto it = values_.find(key);
        if (it == values_.end()) return true;
        if (const auto parsed = parse(it->second)) {
            value = static_cast<T>(*parsed);
            return true;
        }
        problems_.push_back("Saved " + name + " \"" + it->second + "\" is not valid: using " +
                            defaultText(value));
        return false;
    }

    // A local time of day "17:00" as minutes after midnight, and a moment kept as seconds
    // since 1970 ("none" is what a bad one keeps).
    bool TakeMinute(const std::string& key, const std::string& name, int& minute);
    bool TakeMoment(const std::string& key, const std::string& name, std::time_t& moment);

    void Report(std::string text) { problems_.push_back(std::move(text)); }

private:
    const SavedValues& values_;
    std::vector<std::string>& problems_;
};

// The readers and writers of saved text, in the C locale, blanks around a value allowed.
std::optional<double> ReadSavedNumber(const std::string& text, double low, double high);
std::optional<long long> ReadSavedInteger(const std::string& text, long long low, long long high);
std::optional<bool> ReadSavedBool(const std::string& text); // "true" or "false"
// "Base Currency" or "Percent": the unit of an amount (GuardUnit).
std::optional<int> ReadSavedUnit(const std::string& text);
std::string UnitText(int unit);
// A local time of day "15:55:00" ("HH:MM" without seconds), as seconds after midnight.
std::optional<int> ReadSavedTimeOfDay(const std::string& text, bool withSeconds);
std::string TimeOfDayText(int seconds, bool withSeconds);
// A time of day in minutes after midnight as "17:00".
std::string MinuteText(int minute);
std::string BoolText(bool value); // "true", "false"
std::string OnOffText(bool on);   // "on", "off"
std::string EngagedText(bool engaged);

} // namespace rules
