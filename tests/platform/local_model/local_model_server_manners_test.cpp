// Chats prepared through the fake server in the manner of each local model server the README
// names: where it states its context (and whether only once its model is loaded), which
// "/tokenize" it has, and what it does with a prompt over its context. A piece counts as
// summarised only when the server read its whole prompt, and no server has a prepare repeat its
// work without end.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/local_model/narrow_context_model.h"
#include "platform/local_model/prepare_rig.h"

namespace tolvin {
namespace {

using testing::NarrowContextModel;
using Overflow = NarrowContextModel::Overflow;

enum class Tokenizer { llamaCpp, vllm, none };
// Where a server states its context: llama.cpp's "/props", vLLM's model list, Ollama's running
// models, LM Studio's loaded instances.
enum class States { props, modelList, runningModels, loadedInstances };

struct Manner {
    const char* name;
    Tokenizer tokenizer;
    States states;
    Overflow overflow;
    bool loadsOnRequest = false;
    // What it states, when not the context it has (0: a context it does not state).
    std::optional<std::int64_t> stated = std::nullopt;
    std::string runningName = "test-model";  // the model its running listing names
};

const Manner kLlamaCpp = {"llama.cpp-like", Tokenizer::llamaCpp, States::props,
                          Overflow::refusedNamingContext};
// vLLM refuses a prompt over its context, naming its length in words.
const Manner kVllm = {"vLLM-like", Tokenizer::vllm, States::modelList,
                      Overflow::refusedNamingNothing};
// Ollama and LM Studio shorten a prompt to their context and answer what is left as if whole.
const Manner kOllamaLoaded = {"Ollama-like, loaded", Tokenizer::none, States::runningModels,
                              Overflow::shortened};
const Manner kOllama = {"Ollama-like, not loaded", Tokenizer::none, States::runningModels,
                        Overflow::shortened, true};
const Manner kLmStudio = {"LM Studio-like, loading on demand", Tokenizer::none,
                          States::loadedInstances, Overflow::shortened, true};

// A chat of `turns` turns of 400 short words, prepared through a server of `context` tokens in
// `manner`, whose every answer counts a usage and whose summaries run to `summaryWords` words.
class ServedChat {
  public:
    ServedChat(const Manner& manner, std::int64_t context, std::size_t summaryWords,
               std::size_t turns)
        : rig(context, model.server()) {
        model.enforced = context;
        model.overflow = manner.overflow;
        model.usage = NarrowContextModel::Usage::always;
        model.summaryWords = summaryWords;
        model.handoff = [] { return testing::passingHandoff(""); };
        testing::FakeModelServer& server = rig.server();
        server.contextSize.reset();
        const std::int64_t stated = manner.stated.value_or(context);
        switch (manner.states) {
            case States::props:
                server.contextSize = stated;
                break;
            case States::modelList:
                server.listedContext = stated;
                break;
            case States::runningModels:
                server.runningContext = stated;
                break;
            case States::loadedInstances:
                server.loadedContext = stated;
                break;
        }
        server.tokenizer = manner.tokenizer != Tokenizer::none;
        server.vllmTokenizer = manner.tokenizer == Tokenizer::vllm;
        server.loadsOnRequest = manner.loadsOnRequest;
        server.runningName = manner.runningName;
        rig.dir.write("chat.jsonl",
                      testing::terseChat(testing::repositoryWithSources(rig.dir), turns));
    }

    bool prepareIsReady() {
        const std::optional<DaemonPromptState> readiness = rig.prepare().readiness;
        return readiness && readiness->kind == DaemonPromptState::Kind::ready;
    }

    // Every summary the store keeps is of a prompt the server read whole.
    void expectNoSummaryOfACutPrompt() const {
        const std::optional<CloseoutStoreState> store = rig.store();
        ASSERT_TRUE(store);
        for (const CloseoutChunk& chunk : store->chunks) {
            EXPECT_EQ(chunk.summary.find(NarrowContextModel::kReadInPart), std::string::npos);
        }
    }

    NarrowContextModel model;  // outlives the server in the rig
    testing::PrepareRig rig;
};

// Ready, every piece read whole, no prompt over the context sent, and a second prepare sends
// nothing.
void expectReadyWholeAndDone(ServedChat& chat) {
    EXPECT_TRUE(chat.prepareIsReady());
    chat.expectNoSummaryOfACutPrompt();
    const std::optional<CloseoutStoreState> store = chat.rig.store();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->failures.empty());
    EXPECT_FALSE(store->hasFailedCombines());
    EXPECT_EQ(chat.model.overflows.load(), 0);
    const std::size_t sent = chat.rig.completions();
    EXPECT_TRUE(chat.prepareIsReady());
    EXPECT_EQ(chat.rig.completions(), sent);
}

// A server that states its context only for a loaded model, its model not loaded at the first
// look: the model is loaded and its context read before anything is sized, so no prompt is sent
// over it. Where the server states none even then (an entry of 0, or one for another model
// only), prompts over it are sent, but no summary of one it shortened is kept.
TEST(LocalModelServerMannersTest, AModelNotLoadedYetHasItsContextReadBeforeAnythingIsSized) {
    for (const Manner& manner : {kOllama, kLmStudio}) {
        SCOPED_TRACE(manner.name);
        ServedChat chat(manner, 2048, 40, 16);
        expectReadyWholeAndDone(chat);
    }
    Manner zero = kOllama;
    zero.name = "Ollama-like, its running model stating 0";
    zero.stated = 0;
    Manner another = kOllama;
    another.name = "Ollama-like, listing another model's entry";
    another.runningName = "another-model";
    for (const Manner& manner : {zero, another}) {
        SCOPED_TRACE(manner.name);
        ServedChat chat(manner, 2048, 40, 16);
        EXPECT_TRUE(chat.prepareIsReady());
        chat.expectNoSummaryOfACutPrompt();
        const std::optional<CloseoutStoreState> store = chat.rig.store();
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->failures.empty());
    }
}

// Servers without a tokenizer in the shape llama.cpp's takes, at the small contexts they are
// started with, and summaries of a length real models write: a chat gets ready in its first
// prepare at a few times the requests a llama.cpp-like server needs, and the next sends nothing.
TEST(LocalModelServerMannersTest, ServersWithoutALlamaCppTokenizerGetReadyAtSmallContexts) {
    for (const std::int64_t context : {std::int64_t{2048}, std::int64_t{4096}}) {
        ServedChat reference(kLlamaCpp, context, 120, 16);
        ASSERT_TRUE(reference.prepareIsReady());
        const std::size_t referenceRequests = reference.rig.completions();
        for (const Manner& manner : {kVllm, kOllamaLoaded}) {
            SCOPED_TRACE(std::string(manner.name) + " at " + std::to_string(context));
            ServedChat chat(manner, context, 120, 16);
            expectReadyWholeAndDone(chat);
            EXPECT_LE(chat.rig.completions(), 5 * referenceRequests + 2);
            ::testing::Test::RecordProperty(
                std::string(manner.name) + " " + std::to_string(context),
                std::to_string(chat.rig.completions()) + " requests, llama.cpp-like " +
                    std::to_string(referenceRequests));
        }
    }
}

// A server stating a context of 1,000,000 where its model runs at 2,048: the answers show the
// prompts cut, so no summary of one is kept, and the pieces are sized to what the answers show
// until the chat is ready.
TEST(LocalModelServerMannersTest, AStatedContextTheAnswersContradictGivesWayToWhatTheyShow) {
    Manner ollama = kOllamaLoaded;
    ollama.name = "Ollama-like, \"/api/ps\" stating 1,000,000";
    ollama.stated = 1'000'000;
    Manner vllm = kVllm;
    vllm.name = "vLLM-like, \"/v1/models\" stating 1,000,000, cutting for length";
    vllm.stated = 1'000'000;
    vllm.overflow = Overflow::cutForLength;
    for (const Manner& manner : {ollama, vllm}) {
        SCOPED_TRACE(manner.name);
        ServedChat chat(manner, 2048, 40, 64);
        EXPECT_TRUE(chat.prepareIsReady());
        chat.expectNoSummaryOfACutPrompt();
        const std::size_t sent = chat.rig.completions();
        EXPECT_TRUE(chat.prepareIsReady());
        EXPECT_EQ(chat.rig.completions(), sent);
    }
}

// Every answer counts fewer prompt tokens than the server's own "/tokenize": halving cannot
// help, so the prepare says so and sends nothing more at that context, then or in the next.
TEST(LocalModelServerMannersTest, AUsageBelowTheTokenizersCountCostsAFewRequests) {
    ServedChat chat(kLlamaCpp, 2048, 40, 16);
    chat.model.usageShortBy = 5;
    EXPECT_FALSE(chat.prepareIsReady());
    const std::size_t sent = chat.rig.completions();
    EXPECT_LE(sent, 4u);
    const std::optional<CloseoutStoreState> store = chat.rig.store();
    ASSERT_TRUE(store);
    ASSERT_FALSE(store->failures.empty());
    EXPECT_NE(store->failures.front().cause.value_or("").find("contradict"), std::string::npos)
        << store->failures.front().cause.value_or("");
    EXPECT_FALSE(chat.prepareIsReady());
    EXPECT_EQ(chat.rig.completions(), sent);
}

}  // namespace
}  // namespace tolvin
