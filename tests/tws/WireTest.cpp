/*
 * Checks the lowest layer of the protocol, where values become text, text becomes NUL-ended fields
 * and fields become length-prefixed frames. On the way out, numbers are formatted, written as
 * fields and framed. On the way in, nextFrame cuts a payload from the stream and FieldReader takes
 * its fields in order, parsing each as the type asked for. Both readers keep a position that moves
 * forward, so the order of calls decides what is read. Unset values have constants of their own,
 * which must survive in both directions.
 */
#include "tws/Wire.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace tws;

// Whole numbers keep a ".0", negative zero loses its sign, and both NaN and the unset marker
// become an empty field.
TEST(Wire, DoublesAreShortestExactTextWithAPoint) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "0.0"},
        {100.0, "100.0"},
        {201.45, "201.45"},
        {-3.5, "-3.5"},
        {0.1, "0.1"},
        {1e-7, "1e-07"},
        {1e20, "1e+20"},
        {123456789.125, "123456789.125"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {UNSET_DOUBLE, ""},
        {std::nan(""), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDouble(c.value), c.text) << c.text;
        // Only finite values with text are read back. The comparison is exact, so the shortest
        // text must still identify the same double; -0.0 passes because it equals 0.0.
        if (*c.text && std::isfinite(c.value)) {
            double back = 0;
            ASSERT_TRUE(parseDouble(formatDouble(c.value), back)) << c.text;
            EXPECT_EQ(back, c.value) << c.text;
        }
    }
}

// Quantities differ from prices in their text: 100 has no ".0", and large values are written out
// in full.
TEST(Wire, QuantitiesArePlainDecimalText) {
    EXPECT_EQ(formatDecimal(100), "100");
    EXPECT_EQ(formatDecimal(0.5), "0.5");
    EXPECT_EQ(formatDecimal(12.25), "12.25");
    EXPECT_EQ(formatDecimal(-300), "-300");
    EXPECT_EQ(formatDecimal(0), "0");
    EXPECT_EQ(formatDecimal(1e20), "100000000000000000000"); // never an exponent
    EXPECT_EQ(formatDecimal(UNSET_DECIMAL), "");
}

TEST(Wire, NumbersIgnoreTheLocale) {
    // A decimal comma locale must not leak into the wire text.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    std::string saved = old ? old : "C";
    // A failed setlocale changes nothing, so the skip needs no restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
    EXPECT_EQ(formatDouble(201.45), "201.45");
    double v = 0;
    EXPECT_TRUE(parseDouble("201.45", v));
    EXPECT_EQ(v, 201.45);
    // The checks above are non-fatal, so this restore is reached even when they fail and later
    // tests keep their locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Wire, ParsesTheNumberSpellingsTwsUses) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"201.45", true, 201.45},
        {"1.7976931348623157E308", true, UNSET_DOUBLE},
        {"1.7976931348623157e+308", true, UNSET_DOUBLE},
        {"Infinity", true, std::numeric_limits<double>::infinity()},
        {"-Infinity", true, -std::numeric_limits<double>::infinity()},
        {"+5", true, 5},
        {"1e5", true, 1e5},
        {"-1", true, -1},
        {"", false, 0},
        {"12abc", false, 0},
        {"abc", false, 0},
        {"1,5", false, 0},
        {" 1", false, 0},
    };
    for (const auto& c : cases) {
        double v = 0;
        // The whole text must be a number: a leading space, a comma or trailing letters make it
        // fail. The value is looked at only after success.
        EXPECT_EQ(parseDouble(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    long long i = 0;
    EXPECT_TRUE(parseInt64("-1", i));
    EXPECT_EQ(i, -1);
    // The largest signed 64-bit value; one more must fail instead of wrapping round.
    EXPECT_TRUE(parseInt64("9223372036854775807", i));
    EXPECT_FALSE(parseInt64("9223372036854775808", i));
    EXPECT_FALSE(parseInt64("1.5", i));
    EXPECT_FALSE(parseInt64("", i));
}

TEST(Wire, UnescapesUnicodeEscapesOnly) {
    // Only a backslash, a "u" and four hex digits count as an escape. The "\p" in the path below
    // is left alone.
    EXPECT_EQ(unescapeUnicode("Soci\\u00e9t\\u00e9 G\\u00e9n\\u00e9rale"),
              "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale");
    EXPECT_EQ(unescapeUnicode("\\u20AC"), "\xE2\x82\xAC");
    EXPECT_EQ(unescapeUnicode("C:\\path\\u12"), "C:\\path\\u12"); // cut short: kept as is
    EXPECT_EQ(unescapeUnicode("\\uZZZZ"), "\\uZZZZ");
}

TEST(Wire, ReaderAppliesTheDecodingRules) {
    // Six fields: empty, 7, 2147483647, empty, the largest double and 2147483647. The NULs are
    // separate strings because "\0" directly followed by 7 would be read as one octal escape.
    const std::string p = std::string("\0", 1) + "7" + std::string("\0", 1) + "2147483647" +
                          std::string("\0", 1) + std::string("\0", 1) + "1.7976931348623157E308" +
                          std::string("\0", 1) + "2147483647" + std::string("\0", 1);
    FieldReader r(p);
    // Starting values that differ from the expected results, so a read that stores nothing is
    // noticed. An empty field must overwrite -5 with 0.
    int emptyInt = -5, plain = 0, unsetInt = 0;
    double emptyDouble = -5, maxDouble = 0;
    Decimal unsetQty = 0;
    r.i(emptyInt);
    r.i(plain);
    r.iu(unsetInt);
    r.d(emptyDouble);
    r.du(maxDouble);
    // For a quantity, 2147483647 also means unset, although the target is not an int.
    r.q(unsetQty);
    EXPECT_EQ(emptyInt, 0);
    EXPECT_EQ(plain, 7);
    EXPECT_EQ(unsetInt, UNSET_INTEGER);
    EXPECT_EQ(emptyDouble, 0);
    EXPECT_EQ(maxDouble, UNSET_DOUBLE);
    EXPECT_EQ(unsetQty, UNSET_DECIMAL);
    EXPECT_TRUE(r.atEnd());
    EXPECT_THROW(r.next(), DecodeError);
}

TEST(Wire, ReaderRejectsWhatIsNotANumber) {
    const std::string p = std::string("x1") + '\0' + "99999999999" + '\0' + "5" + '\0';
    FieldReader r(p);
    int v = 0;
    EXPECT_THROW(r.i(v), DecodeError);
    EXPECT_THROW(r.i(v), DecodeError); // beyond 32 bits
    int n = 0;
    // Each list element needs at least one field, so a count above the fields left is refused
    // before a caller loops on it.
    EXPECT_THROW(r.count(n), DecodeError); // a count of 5 with no field left
}

TEST(Wire, FramesAreCutByTheirLengthPrefix) {
    // The length is given because the payload contains NULs, and the literal is split so that "\0"
    // and the next digit do not merge.
    const std::string a = framePayload(std::string("9\0"
                                                   "1\0"
                                                   "6\0",
                                                   6));
    const std::string b = framePayload(std::string("53\0"
                                                   "1\0",
                                                   5));
    const std::string stream = a + b;
    // Tries every point at which the stream could be interrupted. The frames take 10 and 9 bytes,
    // so cuts 0 to 9 give no frame, 10 to 18 give one and 19 gives both.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        std::size_t pos = 0;
        std::string_view payload;
        const std::string_view seen(stream.data(), cut);
        int frames = 0;
        // Each Ready moves pos past the frame, which is what lets the loop end.
        while (nextFrame(seen, pos, payload) == FrameStatus::Ready)
            ++frames;
        EXPECT_EQ(frames, (cut >= a.size()) + (cut == stream.size())) << "cut at " << cut;
    }
}

TEST(Wire, ImpossibleLengthsAreFramingErrors) {
    // Zero, 16777216 and the largest 32-bit value. They must be Bad from the prefix alone, not a
    // reason to wait for more bytes.
    for (std::uint32_t n : {0u, 0x1000000u, 0xFFFFFFFFu}) {
        std::string bytes(4, '\0');
        bytes[0] = static_cast<char>(n >> 24);
        bytes[1] = static_cast<char>(n >> 16);
        bytes[2] = static_cast<char>(n >> 8);
        bytes[3] = static_cast<char>(n);
        bytes += "garbage";
        std::size_t pos = 0;
        std::string_view payload;
        // Starts at 1, a value not among those tested, to show that the refused length is
        // reported.
        std::uint32_t bad = 1;
        EXPECT_EQ(nextFrame(bytes, pos, payload, &bad), FrameStatus::Bad) << n;
        EXPECT_EQ(bad, n);
        EXPECT_EQ(pos, 0u);
    }
}

// The writer records bad text in a flag that the caller has to ask for. A tab is accepted; a NUL
// inside the text would end the field early, and bytes outside ASCII are flagged too.
TEST(Wire, WriterFlagsTextTwsWouldRefuse) {
    FieldWriter ok;
    ok.s("AAPL\tok");
    EXPECT_FALSE(ok.hasBadText());
    FieldWriter bad;
    bad.s("AAPL");
    bad.s(std::string("A\0B", 3));
    EXPECT_TRUE(bad.hasBadText());
    FieldWriter nonAscii;
    nonAscii.s("Soci\xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(nonAscii.hasBadText());
}
