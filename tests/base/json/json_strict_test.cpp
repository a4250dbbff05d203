#include "base/json/json_strict.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/json/json_nesting.h"

namespace tolvin {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

class JsonStrictTest : public ::testing::Test {
  protected:
    // {"v": <value>}, or nothing when the parser itself refuses the number (some values out
    // of range fail there already, which fails the record all the same).
    std::optional<json::object> objectHolding(const std::string& value) {
        json::element root;
        json::object obj;
        const std::string text = "{\"v\":" + value + "}";
        if (parser_.parse(text).get(root) != simdjson::SUCCESS) return std::nullopt;
        EXPECT_EQ(root.get_object().get(obj), simdjson::SUCCESS) << text;
        return obj;
    }

    simdjson::dom::parser parser_;
};

TEST_F(JsonStrictTest, IntegersAreSigned64BitWholeNumbers) {
    struct Case {
        const char* value;
        bool ok;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"12", true, 12},
        {"12.0", true, 12},
        {"-0", true, 0},
        {"-0.0", true, 0},
        {"1e3", true, 1000},
        {"1.5E3", true, 1500},
        {"-7", true, -7},
        {"9223372036854775807", true, kMax},
        {"-9223372036854775808", true, kMin},
        {"null", true, std::nullopt},
        {"12.5", false, std::nullopt},
        {"1e-3", false, std::nullopt},
        {"9223372036854775808", false, std::nullopt},   // 2^63
        {"18446744073709551615", false, std::nullopt},  // 2^64 - 1
        {"18446744073709551616", false, std::nullopt},  // past 64 bits
        // One below the range: as a double it rounds to -2^63 and must not slip in as INT64_MIN.
        {"-9223372036854775809", false, std::nullopt},
        {"-9223372036854775809.0", false, std::nullopt},
        {"-9.2233720368547758e18", false, std::nullopt},
        {"-9.2233720368547748e18", true, -9223372036854774784},
        {"9.3e18", false, std::nullopt},
        {"-9.3e18", false, std::nullopt},
        {"1e400", false, std::nullopt},
        {"true", false, std::nullopt},
        {"false", false, std::nullopt},
        {"\"5\"", false, std::nullopt},
        {"[5]", false, std::nullopt},
        {"{}", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto obj = objectHolding(c.value);
        std::optional<std::int64_t> out;
        const bool ok = obj && json::readInt(*obj, "v", out);
        EXPECT_EQ(ok, c.ok) << c.value;
        EXPECT_EQ(out, c.expected) << c.value;

        // A count is the same with the negative values refused.
        const bool negative = c.expected && *c.expected < 0;
        std::optional<std::int64_t> count;
        EXPECT_EQ(obj && json::readCount(*obj, "v", count), c.ok && !negative) << c.value;
        EXPECT_EQ(count, negative ? std::nullopt : c.expected) << c.value;
    }
}

TEST_F(JsonStrictTest, MissingOrNullIsAbsentAndWrongTypeFails) {
    struct Case {
        const char* value;
        bool stringOk, intOk, boolOk, objectOk;
    };
    const Case cases[] = {
        {"\"text\"", true, false, false, false}, {"7", false, true, false, false},
        {"true", false, false, true, false},     {"{\"a\":1}", false, false, false, true},
        {"[]", false, false, false, false},      {"1", false, true, false, false},  // 1 is not true
        {"null", true, true, true, true},
    };
    for (const auto& c : cases) {
        auto parsed = objectHolding(c.value);
        ASSERT_TRUE(parsed) << c.value;
        json::object obj = *parsed;
        std::optional<std::string_view> s;
        std::optional<std::string> copied;
        std::optional<std::int64_t> i;
        std::optional<bool> b;
        std::optional<json::object> o;
        EXPECT_EQ(json::readString(obj, "v", s), c.stringOk) << c.value;
        EXPECT_EQ(json::readString(obj, "v", copied), c.stringOk) << c.value;
        EXPECT_EQ(json::readInt(obj, "v", i), c.intOk) << c.value;
        EXPECT_EQ(json::readBool(obj, "v", b), c.boolOk) << c.value;
        EXPECT_EQ(json::readObject(obj, "v", o), c.objectOk) << c.value;
        if (std::string(c.value) == "null") {
            EXPECT_FALSE(s || copied || i || b || o) << "null must leave every field absent";
            EXPECT_FALSE(json::presentValue(obj, "v"));
        } else {
            EXPECT_TRUE(json::presentValue(obj, "v"));
        }
    }

    json::object obj = *objectHolding("\"x\"");
    std::optional<std::string_view> missing;
    EXPECT_TRUE(json::readString(obj, "other", missing));
    EXPECT_FALSE(missing);
    std::optional<std::string_view> present;
    EXPECT_TRUE(json::readString(obj, "v", present));
    EXPECT_EQ(present, "x");
    std::optional<std::string> copied;
    EXPECT_TRUE(json::readString(obj, "v", copied));
    EXPECT_EQ(copied, "x");
    // Keys are case-sensitive.
    std::optional<std::string_view> upper;
    EXPECT_TRUE(json::readString(obj, "V", upper));
    EXPECT_FALSE(upper);
}

TEST(JsonStrictParserTest, RefusesDocumentsNestedDeeperThanTheLimit) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    simdjson::dom::parser parser = json::makeParser();
    json::element root;
    EXPECT_EQ(parser.parse(nested(json::kMaxNestingDepth)).get(root), simdjson::SUCCESS);
    EXPECT_EQ(parser.parse(nested(json::kMaxNestingDepth + 1)).get(root), simdjson::DEPTH_ERROR);
    // The limit stays when the parser grows its buffers for a larger document.
    std::string large = "[" + std::string(1 << 20, ' ') + nested(json::kMaxNestingDepth) + "]";
    EXPECT_EQ(parser.parse(large).get(root), simdjson::DEPTH_ERROR);
    EXPECT_EQ(parser.parse(std::string(R"({"a":[1]})")).get(root), simdjson::SUCCESS);
}

}  // namespace
}  // namespace tolvin
