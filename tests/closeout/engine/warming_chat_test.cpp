// Repeated background passes over a chat that grows, from a scripted model's point of view:
// below budget, mapped, extended and baked, nothing new, below budget again, then mapped and
// baked once more. The fixture's lines name the repository as "{root}".

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "closeout/engine/engine_fixture.h"
#include "closeout/grading/printers.h"
#include "closeout/store/closeout_store.h"

namespace tolvin {
namespace {

using testing::EngineChat;
using testing::touchedFiles;
using testing::warmingChatLines;

// A model that keeps what a handoff needs: summaries carry the markers of their chunk,
// combinations carry their inputs' markers, and the handoff lists them.
void scriptModel(testing::ScriptedRunner& runner) {
    runner.context = 567;  // token ceiling 267, word budget 200
    runner.summarize = [](std::string_view chunk) {
        std::string summary = "The session advanced the tokenizer work.";
        for (const std::string& file : touchedFiles(chunk))
            summary += " [file touched: " + file + "]";
        return ChunkAttemptOutcome<std::string>::success(summary);
    };
    runner.combine = [](const std::vector<std::string>& parts) {
        std::string summary = "Combined account of consecutive work.";
        for (const std::string& file : touchedFiles(text::join(parts, " "))) {
            summary += " [file touched: " + file + "]";
        }
        return ChunkAttemptOutcome<std::string>::success(summary);
    };
    runner.generate = [](std::string_view summary) {
        std::string files;
        for (const std::string& file : touchedFiles(summary)) files += "- " + file + "\n";
        return ChunkAttemptOutcome<GeneratedHandoffResult>::success(GeneratedHandoffResult{
            "The tokenizer now walks code points instead of bytes, so emoji in string literals "
            "no longer shift reported columns. The legacy parser was deleted after confirming "
            "nothing imported it. Column numbers are raw by default, and an option expands tabs "
            "for the editor bridge. A fast path keeps plain ASCII runs quick on large inputs. "
            "The formatter asks the position mapper for widths, which stops premature wrapping "
            "around wide characters.",
            "Raw columns became the default because the linter and formatter both want exact "
            "positions; expansion stays available for editors that expect four columns per tab. "
            "Removing dead code in the same change kept the build lean. Profiling justified the "
            "ASCII shortcut, and sanitizer runs guard its loop bounds against overruns. Snapshot "
            "updates were accepted only where the earlier output was visibly wrong.",
            "Review the formatter snapshots that changed with wrapping behaviour. Confirm the "
            "fast path bound with inputs that end mid-run. Draft release notes mentioning the "
            "tab option and the removal. Ask the editor team to verify expanded columns in their "
            "integration before tomorrow's merge into main. Keep an eye on benchmark numbers "
            "after merging, since other teams rely on throughput staying close.",
            files,
            {DocUpdate{"docs/parser.md", "Describe the tab option.", "+ expandTabs"}}});
    };
}

TEST(WarmingChatTest, PassesTakeTheChatFromBelowBudgetToABakedGradedHandoff) {
    EngineChat chat;
    for (const char* file :
         {"src/parser/tokenize.ts", "tests/tokenize.test.ts", "src/parser/positions.ts",
          "docs/parser.md", "src/format/wrap.ts", "tests/wrap.test.ts"}) {
        chat.dir().write(std::string("repo/") + file, "x");
    }
    scriptModel(chat.runner);
    std::vector<std::string> lines = warmingChatLines(chat.root());
    ASSERT_EQ(lines.size(), 15u);
    auto transcriptOf = [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += lines[i];
        return text;
    };
    auto endOfLine = [&](std::size_t index) {
        return static_cast<std::int64_t>(transcriptOf(index + 1).size()) - 1;
    };
    const std::string base = chat.dir().str() + "/closeout";
    const FileSystem& fm = RealFileSystem::shared();
    auto passAndSave = [&](std::size_t lineCount) {
        chat.dir().write("chat.jsonl", transcriptOf(lineCount));
        CloseoutStoreState store =
            CloseoutStore::load("chat", base, fm).value_or(CloseoutStoreState::fresh("chat"));
        CloseoutBackgroundPassResult result = chat.pass(store);
        CloseoutStore::save(result.store, base, fm);
        EXPECT_EQ(CloseoutStore::load("chat", base, fm), result.store);
        return result;
    };

    // Three lines hold 121 words of the 200 a mapping needs.
    CloseoutBackgroundPassResult first = passAndSave(3);
    EXPECT_EQ(first.mapOutcome, CloseoutMapOutcome::belowBudget(121, 200));
    EXPECT_TRUE(first.store.chunks.empty());
    EXPECT_TRUE(chat.runner.calls.empty());

    // Thirteen lines: two macro chunks close (lines 0-4 and 5-8); lines 9 to 12 wait.
    CloseoutBackgroundPassResult second = passAndSave(13);
    EXPECT_EQ(second.mapOutcome, CloseoutMapOutcome::mapped(2, 2));
    EXPECT_EQ(second.reduceModelCalls, 2);  // one combination, one handoff
    EXPECT_EQ(second.store.tailOffset, endOfLine(8) + 1);
    ASSERT_EQ(second.store.chunks.size(), 2u);
    EXPECT_EQ(second.store.chunks[1].byteStart, endOfLine(4) + 1);
    ASSERT_NE(second.store.tree.rootNode(), nullptr);
    ASSERT_TRUE(second.store.bakedArtifact.has_value());
    const CloseoutBakedArtifact& early = *second.store.bakedArtifact;
    EXPECT_EQ(early.sourceTailOffset, second.store.tailOffset);
    EXPECT_EQ(second.store.lastGenerationAttemptTailOffset, second.store.tailOffset);
    EXPECT_EQ(*CloseoutDocument::section("FILES TOUCHED", early.document.handoff),
              "- src/parser/tokenize.ts\n- tests/tokenize.test.ts\n- src/parser/positions.ts\n- "
              "docs/parser.md");
    // The files edited late in the transcript (line 12) are not in the chunks mapped so far.
    EXPECT_TRUE(early.verdict.c1.pass) << early.verdict.c1.detail;
    EXPECT_FALSE(early.verdict.c2.pass) << early.verdict.c2.detail;
    EXPECT_TRUE(early.verdict.c3.pass) << early.verdict.c3.detail;
    EXPECT_TRUE(early.verdict.c4.pass) << early.verdict.c4.detail;
    EXPECT_FALSE(early.verdict.overallPass) << ::testing::PrintToString(early.verdict);

    // Nothing new: no model call, the store stays as saved.
    std::size_t callsSoFar = chat.runner.calls.size();
    CloseoutBackgroundPassResult idle = passAndSave(13);
    EXPECT_EQ(idle.mapOutcome, CloseoutMapOutcome::belowBudget(176, 200));
    EXPECT_EQ(idle.store, second.store);
    EXPECT_EQ(chat.runner.calls.size(), callsSoFar);

    // The rest of the chat: one more macro chunk (lines 9-13), the tree's root recombined,
    // and a new handoff that names every file and passes.
    CloseoutBackgroundPassResult third = passAndSave(15);
    EXPECT_EQ(third.mapOutcome, CloseoutMapOutcome::mapped(1, 1));
    EXPECT_EQ(third.reduceModelCalls, 2);
    EXPECT_EQ(third.store.tailOffset, endOfLine(13) + 1);
    EXPECT_EQ(third.store.chunks.size(), 3u);
    EXPECT_EQ(third.store.tree.levels.size(), 1u);
    EXPECT_EQ(third.store.tree.rootNode()->childHashes.size(), 3u);
    ASSERT_TRUE(third.store.bakedArtifact.has_value());
    const CloseoutBakedArtifact& late = *third.store.bakedArtifact;
    EXPECT_EQ(late.sourceTailOffset, third.store.tailOffset);
    EXPECT_TRUE(late.verdict.overallPass) << ::testing::PrintToString(late.verdict);
    EXPECT_TRUE(late.verdict.grounding->isVoid);
    EXPECT_EQ(late.document.cost->tokens_are_proxy, true);
    EXPECT_EQ(late.document.degradation_count, 0);
    EXPECT_EQ(late.document.map_failure_count, 0);

    // Caught up and baked: another pass over the same text changes nothing.
    callsSoFar = chat.runner.calls.size();
    EXPECT_EQ(passAndSave(15).store, third.store);
    EXPECT_EQ(chat.runner.calls.size(), callsSoFar);
}

}  // namespace
}  // namespace tolvin
