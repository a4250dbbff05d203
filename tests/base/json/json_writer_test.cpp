// The writer gives the bytes json::encode gives for the same values: stored files written by it
// and by a document read alike, in older builds too.

#include "base/json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/json/json_doc.h"

namespace tolvin::json {
namespace {

template <typename Value>
std::string written(const Value& value) {
    Writer out;
    out.value(value);
    return out.take();
}

TEST(JsonWriterTest, NumbersAreWrittenAsTheDocumentWritesThem) {
    const double doubles[] = {0.0,
                              -0.0,
                              1.0,
                              -3.0,
                              0.1 + 0.2,
                              0.1,
                              1e-5,
                              0.000123,
                              123456789.125,
                              1e15,
                              1e16,
                              1.2345678901234568e17,
                              2.5e-300,
                              5e-324,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::min(),
                              1'780'000'000.75 - 978'307'200.0,
                              9007199254740993.0};
    for (const double value : doubles)
        EXPECT_EQ(written(value), encode(Json(value), false)) << value;
    const std::int64_t signedValues[] = {0, -1, 7, std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max()};
    for (const std::int64_t value : signedValues)
        EXPECT_EQ(written(value), encode(Json(value), false)) << value;
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(written(largest), encode(Json(largest), false));
    EXPECT_EQ(written(true), "true");
    EXPECT_EQ(written(false), "false");
}

TEST(JsonWriterTest, TextIsEscapedAsTheDocumentEscapesIt) {
    std::string everyByteBelow0x80;
    for (int c = 0; c < 0x80; ++c) everyByteBelow0x80 += static_cast<char>(c);
    const std::string texts[] = {"",
                                 "plain",
                                 "\"quoted\" and \\back\\slashed/",
                                 "\b\f\n\r\t",
                                 everyByteBelow0x80,
                                 "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80 \xEF\xBF\xBF",
                                 std::string("nul\0inside", 10)};
    for (const std::string& text : texts) EXPECT_EQ(written(text), encode(Json(text), false));
    // Plain text is looked at eight bytes at a time: a byte to escape, or one of a longer
    // character, anywhere in a word or in the tail after the last whole word.
    for (const std::string mark :
         {"\"", "\\", "\n", "\x1F", "\x7F", "\xC3\xA9", "\xF0\x9F\x98\x80"}) {
        for (std::size_t at = 0; at <= 20; ++at) {
            std::string text(20, 'x');
            text.insert(at, mark);
            EXPECT_EQ(written(text), encode(Json(text), false)) << at;
        }
    }
}

TEST(JsonWriterTest, NestedDocumentsMatch) {
    Writer out;
    out.beginObject();
    out.key("a");
    out.beginArray();
    out.value(1);
    out.beginObject();
    out.endObject();
    out.beginArray();
    out.endArray();
    out.value("x");
    out.endArray();
    out.memberIfPresent("b", std::optional<double>());
    out.memberIfPresent("c", std::optional<double>(2.0));
    out.key("d");
    out.encodedValue(R"({"k":[true,null]})");
    out.member("\xC3\xA9", std::string("last"));
    out.endObject();
    const Json document = {{"a", {1, Json::object(), Json::array(), "x"}},
                           {"c", 2.0},
                           {"d", {{"k", {true, nullptr}}}},
                           {"\xC3\xA9", "last"}};
    EXPECT_EQ(out.take(), encode(document, false));
}

TEST(JsonWriterTest, WhatADocumentCouldNotWriteIsRefused) {
    const char* const notUtf8[] = {"\xFF",
                                   "a\xC3",
                                   "\xC0\xAF",
                                   "\xED\xA0\x80",
                                   "\xF4\x90\x80\x80",
                                   "eight by\xFF",
                                   "eight by\xC3\xA9 then \xC3"};
    for (const char* text : notUtf8) {
        EXPECT_THROW(written(text), EncodeError) << text;
        Writer out;
        out.beginObject();
        EXPECT_THROW(out.key(text), EncodeError) << text;
    }
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()})
        EXPECT_THROW(written(value), EncodeError) << value;
}

// A document keeps its members in sorted order; an encoder listing them otherwise would write
// another text than before, so it is stopped at once.
TEST(JsonWriterTest, MembersOutOfOrderOrTwiceAreALogicError) {
    for (const auto& [first, second] : {std::pair{"b", "a"}, {"a", "a"}, {"a", "B"}}) {
        Writer out;
        out.beginObject();
        out.member(first, 1);
        EXPECT_THROW(out.key(second), std::logic_error) << first << " then " << second;
    }
    Writer nested;
    nested.beginObject();
    nested.key("z");
    nested.beginObject();
    nested.member("a", 1);  // a new object starts its own order
    nested.endObject();
    EXPECT_THROW(nested.endArray(), std::logic_error);
}

}  // namespace
}  // namespace tolvin::json
