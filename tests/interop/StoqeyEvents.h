#pragma once

// What @stoqey/ib 1.6.10 makes of the messages TWS sends at server version 178: for each
// message, the events it emits, in the form stoqey-against-sim.js prints them,
// {"event": <name>, "args": [...]}, with each value as @stoqey/ib represents it (an empty
// double as 0 or as undefined depending on the field, a multiplier as a number, ...).
// The values themselves come from our decoder, so that what @stoqey/ib decoded can be
// held against what was sent.

#include "Json.h"

#include <string>
#include <string_view>
#include <vector>

namespace interop {

// The events for one payload (without its length prefix). Throws tws::DecodeError when our
// decoder cannot read it, std::invalid_argument for a message id not covered here.
std::vector<Json> stoqeyEventsFor(std::string_view payload);

// The events for the server's answer to the hello: @stoqey/ib's "server" event.
Json stoqeyServerEvent(std::string_view helloPayload);

struct JsonDifference {
    std::string path; // e.g. "args[1].multiplier"
    std::string want;
    std::string got;
};

// Compares an expectation with what came. Members the expectation leaves out are not
// compared; an expected null also accepts a missing member (JSON drops undefined ones).
// Arrays must have the same length.
void compareJson(const Json& want, const Json& got, const std::string& path,
                 std::vector<JsonDifference>& out);

} // namespace interop
