#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notices {

// What a notice is about; each channel takes the kinds switched on for it.
enum class Event { Fired, Near, Link, Refused, Lock, Summary, Account, Unguarded, Test };

// A set of events, one bit each.
using EventSet = unsigned;
constexpr EventSet Bit(Event e) {
    return 1u << static_cast<unsigned>(e);
}
// All but "near" and "summary": what a channel gets when nothing else is chosen.
constexpr EventSet kDefaultEvents = Bit(Event::Fired) | Bit(Event::Link) | Bit(Event::Refused) |
                                    Bit(Event::Lock) | Bit(Event::Account) | Bit(Event::Unguarded);

// "fired", "near", "link", "refused", "lock", "summary", "account", "unguarded" ("test" for
// the test notice).
std::string EventName(Event event);
std::optional<Event> EventNamed(std::string_view name);
// A comma list of event names; names that are none go to `unknown`.
EventSet ParseEvents(std::string_view list, std::vector<std::string>* unknown = nullptr);
std::string EventList(EventSet events);

// One message to the trader: short enough for a lock screen.
struct Notice {
    Event event = Event::Test;
    std::string title; // "Trailing stop fired"
    std::string text;  // "Equity 119,000.00 at the stop 119,000.00: 2 closing orders sent"
    std::string account;
    std::chrono::system_clock::time_point when;
    // Notices with the same key that come close together are folded into one; "" never is.
    std::string foldKey;
};

// The body a channel sends: the text, then the account and the local time.
std::string BodyText(const Notice& notice);
// The title with the account: "Tervalo DU123456: Trailing stop fired".
std::string TitleText(const Notice& notice);

} // namespace notices
