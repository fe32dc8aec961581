/*
 * Converts the two greetings that open a connection, which carry no message id. The server's goes
 * through the shared field list, while the client's version text is built and parsed by hand.
 */
#include "tws/Messages.h"

namespace tws {

std::string encodeServerHello(const in::ServerHello& hello) {
    FieldWriter w;
    in::ServerHello::fields(w, hello);
    return std::move(w).frame();
}

in::ServerHello decodeServerHello(std::string_view payload) {
    FieldReader r(payload);
    return decodeFields<in::ServerHello>(r);
}

std::string encodeClientHello(int minVersion, int maxVersion, std::string_view options) {
    std::string text = "v";
    text += std::to_string(minVersion);
    text += "..";
    text += std::to_string(maxVersion);
    if (!options.empty()) {
        text += ' ';
        text += options;
    }
    // The explicit length 4 keeps the NUL, where the one-argument constructor would stop. Only the
    // text after this prefix is framed.
    std::string out("API\0", 4);
    out += framePayload(text);
    return out;
}

bool parseClientHelloText(std::string_view text, ClientHello& out) {
    if (text.empty() || text.front() != 'v') return false;
    text.remove_prefix(1);
    const auto space = text.find(' ');
    std::string_view range = text.substr(0, space);
    out.options =
        space == std::string_view::npos ? std::string() : std::string(text.substr(space + 1));
    const auto dots = range.find("..");
    long long lo = 0, hi = 0;
    if (dots == std::string_view::npos) {
        if (!parseInt64(range, lo)) return false;
        hi = lo;
    } else if (!parseInt64(range.substr(0, dots), lo) || !parseInt64(range.substr(dots + 2), hi)) {
        return false;
    }
    // Checked while still long long, so the casts below stay in range; "v193..100" fails on hi <
    // lo.
    if (lo < 0 || hi < lo || hi > 1000000) return false;
    out.minVersion = static_cast<int>(lo);
    out.maxVersion = static_cast<int>(hi);
    return true;
}

} // namespace tws
