#include "base/json/json_doc.h"

#include "base/json/json_nesting.h"
#include "base/numbers/saturating.h"

#include <fmt/format.h>

#include <cmath>

namespace tolvin::json {
namespace {

void checkFinite(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float:
            if (!std::isfinite(value.get<double>())) {
                throw EncodeError("a number is not finite and has no JSON form");
            }
            break;
        case Json::value_t::object:
        case Json::value_t::array:
            for (const auto& child : value) checkFinite(child);
            break;
        default:
            break;
    }
}

[[noreturn]] void fail(const char* key, const char* expected) {
    throw DecodeError(std::string("\"") + key + "\" is not " + expected);
}

const Json* present(const Json& obj, const char* key) {
    if (!obj.is_object()) throw DecodeError(std::string("expected an object holding \"") + key + "\"");
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& required(const Json& obj, const char* key) {
    const Json* value = present(obj, key);
    if (value == nullptr) throw DecodeError(std::string("missing \"") + key + "\"");
    return *value;
}

std::optional<std::int64_t> intOf(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) return wholeNumberInt64(value.get<double>());
    return std::nullopt;
}

}  // namespace

std::string encode(const Json& document, bool pretty) {
    checkFinite(document);
    try {
        return pretty ? document.dump(2) : document.dump();
    } catch (const Json::type_error& error) {  // text that is not valid UTF-8
        throw EncodeError(error.what());
    }
}

std::string encodeForDisplay(const Json& document, bool pretty) {
    checkFinite(document);
    return document.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

Json parse(const std::string& text) {
    if (nestsDeeperThan(text, kMaxNestingDepth)) {
        throw DecodeError(fmt::format("nested deeper than {} levels", kMaxNestingDepth));
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        // Besides parse_error, a number too large for a double ("1e400") is out_of_range.
        throw DecodeError(error.what());
    }
}

const Json& requireObject(const Json& obj, const char* key) {
    const Json& value = required(obj, key);
    if (!value.is_object()) fail(key, "an object");
    return value;
}

const Json& requireArray(const Json& obj, const char* key) {
    const Json& value = required(obj, key);
    if (!value.is_array()) fail(key, "an array");
    return value;
}

std::string requireString(const Json& obj, const char* key) { return asString(required(obj, key), key); }

std::int64_t requireInt(const Json& obj, const char* key) { return asInt(required(obj, key), key); }

double requireDouble(const Json& obj, const char* key) {
    const Json& value = required(obj, key);
    if (!value.is_number()) fail(key, "a number");
    return value.get<double>();
}

bool requireBool(const Json& obj, const char* key) {
    const Json& value = required(obj, key);
    if (!value.is_boolean()) fail(key, "true or false");
    return value.get<bool>();
}

std::optional<std::string> optionalString(const Json& obj, const char* key) {
    const Json* value = present(obj, key);
    if (value == nullptr) return std::nullopt;
    return asString(*value, key);
}

std::optional<std::int64_t> optionalInt(const Json& obj, const char* key) {
    const Json* value = present(obj, key);
    if (value == nullptr) return std::nullopt;
    return asInt(*value, key);
}

std::optional<double> optionalDouble(const Json& obj, const char* key) {
    const Json* value = present(obj, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number()) fail(key, "a number");
    return value->get<double>();
}

std::optional<bool> optionalBool(const Json& obj, const char* key) {
    const Json* value = present(obj, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) fail(key, "true or false");
    return value->get<bool>();
}

const Json* optionalObject(const Json& obj, const char* key) {
    const Json* value = present(obj, key);
    if (value != nullptr && !value->is_object()) fail(key, "an object");
    return value;
}

const Json* optionalArray(const Json& obj, const char* key) {
    const Json* value = present(obj, key);
    if (value != nullptr && !value->is_array()) fail(key, "an array");
    return value;
}

void expectObject(const Json& value, const char* what) {
    if (!value.is_object()) fail(what, "an object");
}

std::string asString(const Json& value, const char* what) {
    if (!value.is_string()) fail(what, "a string");
    return value.get<std::string>();
}

std::int64_t asInt(const Json& value, const char* what) {
    auto result = intOf(value);
    if (!result) fail(what, "a 64-bit integer");
    return *result;
}

double asDouble(const Json& value, const char* what) {
    if (!value.is_number()) fail(what, "a number");
    return value.get<double>();
}

}  // namespace tolvin::json
