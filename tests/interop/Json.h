#pragma once

// Just enough JSON for talking to the node scripts: the plan a test hands a script and the
// event lines the script prints. Numbers are doubles, as in JavaScript; an object keeps its
// members in the order they came.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace interop {

class Json {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    using Members = std::vector<std::pair<std::string, Json>>;

    Json() = default; // null
    Json(std::nullptr_t) {}
    Json(bool v) : kind_(Kind::Bool), flag_(v) {}
    Json(int v) : kind_(Kind::Number), number_(v) {}
    Json(long long v) : kind_(Kind::Number), number_(static_cast<double>(v)) {}
    Json(double v) : kind_(Kind::Number), number_(v) {}
    Json(const char* v) : kind_(Kind::String), text_(v) {}
    Json(std::string v) : kind_(Kind::String), text_(std::move(v)) {}

    static Json array(std::vector<Json> items);
    static Json object(Members members);

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool flag() const { return flag_; }
    double number() const { return number_; }
    const std::string& text() const { return text_; }
    const std::vector<Json>& items() const { return items_; }
    const std::vector<std::string>& keys() const { return keys_; }

    // The member called `key`, or null when there is none (or this is not an object).
    const Json& operator[](std::string_view key) const;
    // The element at `index`, or null when there is none (or this is not an array).
    const Json& operator[](std::size_t index) const;
    bool has(std::string_view key) const;
    // Appends a member to an object (a null value becomes an empty object first).
    void set(std::string key, Json value);

    // Compact JSON text; numbers in their shortest exact form, NaN and infinities as null.
    std::string dump() const;

    // Reads one JSON value that must fill `text` (white space aside).
    static std::optional<Json> parse(std::string_view text, std::string* error = nullptr);

private:
    Kind kind_ = Kind::Null;
    bool flag_ = false;
    double number_ = 0;
    std::string text_;
    std::vector<Json> items_;       // array elements, or object values
    std::vector<std::string> keys_; // object keys, one per value
};

} // namespace interop
