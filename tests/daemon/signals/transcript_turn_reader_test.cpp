/*
 * Feeds single transcript lines to TranscriptTurnReader::read and compares the whole result, field
 * by field, with a written-out expectation. A row of the table at the end supplies a JSON line and
 * the value it should give, and the one parameterised test runs once per row. The helper turn
 * builds expectations with a fixed timestamp, so the rows that use it carry that same timestamp in
 * their JSON. No state passes between rows, so their order does not matter.
 */
#include "daemon/signals/transcript_turn_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvin {
namespace {

using Kind = TranscriptMarker::Kind;
using Role = TranscriptTurnRole;

struct TurnCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores, as GoogleTest demands.
    const char* name;
    std::string line;
    // Empty when the line as a whole must be refused, as "not json" is. That differs from a
    // present TranscriptTurnLine with nothing set, which "{}" gives.
    std::optional<TranscriptTurnLine> expected;
};

class TranscriptTurnReaderTest : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TranscriptTurnReaderTest, ReadsEachLineKind) {
    EXPECT_EQ(TranscriptTurnReader::read(GetParam().line), GetParam().expected);
}

// The marker is left out by rows that expect none, such as a blank or missing aiTitle.
TranscriptTurnLine turn(std::optional<std::string> type, std::optional<Role> role,
                        std::optional<std::string> text,
                        std::optional<TranscriptMarker> marker = std::nullopt) {
    // The values fill TranscriptTurnLine by position: type, role, text, timestamp, marker. A field
    // added or moved there shifts them, so this line has to follow.
    return {std::move(type), role, std::move(text), "2026-12-14T10:00:00Z", std::move(marker)};
}

// Put between the text blocks "a" and "b", this block must add neither text nor an extra newline:
// the result is "a\nb". On its own it leaves the text absent rather than empty.
const char* const kToolUse = R"({"type":"tool_use","id":"t","name":"Read","input":{}})";

// User text and titles are trimmed, with U+2028 counted as blank, and what is blank afterwards
// becomes absent. Assistant text is kept as it stands: " " stays " ", and two empty blocks joined
// by a newline give "\n", which is still a text. An unknown type such as "summary" or "User" is
// kept but brings no role and no marker. A usage of the wrong type refuses the line even though
// its text could be read.
INSTANTIATE_TEST_SUITE_P(
    Lines, TranscriptTurnReaderTest,
    ::testing::Values(
        TurnCase{
            "UserStringTrimmed",
            R"({"type":"user","timestamp":"2026-12-14T10:00:00Z","message":{"content":"  hi\n"}})",
            turn("user", Role::user, "hi")},
        TurnCase{"UserBlankString",
                 "{\"type\":\"user\",\"timestamp\":\"2026-12-14T10:00:00Z\",\"message\":{"
                 "\"content\":\" \\u2028\\t\"}}",
                 turn("user", Role::user, std::nullopt)},
        TurnCase{
            "UserArrayHasNoText",
            R"({"type":"user","timestamp":"2026-12-14T10:00:00Z","message":{"content":[{"type":"text","text":"x"}]}})",
            turn("user", Role::user, std::nullopt)},
        TurnCase{
            "AssistantTextBlocksJoined",
            (std::string(
                 R"({"type":"assistant","timestamp":"2026-12-14T10:00:00Z","message":{"content":[{"type":"text","text":"a"},)") +
             kToolUse + R"(,{"type":"text","text":"b"}]}})"),
            turn("assistant", Role::assistant, "a\nb")},
        TurnCase{
            "AssistantToolUseOnly",
            (std::string(
                 R"({"type":"assistant","timestamp":"2026-12-14T10:00:00Z","message":{"content":[)") +
             kToolUse + "]}}"),
            turn("assistant", Role::assistant, std::nullopt)},
        TurnCase{"AssistantWithoutMessage",
                 R"({"type":"assistant","timestamp":"2026-12-14T10:00:00Z"})",
                 turn("assistant", Role::assistant, std::nullopt)},
        TurnCase{
            "AssistantSpaceNotTrimmed",
            R"({"type":"assistant","timestamp":"2026-12-14T10:00:00Z","message":{"content":[{"type":"text","text":" "}]}})",
            turn("assistant", Role::assistant, " ")},
        TurnCase{
            "AssistantTwoEmptyBlocks",
            R"({"type":"assistant","timestamp":"2026-12-14T10:00:00Z","message":{"content":[{"type":"text","text":""},{"type":"text","text":""}]}})",
            turn("assistant", Role::assistant, "\n")},
        TurnCase{"AiTitle",
                 R"({"type":"ai-title","timestamp":"2026-12-14T10:00:00Z","aiTitle":" Fix CI \n"})",
                 turn("ai-title", std::nullopt, std::nullopt,
                      TranscriptMarker{Kind::aiTitle, "Fix CI"})},
        TurnCase{"AiTitleBlank",
                 R"({"type":"ai-title","timestamp":"2026-12-14T10:00:00Z","aiTitle":"  "})",
                 turn("ai-title", std::nullopt, std::nullopt)},
        TurnCase{"AiTitleMissing", R"({"type":"ai-title","timestamp":"2026-12-14T10:00:00Z"})",
                 turn("ai-title", std::nullopt, std::nullopt)},
        TurnCase{
            "CustomTitle",
            R"({"type":"custom-title","timestamp":"2026-12-14T10:00:00Z","customTitle":"mine"})",
            turn("custom-title", std::nullopt, std::nullopt,
                 TranscriptMarker{Kind::customTitle, "mine"})},
        TurnCase{
            "LastPrompt",
            R"({"type":"last-prompt","timestamp":"2026-12-14T10:00:00Z","lastPrompt":"\tgo on "})",
            turn("last-prompt", std::nullopt, std::nullopt,
                 TranscriptMarker{Kind::lastPrompt, "go on"})},
        TurnCase{"OtherKind",
                 R"({"type":"summary","timestamp":"2026-12-14T10:00:00Z","aiTitle":"x"})",
                 turn("summary", std::nullopt, std::nullopt)},
        TurnCase{"RoleIsCaseSensitive",
                 R"({"type":"User","timestamp":"2026-12-14T10:00:00Z","message":{"content":"hi"}})",
                 turn("User", std::nullopt, std::nullopt)},
        TurnCase{"EmptyObject", "{}", TranscriptTurnLine{}},
        TurnCase{"NotJson", "not json", std::nullopt},
        TurnCase{
            "WrongTypedUsage",
            R"({"type":"assistant","message":{"usage":"many","content":[{"type":"text","text":"a"}]}})",
            std::nullopt}),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tolvin
