#pragma once

// The system's own JSON documents (receipt, feed, names, store, scratch, config) go through
// nlohmann/json. Its default object keeps keys sorted, which is the order our files use.
// These helpers hold the strictness rule for decoding and the finiteness rule for encoding,
// so each document's encoder and decoder only lists its keys.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tolvin::json {

using Json = nlohmann::json;

struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Encodes a document. A NaN or infinity anywhere in it has no JSON form: EncodeError, never
// `null`. Pretty output is indented by two spaces; keys are always sorted.
std::string encode(const Json& document, bool pretty);

// As encode, but text that is not UTF-8 (a file name made a chat id) is written with every
// ill-formed sequence replaced by U+FFFD instead of failing the whole document: for documents
// that are only shown, never read back as names of files.
std::string encodeForDisplay(const Json& document, bool pretty);

// Parses text into a document; DecodeError on malformed JSON and on a document nested deeper
// than kMaxNestingDepth (base/json_nesting.h), which is refused before anything is built.
Json parse(const std::string& text);

// Strict field access for decoders. `require*` throw DecodeError when the key is missing,
// null or of another type; `optional*` give nothing for missing or null and throw for another
// type. Integers follow the signed 64-bit rule (whole-valued numbers accepted).
const Json& requireObject(const Json& obj, const char* key);
const Json& requireArray(const Json& obj, const char* key);
std::string requireString(const Json& obj, const char* key);
std::int64_t requireInt(const Json& obj, const char* key);
double requireDouble(const Json& obj, const char* key);
bool requireBool(const Json& obj, const char* key);
std::optional<std::string> optionalString(const Json& obj, const char* key);
std::optional<std::int64_t> optionalInt(const Json& obj, const char* key);
std::optional<double> optionalDouble(const Json& obj, const char* key);
std::optional<bool> optionalBool(const Json& obj, const char* key);
const Json* optionalObject(const Json& obj, const char* key);
const Json* optionalArray(const Json& obj, const char* key);

// Writes an optional field only when present: absent fields are left out, never null.
template <typename T>
void putIfPresent(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// The value itself, with the same rules (for array elements).
void expectObject(const Json& value, const char* what);
std::string asString(const Json& value, const char* what);
std::int64_t asInt(const Json& value, const char* what);
double asDouble(const Json& value, const char* what);

}  // namespace tolvin::json
