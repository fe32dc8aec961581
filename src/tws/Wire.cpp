/*
 * Turns values into NUL-terminated text fields and back, and cuts a byte stream into
 * length-prefixed messages. On the way out, FieldWriter formats each value, appends it to one
 * buffer and fills in the length when frame() is called. On the way in, nextFrame finds a payload,
 * and FieldReader walks it strictly in order, one field per read, throwing DecodeError on the
 * first field that does not fit. Writer and reader must therefore perform matching operations in
 * the same sequence. Reader and frames work on views of the caller's bytes, which must stay alive
 * and unchanged meanwhile.
 */
#include "tws/Wire.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tws {

namespace {

bool hasNoFraction(const char* first, const char* last) {
    for (const char* p = first; p != last; ++p)
        if (*p == '.' || *p == 'e' || *p == 'E') return false;
    return true;
}

// std::from_chars accepts a leading '-' but not a '+', so the parsers drop the plus first.
std::string_view stripPlus(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return text;
}

} // namespace

std::string formatDouble(double v) {
    if (v == UNSET_DOUBLE || std::isnan(v)) return {};
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    // Without this case -0.0 would come out as "-0.0".
    if (v == 0) return "0.0"; // also for -0.0
    char buf[64];
    const double a = std::fabs(v);
    // Plain notation between 1e-5 and 1e15, an exponent outside: 201.45 stays "201.45", while 1e15
    // becomes "1e+15".
    const auto fmt =
        (a >= 1e-5 && a < 1e15) ? std::chars_format::fixed : std::chars_format::scientific;
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, fmt);
    (void)ec; // 64 bytes hold any shortest double in these formats
    std::string out(buf, end);
    // The shortest form of 100 is "100", which becomes "100.0"; a text with an exponent is left
    // alone.
    if (hasNoFraction(buf, end)) out += ".0";
    return out;
}

std::string formatDecimal(Decimal v) {
    if (v == UNSET_DECIMAL || std::isnan(v)) return {};
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    if (v == 0) return "0";
    char buf[400]; // a fixed-notation double has at most 309 integer digits
    // Always fixed notation, so even 1e15 is written out as "1000000000000000" without an
    // exponent.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    (void)ec;
    return std::string(buf, end);
}

bool parseInt64(std::string_view text, long long& out) {
    text = stripPlus(text);
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be used up: "12x" stops at the x and fails. As `out` may already hold 12
    // by then, it counts only when the result is true.
    return ec == std::errc() && p == text.data() + text.size();
}

bool parseDouble(std::string_view text, double& out) {
    std::string_view t = stripPlus(text);
    if (t.empty()) return false;
    // from_chars also reads "Infinity" and "-Infinity", so what formatDouble writes for them comes
    // back.
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the double range: saturate the way Java's parser does.
        out = (t.front() == '-') ? -std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::infinity();
        return p == t.data() + t.size();
    }
    return ec == std::errc() && p == t.data() + t.size();
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `cp` comes from four hex digits, so it is at most 0xFFFF and three bytes are enough. For example
// 0xE9 takes the two-byte branch and gives 0xC3 0xA9.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string unescapeUnicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size();) {
        // k + 5 is the last hex digit, so the length test has to come before any of the digits is
        // read.
        if (text[k] == '\\' && k + 5 < text.size() && text[k + 1] == 'u') {
            int h[4] = {hexValue(text[k + 2]), hexValue(text[k + 3]), hexValue(text[k + 4]),
                        hexValue(text[k + 5])};
            if (h[0] >= 0 && h[1] >= 0 && h[2] >= 0 && h[3] >= 0) {
                appendUtf8(out,
                           static_cast<unsigned>((h[0] << 12) | (h[1] << 8) | (h[2] << 4) | h[3]));
                k += 6;
                continue;
            }
        }
        // Ordinary characters land here, and so does the backslash of a malformed escape: it is
        // copied and the scan goes on one character later, leaving the text as it was.
        out += text[k++];
    }
    return out;
}

bool isSendableText(std::string_view text) {
    for (unsigned char ch : text)
        if (!((ch >= 32 && ch <= 126) || ch == '\t' || ch == '\n' || ch == '\r')) return false;
    return true;
}

// ---- FieldWriter -------------------------------------------------------------------------

FieldWriter::FieldWriter() {
    buf_.reserve(128);
    buf_.append(4, '\0'); // room for the length prefix
}

// The NUL ends the field, so an empty value still takes its place as a lone NUL and later fields
// keep their positions.
void FieldWriter::raw(std::string_view v) {
    buf_.append(v);
    buf_.push_back('\0');
}

void FieldWriter::i(long long v) {
    char tmp[24];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    (void)ec;
    raw(std::string_view(tmp, static_cast<std::size_t>(end - tmp)));
}

void FieldWriter::iu(int v) {
    if (v == UNSET_INTEGER)
        raw({});
    else
        i(v);
}

void FieldWriter::d(double v) {
    raw(formatDouble(v));
}

void FieldWriter::dw(double v) {
    if (v == static_cast<double>(static_cast<long long>(v)) && std::fabs(v) < 1e15)
        i(static_cast<long long>(v));
    else
        d(v);
}

void FieldWriter::dm(double v) {
    // This text parses back to exactly DBL_MAX, so the reader's dm gets UNSET_DOUBLE again.
    if (v == UNSET_DOUBLE)
        raw("1.7976931348623157E308");
    else
        d(v);
}

// UNSET_INTEGER is INT_MAX, so its plain digits already are the maximum value and need no special
// case.
void FieldWriter::im(int v) {
    i(v);
}

void FieldWriter::q(Decimal v) {
    raw(formatDecimal(v));
}

// Bad text is recorded, not thrown, and the field is written all the same, so check hasBadText()
// before sending. Only the first bad field is kept.
void FieldWriter::s(std::string_view v) {
    if (badText_.empty() && (!isSendableText(v) || v.find('\0') != std::string_view::npos))
        badText_ = "field " + std::to_string(fieldCount()) + " holds a character TWS refuses";
    raw(v);
}

// Nothing is escaped: a tag must hold neither '=' nor ';' and a value no ';', because the reader
// splits there. An empty list becomes an empty field.
void FieldWriter::tv(const TagValueList& v) {
    std::string joined;
    for (const auto& [tag, value] : v) {
        joined += tag;
        joined += '=';
        joined += value;
        joined += ';';
    }
    s(joined);
}

// The 1-based number of the field about to be written: finished fields are counted by their NULs,
// starting at 4 because the length prefix still holds zeros. With two fields written it returns 3.
std::size_t FieldWriter::fieldCount() const {
    std::size_t n = 0;
    for (std::size_t k = 4; k < buf_.size(); ++k)
        if (buf_[k] == '\0') ++n;
    return n + 1;
}

// The length excludes the prefix itself, highest byte first: a payload of 300 bytes starts with 00
// 00 01 2C. The buffer is moved out, hence the call on an rvalue.
std::string FieldWriter::frame() && {
    const auto n = static_cast<std::uint32_t>(buf_.size() - 4);
    buf_[0] = static_cast<char>((n >> 24) & 0xFF);
    buf_[1] = static_cast<char>((n >> 16) & 0xFF);
    buf_[2] = static_cast<char>((n >> 8) & 0xFF);
    buf_[3] = static_cast<char>(n & 0xFF);
    return std::move(buf_);
}

// The view points into the buffer, so the next write may invalidate it.
std::string_view FieldWriter::payload() const {
    return std::string_view(buf_).substr(4);
}

// ---- FieldReader -------------------------------------------------------------------------

FieldReader::FieldReader(std::string_view payload) : payload_(payload) {
    for (char ch : payload)
        if (ch == '\0') ++total_;
    // A payload that does not end in NUL still has its last piece as a field.
    if (!payload.empty() && payload.back() != '\0') ++total_;
}

std::string_view FieldReader::next() {
    if (pos_ >= payload_.size())
        throw DecodeError("message cut short: field " + std::to_string(index_ + 1) + " is missing");
    const std::size_t end = payload_.find('\0', pos_);
    std::string_view field;
    if (end == std::string_view::npos) {
        field = payload_.substr(pos_);
        pos_ = payload_.size();
    } else {
        field = payload_.substr(pos_, end - pos_);
        // Stepping over the NUL puts pos_ at the end after a final NUL, so no extra empty field
        // appears.
        pos_ = end + 1;
    }
    ++index_;
    return field;
}

// next() has already advanced index_, so it is the 1-based number of the offending field. The
// quoted text is cut to 40 characters, with unprintable ones masked.
void FieldReader::fail(std::string_view what, std::string_view text) const {
    std::string shown(text.substr(0, 40));
    for (char& ch : shown)
        if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) ch = '?';
    throw DecodeError("field " + std::to_string(index_) + " '" + shown + "' is not " +
                      std::string(what));
}

long long FieldReader::readInt() {
    const std::string_view t = next();
    if (t.empty()) return 0;
    long long v = 0;
    if (!parseInt64(t, v)) fail("an integer", t);
    return v;
}

void FieldReader::i(int& v) {
    const std::string_view t = next();
    long long x = 0;
    if (!t.empty() && !parseInt64(t, x)) fail("an integer", t);
    // Checked before narrowing, so 2147483648 is an error and does not wrap to a negative number.
    if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
        fail("a 32-bit integer", t);
    v = static_cast<int>(x);
}

void FieldReader::i(long long& v) {
    v = readInt();
}

void FieldReader::iu(int& v) {
    const std::string_view t = next();
    if (t.empty()) {
        v = UNSET_INTEGER;
        return;
    }
    long long x = 0;
    if (!parseInt64(t, x)) fail("an integer", t);
    if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
        fail("a 32-bit integer", t);
    v = static_cast<int>(x);
}

// An empty field reads as 0 here, though the writer's d sends unset as empty; du is the one that
// keeps unset.
void FieldReader::d(double& v) {
    const std::string_view t = next();
    if (t.empty()) {
        v = 0;
        return;
    }
    if (!parseDouble(t, v)) fail("a number", t);
}

void FieldReader::du(double& v) {
    const std::string_view t = next();
    if (t.empty()) {
        v = UNSET_DOUBLE;
        return;
    }
    if (!parseDouble(t, v)) fail("a number", t);
}

void FieldReader::b(bool& v) {
    v = readInt() != 0;
}

void FieldReader::q(Decimal& v) {
    const std::string_view t = next();
    // The largest 32-bit and 64-bit integers also mean no quantity. They are compared as text,
    // before any conversion to double.
    if (t.empty() || t == "2147483647" || t == "9223372036854775807") {
        v = UNSET_DECIMAL;
        return;
    }
    if (!parseDouble(t, v)) fail("a quantity", t);
}

void FieldReader::s(std::string& v) {
    v.assign(next());
}

void FieldReader::su(std::string& v) {
    v = unescapeUnicode(next());
}

void FieldReader::tv(TagValueList& v) {
    v.clear();
    std::string_view t = next();
    // "a=1;b" gives {a, 1} and {b, empty}. Only the first '=' splits an item, so a value may
    // contain more of them, and empty items between semicolons are skipped.
    while (!t.empty()) {
        const std::size_t semi = t.find(';');
        std::string_view item = t.substr(0, semi);
        const std::size_t eq = item.find('=');
        if (!item.empty())
            v.emplace_back(std::string(item.substr(0, eq)), eq == std::string_view::npos
                                                                ? std::string()
                                                                : std::string(item.substr(eq + 1)));
        if (semi == std::string_view::npos) break;
        t.remove_prefix(semi + 1);
    }
}

void FieldReader::count(int& n) {
    const std::string_view t = next();
    long long x = 0;
    if (!t.empty() && !parseInt64(t, x)) fail("a count", t);
    // fieldsLeft() no longer includes the count itself. With 5 fields behind it a count of 6 is
    // refused, so a corrupt number cannot drive a huge loop or allocation in the caller.
    if (x < 0 || static_cast<unsigned long long>(x) > fieldsLeft()) fail("a possible count", t);
    n = static_cast<int>(x);
}

// ---- framing -----------------------------------------------------------------------------

FrameStatus nextFrame(std::string_view buf, std::size_t& pos, std::string_view& payload,
                      std::uint32_t* badLength) {
    // `pos` moves only on Ready, so after Incomplete the caller can append bytes and call again
    // with the same position.
    if (buf.size() < pos + 4) return FrameStatus::Incomplete;
    // Read as unsigned, since a plain char of 0x80 or more could be negative and spoil the shifts.
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data() + pos);
    const std::uint32_t n = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                            (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
    // Judged before waiting for the body; otherwise an impossible length would keep the caller
    // collecting bytes.
    if (n == 0 || n > kMaxPayload) {
        if (badLength) *badLength = n;
        return FrameStatus::Bad;
    }
    if (buf.size() - pos - 4 < n) return FrameStatus::Incomplete;
    payload = buf.substr(pos + 4, n);
    pos += 4 + n;
    return FrameStatus::Ready;
}

// Builds the same prefix as FieldWriter::frame, for a payload that already exists as bytes.
std::string framePayload(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    const auto n = static_cast<std::uint32_t>(payload.size());
    out += static_cast<char>((n >> 24) & 0xFF);
    out += static_cast<char>((n >> 16) & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
    out.append(payload);
    return out;
}

} // namespace tws
