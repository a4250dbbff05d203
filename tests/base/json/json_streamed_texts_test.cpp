#include "base/json/json_streamed_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

using json::Json;

struct Streamed {
    json::StreamedParse parse;
    std::vector<std::string> texts;
};

Streamed streamed(const std::string& text) {
    Streamed out;
    out.parse = json::parseStreamingTexts(
        text, "ids", [&](std::string&& t) { out.texts.push_back(std::move(t)); });
    return out;
}

TEST(JsonStreamedTextsTest, TheKeysTextsGoToTheCallerAndTheRestIsTheParsedDocument) {
    const std::string text =
        R"({"a": {"ids": [1], "b": [true, null, 1.5, -2, 3]}, "ids": ["r1", "r\u00e9\n", ""],)"
        R"( "z": "last"})";
    const Streamed got = streamed(text);
    EXPECT_TRUE(got.parse.sawKey);
    EXPECT_EQ(got.texts, (std::vector<std::string>{"r1", "r\xc3\xa9\n", ""}));
    Json expected = Json::parse(text);
    expected.erase("ids");
    EXPECT_EQ(got.parse.document, expected) << "a nested key of the same name stays";

    const Streamed without = streamed(R"({"a": 1, "ids": []})");
    EXPECT_TRUE(without.parse.sawKey);
    EXPECT_TRUE(without.texts.empty());
    const Streamed absent = streamed(R"({"a": 1})");
    EXPECT_FALSE(absent.parse.sawKey);
    EXPECT_EQ(absent.parse.document, Json({{"a", 1}}));
    EXPECT_EQ(streamed(R"([{"ids": ["x"]}])").parse.document, Json::parse(R"([{"ids": ["x"]}])"))
        << "only the top-level object's key is streamed";
}

TEST(JsonStreamedTextsTest, AnythingButOneArrayOfTextsUnderTheKeyIsRefused) {
    for (const char* text : {
             R"({"ids": "r1"})",
             R"({"ids": null})",
             R"({"ids": {"r1": 1}})",
             R"({"ids": ["r1", 2]})",
             R"({"ids": ["r1", null]})",
             R"({"ids": ["r1", ["r2"]]})",
             R"({"ids": ["r1", {"r2": 1}]})",
             R"({"ids": ["r1"], "ids": ["r2"]})",
             R"({"ids": ["r1"])",
             R"({"a": 1e400, "ids": []})",
             R"({"ids": ["r1"]} x)",
         }) {
        EXPECT_THROW(streamed(text), json::DecodeError) << text;
    }
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_THROW(streamed(R"({"a": )" + deep + R"(, "ids": []})"), json::DecodeError);
}

}  // namespace
}  // namespace tolvin
