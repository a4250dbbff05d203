// A user's prepare of a tool-heavy chat, end to end: the primer's passes and its finishing pass
// with the local model runner talking to a fake server. Most of such a chat is tool output,
// which holds no words to summarise, so its last stretch never fills a word budget; prepare
// still ends ready, with a baked handoff.

#include <gtest/gtest.h>

#include <filesystem>

#include "closeout/engine/tier1_serializer.h"
#include "closeout/store/closeout_store.h"
#include "daemon/closeout_actions/closeout_primer.h"
#include "platform/local_model/fake_model_server.h"
#include "support/home_file_system.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin {
namespace {

using testing::completion;
using testing::FakeModelServer;
using testing::Json;

std::string stepSentence(std::size_t cycle, std::size_t words) {
    std::string text = "Step " + std::to_string(cycle) + ":";
    for (std::size_t i = 0; i < words; ++i) text += " reviewed" + std::to_string(i);
    return text;
}

// Code as a file read returns it: long lines, few spaces.
std::string readFileContents(std::size_t bytes) {
    std::string text;
    for (std::size_t line = 1; text.size() < bytes; ++line) {
        text += std::to_string(line) + "\tconst tokenizeLine=(input)=>input.split(SEP).map(trim);\n";
    }
    return text;
}

// A prompt, then cycles of an assistant turn that reads or edits a file and the tool's result.
std::string toolHeavyChat(const std::string& repo, std::size_t cycles) {
    std::vector<Json> lines;
    testing::AssistantLine opening;
    opening.cwd = repo;
    opening.content = {testing::textBlock("Looking at the tokenizer first.")};
    lines.push_back(testing::userText("Please make the tokenizer handle tabs and emoji."));
    lines.push_back(testing::assistant(opening));
    for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
        const std::string id = "toolu_" + std::to_string(cycle);
        const std::string file = repo + "/src/tokenize" + std::to_string(cycle % 4) + ".ts";
        testing::AssistantLine turn;
        turn.requestId = "req_" + std::to_string(cycle);
        turn.content = {testing::textBlock(stepSentence(cycle, 60)),
                        testing::toolUse(id, cycle % 3 == 0 ? "Edit" : "Read",
                                         {{"file_path", file}})};
        lines.push_back(testing::assistant(turn));
        lines.push_back(testing::userBlocks({testing::toolResult(id, readFileContents(9000))}));
    }
    return testing::jsonl(lines);
}

FakeModelServer::Response preparedChatAnswer(const json::Json& request) {
    if (!request.contains("response_format")) return {200, completion("A summary of the work.")};
    const json::Json handoff = {{"state", "The tokenizer handles tabs."},
                                {"decisions", "Raw columns stay the default."},
                                {"next", "Review the snapshots."},
                                {"filesTouched", "- src/tokenize0.ts"},
                                {"docUpdates", json::Json::array()}};
    return {200, completion(handoff.dump())};
}

TEST(LocalModelPrepareTest, AToolHeavyChatPreparesToReadyThroughTheLocalServer) {
    testing::TempDir dir;
    const std::string repo = dir.str() + "/repo";
    std::filesystem::create_directories(repo + "/src");
    dir.write("chat.jsonl", toolHeavyChat(repo, 60));
    const std::string path = dir.str() + "/chat.jsonl";
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    ASSERT_GT(size, 500'000);

    FakeModelServer server;
    server.contextSize = 4096;  // a budget of 2,611 words: the chat holds about 3,800
    server.complete = preparedChatAnswer;
    LocalModelTier1Runner runner(server.options());
    Tier1Serializer gate;
    testing::HomeFileSystem fm(dir.str() + "/home");
    const CloseoutEngineContext context{
        Tier1ModelLocks(gate, dir.str() + "/runtime/tier1.lock", std::chrono::milliseconds(5)),
        &fm,
        {}};
    const std::string base = dir.str() + "/closeout";

    const CloseoutPrimer::Outcome outcome = CloseoutPrimer::prepareNow(
        "chat", path, base, &runner, fm, CloseoutPrimer::kDeskPassCap, context);
    ASSERT_EQ(outcome.kind, CloseoutPrimer::Outcome::Kind::advanced);
    EXPECT_EQ(outcome.readiness, DaemonPromptState::ready());
    // The finishing pass mapped the stretch no background pass could.
    EXPECT_EQ(outcome.mapOutcome.kind, CloseoutMapOutcome::Kind::mapped);

    const std::optional<CloseoutStoreState> store = CloseoutStore::loadReadOnly("chat", base, fm);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->tailOffset, size);
    // One budget's worth mapped in the background, then the rest, fewer words than a budget in
    // far more bytes than readiness allows, by the finishing pass.
    ASSERT_EQ(store->chunks.size(), 2u);
    EXPECT_GT(size - store->chunks.back().byteStart, 15000);
    EXPECT_TRUE(store->failures.empty());
    ASSERT_TRUE(store->bakedArtifact);
    EXPECT_EQ(store->bakedArtifact->sourceTailOffset, size);
    EXPECT_TRUE(store->generationFailures.empty());
    EXPECT_EQ(server.http.requestsTo("/v1/chat/completions").size(),
              store->chunks.size() + 1 + 1);  // summaries, one combination, the handoff
}

}  // namespace
}  // namespace tolvin
