/*
 * Pins down how one JSON line of a transcript is decoded, mostly through a table of lines that are
 * each paired with a check, or with none when decoding must fail. Three degrees of strictness run
 * through it: a wrong type in the line, message or usage fails the whole line, one in a content
 * block costs the message its content, and one in a tool result's content merely changes its kind.
 * The later tests reuse a single decoder over several lines, to show that results do not depend on
 * earlier lines, repaired bytes, long text or deep nesting.
 */
#include "meter/lines/raw_transcript_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "base/json/json_nesting.h"
#include "base/files/line_reader.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using Kind = RawToolResultContent::Kind;
using Check = std::function<void(const RawTranscriptLine&)>;

// 2^63 - 1, or 9223372036854775807, the highest count a line may hold.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Serves for missing keys, for nulls and for leftovers of an earlier line alike. A new top-level
// field has to be added here too, or a value leaking into it would go unnoticed.
void expectAllAbsent(const RawTranscriptLine& line) {
    EXPECT_FALSE(line.type);
    EXPECT_FALSE(line.timestamp);
    EXPECT_FALSE(line.sessionId);
    EXPECT_FALSE(line.cwd);
    EXPECT_FALSE(line.message);
    EXPECT_FALSE(line.requestId);
    EXPECT_FALSE(line.uuid);
    EXPECT_FALSE(line.isMeta);
    EXPECT_FALSE(line.isCompactSummary);
    EXPECT_FALSE(line.isSidechain);
    EXPECT_FALSE(line.subtype);
    EXPECT_FALSE(line.compactMetadata);
}

// Returns the message inside `line`, so the reference lasts no longer than the line. When there is
// none, the failure is recorded and an empty static message is returned, which lets the caller's
// checks go on without reading an empty optional.
const RawMessage& messageOf(const RawTranscriptLine& line) {
    static const RawMessage kNone;
    EXPECT_TRUE(line.message);
    return line.message ? *line.message : kNone;
}

// Builds on messageOf, so a line without a message reports two failures, one for the message and
// one for the usage, and still yields an empty usage to read.
const RawUsage& usageOf(const RawTranscriptLine& line) {
    static const RawUsage kNone;
    const RawMessage& message = messageOf(line);
    EXPECT_TRUE(message.usage);
    return message.usage ? *message.usage : kNone;
}

// Demands exactly one block: with none, or with two, the check fails and an empty block comes
// back, so a case cannot pass by looking at the first of several.
const RawContentBlock& onlyBlockOf(const RawTranscriptLine& line) {
    static const RawContentBlock kNone;
    const RawMessage& message = messageOf(line);
    EXPECT_TRUE(message.content && message.content->size() == 1);
    return message.content && message.content->size() == 1 ? message.content->front() : kNone;
}

// The line and its message must have survived while both forms of content, blocks and plain text,
// are absent. It holds just as well for a message that had no content key at all.
void expectContentLost(const RawTranscriptLine& line) {
    EXPECT_FALSE(messageOf(line).content);
    EXPECT_FALSE(messageOf(line).contentText);
}

// One row of the table: the name labels a failure, the text is what the decoder gets, and the
// check receives the decoded line.
struct Case {
    const char* name;
    std::string json;
    Check check;  // empty: the line must fail to decode
};

// An empty function, which tests as false and so marks a row that must not decode. It has to stand
// before kCases: objects in one file are initialised in the order they are written, and the table
// copies this one.
const Check kFails;

// A line whose "usage" holds `usage` (an object's inside).
std::string withUsage(const std::string& usage) {
    // The three closing braces end the usage, the message and the line, so the argument brings no
    // braces of its own. With "input_tokens":-1 as the argument the usage reads
    // {"input_tokens":-1}.
    return R"({"type":"assistant","message":{"model":"claude-opus-5","usage":{)" + usage + "}}}";
}

// The argument goes between the array's brackets as it is, so it may be one block, several parted
// by commas, or something that is no block. The usage with its 3 output tokens is there to show
// that counts outlive lost content.
std::string withBlock(const std::string& block) {
    return R"({"type":"assistant","message":{"usage":{"output_tokens":3},"content":[)" + block +
           "]}}";
}

// Rows are independent of each other and run in this order through one decoder. A new field calls
// for rows with a good value, a null and a wrong type, placed in the group whose rule it follows.
const Case kCases[] = {
    // The line itself.
    {"empty object", "{}", expectAllAbsent},
    {"unknown keys only", R"({"foo":1,"bar":{"type":5},"parentUuid":null,"version":"2.0"})",
     expectAllAbsent},
    {"all nulls", R"({"type":null,"timestamp":null,"sessionId":null,"cwd":null,"message":null,
                      "requestId":null,"uuid":null,"isMeta":null,"isCompactSummary":null,
                      "isSidechain":null,"subtype":null,"compactMetadata":null})",
     expectAllAbsent},
    {"array", "[]", kFails},
    {"array of an object", R"([{"type":"user"}])", kFails},
    {"null", "null", kFails},
    {"number", "5", kFails},
    {"string", R"("assistant")", kFails},
    {"truncated object", R"({"type":"assistant","message":{"model":"claude)", kFails},
    {"empty text", "", kFails},
    {"trailing garbage", R"({"type":"user"} x)", kFails},
    {"two objects", R"({"type":"user"}{"type":"user"})", kFails},
    {"every top-level field",
     R"({"type":"system","timestamp":"2026-08-17T09:30:05.250Z","sessionId":"s1","cwd":"/w/p",
         "requestId":"req_1","uuid":"u-1","isMeta":false,"isCompactSummary":true,
         "isSidechain":false,"subtype":"compact_boundary",
         "compactMetadata":{"trigger":"auto","preTokens":150000,"postTokens":1e3}})",
     [](const RawTranscriptLine& line) {
         // The fields are optionals compared with plain values, so an absent field fails its check
         // just as a wrong value does.
         EXPECT_EQ(line.type, "system");
         EXPECT_EQ(line.timestamp, "2026-08-17T09:30:05.250Z");
         EXPECT_EQ(line.sessionId, "s1");
         EXPECT_EQ(line.cwd, "/w/p");
         EXPECT_EQ(line.requestId, "req_1");
         EXPECT_EQ(line.uuid, "u-1");
         // A false that was written down differs from a missing flag: an empty optional is not
         // equal to false.
         EXPECT_EQ(line.isMeta, false);
         EXPECT_EQ(line.isCompactSummary, true);
         EXPECT_EQ(line.isSidechain, false);
         EXPECT_EQ(line.subtype, "compact_boundary");
         // A failed ASSERT leaves this function alone, not the test, which moves on to the next
         // row.
         ASSERT_TRUE(line.compactMetadata);
         EXPECT_EQ(line.compactMetadata->trigger, "auto");
         EXPECT_EQ(line.compactMetadata->preTokens, 150000);
         // Written as 1e3 in the line: an exponent is accepted as long as the value is whole.
         EXPECT_EQ(line.compactMetadata->postTokens, 1000);
         EXPECT_FALSE(line.message);
     }},

    // Wrong types at the top level fail the line.
    {"isMeta as 1", R"({"type":"user","isMeta":1})", kFails},
    {"isSidechain as text", R"({"isSidechain":"true"})", kFails},
    {"isCompactSummary as 0", R"({"isCompactSummary":0})", kFails},
    {"timestamp as number", R"({"timestamp":1786959005})", kFails},
    {"type as number", R"({"type":1})", kFails},
    {"sessionId as object", R"({"sessionId":{}})", kFails},
    {"cwd as array", R"({"cwd":["/w"]})", kFails},
    {"requestId as number", R"({"requestId":7})", kFails},
    {"uuid as bool", R"({"uuid":true})", kFails},
    {"subtype as number", R"({"subtype":2})", kFails},
    {"message as text", R"({"type":"user","message":"hello"})", kFails},
    {"message as array", R"({"message":[]})", kFails},
    {"compactMetadata as text", R"({"compactMetadata":"auto"})", kFails},
    {"compactMetadata trigger as number", R"({"compactMetadata":{"trigger":1}})", kFails},
    {"compactMetadata preTokens fractional", R"({"compactMetadata":{"preTokens":1.5}})", kFails},
    {"compactMetadata postTokens as text", R"({"compactMetadata":{"postTokens":"9"}})", kFails},

    // The message and its usage.
    {"message model usage id",
     R"({"type":"assistant","message":{"model":"claude-opus-5","id":"msg_1","usage":{
         "input_tokens":10,"output_tokens":20,"cache_read_input_tokens":30,
         "cache_creation_input_tokens":40,
         "cache_creation":{"ephemeral_5m_input_tokens":15,"ephemeral_1h_input_tokens":25}}}})",
     [](const RawTranscriptLine& line) {
         EXPECT_EQ(messageOf(line).model, "claude-opus-5");
         EXPECT_EQ(messageOf(line).id, "msg_1");
         const RawUsage& usage = usageOf(line);
         // The four counts differ, 10, 20, 30 and 40, so two fields swapped in the decoder would
         // show. The split below, 15 and 25, adds up to the 40 of cache creation.
         EXPECT_EQ(usage.input_tokens, 10);
         EXPECT_EQ(usage.output_tokens, 20);
         EXPECT_EQ(usage.cache_read_input_tokens, 30);
         EXPECT_EQ(usage.cache_creation_input_tokens, 40);
         ASSERT_TRUE(usage.cache_creation);
         EXPECT_EQ(usage.cache_creation->ephemeral_5m_input_tokens, 15);
         EXPECT_EQ(usage.cache_creation->ephemeral_1h_input_tokens, 25);
         // The line has no content key, so neither form may appear.
         expectContentLost(line);
     }},
    {"empty message", R"({"message":{}})",
     [](const RawTranscriptLine& line) {
         const RawMessage& message = messageOf(line);
         // An empty object still makes a message that is present, with each of its fields absent;
         // messageOf has already checked the presence.
         EXPECT_FALSE(message.model || message.usage || message.content || message.contentText ||
                      message.id);
     }},
    {"usage with unknown keys and nulls",
     withUsage(R"("input_tokens":null,"service_tier":"standard","server_tool_use":{"a":1},
                  "cache_creation":null)"),
     [](const RawTranscriptLine& line) {
         const RawUsage& usage = usageOf(line);
         // Unknown keys are passed over whatever they hold, a nested object included, and a null
         // counts as absent for a number and for an object alike.
         EXPECT_FALSE(usage.input_tokens || usage.output_tokens || usage.cache_read_input_tokens ||
                      usage.cache_creation_input_tokens || usage.cache_creation);
     }},
    // A key named twice counts where it first stands, a null there included.
    {"usage and message keys named twice",
     R"({"message":{"model":"m","model":5,"id":null,"id":"x","content":"hi","content":[],)"
     R"("usage":{"input_tokens":5,"input_tokens":-1,"output_tokens":null,"output_tokens":7,)"
     R"("cache_creation":{"ephemeral_1h_input_tokens":2},"cache_creation":3},"usage":null}})",
     [](const RawTranscriptLine& line) {
         const RawMessage& message = messageOf(line);
         // The second "model" is a number, which would fail the line on its own; coming after the
         // first it is not judged at all.
         EXPECT_EQ(message.model, "m");
         // The null came first, so the later "x" does not fill the field.
         EXPECT_FALSE(message.id);
         // The text came first and the array after it is ignored, so the two forms are not mixed.
         // Likewise the null that follows the usage does not clear it.
         EXPECT_EQ(message.contentText, "hi");
         const RawUsage& usage = usageOf(line);
         // The first value, 5, stands, and the -1 after it, out of range by itself, does not fail
         // the line.
         EXPECT_EQ(usage.input_tokens, 5);
         EXPECT_FALSE(usage.output_tokens);
         // Kept from the first object, although the second value for the same key is a bare
         // number.
         ASSERT_TRUE(usage.cache_creation);
         EXPECT_EQ(usage.cache_creation->ephemeral_1h_input_tokens, 2);
     }},
    {"whole numbers in other spellings",
     withUsage(R"("input_tokens":1e3,"output_tokens":12.0,"cache_read_input_tokens":2.5E1,
                  "cache_creation_input_tokens":-0.0)"),
     [](const RawTranscriptLine& line) {
         const RawUsage& usage = usageOf(line);
         // The value counts, not the spelling: 1e3 is 1000, 12.0 is 12 and 2.5E1 is 25, while 12.5
         // in a row below is not whole and fails.
         EXPECT_EQ(usage.input_tokens, 1000);
         EXPECT_EQ(usage.output_tokens, 12);
         EXPECT_EQ(usage.cache_read_input_tokens, 25);
         // Minus zero is zero and so not negative; it passes where -1.0 fails.
         EXPECT_EQ(usage.cache_creation_input_tokens, 0);
     }},
    {"counts at the ends of the range",
     withUsage(R"("input_tokens":9223372036854775807,"output_tokens":0,
                  "cache_read_input_tokens":9223372036854774784.0,"cache_creation_input_tokens":-0)"),
     [](const RawTranscriptLine& line) {
         const RawUsage& usage = usageOf(line);
         // The highest count must be read as an integer: taken through a double it would round up
         // to 2^63, which is out of range.
         EXPECT_EQ(usage.input_tokens, kMax);
         EXPECT_EQ(usage.output_tokens, 0);
         // 2^63 - 1024, the largest double below 2^63. The ".0" makes it a floating-point number
         // in the text, and it must still convert without loss.
         EXPECT_EQ(usage.cache_read_input_tokens, 9223372036854774784);
         EXPECT_EQ(usage.cache_creation_input_tokens, 0);
     }},
    // A negative count would turn spend negative: out of range like any other.
    {"input_tokens negative", withUsage(R"("input_tokens":-1000000)"), kFails},
    {"output_tokens at the bottom of the range",
     withUsage(R"("output_tokens":-9223372036854775808)"), kFails},
    {"cache_read_input_tokens -1.0", withUsage(R"("cache_read_input_tokens":-1.0)"), kFails},
    {"cache_creation_input_tokens -1", withUsage(R"("cache_creation_input_tokens":-1)"), kFails},
    {"cache_creation 5m negative",
     withUsage(R"("cache_creation":{"ephemeral_5m_input_tokens":-10})"), kFails},
    {"cache_creation 1h negative",
     withUsage(R"("cache_creation":{"ephemeral_1h_input_tokens":-1})"), kFails},
    {"compactMetadata preTokens negative", R"({"compactMetadata":{"preTokens":-5}})", kFails},
    {"compactMetadata postTokens negative", R"({"compactMetadata":{"postTokens":-5}})", kFails},
    {"input_tokens as text", withUsage(R"("input_tokens":"5")"), kFails},
    {"input_tokens as bool", withUsage(R"("input_tokens":true)"), kFails},
    {"output_tokens fractional", withUsage(R"("output_tokens":12.5)"), kFails},
    {"cache_read_input_tokens 2^63", withUsage(R"("cache_read_input_tokens":9223372036854775808)"),
     kFails},
    {"cache_creation_input_tokens below the range",
     withUsage(R"("cache_creation_input_tokens":-9223372036854775809)"), kFails},
    {"input_tokens 1e19", withUsage(R"("input_tokens":1e19)"), kFails},
    {"input_tokens 2^64", withUsage(R"("input_tokens":18446744073709551616)"), kFails},
    {"input_tokens as array", withUsage(R"("input_tokens":[5])"), kFails},
    {"cache_creation as number", withUsage(R"("cache_creation":10)"), kFails},
    {"cache_creation 5m as text",
     withUsage(R"("cache_creation":{"ephemeral_5m_input_tokens":"10"})"), kFails},
    {"cache_creation 1h fractional",
     withUsage(R"("cache_creation":{"ephemeral_1h_input_tokens":0.5})"), kFails},
    {"usage as text", R"({"message":{"usage":"none"}})", kFails},
    {"usage as array", R"({"message":{"usage":[]}})", kFails},
    {"model as number", R"({"message":{"model":5}})", kFails},
    {"message id as number", R"({"message":{"id":5}})", kFails},

    // The message content.
    {"content as plain string",
     R"({"type":"user","message":{"role":"user","content":"fix the bug"}})",
     [](const RawTranscriptLine& line) {
         // Plain text goes to contentText and leaves content absent, so a reader can tell the two
         // forms apart by which one is set.
         EXPECT_EQ(messageOf(line).contentText, "fix the bug");
         EXPECT_FALSE(messageOf(line).content);
     }},
    {"content as empty string", R"({"message":{"content":""}})",
     [](const RawTranscriptLine& line) {
         // An empty text is present and empty, not absent; a check for presence and a check for
         // length give different answers here.
         EXPECT_EQ(messageOf(line).contentText, "");
         EXPECT_FALSE(messageOf(line).content);
     }},
    {"content as empty array", R"({"message":{"content":[]}})",
     [](const RawTranscriptLine& line) {
         // In the same way an empty array is content without blocks, not missing content.
         ASSERT_TRUE(messageOf(line).content);
         EXPECT_TRUE(messageOf(line).content->empty());
         EXPECT_FALSE(messageOf(line).contentText);
     }},
    {"content null", R"({"message":{"content":null}})", expectContentLost},
    {"content as number", R"({"message":{"content":5}})", expectContentLost},
    {"content as object", R"({"message":{"content":{"type":"text"}}})", expectContentLost},
    {"numeric text in a block keeps usage",
     withBlock(R"({"type":"text","text":"ok"},{"type":"text","text":42})"),
     [](const RawTranscriptLine& line) {
         // The second block has a number for its text. The whole list is dropped, the good first
         // block with it, but the 3 output tokens stay, so a damaged block does not take the
         // line's usage away.
         EXPECT_EQ(usageOf(line).output_tokens, 3);
         expectContentLost(line);
     }},
    {"block that is not an object", withBlock(R"({"type":"text","text":"ok"},"loose")"),
     expectContentLost},
    {"block that is null", withBlock("null"), expectContentLost},
    {"block input as text", withBlock(R"({"type":"tool_use","input":"ls"})"), expectContentLost},
    {"block input command as number", withBlock(R"({"type":"tool_use","input":{"command":1}})"),
     expectContentLost},
    {"block input file_path as array",
     withBlock(R"({"type":"tool_use","input":{"file_path":["a"]}})"), expectContentLost},
    {"block type as number", withBlock(R"({"type":1})"), expectContentLost},
    {"block id as number", withBlock(R"({"id":1})"), expectContentLost},
    {"block name as bool", withBlock(R"({"name":false})"), expectContentLost},
    {"block tool_use_id as object", withBlock(R"({"tool_use_id":{}})"), expectContentLost},
    {"block source as text", withBlock(R"({"type":"image","source":"x"})"), expectContentLost},
    {"block source data as number", withBlock(R"({"type":"image","source":{"data":1}})"),
     expectContentLost},
    {"tool use block", withBlock(R"({"type":"tool_use","id":"toolu_1","name":"Bash",
                   "input":{"command":"ls -la","file_path":null,"description":{"any":"thing"},
                            "timeout":5}})"),
     [](const RawTranscriptLine& line) {
         // Unknown keys inside the input may hold anything: the object under "description" and the
         // number under "timeout" do no harm, whereas a wrong type under "command" or "file_path"
         // loses the content.
         const RawContentBlock& block = onlyBlockOf(line);
         EXPECT_EQ(block.type, "tool_use");
         EXPECT_EQ(block.id, "toolu_1");
         EXPECT_EQ(block.name, "Bash");
         ASSERT_TRUE(block.input);
         EXPECT_EQ(block.input->command, "ls -la");
         // Null in the line, so absent here, and no reason to drop the block.
         EXPECT_FALSE(block.input->file_path);
         EXPECT_FALSE(block.content);
         EXPECT_FALSE(block.source);
     }},
    {"image block",
     withBlock(
         R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBO"}})"),
     [](const RawTranscriptLine& line) {
         // The data is kept as the text it came as, without being decoded; the other keys of the
         // source are not looked at in this check.
         const RawContentBlock& block = onlyBlockOf(line);
         EXPECT_EQ(block.type, "image");
         ASSERT_TRUE(block.source);
         EXPECT_EQ(block.source->data, "iVBO");
     }},
    // A key a block names twice counts where it first stands, a null there included.
    {"block keys named twice",
     withBlock(R"({"type":"tool_use","name":"Bash","type":5,"name":null,"id":null,"id":"t",)"
               R"("input":{"command":"ls"},"input":"x","content":"a","content":7})"),
     [](const RawTranscriptLine& line) {
         // Each second value here has a wrong type or is null, yet the block survives, because a
         // repeated key is ignored before its value is judged.
         const RawContentBlock& block = onlyBlockOf(line);
         EXPECT_EQ(block.type, "tool_use");
         EXPECT_EQ(block.name, "Bash");
         // The null came first, so the later "t" is not taken.
         EXPECT_FALSE(block.id);
         ASSERT_TRUE(block.input);
         EXPECT_EQ(block.input->command, "ls");
         ASSERT_TRUE(block.content);
         // The first content was a text; the 7 after it would have made the kind "other".
         EXPECT_EQ(block.content->text, "a");
     }},
    {"unknown block kind", withBlock(R"({"type":"thinking","thinking":"hmm","signature":"x"})"),
     [](const RawTranscriptLine& line) { EXPECT_EQ(onlyBlockOf(line).type, "thinking"); }},

    // A tool result's content never fails its block.
    {"tool result content as text",
     withBlock(R"({"type":"tool_result","tool_use_id":"toolu_1","content":"done"})"),
     [](const RawTranscriptLine& line) {
         const RawContentBlock& block = onlyBlockOf(line);
         EXPECT_EQ(block.tool_use_id, "toolu_1");
         ASSERT_TRUE(block.content);
         // The kind tells which member to read: the text for this one, the blocks for an array.
         EXPECT_EQ(block.content->kind, Kind::text);
         EXPECT_EQ(block.content->text, "done");
     }},
    {"tool result content as blocks",
     withBlock(R"({"type":"tool_result","content":[{"type":"text","text":"a"},{"type":"image"},
                                                   {"text":null}]})"),
     [](const RawTranscriptLine& line) {
         const RawContentBlock& block = onlyBlockOf(line);
         ASSERT_TRUE(block.content);
         ASSERT_EQ(block.content->kind, Kind::blocks);
         // An ASSERT, because the lines below index the list and would read past the end of a
         // shorter one.
         ASSERT_EQ(block.content->blocks.size(), 3u);
         EXPECT_EQ(block.content->blocks[0].text, "a");
         // A block without text, such as the image, keeps its place in the list, so positions
         // match those in the line; a null text gives the same result as none.
         EXPECT_FALSE(block.content->blocks[1].text);
         EXPECT_FALSE(block.content->blocks[2].text);
     }},
    {"tool result content as empty array", withBlock(R"({"type":"tool_result","content":[]})"),
     [](const RawTranscriptLine& line) {
         ASSERT_TRUE(onlyBlockOf(line).content);
         // An empty array is still of the kind "blocks", not "other", just with nothing in it.
         EXPECT_EQ(onlyBlockOf(line).content->kind, Kind::blocks);
         EXPECT_TRUE(onlyBlockOf(line).content->blocks.empty());
     }},
    {"tool result content as object", withBlock(R"({"type":"tool_result","content":{"text":"x"}})"),
     [](const RawTranscriptLine& line) {
         // onlyBlockOf has already shown that the block survived: an object where text or an array
         // belongs changes the kind and nothing more.
         ASSERT_TRUE(onlyBlockOf(line).content);
         EXPECT_EQ(onlyBlockOf(line).content->kind, Kind::other);
     }},
    {"tool result content as number", withBlock(R"({"type":"tool_result","content":7})"),
     [](const RawTranscriptLine& line) {
         ASSERT_TRUE(onlyBlockOf(line).content);
         EXPECT_EQ(onlyBlockOf(line).content->kind, Kind::other);
     }},
    {"tool result array holding a text",
     withBlock(R"({"type":"tool_result","content":[{"text":"a"},"b"]})"),
     [](const RawTranscriptLine& line) {
         ASSERT_TRUE(onlyBlockOf(line).content);
         EXPECT_EQ(onlyBlockOf(line).content->kind, Kind::other);
         // The block read before the stray text must be gone as well, so that "other" does not
         // come with half a list.
         EXPECT_TRUE(onlyBlockOf(line).content->blocks.empty());
     }},
    {"tool result block with numeric text",
     withBlock(R"({"type":"tool_result","content":[{"text":"a"},{"text":5}]})"),
     [](const RawTranscriptLine& line) {
         ASSERT_TRUE(onlyBlockOf(line).content);
         // The same mistake as a numeric text in a message's own block, but one level deeper it
         // costs neither the block nor the message its content.
         EXPECT_EQ(onlyBlockOf(line).content->kind, Kind::other);
     }},
    {"tool result content null", withBlock(R"({"type":"tool_result","content":null})"),
     [](const RawTranscriptLine& line) { EXPECT_FALSE(onlyBlockOf(line).content); }},
    {"tool result content missing", withBlock(R"({"type":"tool_result"})"),
     [](const RawTranscriptLine& line) { EXPECT_FALSE(onlyBlockOf(line).content); }},

    // Content loss never hides a wrong type elsewhere in the message.
    {"bad content and bad usage", R"({"message":{"content":[1],"usage":{"input_tokens":"5"}}})",
     kFails},
    {"bad content and bad model", R"({"message":{"content":5,"model":5}})", kFails},
    {"bad top-level key after the message", R"({"message":{"content":"x"},"isMeta":"no"})", kFails},
};

// One decoder runs through the table, so good lines are also decoded right after failed ones. A
// row without a check must give a null result; the others are handed the decoded line.
TEST(RawTranscriptLineTest, DecodesByTheStrictRule) {
    RawTranscriptLineDecoder decoder;
    for (const Case& c : kCases) {
        // Adds the row's name to failures reported inside the shared helpers, whose own line would
        // not tell which row was at fault.
        SCOPED_TRACE(c.name);
        const RawTranscriptLine* line = decoder.decode(c.json);
        if (!c.check) {
            EXPECT_EQ(line, nullptr) << c.json;
            continue;
        }
        // Ends the whole test, as the check below would read through a null pointer.
        ASSERT_NE(line, nullptr) << c.json;
        c.check(*line);
    }
}

// One decoder serves a whole file: nothing of a line may leak into the next one, whether the
// earlier line decoded or failed part-way.
TEST(RawTranscriptLineTest, DecoderKeepsNothingBetweenLines) {
    RawTranscriptLineDecoder decoder;
    const std::string full =
        R"({"type":"assistant","requestId":"r","isMeta":true,"message":{"model":"m",
            "usage":{"input_tokens":1},"content":[{"type":"text","text":"t"}]},
            "compactMetadata":{"trigger":"auto"}})";
    // Fills fields at several levels, so the empty object after it has something to inherit if the
    // decoder does not clear its state.
    ASSERT_NE(decoder.decode(full), nullptr);
    const RawTranscriptLine* empty = decoder.decode("{}");
    ASSERT_NE(empty, nullptr);
    expectAllAbsent(*empty);

    // The wrong type stands last, so the type and the message have already been read when the line
    // fails.
    const std::string failsLate = R"({"type":"assistant","message":{"model":"m"},"subtype":1})";
    EXPECT_EQ(decoder.decode(failsLate), nullptr);
    const RawTranscriptLine* after = decoder.decode(R"({"uuid":"u"})");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->uuid, "u");
    // Neither is named by this line; a value here could only come from the failed one before it.
    EXPECT_FALSE(after->type);
    EXPECT_FALSE(after->message);

    // Goes from plain text to blocks: the text must be cleared when the next message brings the
    // other form, or both would be set at once.
    ASSERT_NE(decoder.decode(R"({"message":{"content":"first"}})"), nullptr);
    const RawTranscriptLine* blocks = decoder.decode(R"({"message":{"content":[{"text":"x"}]}})");
    ASSERT_NE(blocks, nullptr);
    ASSERT_TRUE(blocks->message);
    EXPECT_FALSE(blocks->message->contentText);
    ASSERT_TRUE(blocks->message->content);
    EXPECT_EQ(blocks->message->content->size(), 1u);
}

TEST(RawTranscriptLineTest, InvalidUtf8InAStringDecodesRepaired) {
    testing::TempDir dir;
    // The text is written in two pieces because a hex escape runs on over every hex digit that
    // follows: "\xFEb" would be read as one escape.
    const std::string path = dir.write("s.jsonl",
                                       "{\"type\":\"user\",\"message\":{\"content\":\"a\xFF\xFE"
                                       "b\"}}\n");
    auto reader = LineReader::open(path);
    ASSERT_TRUE(reader);
    // The line goes through the reader on purpose, since what it hands over is the text already
    // repaired; the decoder itself does no repair, as the last check shows.
    auto text = reader->nextLine();
    ASSERT_TRUE(text);
    RawTranscriptLineDecoder decoder;
    const RawTranscriptLine* line = decoder.decode(*text);
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->message);
    // Each of the two bad bytes becomes a U+FFFD of three bytes, EF BF BD, so the four bytes of
    // the content turn into 1 + 3 + 3 + 1 = 8.
    EXPECT_EQ(line->message->contentText,
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b");

    // Unrepaired bytes are not valid JSON text and fail the line.
    EXPECT_EQ(decoder.decode("{\"type\":\"us\xFF\"}"), nullptr);
}

TEST(RawTranscriptLineTest, LongLinesAndDeepValuesDoNotBreakTheDecoder) {
    RawTranscriptLineDecoder decoder;
    // 1 << 20 is 1048576 bytes in a single string value.
    const std::string big(1 << 20, 'x');
    const RawTranscriptLine* line =
        decoder.decode(R"({"type":"user","message":{"content":")" + big + R"("}})");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->message->contentText->size(), big.size());

    // Nesting past the parser's depth limit fails cleanly instead of exhausting the stack.
    const std::string deep =
        R"({"unknown":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The nested arrays sit under a key the decoder does not know, so the limit must hold for
    // skipped values too, not just for those it keeps.
    EXPECT_EQ(decoder.decode(deep), nullptr);
    // The same decoder must go on working after giving up in the middle of the nesting.
    EXPECT_NE(decoder.decode(R"({"type":"user"})"), nullptr);
}

// A line a little deeper than the limit fails alike however the decoder's room came to be: its
// first room, the room it takes at once for a longer line, room fitted to a line longer still,
// and after it gives that back. Which lines decode must not depend on the lines before them.
TEST(RawTranscriptLineTest, NestingLimitOutlivesEveryChangeOfRoom) {
    RawTranscriptLineDecoder decoder;
    // As many arrays as the limit allows, inside one object, which makes exactly one level too
    // many.
    const std::string deeper = R"({"unknown":)" + std::string(json::kMaxNestingDepth, '[') +
                               std::string(json::kMaxNestingDepth, ']') + "}";
    // The content is exactly `bytes` long, and the line around it adds another 40 bytes.
    auto lineOf = [](std::size_t bytes) {
        return R"({"type":"user","message":{"content":")" + std::string(bytes, 'x') + R"("}})";
    };
    // Tried on a new decoder first, before any longer line has changed its room.
    EXPECT_EQ(decoder.decode(deeper), nullptr);
    // 8192 bytes and then 2097152, in growing order, so that the second needs more room than the
    // first; the deep line is tried again after each.
    for (const std::size_t bytes : {std::size_t{8} << 10, std::size_t{2} << 20}) {
        const RawTranscriptLine* line = decoder.decode(lineOf(bytes));
        ASSERT_NE(line, nullptr) << bytes;
        EXPECT_EQ(line->message->contentText->size(), bytes);
        EXPECT_EQ(decoder.decode(deeper), nullptr) << bytes;
    }
    // Gives back what the long line needed, after which the limit must hold again and an ordinary
    // line must still decode.
    decoder.releaseMemoryAbove(RawTranscriptLineDecoder::kKeptCapacity);
    EXPECT_EQ(decoder.decode(deeper), nullptr);
    EXPECT_NE(decoder.decode(R"({"type":"user"})"), nullptr);
    // 3145728 bytes, more than any line before it, so the decoder has to grow once more after
    // having shrunk.
    ASSERT_NE(decoder.decode(lineOf(std::size_t{3} << 20)), nullptr);
}

}  // namespace
}  // namespace tolvin
