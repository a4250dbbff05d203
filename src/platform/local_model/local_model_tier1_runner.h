#pragma once

// The on-device model on this system: a language model server the user runs on this computer
// (any server with the OpenAI-compatible chat-completions API on a loopback port). Each
// operation is one request with no conversation carried over; the handoff comes back as
// structured output under a JSON schema. Only loopback addresses are ever contacted, and only
// a server that runs for this user or as a system service, whether configured or found on a
// usual port: loopback is this computer, not this user.
//
// The runner remembers where it last found the server, with its model, context size and
// whether it has a tokenizer (llama.cpp's or vLLM's); every availability check looks again. The
// context is the one the server states (llama.cpp's "/props", vLLM's model list, Ollama's
// running models, LM Studio's loaded instances; the last two only once the model is loaded, so
// the runner has the model loaded before it sizes anything), unless its answers show a smaller
// one (LocalModelContextMemory). It takes no lock: the closeout engine serialises model use.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "closeout/engine/tier1_runner.h"
#include "platform/local_model/local_model_context_memory.h"
#include "platform/local_model/local_model_http.h"
#include "platform/local_model/local_model_protocol.h"
#include "platform/local_model/local_model_settings.h"
#include "platform/local_model/loopback_listener.h"

namespace tolvin {

struct LocalModelRunnerOptions {
    // The server's URL; nothing means look at `probeUrls`, first to last.
    std::optional<std::string> url;
    // The model to ask; nothing means the first the server lists that runs on this computer.
    std::optional<std::string> modelName;
    // Where llama.cpp's server and Ollama listen unless told otherwise.
    std::vector<std::string> probeUrls = {"http://127.0.0.1:8080", "http://127.0.0.1:11434"};
    // Who listens where a connection goes. A server, configured or on a usual port, is asked,
    // and sent text, only while everything a connection to it may reach runs for this user or
    // the system; it is asked again right before each request.
    std::function<LoopbackListener::Verdict(const LoopbackListener::Destination&)> listenerOwner =
        LoopbackListener::ownerOnThisSystem;
    // Where a server passed over for its owner is said, once per address and process (the
    // application makes a runner for each question); nothing: not said.
    std::function<void(const std::string&)> note;
    // A summary or handoff request; local models can take minutes on a large prompt.
    std::chrono::milliseconds requestTimeout = std::chrono::minutes(10);
    // Looking for the server and asking for its model list, properties and token counts: a
    // server on this computer answers these at once, and a program on a usual port that does
    // not must not hold up the availability check.
    std::chrono::milliseconds lookupTimeout = std::chrono::seconds(2);
    // A loopback connection is made at once or not at all, so looking costs little.
    std::chrono::milliseconds connectTimeout = std::chrono::milliseconds(300);
    std::size_t maxResponseBytes = 8u << 20;
    // Where each model request is logged for the run counter; nothing: not logged.
    std::optional<std::string> runLogPath;
    const std::atomic<bool>* cancel = &LocalModelHttp::processCancelFlag();

    static LocalModelRunnerOptions from(const LocalModelSettings& settings);
};

class LocalModelTier1Runner final : public Tier1Runner {
  public:
    explicit LocalModelTier1Runner(LocalModelRunnerOptions options = {});

    // A runner when a server is configured (under a URL that is accepted) or found now on one
    // of the usual ports; otherwise nothing, and `whyNot` says why.
    static std::unique_ptr<LocalModelTier1Runner> ifServer(LocalModelRunnerOptions options,
                                                           std::string* whyNot = nullptr);
    // Ends every model request of this process in flight and fails the ones after (shutdown).
    static void cancelAll() { LocalModelHttp::cancelAll(); }

    std::int64_t contextSize() override;
    // Without a tokenizer, once its answers count a usage, a usage shows a prompt read whole
    // only well within the context (LocalModelPromptRead::roomWithoutTokenizer), the smallest
    // these servers run with where none is known.
    std::int64_t pieceContextSize() override;
    bool contextSizeIsReported() override;
    bool tokensAreMeasured() override;
    Tier1Availability checkAvailability() override;
    std::int64_t measureTokens(std::string_view text) override;
    ChunkAttemptOutcome<std::string> summarizeChunk(std::string_view text) override;
    ChunkAttemptOutcome<std::string> combineBatch(const std::vector<std::string>& texts) override;
    ChunkAttemptOutcome<GeneratedHandoffResult> generateHandoff(
        std::string_view combinedSummary) override;

  private:
    struct Server {
        std::string base;
        std::string model;
        std::optional<std::int64_t> contextSize;  // as the server states it
        std::optional<LocalModelProtocol::TokenizeShape> tokenizer;
        // It lists its models where it would state the context of a loaded one.
        bool statesOnceLoaded = false;
    };
    struct Stated {
        std::optional<std::int64_t> context;
        bool onceLoaded = false;
    };
    struct Lookup {
        std::optional<Server> server;
        Tier1Availability availability;
        std::string failure;  // why there is no server
    };
    enum class Probe { found, notThere, noModel, failed };

    Lookup lookUp() const;
    // Who listens where `base` leads; says once when it is another person's server.
    LoopbackListener::Verdict ownerAt(const std::string& base) const;
    Probe probe(const std::string& base, bool configured, Server& server,
                std::string& failure) const;
    // The context the server states for `model`, wherever it states it; `modelList` is its
    // answer to "/v1/models".
    Stated statedContext(const std::string& base, const std::string& model,
                         const std::string& modelList) const;
    // The tokenizer the server has, in the shape it takes; nothing where it has none.
    std::optional<LocalModelProtocol::TokenizeShape> tokenizerAt(const std::string& base,
                                                                 const std::string& model) const;
    // The context the server states, unless its answers showed a smaller one.
    std::optional<std::int64_t> knownContext(const Server& server);
    // What an answer to `prompt` shows of the server's context; true when it contradicts what was
    // sent.
    bool learnFrom(const LocalModelHttp::Answer& answer, const Server& server,
                   const LocalModelProtocol::RequestSize& request);
    // The server of the last look, looking first when there was none.
    Lookup current();
    // current(), with the model loaded and its context read again where the server states it
    // only for a loaded model (once per look, and no more for a runner whose load taught
    // nothing), and, for a server without a tokenizer, whether its answers count a usage known.
    Lookup loaded();
    // The tokens of `text` as the server's tokenizer counts them; nothing where it cannot count.
    std::optional<std::int64_t> countedTokens(std::string_view text);
    ChunkAttemptOutcome<std::string> complete(const std::string& prompt, const char* kind);
    LocalModelHttp::Limits lookupLimits() const;
    LocalModelHttp::Limits requestLimits() const;

    static LocalModelContextMemory::Model keyOf(const Server& server) {
        return {server.base, server.model};
    }

    const LocalModelRunnerOptions options_;
    std::mutex mutex_;
    std::optional<Lookup> last_;
    bool loadAsked_ = false;  // for the last look
    std::optional<LocalModelContextMemory::Model> loadTaughtNothing_;
    LocalModelContextMemory memory_;
};

}  // namespace tolvin
