// The exact texts a cloud run hands to the claude tool: arguments, schema and prompt, and the
// short descriptions that quote outside text in failure reasons.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "closeout/cloud/cloud_model.h"
#include "closeout/cloud/cloud_runner.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using ::testing::ElementsAre;

constexpr const char* kSchema =
    R"({"properties":{"doc_updates":{"items":{"properties":{"patch":{"type":"string"},"path":{"type":"string"},"rationale":{"type":"string"}},"required":["path","rationale","patch"],"type":"object"},"type":"array"},"handoff":{"type":"string"}},"required":["handoff","doc_updates"],"type":"object"})";

constexpr const char* kInstructions =
    R"BLOCK(This file is JSONL: one JSON object per line. Fields you need:
- "type": "user" or "assistant" (ignore other types).
- "message.content": a bare string on plain user turns, or an array of
  content blocks on assistant turns. A content block with
  "type":"text" carries prose in its "text" field. A content block
  with "type":"tool_use" and "name" one of "Edit"/"Write" carries the
  file it touched in "input.file_path" -- these are the FILES TOUCHED
  candidates. Derive FILES TOUCHED yourself from these tool_use
  blocks; nothing has pre-computed this for you.
- "timestamp": ISO8601, ascending through the file.

This transcript may be large. You are explicitly permitted to read it
more than once, at different offsets, to work through it in chunks --
that is expected, not a violation of anything below.

Produce a "handoff" markdown string containing, in this order, these
exact headings each starting with "## ": "## STATE", "## DECISIONS",
"## NEXT", "## FILES TOUCHED". Each section's body is the text
between its heading and the next "## " heading (or the end of the
string) and must be non-empty. STATE, DECISIONS, and NEXT must each
be at least 25 words of your own varied prose, not repetitive
filler. FILES TOUCHED must list at least one real path seen in the
transcript, one per line, each its own bullet ("- path/to/file"),
never comma-joined on one line and never annotated ("- a.swift", not
"- a.swift (4 edits)"). Paths may be absolute (as they appear in the
transcript) or relative to repo_root above. Total handoff word count
(all sections plus headings) must be between 200 and 2000 words, and
must be your own varied prose, not repetitive filler.

Also propose any "doc_updates" this session's decisions suggest --
each one {"path", "rationale", "patch"}. These are PROPOSALS ONLY.
Do not edit, create, or delete any file in any repository. Do not run
any command that modifies a repository. Do not commit anything. This
is a read-and-summarize task only. May be an empty list.)BLOCK";

TEST(CloudCommandLineTest, ArgumentsAreTheElevenInOrderWithTheSchema) {
    EXPECT_EQ(std::string(kSchema).size(), 290u);
    EXPECT_EQ(CloudRunner::modelFacingJSONSchema(), kSchema);

    const std::pair<CloudModel, const char*> models[] = {{CloudModel::haiku, "claude-haiku-4-5"},
                                                         {CloudModel::sonnet, "claude-sonnet-5"},
                                                         {CloudModel::opus, "claude-opus-5"},
                                                         {CloudModel::fable, "claude-fable-5"}};
    for (const auto& [model, id] : models) {
        std::vector<std::string> arguments = CloudRunner::buildArguments(model, "/h/chats");
        EXPECT_THAT(arguments,
                    ElementsAre("-p", "--model", id, "--output-format", "json", "--json-schema",
                                kSchema, "--tools", "Read,Grep,Glob", "--add-dir", "/h/chats"));
        EXPECT_EQ(CloudRunner::firstForbiddenArgument(arguments), std::nullopt);
    }
}

TEST(CloudCommandLineTest, EveryResumeFlagIsForbidden) {
    EXPECT_THAT(CloudRunner::forbiddenResumeFlags(),
                ::testing::UnorderedElementsAre("-c", "--continue", "-r", "--resume",
                                                "--fork-session", "--teleport", "--from-pr"));
    for (const std::string& flag : CloudRunner::forbiddenResumeFlags()) {
        EXPECT_EQ(CloudRunner::firstForbiddenArgument({"-p", "--model", flag, "--resume"}), flag);
    }
    // Only whole arguments count: a path or a value that merely contains one is fine.
    EXPECT_EQ(CloudRunner::firstForbiddenArgument({"/a/-c", "--resume=x", "-cr"}), std::nullopt);
}

TEST(CloudPromptTest, ShortReadClauseWithoutSpanOrDigest) {
    CloudPacket packet{"abc-123", "/h/chats/chat.jsonl", "/w/repo", std::nullopt, std::nullopt};
    std::string prompt = CloudRunner::buildPrompt(packet, std::nullopt, std::nullopt);
    EXPECT_EQ(prompt,
              "CLOSEOUT TASK (self-contained; no other context needed)\nsession_id: abc-123\n"
              "repo_root: /w/repo\n\nRead the Claude Code session transcript at this exact "
              "path:\n/h/chats/chat.jsonl\n\n" +
                  std::string(kInstructions));
    EXPECT_EQ(std::string("\n\n").size() + std::string(kInstructions).size(), 2005u);
}

TEST(CloudPromptTest, StartLineAndDigestEachAddTheirPiece) {
    CloudPacket packet{"s", "/t.jsonl", "/r", std::nullopt, std::nullopt};
    const std::string head =
        "CLOSEOUT TASK (self-contained; no other context needed)\nsession_id: s\nrepo_root: /r\n\n";
    const std::string fromLine =
        "Read the Claude Code session transcript at this exact path, STARTING FROM LINE 42 (use "
        "the Read tool's own line-based offset parameter -- everything before line 42 is already "
        "covered by the digest above, never re-read or re-summarize it):\n/t.jsonl";
    const std::string digest =
        "\n\nA prior pass on this computer already summarized an earlier portion of this "
        "transcript. "
        "Treat the following digest as the authoritative, already-verified account of that "
        "portion -- it has been checked, do not re-derive it:\n\n--- BEGIN PRE-BAKED DIGEST "
        "---\nearlier work\n--- END PRE-BAKED DIGEST ---";
    const std::string tail = "\n\n" + std::string(kInstructions);

    EXPECT_EQ(CloudRunner::buildPrompt(packet, 42, std::string("earlier work")),
              head + fromLine + digest + tail);
    EXPECT_EQ(CloudRunner::buildPrompt(packet, 42, std::nullopt), head + fromLine + tail);
    // A digest without a start line follows the short read clause and the path.
    EXPECT_EQ(CloudRunner::buildPrompt(packet, std::nullopt, std::string("earlier work")),
              head + "Read the Claude Code session transcript at this exact path:\n/t.jsonl" +
                  digest + tail);
}

TEST(CloudPromptTest, LineNumberCountsLineFeedsBeforeTheOffset) {
    testing::TempDir dir;
    std::string path = dir.write("t.jsonl", "ab\ncd\n\nef");
    struct Case {
        std::int64_t offset;
        std::optional<std::int64_t> line;
    };
    const Case cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 1},   {3, 2},
                          {6, 3},  {7, 4}, {9, 4}, {1000, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(CloudRunner::lineNumber(c.offset, path), c.line) << c.offset;
    }
    // Below 1 the file is not even opened.
    EXPECT_EQ(CloudRunner::lineNumber(0, dir.str() + "/missing"), 1);
    EXPECT_EQ(CloudRunner::lineNumber(1, dir.str() + "/missing"), std::nullopt);
    EXPECT_EQ(CloudRunner::lineNumber(1, dir.str()), std::nullopt);  // a folder cannot be read
}

TEST(CloudDiagnosticTest, DescribesLengthAndQuotedStart) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "(empty)"},
        {"abc", "(3 chars, starts with \"abc\")"},
        {"chats/abcdefghijklmnopqrstuvwxyz.jsonl",
         "(38 chars, starts with \"chats/abcdefghijklmn\")"},
        // Characters are user-perceived: e + combining acute is one, a flag is one.
        {"e\u0301\U0001F1E9\U0001F1EA", "(2 chars, starts with \"e\u0301\U0001F1E9\U0001F1EA\")"},
        {"a\"b\\c'\n\t\r\x01\x7F",
         "(11 chars, starts with \"a\\\"b\\\\c\\'\\n\\t\\r\\u{1}\\u{7F}\")"},
        {std::string("x\0y", 3), "(3 chars, starts with \"x\\0y\")"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(CloudRunner::describeForDiagnostic(text), expected);
    }
}

TEST(CloudModelTest, IdsAndJsonForm) {
    for (CloudModel model : kAllCloudModels) {
        EXPECT_EQ(cloudModelFromJson(toJson(model)), model);
        EXPECT_EQ(toJson(model).dump(), "{\"" + std::string(caseName(model)) + "\":{}}");
    }
    EXPECT_EQ(cloudModelFromJson(json::parse(R"({"other":1,"opus":{"ignored":true}})")),
              CloudModel::opus);
    for (const char* bad : {R"({})", R"({"haiku":{},"opus":{}})", R"({"other":{}})"}) {
        try {
            cloudModelFromJson(json::parse(bad));
            ADD_FAILURE() << bad;
        } catch (const json::DecodeError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.") << bad;
        }
    }
    EXPECT_THROW(cloudModelFromJson(json::parse(R"({"haiku":1})")), json::DecodeError);
    EXPECT_THROW(cloudModelFromJson(json::parse(R"(["haiku"])")), json::DecodeError);
}

}  // namespace
}  // namespace tolvin
