/*
 * Turns a client payload into a Received: it reads the message id, then goes through the
 * alternatives of ClientMessage and decodes the fields with the one that has that id. Failures end
 * up in problem instead of being thrown.
 */
#include "sim/Received.h"

#include <exception>

namespace sim {

namespace {

template <class... Ms>
bool decodeAs(std::variant<std::monostate, Ms...>&, long long id, tws::FieldReader& r,
              ClientMessage& out) {
    bool known = false;
    auto one = [&]<class M>() {
        // The fold calls this for each alternative; after a match the rest return here.
        if (known || id != M::kId) return;
        known = true;
        out = tws::decodeFields<M>(r);
    };
    (one.template operator()<Ms>(), ...);
    return known;
}

} // namespace

Received decodeClientMessage(std::string_view payload) {
    Received rec;
    rec.payload = std::string(payload);
    tws::FieldReader r(payload);
    try {
        r.l(rec.msgId);
    } catch (const tws::DecodeError& e) {
        rec.problem = std::string("message id: ") + e.what();
        return rec;
    }
    try {
        // Just the type of probe matters: it lets the compiler deduce Ms.
        ClientMessage probe;
        if (!decodeAs(probe, rec.msgId, r, rec.message))
            rec.problem = "unknown message id " + std::to_string(rec.msgId);
    } catch (const std::exception& e) {
        rec.message = std::monostate{};
        rec.problem = e.what();
    }
    return rec;
}

} // namespace sim
