#include "base/json/json_strict.h"

#include "base/json/json_nesting.h"
#include "base/numbers/saturating.h"
#include "base/files/whole_file.h"

namespace tolvin::json {
namespace {

// simdjson counts the levels of a document the same way we do; a few kilobytes of buffers
// to start with, grown by the parser as documents need.
constexpr std::size_t kInitialCapacity = 4096;

}  // namespace

// A file read whole is parsed where it lies, without a copy.
static_assert(kReadSpareBytes >= simdjson::SIMDJSON_PADDING);

simdjson::dom::parser makeParser() {
    simdjson::dom::parser parser;
    // The depth is kept when the parser grows later. Should this first allocation fail, the
    // parse that follows tries again and reports the failure itself.
    simdjson::error_code ignored = parser.allocate(kInitialCapacity, kMaxNestingDepth);
    (void)ignored;
    return parser;
}

std::optional<element> presentValue(object obj, std::string_view key) {
    element value;
    if (obj.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
    if (value.is_null()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> asInt64(element value) {
    switch (value.type()) {
        case simdjson::dom::element_type::INT64:
            return value.get_int64().value_unsafe();
        case simdjson::dom::element_type::UINT64:
            return std::nullopt;  // simdjson only uses UINT64 above INT64_MAX
        case simdjson::dom::element_type::DOUBLE:
            return wholeNumberInt64(value.get_double().value_unsafe());
        default:
            return std::nullopt;
    }
}

bool readString(object obj, std::string_view key, std::optional<std::string_view>& out) {
    const auto value = presentValue(obj, key);
    return !value || stringValue(*value, out);
}

bool readString(object obj, std::string_view key, std::optional<std::string>& out) {
    std::optional<std::string_view> view;
    if (!readString(obj, key, view)) return false;
    if (view) out = std::string(*view);
    return true;
}

bool readInt(object obj, std::string_view key, std::optional<std::int64_t>& out) {
    const auto value = presentValue(obj, key);
    return !value || intValue(*value, out);
}

bool readCount(object obj, std::string_view key, std::optional<std::int64_t>& out) {
    const auto value = presentValue(obj, key);
    return !value || countValue(*value, out);
}

bool readBool(object obj, std::string_view key, std::optional<bool>& out) {
    const auto value = presentValue(obj, key);
    return !value || boolValue(*value, out);
}

bool readObject(object obj, std::string_view key, std::optional<object>& out) {
    const auto value = presentValue(obj, key);
    return !value || objectValue(*value, out);
}

bool readDouble(object obj, std::string_view key, std::optional<double>& out) {
    const auto value = presentValue(obj, key);
    return !value || doubleValue(*value, out);
}

bool readArray(object obj, std::string_view key, std::optional<simdjson::dom::array>& out) {
    const auto value = presentValue(obj, key);
    return !value || arrayValue(*value, out);
}

}  // namespace tolvin::json
