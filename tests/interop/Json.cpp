/*
 * Reads JSON text into a tree of Json values and writes such a tree back as compact text. Parsing
 * is recursive descent over one shared offset: value() looks at the next character and hands over
 * to the matching reader, and arrays and objects call value() again one level deeper. A failure
 * travels up as an empty optional or false, while the first message recorded is kept for the
 * caller. Objects are stored as two parallel vectors, names and values, so members keep their
 * order and lookup is a linear search.
 */
#include "Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace interop {

namespace {

// Shared result for lookups that find nothing, so that operator[] can return a reference in every
// case.
const Json kNull;

// Lead byte first, then six bits per continuation byte: U+20AC becomes E2 82 AC. The callers'
// largest value is 0x10FFFF, from a surrogate pair, so four bytes are enough.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void quote(std::string& out, std::string_view s) {
    out += '"';
    for (const char ch : s) {
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(ch) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(ch));
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

class Parser {
public:
    explicit Parser(std::string_view text) : t_(text) {}

    // Accepts exactly one value with optional white space around it. For "1 x" the number is read,
    // then the leftover x gives "text after the value at offset 2". The error pointer may be null
    // and is written only on failure.
    std::optional<Json> document(std::string* error) {
        std::optional<Json> v = value(0);
        space();
        if (v && p_ != t_.size()) v = fail("text after the value");
        if (!v && error) *error = error_ + " at offset " + std::to_string(p_);
        return v;
    }

private:
    std::optional<Json> fail(const char* why) {
        failed(why);
        return std::nullopt;
    }
    bool failed(const char* why) {
        // Keeps the first message, the one closest to the cause, if an outer level reports as
        // well.
        if (error_.empty()) error_ = why;
        return false;
    }

    void space() {
        while (p_ < t_.size() &&
               (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r'))
            ++p_;
    }

    bool literal(std::string_view word) {
        // The offset moves only on a match, so callers can try one word after another. Near the
        // end substr() returns a shorter piece, which just fails to match.
        if (t_.substr(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    std::optional<Json> value(int depth) {
        // Bounds the recursion, and with it the stack used by hostile or broken input. The
        // outermost value has depth 0, so an array at depth 64 may exist but any element in it is
        // refused.
        if (depth > 64) return fail("nested too deeply");
        space();
        if (p_ >= t_.size()) return fail("a value is missing");
        const char ch = t_[p_];
        if (ch == '{') return object(depth);
        if (ch == '[') return array(depth);
        if (ch == '"') {
            std::string s;
            if (!string(s)) return std::nullopt;
            return Json(std::move(s));
        }
        // Only the prefix is compared: in "truex" the word is taken and the x is then refused by
        // whoever called value().
        if (literal("true")) return Json(true);
        if (literal("false")) return Json(false);
        if (literal("null")) return Json();
        return number();
    }

    std::optional<Json> number() {
        double v = 0;
        const char* begin = t_.data() + p_;
        const auto [end, ec] = std::from_chars(begin, t_.data() + t_.size(), v);
        // A number too large for a double, such as 1e999, is refused here too. The offset has not
        // moved yet, so the error points at the start of the number.
        if (ec != std::errc() || end == begin) return fail("not a value");
        p_ += static_cast<std::size_t>(end - begin);
        return Json(v);
    }

    bool hex4(unsigned& out) {
        // Checked up front so that the loop can read four characters without testing the end each
        // time.
        if (p_ + 4 > t_.size()) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = t_[p_++];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Expects the offset on the opening quote and leaves it just past the closing one. Decoded
    // characters are appended to out, which holds a partial text on failure.
    bool string(std::string& out) {
        ++p_; // the opening quote
        while (p_ < t_.size()) {
            const char ch = t_[p_++];
            if (ch == '"') return true;
            if (ch != '\\') {
                out += ch;
                continue;
            }
            // A backslash as the very last character has nothing to escape and ends as an
            // unterminated string.
            if (p_ >= t_.size()) break;
            const char esc = t_[p_++];
            switch (esc) {
            case '"':
            case '\\':
            case '/':
                out += esc;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp)) return failed("a bad \\u escape");
                if (cp >= 0xD800 && cp < 0xDC00 && literal("\\u")) {
                    unsigned low = 0;
                    if (!hex4(low) || low < 0xDC00 || low >= 0xE000)
                        return failed("a bad surrogate pair");
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return failed("a bad escape");
            }
        }
        return failed("an unterminated string");
    }

    std::optional<Json> array(int depth) {
        ++p_;
        std::vector<Json> items;
        space();
        // The empty array is handled apart, since the loop demands a value. That is also why
        // "[1,]" is refused: after the comma, value() meets the bracket.
        if (p_ < t_.size() && t_[p_] == ']') {
            ++p_;
            return Json::array(std::move(items));
        }
        for (;;) {
            auto v = value(depth + 1);
            if (!v) return std::nullopt;
            items.push_back(std::move(*v));
            space();
            if (p_ < t_.size() && t_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < t_.size() && t_[p_] == ']') {
                ++p_;
                return Json::array(std::move(items));
            }
            return fail("',' or ']' expected");
        }
    }

    std::optional<Json> object(int depth) {
        ++p_;
        Json::Members members;
        space();
        if (p_ < t_.size() && t_[p_] == '}') {
            ++p_;
            return Json::object(std::move(members));
        }
        for (;;) {
            space();
            // Tested after each comma as well, so a trailing comma as in {"a":1,} fails here.
            if (p_ >= t_.size() || t_[p_] != '"') return fail("a member name expected");
            std::string key;
            if (!string(key)) return std::nullopt;
            space();
            if (p_ >= t_.size() || t_[p_] != ':') return fail("':' expected");
            ++p_;
            auto v = value(depth + 1);
            if (!v) return std::nullopt;
            members.emplace_back(std::move(key), std::move(*v));
            space();
            if (p_ < t_.size() && t_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < t_.size() && t_[p_] == '}') {
                ++p_;
                return Json::object(std::move(members));
            }
            return fail("',' or '}' expected");
        }
    }

    std::string_view t_;
    std::size_t p_ = 0;
    std::string error_;
};

} // namespace

Json Json::array(std::vector<Json> items) {
    Json j;
    j.kind_ = Kind::Array;
    j.items_ = std::move(items);
    return j;
}

Json Json::object(Members members) {
    Json j;
    j.kind_ = Kind::Object;
    // Splits the pairs so that keys_[k] always names items_[k]; operator[] and dump() depend on
    // the two staying in step.
    for (auto& [key, value] : members) {
        j.keys_.push_back(std::move(key));
        j.items_.push_back(std::move(value));
    }
    return j;
}

// A missing name or a value that is not an object yields null instead of an error, so lookups can
// be chained. With repeated names the first one wins. The reference points into this object, and a
// later set() may invalidate it.
const Json& Json::operator[](std::string_view key) const {
    if (kind_ != Kind::Object) return kNull;
    for (std::size_t k = 0; k < keys_.size(); ++k)
        if (keys_[k] == key) return items_[k];
    return kNull;
}

const Json& Json::operator[](std::size_t index) const {
    if (kind_ != Kind::Array || index >= items_.size()) return kNull;
    return items_[index];
}

// Tells a member that is absent from one whose value is null; operator[] gives null for both.
bool Json::has(std::string_view key) const {
    for (const auto& k : keys_)
        if (k == key) return true;
    return false;
}

void Json::set(std::string key, Json value) {
    // A default-constructed value turns into an object on its first member, so one can be built up
    // from nothing.
    if (kind_ == Kind::Null) kind_ = Kind::Object;
    keys_.push_back(std::move(key));
    items_.push_back(std::move(value));
}

std::string Json::dump() const {
    std::string out;
    switch (kind_) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return flag_ ? "true" : "false";
    case Kind::Number: {
        // JSON has no spelling for infinity or NaN, so they are written as null and do not come
        // back as numbers.
        if (!std::isfinite(number_)) return "null";
        char buf[64];
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double, whatever the locale: 0.1 stays "0.1" and 3.0 becomes "3".
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number_);
        (void)ec; // 64 bytes hold any double
        return std::string(buf, end);
    }
    case Kind::String:
        quote(out, text_);
        return out;
    case Kind::Array:
        out += '[';
        for (std::size_t k = 0; k < items_.size(); ++k) {
            if (k) out += ',';
            out += items_[k].dump();
        }
        out += ']';
        return out;
    case Kind::Object:
        out += '{';
        for (std::size_t k = 0; k < items_.size(); ++k) {
            if (k) out += ',';
            quote(out, keys_[k]);
            out += ':';
            out += items_[k].dump();
        }
        out += '}';
        return out;
    }
    return out;
}

std::optional<Json> Json::parse(std::string_view text, std::string* error) {
    // The parser lives only for this call. The result owns its strings, so the text may be
    // released afterwards.
    return Parser(text).document(error);
}

} // namespace interop
