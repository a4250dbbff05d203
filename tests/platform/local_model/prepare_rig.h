#pragma once

// A chat prepared through the fake local server, end to end, for the prepare tests: the rig, a
// handoff that passes its checks, and the chats they prepare.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "closeout/engine/tier1_serializer.h"
#include "closeout/store/closeout_store.h"
#include "daemon/closeout_actions/closeout_primer.h"
#include "daemon/closeout_actions/closeout_valve.h"
#include "daemon/warming/closeout_store_merge.h"
#include "daemon/warming/measured_pass.h"
#include "platform/local_model/fake_model_server.h"
#include "platform/local_model/narrow_context_model.h"
#include "support/home_file_system.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin::testing {

// The repository the chat works in, with the files its cycles read and edit.
inline std::string repositoryWithSources(const testing::TempDir& dir) {
    const std::string repo = dir.str() + "/repo";
    for (std::size_t file = 0; file < 4; ++file) {
        dir.write("repo/src/tokenize" + std::to_string(file) + ".ts", "export {};\n");
    }
    return repo;
}

// A handoff that passes its checks: every section long and varied enough, naming the files
// the chat edited, which are there.
inline FakeModelServer::Response passingHandoff(const std::string& stateLead) {
    const json::Json handoff = {
        {"state",
         stateLead + "Tabs and emoji are handled by the tokenizer, which splits each input line on the "
         "separator and trims every field before positions are counted. Four source modules "
         "share that helper now, and reading them again showed no caller that still expects "
         "byte offsets. The remaining work concerns reporting rather than parsing, so the core "
         "loop is considered settled for this release. Benchmarks from yesterday put the large fixture "
         "at roughly the earlier speed, and sanitizer builds found nothing new after the split "
         "moved out of the per-token path."},
        {"decisions",
         "Columns stay raw by default because linters compare exact positions, while an "
         "opt-in flag expands tabs for editors that assume fixed widths. Splitting happens "
         "once per line instead of per token, trading a little memory for predictable speed. "
         "Trimming moved into the shared helper so that each module behaves identically when "
         "whitespace surrounds a field. A proposal to cache split results was declined, since profiles "
         "showed allocation was never the bottleneck and caching would complicate invalidation "
         "whenever buffers change underneath."},
        {"next",
         "Write regression cases covering mixed indentation, wide glyphs and empty trailing "
         "fields. Measure throughput on the large fixture before and after the helper change. "
         "Update the changelog with the new flag, then ask reviewers from the editor team to "
         "confirm that expanded columns match what their integration displays. Afterwards, tag a "
         "candidate build, watch crash reports during the first day, and schedule a short "
         "retrospective about the migration."},
        {"filesTouched",
         "- src/tokenize0.ts\n- src/tokenize1.ts\n- src/tokenize2.ts\n- src/tokenize3.ts"},
        {"docUpdates", json::Json::array()}};
    return {200, completion(handoff.dump())};
}

// A chat prepared through the fake local server, in a folder of its own: the server, the
// runner that talks to it, the model gate and the home file system, built in the order the
// engine's locks need them. The test writes the chat to `path()` and the repository it names.
class PrepareRig {
  public:
    using Complete = std::function<FakeModelServer::Response(const json::Json&)>;

    PrepareRig(std::int64_t contextSize, Complete complete,
               std::optional<std::chrono::milliseconds> requestTimeout = std::nullopt)
        : server_(contextSize, std::move(complete)),
          runner_(runnerOptions(server_, requestTimeout)),
          fm_(dir.str() + "/home"),
          context_{Tier1ModelLocks(gate_, dir.str() + "/runtime/tier1.lock",
                                   std::chrono::milliseconds(5)),
                   &fm_,
                   {}} {}

    std::string path() const { return dir.str() + "/chat.jsonl"; }

    CloseoutPrimer::Outcome prepare() {
        return CloseoutPrimer::prepareNow("chat", path(), base(), &runner_, fm_,
                                          CloseoutPrimer::kDeskPassCap, context_);
    }
    std::optional<CloseoutStoreState> store() const {
        return CloseoutStore::loadReadOnly("chat", base(), fm_);
    }
    CloudPacket packet(const std::string& repo) const {
        return CloseoutValve::packetFor(*store(), "chat", path(), repo, fm_);
    }
    // A pass of the warming worker over the chat, saved as it saves them.
    void warm() {
        const CloseoutBackgroundPassResult result = MeasuredPass::run(
            path(), MeasuredPass::loadOrFresh("chat", base(), fm_), runner_, context_, base());
        CloseoutStoreMerge::savePassResult("chat", result.store, base(), fm_);
    }
    std::size_t completions() const {
        return server_.http.requestsTo("/v1/chat/completions").size();
    }
    // The prompts of the combinations the server received after its first `count` chat
    // completions.
    std::multiset<std::string> combinationsSince(std::size_t count) const {
        const std::vector<json::Json> requests = server_.chatRequests();
        std::multiset<std::string> prompts;
        for (std::size_t i = count; i < requests.size(); ++i) {
            std::string prompt = json::requireString(requests[i]["messages"][0], "content");
            if (testing::NarrowContextModel::isCombination(prompt))
                prompts.insert(std::move(prompt));
        }
        return prompts;
    }
    // What the server's "/props" states from now on; nothing: it fails.
    void reportContext(std::optional<std::int64_t> size) { server_.contextSize = size; }
    // The server, to say what else it states or has before the first prepare.
    FakeModelServer& server() { return server_; }

    testing::TempDir dir;

  private:
    struct Server : FakeModelServer {
        Server(std::int64_t size, Complete answer) {
            contextSize = size;
            complete = std::move(answer);
        }
    };
    static LocalModelRunnerOptions runnerOptions(
        const FakeModelServer& server, std::optional<std::chrono::milliseconds> requestTimeout) {
        LocalModelRunnerOptions options = server.options();
        if (requestTimeout) options.requestTimeout = *requestTimeout;
        return options;
    }
    std::string base() const { return dir.str() + "/closeout"; }

    Server server_;
    LocalModelTier1Runner runner_;
    Tier1Serializer gate_;
    testing::HomeFileSystem fm_;
    const CloseoutEngineContext context_;
};

// A chat of long turns of short words, three characters each: the runner's estimate counts them
// about as the fake server's tokenizer does, one token a word.
inline std::string terseChat(const std::string& repo, std::size_t turns) {
    std::vector<Json> lines = {testing::userText("Please tidy the tokenizer.")};
    for (std::size_t turn = 0; turn < turns; ++turn) {
        testing::AssistantLine line;
        line.cwd = repo;
        line.requestId = "req_" + std::to_string(turn);
        std::string text;
        for (std::size_t word = 0; word < 400; ++word) {
            text += (word == 0 ? "" : " ") + std::string(1, static_cast<char>('a' + turn % 26)) +
                    std::to_string(10 + word % 90);
        }
        line.content = {testing::textBlock(text)};
        lines.push_back(testing::assistant(line));
    }
    return testing::jsonl(lines);
}

}  // namespace tolvin::testing
