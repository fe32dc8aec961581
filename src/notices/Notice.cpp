/*
 * Converts events to text names and back, and words a notice for sending. One name table serves
 * both directions: ParseEvents looks up each piece of a comma-separated list through EventNamed,
 * and EventList writes a set back in table order. BodyText and TitleText assemble the message from
 * the notice's fields.
 */
#include "notices/Notice.h"

#include "journal/Clock.h"

namespace notices {

namespace {
// Indexed by the Event's numeric value, so the order here must follow the enum.
constexpr const char* kNames[] = {"fired",   "near",    "link",      "refused", "lock",
                                  "summary", "account", "unguarded", "test"};
}

std::string EventName(Event event) {
    return kNames[static_cast<int>(event)];
}

std::optional<Event> EventNamed(std::string_view name) {
    // Stops short of Event::Test, so a list can't select it.
    for (int i = 0; i < static_cast<int>(Event::Test); ++i)
        if (name == kNames[i]) return static_cast<Event>(i);
    return std::nullopt;
}

EventSet ParseEvents(std::string_view list, std::vector<std::string>* unknown) {
    EventSet set = 0;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        // Without a comma, name already took the whole rest; the empty view ends the loop.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        if (name.empty()) continue;
        if (const auto event = EventNamed(name))
            set |= Bit(*event);
        else if (unknown)
            unknown->emplace_back(name);
    }
    return set;
}

std::string EventList(EventSet events) {
    std::string list;
    for (int i = 0; i < static_cast<int>(Event::Test); ++i)
        if (events & Bit(static_cast<Event>(i)))
            list += (list.empty() ? "" : ",") + std::string(kNames[i]);
    return list;
}

std::string BodyText(const Notice& notice) {
    std::string body = notice.text;
    const std::string time = journal::FormatLocalTime(notice.when, "%H:%M");
    std::string tail = notice.account;
    // Account "A1" at 14:05 gives "A1, 14:05"; an empty part takes its separator with it.
    if (!time.empty()) tail += (tail.empty() ? "" : ", ") + time;
    if (!tail.empty()) body += (body.empty() ? "" : "\n") + tail;
    return body;
}

std::string TitleText(const Notice& notice) {
    return "Tervalo" + (notice.account.empty() ? std::string() : " " + notice.account) + ": " +
           notice.title;
}

} // namespace notices
