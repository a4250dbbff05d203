#pragma once

// The chat-completions protocol as a local model server speaks it: the request bodies the
// runner sends and the reading of what comes back. Pure functions over text, so the wire
// format can be tested without a server.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "closeout/engine/tier1_runner.h"
#include "platform/local_model/local_model_http.h"
#include "platform/local_model/local_model_prompt_read.h"

namespace tolvin::LocalModelProtocol {

// One user message holding the prompt, no conversation before it, the server's own sampling.
std::string chatRequest(const std::string& model, std::string_view prompt);
// The least request that has a server load its model (Ollama, and LM Studio with loading on
// demand, load a model for its first request): a word, and one token to answer it with.
std::string loadRequest(const std::string& model);
// The same with the handoff's JSON schema as the response format.
std::string handoffRequest(const std::string& model, std::string_view prompt);

// What the runner knows of a request besides its answer, to tell what an answer over the
// context shows of it: the context the server states for itself (or showed by its answers, which
// the runner learns), when it does, the prompt, and the server's own count of a text's tokens
// (nothing where it cannot count), asked only for an answer that counts a usage or is cut, and
// the most tokens one request to the server was seen to hold.
struct RequestSize {
    std::optional<std::int64_t> reportedContext;
    std::string_view prompt;
    std::function<std::optional<std::int64_t>(std::string_view)> countedTokens;
    std::int64_t mostHeld = 0;
};

// The text of a chat completion, or what went wrong: an answer over the context window is
// tooLarge, a refusal is otherFailure "refusal", anything else that is not a completion is
// otherFailure with a reason naming the server. `timeLimit` is the one the request ran with.
// Reasons are one plain line: the server's own words quoted without control characters, no
// JSON library's error ids.
//
// What a request held is believed no further than the prompt's tokens, with what a chat template
// may wrap around them (an allowance in proportion to the context reported), and, for a
// completion that counts a usage, the tokens it generated; a usage counts what it held, when it
// claims less.
//
// An answer of any finish whose usage shows the server read part of the prompt is a cut prompt,
// over the context (LocalModelPromptRead::read tells it). A cut of a prompt no larger than the
// server was seen to hold is no matter of the context: otherFailure, saying the answers
// contradict what was sent.
//
// A completion cut for length is over the context, too, when what it held reaches the context
// reported, or when neither a usage nor a report tells anything. Otherwise the server cut the
// answer itself (a limit on every answer's length), and it is otherFailure with a
// cutShortReason. A cut without a usage is known to have held only its prompt: short of the
// context, it is such a failure.
//
// tooLarge carries the context the request shows it did not fit, when it shows one: for a cut,
// what it held, no more than the context reported; for a refusal, its context (its "n_ctx",
// else the reported size) believed only up to what the prompt held, as no generation length is
// asked for.
ChunkAttemptOutcome<std::string> completionText(const LocalModelHttp::Answer& answer,
                                                const std::string& server,
                                                std::chrono::milliseconds timeLimit,
                                                const RequestSize& request);
// The generated handoff in a completion's text; any departure from the schema is otherFailure.
ChunkAttemptOutcome<GeneratedHandoffResult> handoff(const std::string& content);

// A transport failure in words, naming the server (and, for a time-out, the time limit).
std::string transportFailure(const LocalModelHttp::Answer& answer, const std::string& server,
                             std::chrono::milliseconds timeLimit);

// The ids of the models a server lists ("/v1/models"), or nothing when the answer is not such
// a list.
std::optional<std::vector<std::string>> modelIds(const std::string& body);
// Whether a listed model runs on another computer although the server is on this one: Ollama
// forwards models tagged "cloud" or "...-cloud" to its maker's servers.
bool runsElsewhere(std::string_view modelId);
// The context size per request from a server's properties ("/props"), when it says.
std::optional<std::int64_t> contextSize(const std::string& body);
// The context of `model` where a server states it among its running models (Ollama's
// "/api/ps", "context_length").
std::optional<std::int64_t> runningContext(const std::string& body, const std::string& model);
// The context of `model` in an OpenAI-style model list that states it (vLLM's "/v1/models",
// "max_model_len").
std::optional<std::int64_t> listedContext(const std::string& body, const std::string& model);
// The smallest context `model` is loaded with, where a server lists its loaded instances
// (LM Studio's "/api/v1/models", "loaded_instances[].config.context_length").
std::optional<std::int64_t> loadedInstanceContext(const std::string& body,
                                                  const std::string& model);
// Whether an answer is a listing of a server's models under "models" (Ollama's "/api/ps", LM
// Studio's "/api/v1/models"): such a server states a model's context once the model is loaded.
bool listsModelsOnceLoaded(const std::string& body);

// What a completion's usage counts: the prompt's tokens as the server read them, every token the
// request held (believed no further than the prompt and what was generated allow, as
// completionText believes it), and whether the answer was cut for length.
struct AnswerUsage {
    std::int64_t prompt = 0;
    std::int64_t total = 0;
    bool cutForLength = false;
    LocalModelPromptRead::Read read = LocalModelPromptRead::Read::whole;
    std::int64_t promptBytes = 0;
};
// The usage of a completion, when it counts one sensibly.
std::optional<AnswerUsage> answerUsage(const LocalModelHttp::Answer& answer,
                                       const RequestSize& request);

// The two shapes of a "/tokenize" request: llama.cpp's {"content"}, vLLM's {"model", "prompt"}.
enum class TokenizeShape { content, modelAndPrompt };
std::string tokenizeRequest(TokenizeShape shape, const std::string& model, std::string_view text);
// How many tokens the server's tokenizer ("/tokenize") counted, when the answer says: its
// "count" (vLLM), else its "tokens".
std::optional<std::int64_t> tokenCount(const std::string& body);

}  // namespace tolvin::LocalModelProtocol
