#pragma once

// Strict typed reads over simdjson's validating DOM, for outside input such as transcript
// lines. Every reader follows one rule: a missing key or a null leaves the field absent; a
// present key with a value of another type is an error that fails the whole record; keys a
// record does not read are ignored.

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin::json {

using simdjson::dom::element;
using simdjson::dom::object;

// A DOM parser that refuses a document nested deeper than kMaxNestingDepth
// (base/json_nesting.h), as every reader of outside JSON does. Reuse one across documents: it
// keeps its buffers.
simdjson::dom::parser makeParser();

// Integers are signed 64-bit. A whole-valued number such as 12.0 is accepted; a fraction, a
// value outside the range, or a Boolean is not.
std::optional<std::int64_t> asInt64(element value);

// The value forms: each reads a value that is there and not null (a caller walking an object's
// fields has it in hand), returns false when its type is wrong, and sets `out` otherwise. The key
// forms below call them, so the rules of every type live here. Inline: they run for every field
// of every transcript line.
inline bool stringValue(element value, std::optional<std::string_view>& out) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return false;
    out = text;
    return true;
}

inline bool intValue(element value, std::optional<std::int64_t>& out) {
    out = asInt64(value);
    return out.has_value();
}

// A count (tokens, bytes): an integer of 0 or more. A negative value fails like any other value
// outside the range, and leaves `out` unset.
inline bool countValue(element value, std::optional<std::int64_t>& out) {
    const std::optional<std::int64_t> count = asInt64(value);
    if (!count || *count < 0) return false;
    out = count;
    return true;
}

inline bool boolValue(element value, std::optional<bool>& out) {
    bool flag;
    if (value.get_bool().get(flag) != simdjson::SUCCESS) return false;
    out = flag;
    return true;
}

inline bool objectValue(element value, std::optional<object>& out) {
    object inner;
    if (value.get_object().get(inner) != simdjson::SUCCESS) return false;
    out = inner;
    return true;
}

// Any number, integer or not (a Boolean is not one).
inline bool doubleValue(element value, std::optional<double>& out) {
    double number;
    if (value.get_double().get(number) != simdjson::SUCCESS) return false;
    out = number;
    return true;
}

inline bool arrayValue(element value, std::optional<simdjson::dom::array>& out) {
    simdjson::dom::array inner;
    if (value.get_array().get(inner) != simdjson::SUCCESS) return false;
    out = inner;
    return true;
}

// The key forms: a missing key or a null leaves `out` unset and succeeds; otherwise as the value
// forms. String views point into the parser's document and live until its next parse.
bool readString(object obj, std::string_view key, std::optional<std::string_view>& out);
// As above, for a record that keeps the text after the parser's next parse: a copy.
bool readString(object obj, std::string_view key, std::optional<std::string>& out);
bool readInt(object obj, std::string_view key, std::optional<std::int64_t>& out);
bool readCount(object obj, std::string_view key, std::optional<std::int64_t>& out);
bool readBool(object obj, std::string_view key, std::optional<bool>& out);
bool readObject(object obj, std::string_view key, std::optional<object>& out);
bool readDouble(object obj, std::string_view key, std::optional<double>& out);
bool readArray(object obj, std::string_view key, std::optional<simdjson::dom::array>& out);

// The value under `key`, or nothing when it is missing or null.
std::optional<element> presentValue(object obj, std::string_view key);

}  // namespace tolvin::json
