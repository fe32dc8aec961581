#pragma once

// The text encoding of the TWS API socket protocol: every field is text followed by one
// NUL, every message (after the hello) is a 4-byte big-endian payload length followed by
// its fields. FieldWriter and FieldReader offer the same operations, one writing and one
// reading, so that a message's field list is written once (see Messages.h) and serves
// both directions.

#include "tws/Order.h"
#include "tws/TwsTypes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tws {

// A well-framed message whose fields cannot be read: too few, or a number that is not one.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Largest payload accepted in either direction (16 MiB - 1), as the official clients do.
inline constexpr std::size_t kMaxPayload = 0xFFFFFF;

// Number texts. Doubles: shortest text that reads back exactly, always with a '.' or an
// exponent ("0.0", "201.45"), "Infinity"/"-Infinity", unset (or NaN) as an empty field.
// Decimals (quantities): shortest exact plain decimal ("100", "0.5"), unset as empty.
std::string formatDouble(double v);
std::string formatDecimal(Decimal v);
// Locale-independent parsers for one whole field; false when the text is not a number.
bool parseInt64(std::string_view text, long long& out);
bool parseDouble(std::string_view text, double& out);

// Replaces each "\uXXXX" by the UTF-8 encoding of that code point.
std::string unescapeUnicode(std::string_view text);

// True for the characters TWS accepts in a text field: printable ASCII, TAB, LF, CR.
bool isSendableText(std::string_view text);

class FieldWriter {
public:
    static constexpr bool kReading = false;

    FieldWriter();

    void i(long long v); // integer
    void l(long long v) { i(v); }
    void iu(int v);   // integer, unset as empty
    void d(double v); // double, unset as empty
    void du(double v) { d(v); }
    void dw(double v); // double, a whole number written without ".0" (as TWS's peers do)
    // Where readers take an empty field as 0, TWS writes unset as IB's maximum value.
    void dm(double v);
    void im(int v);
    void b(bool v) { i(v ? 1 : 0); }
    void q(Decimal v); // quantity as decimal text
    void s(std::string_view v);
    void su(std::string_view v) { s(v); }
    void tv(const TagValueList& v); // "tag=value;tag=value;"
    void c(long long constant) { i(constant); }
    void cs(std::string_view constant) { s(constant); }
    void count(std::size_t n) { i(static_cast<long long>(n)); }

    // The message with its length prefix. The writer must not be used afterwards.
    std::string frame() &&;
    // The payload written so far (without the prefix).
    std::string_view payload() const;
    // A text field held a character TWS refuses; names the first such field.
    bool hasBadText() const { return !badText_.empty(); }
    const std::string& badText() const { return badText_; }

private:
    void raw(std::string_view v);
    std::size_t fieldCount() const;
    std::string buf_;
    std::string badText_;
};

class FieldReader {
public:
    static constexpr bool kReading = true;

    // `payload` is a message without its length prefix. Every read throws DecodeError when
    // the message has no field left or the field is not of the expected kind.
    explicit FieldReader(std::string_view payload);

    std::string_view next();
    bool atEnd() const { return pos_ >= payload_.size(); }
    std::size_t fieldsLeft() const { return total_ - index_; }
    std::size_t fieldIndex() const { return index_; }

    void i(int& v);
    void i(long long& v);
    void l(long long& v) { i(v); }
    void iu(int& v);
    void d(double& v);
    void du(double& v);
    void dw(double& v) { d(v); }
    void dm(double& v) { du(v); }
    void im(int& v) { iu(v); }
    void b(bool& v);
    void q(Decimal& v);
    void s(std::string& v);
    void su(std::string& v);
    void tv(TagValueList& v);
    void c(long long) { (void)readInt(); }
    void cs(std::string_view) { (void)next(); }
    // A list length: never negative and never more than the fields that follow.
    void count(int& n);

private:
    long long readInt();
    [[noreturn]] void fail(std::string_view what, std::string_view text) const;

    std::string_view payload_;
    std::size_t pos_ = 0;
    std::size_t index_ = 0;
    std::size_t total_ = 0;
};

// Splits a byte stream into messages. Looks at `buf` from `pos`: on Ready, `payload` is the
// next message and `pos` is moved past it; on Incomplete, more bytes are needed; on Bad, the
// length prefix is impossible (0 or above kMaxPayload) and the stream cannot go on.
enum class FrameStatus { Ready, Incomplete, Bad };
FrameStatus nextFrame(std::string_view buf, std::size_t& pos, std::string_view& payload,
                      std::uint32_t* badLength = nullptr);

// Prefixes a payload with its length.
std::string framePayload(std::string_view payload);

} // namespace tws
