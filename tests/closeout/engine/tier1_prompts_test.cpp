/*
 * Pins the texts sent to the model, the order of the schema properties and the token estimate. The
 * prompts are compared as whole strings, so a change in wording, spacing or line breaks has to be
 * made here too. The schema and estimate tests do not depend on the prompts.
 */
#include "closeout/engine/tier1_prompts.h"

#include <gtest/gtest.h>

#include "closeout/engine/tier1_runner.h"

namespace tolvin {
namespace {

// Adjacent literals join without a separator, so only the written "\n" escapes are line breaks in
// the expected text; the other breaks are source layout.
TEST(Tier1PromptsTest, PromptsAreWordForWord) {
    EXPECT_EQ(Tier1Prompts::summarizeChunk("line one\nline two"),
              "Summarize the following excerpt of a coding session transcript in two or three "
              "sentences, noting what was done, what was decided, and any file paths you see "
              "mentioned as touched:\n\nline one\nline two");
    // The "3" follows the number of summaries passed in, and their labels count from 1.
    EXPECT_EQ(Tier1Prompts::combineBatch({"first", "second", "third"}),
              "Combine the following 3 summaries of consecutive parts of a coding session "
              "transcript into ONE shorter summary, preserving key state, decisions, and any "
              "file paths mentioned as touched:\n\nSummary 1: first\nSummary 2: second\nSummary "
              "3: third");
    EXPECT_EQ(Tier1Prompts::generateHandoff("S1\nS2"),
              "You are closing out a coding session so a fresh chat can resume it without "
              "re-reading everything.\n"
              "Below is a combined summary of the session transcript. It may mention files that "
              "were touched\n"
              "(edited or written) -- this is the only source for FILES TOUCHED, there is no "
              "other list.\n"
              "\n"
              "Combined summary:\n"
              "S1\nS2\n"
              "\n"
              "Produce a detailed, thorough handoff, not a brief one: STATE (what has been done, "
              "at least five\n"
              "sentences), DECISIONS (what was decided and why, at least five sentences), NEXT "
              "(what a fresh chat\n"
              "should do next, at least five sentences), and FILES TOUCHED (every distinct file "
              "path mentioned above,\n"
              "each on its own bullet line starting with \"- \", most-frequently-mentioned first "
              "-- never comma-joined\n"
              "on one line, never annotated with counts). Also propose any documentation updates "
              "this session's\n"
              "decisions suggest (may be empty).");
}

// Comparing whole vectors catches a property that is added, dropped or moved. The views are read
// after the loops, so the names must outlive them.
TEST(Tier1PromptsTest, SchemasListTheirPropertiesInOrder) {
    std::vector<std::string_view> handoff;
    for (const auto& property : Tier1Prompts::handoffSchema()) handoff.push_back(property.name);
    EXPECT_EQ(handoff, (std::vector<std::string_view>{"state", "decisions", "next", "filesTouched",
                                                      "docUpdates"}));
    // The last property is "docUpdates", as just checked, and its type marks it as a list of
    // updates.
    EXPECT_EQ(Tier1Prompts::handoffSchema().back().type,
              Tier1Prompts::SchemaProperty::Type::docUpdateList);
    std::vector<std::string_view> update;
    for (const auto& property : Tier1Prompts::docUpdateSchema()) update.push_back(property.name);
    EXPECT_EQ(update, (std::vector<std::string_view>{"path", "rationale", "patch"}));
}

TEST(Tier1RunnerTest, EstimatedTokensCountCharactersNotBytes) {
    struct Case {
        std::string text;
        std::int64_t tokens;
    };
    // The estimate is characters divided by four, rounded down, but at least 1: 7 give 1, 8 give
    // 2, 11 still give 2. Four two-byte characters are 8 bytes yet give 1. In the last case 16
    // bytes hold 12 code points but 8 characters, since each accent joins its "e", so the result
    // is 2, not 4 or 3.
    const Case cases[] = {
        {"", 1},
        {"abc", 1},
        {"abcdefg", 1},
        {"abcdefgh", 2},
        {"abcdefghijk", 2},
        {std::string(100, 'x'), 25},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 1},  // four two-byte characters
        {"e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "abcd",
         2},  // combining marks join
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tier1Runner::estimatedTokens(c.text), c.tokens) << c.text;
    }
}

}  // namespace
}  // namespace tolvin
