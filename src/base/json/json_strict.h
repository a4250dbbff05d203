#pragma once

// Strict typed reads over simdjson's validating DOM, for outside input such as transcript
// lines. Every reader follows one rule: a missing key or a null leaves the field absent; a
// present key with a value of another type is an error that fails the whole record; keys a
// record does not read are ignored.

#include <simdjson.h>

#include <cstdint>
#include <optional>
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

// Each returns false when the key is present with the wrong type; `out` is set when present.
// String views point into the parser's document and live until its next parse.
bool readString(object obj, std::string_view key, std::optional<std::string_view>& out);
bool readInt(object obj, std::string_view key, std::optional<std::int64_t>& out);
// A count (tokens, bytes): an integer of 0 or more. A negative value fails like any other value
// outside the range, and leaves `out` unset.
bool readCount(object obj, std::string_view key, std::optional<std::int64_t>& out);
bool readBool(object obj, std::string_view key, std::optional<bool>& out);
bool readObject(object obj, std::string_view key, std::optional<object>& out);
// Any number, integer or not (a Boolean is not one).
bool readDouble(object obj, std::string_view key, std::optional<double>& out);
bool readArray(object obj, std::string_view key, std::optional<simdjson::dom::array>& out);

// The value under `key`, or nothing when it is missing or null.
std::optional<element> presentValue(object obj, std::string_view key);

}  // namespace tolvin::json
