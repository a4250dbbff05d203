// The closeout engine's background passes over a fixture chat, with the local model runner
// talking to a fake server: from a first mapping to a baked, graded handoff, with every
// request having gone to the server on this computer.

#include <gtest/gtest.h>

#include "closeout/engine/engine_fixture.h"
#include "closeout/grading/printers.h"
#include "closeout/store/closeout_store.h"
#include "platform/local_model/fake_model_server.h"

namespace tolvin {
namespace {

using testing::completion;
using testing::EngineChat;
using testing::FakeModelServer;
using testing::touchedFiles;
using testing::warmingChatLines;

std::string withMarkers(std::string summary, std::string_view source) {
    for (const std::string& file : touchedFiles(source)) summary += " [file touched: " + file + "]";
    return summary;
}

// A model that keeps what a handoff needs: summaries and combinations carry the markers of
// their input, and the handoff lists them.
FakeModelServer::Response answer(const json::Json& request) {
    const std::string prompt = request.at("messages").at(0).at("content");
    if (request.contains("response_format")) {
        std::string files;
        for (const std::string& file : touchedFiles(prompt)) files += "- " + file + "\n";
        const json::Json handoff = {
            {"state",
             "The tokenizer now walks code points rather than bytes, so emoji inside string "
             "literals no longer shift the columns the linter reports. The legacy parser was "
             "deleted once a search showed nothing imported it. Columns are raw by default and "
             "an option expands tabs for the editor bridge. A fast path keeps long ASCII runs "
             "quick. The formatter now asks the position mapper for widths before wrapping."},
            {"decisions",
             "Raw columns became the default because both the linter and the formatter need "
             "exact positions. Tab expansion stays available for editors expecting four columns. "
             "Dead code went in the same change to keep the build lean. Profiling justified the "
             "ASCII shortcut, and sanitizer runs guard its loop bounds. Snapshot updates were "
             "accepted only where the earlier output was visibly wrong."},
            {"next",
             "Review the formatter snapshots whose wrapping changed. Check the fast path with "
             "inputs that end in the middle of a run. Draft release notes that mention the tab "
             "option and the removal. Ask the editor team to verify expanded columns in their "
             "integration. Watch the benchmark figures after merging, since other teams rely on "
             "throughput."},
            {"filesTouched", files},
            {"docUpdates", json::Json::array({{{"path", "docs/parser.md"},
                                               {"rationale", "Describe the tab option."},
                                               {"patch", "+ expandTabs"}}})}};
        return {200, completion(handoff.dump())};
    }
    if (prompt.starts_with("Summarize")) {
        return {200, completion(withMarkers("The session advanced the tokenizer work.", prompt))};
    }
    return {200, completion(withMarkers("Combined account of consecutive work.", prompt))};
}

TEST(LocalModelEngineTest, BackgroundPassesBakeAGradedHandoffThroughTheLocalServer) {
    EngineChat chat;
    for (const char* file :
         {"src/parser/tokenize.ts", "tests/tokenize.test.ts", "src/parser/positions.ts",
          "docs/parser.md", "src/format/wrap.ts", "tests/wrap.test.ts"}) {
        chat.dir().write(std::string("repo/") + file, "x");
    }
    FakeModelServer server;
    server.contextSize = 567;
    server.complete = answer;
    LocalModelTier1Runner runner(server.options());

    const std::vector<std::string> lines = warmingChatLines(chat.root());
    ASSERT_EQ(lines.size(), 15u);
    const std::string base = chat.dir().str() + "/closeout";
    const FileSystem& fm = RealFileSystem::shared();
    auto passOver = [&](std::size_t lineCount) {
        std::string transcript;
        for (std::size_t i = 0; i < lineCount; ++i) transcript += lines[i];
        chat.dir().write("chat.jsonl", transcript);
        CloseoutStoreState store =
            CloseoutStore::load("chat", base, fm).value_or(CloseoutStoreState::fresh("chat"));
        CloseoutBackgroundPassResult result =
            CloseoutEngine::backgroundPass(chat.path(), store, runner, chat.context());
        CloseoutStore::save(result.store, base, fm);
        return result;
    };

    EXPECT_EQ(passOver(3).mapOutcome.kind, CloseoutMapOutcome::Kind::belowBudget);
    EXPECT_TRUE(server.chatRequests().empty());

    const CloseoutBackgroundPassResult mapped = passOver(13);
    EXPECT_EQ(mapped.mapOutcome.kind, CloseoutMapOutcome::Kind::mapped);
    EXPECT_GT(mapped.mapOutcome.chunksAdded, 0);

    const CloseoutBackgroundPassResult last = passOver(15);
    EXPECT_EQ(last.mapOutcome.kind, CloseoutMapOutcome::Kind::mapped);
    ASSERT_TRUE(last.store.bakedArtifact.has_value());
    const CloseoutBakedArtifact& baked = *last.store.bakedArtifact;
    EXPECT_EQ(baked.sourceTailOffset, last.store.tailOffset);
    EXPECT_TRUE(baked.verdict.overallPass) << ::testing::PrintToString(baked.verdict);
    EXPECT_EQ(
        baked.document.doc_updates,
        (std::vector<DocUpdate>{{"docs/parser.md", "Describe the tab option.", "+ expandTabs"}}));
    // The server's tokenizer counted: the cost record's figures are measured.
    EXPECT_EQ(baked.document.cost->tokens_are_proxy, false);
    EXPECT_EQ(baked.document.map_failure_count, 0);

    // All three kinds of request reached the server; only the handoff asked for a schema.
    std::size_t summaries = 0, combinations = 0, handoffs = 0;
    for (const json::Json& request : server.chatRequests()) {
        const std::string prompt = request.at("messages").at(0).at("content");
        summaries += prompt.starts_with("Summarize the following excerpt") ? 1 : 0;
        combinations += prompt.starts_with("Combine the following") ? 1 : 0;
        handoffs += request.contains("response_format") ? 1 : 0;
    }
    EXPECT_GE(summaries, 3u);
    EXPECT_GE(combinations, 1u);
    EXPECT_EQ(handoffs, 2u);
}

}  // namespace
}  // namespace tolvin
