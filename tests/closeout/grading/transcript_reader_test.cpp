/*
 * Checks how a chat transcript in JSON Lines form is decoded and what is then drawn from it: text
 * for chunking, text for grounding, edit events and the most edited files. The tests build lines
 * as JSON text and pass them through parseLines first, so the later functions work on decoded
 * lines and their indexes count those, not lines of the input. A line with a wrong type in a field
 * that is read is dropped whole, without an error. For that reason several tests assert the number
 * of lines before they look at positions or contents.
 */
#include "closeout/grading/transcript_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

using TranscriptReader::EditedFile;

// Doubled braces come out of the formatter as single ones. The text goes in unescaped, so it must
// not hold quotes or backslashes.
std::string textLine(const std::string& role, const std::string& text) {
    return fmt::format(R"({{"type":"{}","message":{{"content":"{}"}}}})", role, text);
}

// The id is the same on each line, which does no harm here because edits are counted by path.
std::string editLine(const std::string& tool, const std::string& path) {
    return fmt::format(
        R"({{"type":"assistant","message":{{"content":[{{"type":"tool_use","id":"t","name":"{}","input":{{"file_path":"{}"}}}}]}}}})",
        tool, path);
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

TEST(TranscriptReaderTest, ParsingSkipsWhatDoesNotDecode) {
    struct Case {
        const char* label;
        std::string jsonl;
        std::size_t lines;
    };
    // A wrong type in a field that is read costs the whole line, but null content, a number as a
    // tool result's content and unknown keys are accepted. Two objects separated by CR LF are not
    // split apart, so the piece holds two values and decodes to nothing, giving 0 lines. A single
    // object before CR LF still counts, as white space around it is ignored.
    const Case cases[] = {
        {"empty", "", 0},
        {"blank and white-space lines", "\n  \n\t\n\n", 0},
        {"middle line not JSON", "{\"type\":\"a\"}\nnot json\n{\"type\":\"b\"}", 2},
        {"not an object", "[1]\n\"x\"\n3\n{}", 1},
        {"message content an object", R"({"message":{"content":{"a":1}}})", 0},
        {"message content a number", R"({"message":{"content":4}})", 0},
        {"message content null stays", R"({"message":{"content":null}})", 1},
        {"type a number", R"({"type":1})", 0},
        {"message a string", R"({"message":"hi"})", 0},
        {"is_error a string",
         R"({"message":{"content":[{"type":"tool_result","tool_use_id":"t","is_error":"yes"}]}})",
         0},
        {"input not an object", R"({"message":{"content":[{"type":"tool_use","input":"x"}]}})", 0},
        {"file_path not a string",
         R"({"message":{"content":[{"type":"tool_use","input":{"file_path":3}}]}})", 0},
        {"a block that is not an object", R"({"message":{"content":["x"]}})", 0},
        {"tool result content a number stays",
         R"({"message":{"content":[{"type":"tool_result","content":7}]}})", 1},
        {"unknown keys ignored", R"({"type":"user","zzz":[1,{"a":null}],"message":{"q":1}})", 1},
        {"ill-formed UTF-8", "{\"type\":\"\xC3\x28\"}", 0},
        {"trailing garbage", R"({"type":"a"} x)", 0},
        {"two objects on CR LF lines are one piece", "{\"type\":\"a\"}\r\n{\"type\":\"b\"}\r\n", 0},
        {"one object followed by CR LF", "{\"type\":\"a\"}\r\n", 1},
        {"spaces and tabs around a line", " \t{\"type\":\"a\"}\u00A0\n", 1},
        {"no final line feed", "{}\n{}", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranscriptReader::parseLines(c.jsonl).size(), c.lines) << c.label;
    }
}

TEST(TranscriptReaderTest, ParsingKeepsTheFieldsItReads) {
    auto lines = TranscriptReader::parseLines(
        R"({"type":"assistant","timestamp":"2026-01-02T03:04:05Z","message":{"model":"m","content":[)"
        R"({"type":"text","text":"hi"},)"
        R"({"type":"tool_use","id":"t1","name":"Write","input":{"file_path":"/a","content":"x"}},)"
        R"({"type":"tool_result","tool_use_id":"t1","is_error":true,"content":[{"text":"r"},{"type":"image"}]}]}})");
    ASSERT_EQ(lines.size(), 1u);
    const TranscriptLine& line = lines[0];
    EXPECT_EQ(line.type, "assistant");
    EXPECT_EQ(line.timestamp, "2026-01-02T03:04:05Z");
    // Both optionals must be present before the lines below dereference them.
    ASSERT_TRUE(line.message && line.message->content);
    EXPECT_EQ(line.message->model, "m");
    const TranscriptContent& content = *line.message->content;
    ASSERT_EQ(content.blocks.size(), 3u);
    EXPECT_EQ(content.blocks[1].input->file_path, "/a");
    const TranscriptContentBlock& result = content.blocks[2];
    EXPECT_EQ(result.is_error, true);
    ASSERT_TRUE(result.content);
    EXPECT_EQ(result.content->kind, ToolResultContent::Kind::blocks);
    // The image block has no text, so it adds nothing, not even a separator.
    EXPECT_EQ(result.content->plainText(), "r");
    EXPECT_EQ(content.toolUseBlocks().size(), 1u);
    EXPECT_EQ(content.toolResultBlocks().size(), 1u);
}

TEST(TranscriptReaderTest, ChunkableAndGroundingTexts) {
    auto lines = TranscriptReader::parseLines(joinLines({
        R"({"type":"assistant","message":{"content":[{"type":"text","text":" done "},)"
        R"({"type":"tool_use","name":"Edit","input":{"file_path":"/a/b.txt"}},)"
        R"({"type":"tool_use","name":"Read","input":{"file_path":"/a/r.txt"}},)"
        R"({"type":"tool_use","name":"Write","input":{"file_path":""}}]}})",
        R"({"type":"user","message":{"content":[)"
        R"({"type":"tool_result","content":"  result one\n"},)"
        R"({"type":"tool_result","content":[{"text":"two"},{"text":"three"}]},)"
        R"({"type":"tool_result","content":{"x":1}},)"
        R"({"type":"tool_result","content":"   "}]}})",
        R"({"type":"user","message":{"content":"  plain words\n"}})",
        R"({"type":"system"})",
    }));
    ASSERT_EQ(lines.size(), 4u);
    // Only text and edits with a path remain. The Read call, the Write with an empty path and the
    // tool results are left out; pieces are trimmed and joined by a blank line.
    EXPECT_EQ(TranscriptReader::chunkableText(lines),
              "done\n\n[file touched: /a/b.txt]\n\nplain words");
    // Here tool results count and tool calls do not. Blocks within one result are joined by a
    // single line feed, so "two" and "three" stay closer than separate pieces. A result that is an
    // object or blank adds nothing.
    EXPECT_EQ(TranscriptReader::groundingText(lines),
              "done\n\nresult one\n\ntwo\nthree\n\nplain words");
    EXPECT_EQ(TranscriptReader::chunkableText({}), "");
}

TEST(TranscriptReaderTest, EditEventsCountEveryLineInTheIndex) {
    auto lines = TranscriptReader::parseLines(joinLines({
        R"({"type":"system"})",
        editLine("Edit", "a.ts"),
        editLine("edit", "lower.ts"),
        editLine("Write", "b.ts"),
    }));
    // Positions start at 0 and include lines that hold no edit: the system line is 0 and the Edit
    // is 1. Tool names are matched by case, so "edit" at 2 gives no event but still moves the
    // Write to 3.
    EXPECT_EQ(TranscriptReader::editEvents(lines),
              (std::vector<EditEvent>{{1, "a.ts"}, {3, "b.ts"}}));
}

TEST(TranscriptReaderTest, TopEditedFilesCountOnlyTheFinalThird) {
    struct Case {
        const char* label;
        std::vector<std::string> lines;
        int top;
        std::vector<EditedFile> expected;
    };
    std::vector<std::string> nine(9, textLine("user", "x"));
    // Indexes 0 to 5 lie before the final third of nine lines, so six edits of early.ts must lose
    // to the single one at index 6.
    for (int i = 0; i < 6; ++i) nine[i] = editLine("Edit", "early.ts");
    nine[6] = editLine("Edit", "late.ts");
    // Twelve plain lines and six edits make 18 lines, whose final third starts at 18 - 6 = 12,
    // exactly at the first edit.
    std::vector<std::string> ranked(12, textLine("user", "x"));
    for (const char* path : {"c.txt", "a.txt", "b.txt", "c.txt", "a.txt", "./a.txt"}) {
        ranked.push_back(editLine("Write", path));
    }
    // With ten edits of one file the final third holds indexes 7, 8 and 9, hence a count of 3.
    std::vector<std::string> ten(10, editLine("Edit", "e.ts"));
    // The ranking goes by count, highest first, then by path. "./a.txt" is not merged with
    // "a.txt", and it comes before "b.txt" because a full stop sorts ahead of letters. A top of
    // zero or less gives an empty list.
    const Case cases[] = {
        {"two lines have no final third", {editLine("Edit", "a"), editLine("Edit", "a")}, 5, {}},
        {"nine lines start at index 6", nine, 5, {{"late.ts", 1}}},
        {"ten lines start at index 7", ten, 5, {{"e.ts", 3}}},
        {"ties by path, spelling kept apart",
         ranked,
         5,
         {{"a.txt", 2}, {"c.txt", 2}, {"./a.txt", 1}, {"b.txt", 1}}},
        {"top 2", ranked, 2, {{"a.txt", 2}, {"c.txt", 2}}},
        {"top 0", ranked, 0, {}},
        {"negative top", ranked, -1, {}},
    };
    for (const Case& c : cases) {
        auto lines = TranscriptReader::parseLines(joinLines(c.lines));
        // A dropped line would shift the start of the final third, so the count is checked before
        // the ranking.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.label;
        EXPECT_EQ(TranscriptReader::topEditedFilesInFinalThird(lines, c.top), c.expected)
            << c.label;
    }
    // The start is the count less a third of it, rounded down: 9 - 3 = 6, 10 - 3 = 7 and 2 - 0 =
    // 2. In the last case it equals the count, so the final third is empty.
    EXPECT_EQ(TranscriptReader::finalThirdStartIndex(9), 6u);
    EXPECT_EQ(TranscriptReader::finalThirdStartIndex(10), 7u);
    EXPECT_EQ(TranscriptReader::finalThirdStartIndex(2), 2u);
}

}  // namespace
}  // namespace tolvin
