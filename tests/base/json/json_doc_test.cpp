#include "base/json/json_doc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json/json_nesting.h"

namespace tolvin {
namespace {

using json::DecodeError;
using json::EncodeError;
using json::Json;

TEST(JsonDocTest, EncodeRejectsNonFiniteNumbersAnywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Json documents[] = {
        Json(nan),
        Json(-inf),
        Json{{"a", 1}, {"b", inf}},
        Json{{"a", Json::array({1.5, Json{{"deep", Json::array({nan})}}})}},
    };
    for (const Json& document : documents) {
        EXPECT_THROW(json::encode(document, false), EncodeError);
        EXPECT_THROW(json::encode(document, true), EncodeError);
    }
    EXPECT_EQ(json::encode(Json{{"x", -0.5}, {"y", 1e300}}, false), R"({"x":-0.5,"y":1e+300})");
}

TEST(JsonDocTest, EncodeFailsCleanlyOnTextThatIsNotUtf8) {
    EXPECT_THROW(json::encode(Json{{"title", "a\xFF"}}, false), EncodeError);
}

TEST(JsonDocTest, EncodeSortsKeysAtEveryLevel) {
    Json document;
    document["zeta"] = 1;
    document["alpha"] = Json{{"y", true}, {"b", nullptr}};
    document["mid"] = "text";
    EXPECT_EQ(json::encode(document, false),
              R"({"alpha":{"b":null,"y":true},"mid":"text","zeta":1})");
    EXPECT_EQ(json::encode(Json{{"b", 1}, {"a", Json::array({2})}}, true),
              "{\n  \"a\": [\n    2\n  ],\n  \"b\": 1\n}");
}

TEST(JsonDocTest, ParseFailuresAreDecodeErrors) {
    for (const char* text :
         {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1} x", "1e400", "-1e400", "\"\xFF\""}) {
        EXPECT_THROW(json::parse(text), DecodeError) << text;
    }
    EXPECT_EQ(json::parse(R"({"a":[1,2.5,"x"]})")["a"][1], 2.5);
}

// The libraries copy, print and free a document one stack frame per level: a deep one read
// from outside must be refused before it is built, never overflow the stack.
TEST(JsonDocTest, ParseRefusesDocumentsNestedDeeperThanTheLimit) {
    auto nested = [](std::size_t depth, const std::string& inner = "") {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    const std::size_t limit = json::kMaxNestingDepth;
    EXPECT_NO_THROW(json::parse(nested(limit)));
    EXPECT_NO_THROW(json::parse("{\"a\":" + nested(limit - 1) + "}"));
    EXPECT_THROW(json::parse(nested(limit + 1)), DecodeError);
    EXPECT_THROW(json::parse("{\"a\":" + nested(limit) + "}"), DecodeError);
    EXPECT_THROW(json::parse(nested(200'000)), DecodeError);
    EXPECT_THROW(json::parse(std::string(200'000, '[')), DecodeError);  // never closed
    EXPECT_THROW(json::parse(std::string(100'000, '{') + "\"a\":1"), DecodeError);

    // Brackets inside strings, escaped quotes included, are text.
    const std::string text = "\"[{\\\"[{" + std::string(1000, '[') + "\"";
    EXPECT_EQ(json::parse(nested(limit, text))[0].is_array(), true);
    EXPECT_FALSE(json::nestsDeeperThan(nested(limit, text), limit));
    EXPECT_TRUE(json::nestsDeeperThan(nested(limit, "[" + text + "]"), limit));
}

TEST(JsonDocTest, RequiredFieldsMustBePresentWithTheirType) {
    const Json obj = json::parse(
        R"({"s":"text","i":12,"w":12.0,"f":12.5,"big":9223372036854775808,
            "low":-9223372036854775809,"b":true,"o":{},"a":[],"n":null})");
    EXPECT_EQ(json::requireString(obj, "s"), "text");
    EXPECT_EQ(json::requireInt(obj, "i"), 12);
    EXPECT_EQ(json::requireInt(obj, "w"), 12);
    EXPECT_EQ(json::requireDouble(obj, "i"), 12.0);
    EXPECT_EQ(json::requireDouble(obj, "f"), 12.5);
    EXPECT_TRUE(json::requireBool(obj, "b"));
    EXPECT_TRUE(json::requireObject(obj, "o").is_object());
    EXPECT_TRUE(json::requireArray(obj, "a").is_array());

    struct Case {
        const char* key;
        bool string, integer, number, boolean, object, array;
    };
    // Which accessors accept the value under each key.
    const Case cases[] = {
        {"s", true, false, false, false, false, false},
        {"i", false, true, true, false, false, false},
        {"f", false, false, true, false, false, false},
        {"big", false, false, true, false, false, false},
        {"low", false, false, true, false, false, false},
        {"b", false, false, false, true, false, false},
        {"o", false, false, false, false, true, false},
        {"a", false, false, false, false, false, true},
        {"n", false, false, false, false, false, false},
        {"missing", false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        auto accepts = [](auto&& call) {
            try {
                call();
                return true;
            } catch (const DecodeError&) {
                return false;
            }
        };
        EXPECT_EQ(accepts([&] { json::requireString(obj, c.key); }), c.string) << c.key;
        EXPECT_EQ(accepts([&] { json::requireInt(obj, c.key); }), c.integer) << c.key;
        EXPECT_EQ(accepts([&] { json::requireDouble(obj, c.key); }), c.number) << c.key;
        EXPECT_EQ(accepts([&] { json::requireBool(obj, c.key); }), c.boolean) << c.key;
        EXPECT_EQ(accepts([&] { json::requireObject(obj, c.key); }), c.object) << c.key;
        EXPECT_EQ(accepts([&] { json::requireArray(obj, c.key); }), c.array) << c.key;
    }
}

TEST(JsonDocTest, OptionalFieldsTreatNullAsAbsentAndWrongTypeAsError) {
    const Json obj =
        json::parse(R"({"s":"x","i":3,"d":0.25,"b":false,"o":{"k":1},"a":[1],"n":null})");
    EXPECT_EQ(json::optionalString(obj, "s"), "x");
    EXPECT_EQ(json::optionalInt(obj, "i"), 3);
    EXPECT_EQ(json::optionalDouble(obj, "d"), 0.25);
    EXPECT_EQ(json::optionalBool(obj, "b"), false);
    ASSERT_NE(json::optionalObject(obj, "o"), nullptr);
    EXPECT_EQ((*json::optionalObject(obj, "o"))["k"], 1);
    ASSERT_NE(json::optionalArray(obj, "a"), nullptr);

    for (const char* key : {"n", "missing"}) {
        EXPECT_FALSE(json::optionalString(obj, key)) << key;
        EXPECT_FALSE(json::optionalInt(obj, key)) << key;
        EXPECT_FALSE(json::optionalDouble(obj, key)) << key;
        EXPECT_FALSE(json::optionalBool(obj, key)) << key;
        EXPECT_EQ(json::optionalObject(obj, key), nullptr) << key;
        EXPECT_EQ(json::optionalArray(obj, key), nullptr) << key;
    }

    EXPECT_THROW(json::optionalString(obj, "i"), DecodeError);
    EXPECT_THROW(json::optionalInt(obj, "d"), DecodeError);
    EXPECT_THROW(json::optionalInt(obj, "b"), DecodeError);
    EXPECT_THROW(json::optionalInt(obj, "s"), DecodeError);
    EXPECT_THROW(json::optionalDouble(obj, "b"), DecodeError);
    EXPECT_THROW(json::optionalDouble(obj, "s"), DecodeError);
    EXPECT_THROW(json::optionalBool(obj, "i"), DecodeError);
    EXPECT_THROW(json::optionalObject(obj, "a"), DecodeError);
    EXPECT_THROW(json::optionalArray(obj, "o"), DecodeError);

    // Field access on something that is not an object is a decoding error, not a crash.
    EXPECT_THROW(json::optionalString(Json::array({1}), "s"), DecodeError);
    EXPECT_THROW(json::requireInt(Json("text"), "i"), DecodeError);
}

TEST(JsonDocTest, ElementAccessorsFollowTheSameRules) {
    EXPECT_EQ(json::asString(Json("x"), "item"), "x");
    EXPECT_EQ(json::asInt(Json(-4.0), "item"), -4);
    EXPECT_EQ(json::asInt(Json(std::numeric_limits<std::int64_t>::min()), "item"),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(json::asString(Json(1), "item"), DecodeError);
    EXPECT_THROW(json::asInt(Json(true), "item"), DecodeError);
    EXPECT_THROW(json::asInt(Json("5"), "item"), DecodeError);
    EXPECT_THROW(json::asInt(Json(0.5), "item"), DecodeError);
    EXPECT_THROW(json::asInt(Json(9.3e18), "item"), DecodeError);
    EXPECT_THROW(json::asInt(Json(std::uint64_t{1} << 63), "item"), DecodeError);
    EXPECT_NO_THROW(json::expectObject(Json::object(), "item"));
    EXPECT_THROW(json::expectObject(Json::array(), "item"), DecodeError);
    EXPECT_THROW(json::expectObject(Json(nullptr), "item"), DecodeError);
}

}  // namespace
}  // namespace tolvin
