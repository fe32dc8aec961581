// A request's body read strictly: one JSON object, no key given twice at any depth.

#include "dashboard/StrictJson.h"

#include <gtest/gtest.h>

using namespace dashboard;

namespace {

// One body and the outcome it must have; error both holds the expected text and chooses which half
// of the test runs.
struct JsonCase {
    const char* name;
    QByteArray body;
    QString error; // empty: taken; a prefix of the refusal's text otherwise
};

// Adds no state of its own; it only ties TEST_P to the JsonCase rows.
class StrictJsonTest : public ::testing::TestWithParam<JsonCase> {};

} // namespace

// Checks that a reading gives either an object with an empty error, or no object and a reason.
TEST_P(StrictJsonTest, TakesOneObjectWithoutRepeatsOnly) {
    const JsonBody read = ReadJsonObject(GetParam().body);
    if (GetParam().error.isEmpty()) {
        // Asserted, so a refused body stops here and prints the reason it was refused.
        ASSERT_TRUE(read.object.has_value()) << read.error.toStdString();
        EXPECT_TRUE(read.error.isEmpty());
    } else {
        EXPECT_FALSE(read.object.has_value());
        // Comparing the start only lets the "not JSON" rows leave out the parser's own detail
        // after the colon.
        EXPECT_TRUE(read.error.startsWith(GetParam().error))
            << GetParam().name << ": " << read.error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, StrictJsonTest,
    ::testing::Values(
        JsonCase{"Plain", R"({"engage":true,"level":5})", {}},
        JsonCase{
            "SameKeyInSiblingObjects", R"({"a":{"x":1},"b":{"x":2},"c":[{"x":1},{"x":2}]})", {}},
        JsonCase{"KeyTextInValues", R"({"a":"a","b":["a","a"],"c":"\"a\""})", {}},
        JsonCase{"Empty", "", "The body is not JSON: "},
        JsonCase{"Malformed", R"({"engage":tru})", "The body is not JSON: "},
        JsonCase{"TrailingGarbage", R"({"engage":true} x)", "The body is not JSON: "},
        JsonCase{"Array", R"([{"engage":true}])", "The body must be a JSON object"},
        JsonCase{"Repeated", R"({"engage":true,"engage":false})",
                 R"(The body repeats the key "engage")"},
        JsonCase{"RepeatedAfterNesting", R"({"engage":{"a":[1,{"b":2}]},"x":1,"engage":false})",
                 R"(The body repeats the key "engage")"},
        JsonCase{"RepeatedDeep", R"({"a":[{"b":{"c":1,"c":2}}]})",
                 R"(The body repeats the key "c")"},
        JsonCase{"RepeatedThroughAnEscape", R"({"engage":true,"\u0065ngage":false})",
                 R"(The body repeats the key "engage")"},
        JsonCase{"RepeatedWithEscapedQuotes", R"({"a\"b":1,"a\"b":2})",
                 R"(The body repeats the key "a"b")"},
        JsonCase{"RepeatedEmptyKey", R"({"":1,"":2})", R"(The body repeats the key "")"}),
    [](const auto& info) { return std::string(info.param.name); });
