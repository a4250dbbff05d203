#include "base/json/json_streamed_parts.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_pieces.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using json::Json;

struct Streamed {
    json::StreamedParse parse;
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, Json>> members;  // "key/name" and the value
};

template <typename Input>
Streamed streamedFrom(Input& input) {
    Streamed out;
    json::StreamedParts parts;
    parts.textsKey = "ids";
    parts.onText = [&](std::string_view t) { out.texts.emplace_back(t); };
    parts.memberKeys = {"files", "chats"};
    parts.onMember = [&](const std::string& key, std::string&& name, Json&& value) {
        out.members.emplace_back(key + "/" + name, std::move(value));
    };
    out.parse = json::parseStreaming(input, parts);
    return out;
}

// The text parsed whole and read from a file in pieces, which must agree: a value, or a refusal.
Streamed streamed(const std::string& text) {
    const testing::TempDir dir;
    auto file = FilePieces::open(dir.write("doc.json", text));
    if (!file) throw std::runtime_error("no file");
    std::optional<Streamed> fromFile;
    try {
        fromFile = streamedFrom(*file);
    } catch (const json::DecodeError&) {
    }
    try {
        Streamed whole = streamedFrom(text);
        EXPECT_TRUE(fromFile.has_value()) << "refused only when read in pieces: " << text;
        if (fromFile) {
            EXPECT_EQ(fromFile->parse.document, whole.parse.document);
            EXPECT_EQ(fromFile->parse.sawTextsKey, whole.parse.sawTextsKey);
            EXPECT_EQ(fromFile->texts, whole.texts);
            EXPECT_EQ(fromFile->members, whole.members);
        }
        return whole;
    } catch (const json::DecodeError&) {
        EXPECT_FALSE(fromFile.has_value()) << "refused only when parsed whole: " << text;
        throw;
    }
}

TEST(JsonStreamedPartsTest, TheStreamedPartsGoToTheCallerAndTheRestIsTheParsedDocument) {
    const std::string text =
        R"({"a": {"ids": [1], "files": 2, "b": [true, null, 1.5, -2, 3]},)"
        R"( "files": {"/p/a": 5, "/p/b": {"x": [1, {"y": null}], "z": "t"}, "/p/c": [], "/p/d": {}},)"
        R"( "ids": ["r1", "r\u00e9\n", ""], "chats": {}, "z": "last"})";
    const Streamed got = streamed(text);
    EXPECT_TRUE(got.parse.sawTextsKey);
    EXPECT_EQ(got.texts, (std::vector<std::string>{"r1", "r\xc3\xa9\n", ""}));
    const std::vector<std::pair<std::string, Json>> members = {
        {"files//p/a", 5},
        {"files//p/b", Json::parse(R"({"x": [1, {"y": null}], "z": "t"})")},
        {"files//p/c", Json::array()},
        {"files//p/d", Json::object()},
    };
    EXPECT_EQ(got.members, members);
    Json expected = Json::parse(text);
    expected.erase("ids");
    expected["files"] = Json::object();
    EXPECT_EQ(got.parse.document, expected) << "nested keys of the same names stay";

    // Many pieces' worth, with texts and members across the pieces' edges.
    std::string ids;
    std::string files;
    for (int k = 0; k < 20000; ++k) {
        ids += (k ? ", " : "") + ("\"req_" + std::to_string(k) + "\\u00e9\"");
        files += (k ? ", " : "") + ("\"/p/" + std::to_string(k) + "\": {\"n\": " + std::to_string(k) + "}");
    }
    const Streamed large = streamed(R"({"ids": [)" + ids + R"(], "files": {)" + files + "}}");
    ASSERT_EQ(large.texts.size(), 20000u);
    EXPECT_EQ(large.texts.back(), "req_19999\xc3\xa9");
    ASSERT_EQ(large.members.size(), 20000u);
    EXPECT_EQ(large.members.back().second, Json({{"n", 19999}}));

    const Streamed absent = streamed(R"({"a": 1})");
    EXPECT_FALSE(absent.parse.sawTextsKey);
    EXPECT_EQ(absent.parse.document, Json({{"a", 1}}));
    EXPECT_EQ(streamed(R"([{"ids": ["x"], "files": {"f": 1}}])").parse.document,
              Json::parse(R"([{"ids": ["x"], "files": {"f": 1}}])"))
        << "only the top-level object's keys are streamed";
}

TEST(JsonStreamedPartsTest, AnythingButTheStreamedKindsOrAKeyGivenTwiceIsRefused) {
    for (const char* text : {
             R"({"ids": "r1"})",
             R"({"ids": null})",
             R"({"ids": {"r1": 1}})",
             R"({"ids": ["r1", 2]})",
             R"({"ids": ["r1", null]})",
             R"({"ids": ["r1", ["r2"]]})",
             R"({"ids": ["r1", {"r2": 1}]})",
             R"({"ids": ["r1"], "ids": ["r2"]})",
             R"({"files": [1]})",
             R"({"files": "f"})",
             R"({"files": null})",
             R"({"files": {}, "files": {}})",
             R"({"files": {"f": 1)",
             R"({"ids": ["r1"])",
             R"({"a": 1e400, "ids": []})",
             R"({"ids": ["r1"]} x)",
         }) {
        EXPECT_THROW(streamed(text), json::DecodeError) << text;
    }
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_THROW(streamed(R"({"files": {"f": )" + deep + R"(}, "ids": []})"), json::DecodeError);
}

}  // namespace
}  // namespace tolvin
