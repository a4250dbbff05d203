#include "platform/local_model/local_model_protocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/json/json_doc.h"
#include "base/numbers/saturating.h"
#include "base/text/plain_line.h"
#include "base/text/text.h"
#include "closeout/engine/tier1_prompts.h"
#include "closeout/store/closeout_failure_kind.h"

namespace tolvin::LocalModelProtocol {
namespace {

using Ordered = nlohmann::ordered_json;
using Read = LocalModelPromptRead::Read;
using Property = Tier1Prompts::SchemaProperty;

// How much of a server's error text a failure reason quotes.
constexpr std::size_t kQuotedCharacters = 200;

// Text from a chunk of transcript is valid UTF-8 already; anything else is replaced rather
// than failing the request.
std::string dump(const Ordered& document) {
    return document.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

Ordered objectSchema(std::span<const Property> properties) {
    Ordered schema = {{"type", "object"}, {"properties", Ordered::object()}};
    Ordered required = Ordered::array();
    for (const Property& property : properties) {
        Ordered field;
        if (property.type == Property::Type::text) {
            field = {{"type", "string"}, {"description", property.description}};
        } else {
            field = {{"type", "array"},
                     {"description", property.description},
                     {"items", objectSchema(Tier1Prompts::docUpdateSchema())}};
        }
        schema["properties"][std::string(property.name)] = std::move(field);
        required.push_back(property.name);
    }
    schema["required"] = std::move(required);
    schema["additionalProperties"] = false;
    return schema;
}

Ordered chatDocument(const std::string& model, std::string_view prompt) {
    return {{"model", model},
            {"messages", Ordered::array({{{"role", "user"}, {"content", prompt}}})},
            {"stream", false}};
}

std::string excerpt(std::string_view text) {
    return text::shortened(text::plainLine(text), kQuotedCharacters);
}

// A decoding error in words: the JSON library prefixes its messages with an error id
// ("[json.exception.parse_error.101] "), which means nothing to a reader of the reason.
std::string decodeProblem(const json::DecodeError& error) {
    std::string_view what = error.what();
    if (what.starts_with("[json.exception.")) {
        const std::size_t end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return excerpt(what);
}

// "600 s", "2 s", "0.5 s".
std::string seconds(std::chrono::milliseconds limit) {
    return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

// The message of an error answer: "error" as text or as an object with a "message", else the
// start of the body.
std::string errorMessage(const std::string& body) {
    try {
        const json::Json document = json::parse(body);
        const auto error = document.is_object() ? document.find("error") : document.end();
        if (error != document.end() && error->is_string()) {
            return excerpt(error->get<std::string>());
        }
        if (error != document.end() && error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string()) {
                return excerpt(message->get<std::string>());
            }
        }
    } catch (const json::DecodeError&) {
        // A body that is not JSON is shown as it came.
    }
    return excerpt(body);
}

// Servers answer a prompt longer than their context with a client error that names the
// context's size or length.
bool namesContextOverflow(const std::string& body) {
    static constexpr std::array<std::string_view, 6> kMarks = {"context length", "context_length",
                                                               "context size",   "context_size",
                                                               "context window", "exceed_context"};
    const std::string lower = text::toLowerFull(text::repairUtf8(body.substr(0, 4096)));
    return std::any_of(kMarks.begin(), kMarks.end(), [&](std::string_view mark) {
        return lower.find(mark) != std::string::npos;
    });
}

// The context size a refusal of a prompt too long names ("n_ctx" in llama.cpp's error object),
// when it names one: the context that actually refused it, which can be smaller than the one
// "/props" states.
std::optional<std::int64_t> refusedContextSize(const std::string& body) {
    try {
        const json::Json document = json::parse(body);
        json::expectObject(document, "error answer");
        const json::Json* error = json::optionalObject(document, "error");
        const std::optional<std::int64_t> size =
            error == nullptr ? std::nullopt : json::optionalInt(*error, "n_ctx");
        if (!size || *size <= 0) return std::nullopt;
        return size;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

// The tokens of a text as the server counts them, else the estimate.
std::int64_t tokensOf(const RequestSize& request, std::string_view text) {
    return request.countedTokens(text).value_or(Tier1Runner::estimatedTokens(text));
}

// What a chat template may add to a prompt, by the context known.
std::int64_t templateAllowance(const RequestSize& request) {
    return LocalModelPromptRead::templateAllowance(request.reportedContext);
}

// The tokens a request whose prompt counts `promptTokens` held at most before generating.
std::int64_t promptHeldAtMost(std::int64_t promptTokens, const RequestSize& request) {
    return addSaturating(promptTokens, templateAllowance(request));
}

// The context a refusal of a prompt too long shows: the one it names, else the one reported,
// believed only up to what the prompt held, since a context that refused the prompt is smaller
// than that. A server may name any size ("n_ctx" of 1,000,000 for a prompt of 600 tokens).
std::optional<std::int64_t> refusedAt(const std::string& body, const RequestSize& request) {
    std::optional<std::int64_t> size = refusedContextSize(body);
    if (!size) size = request.reportedContext;
    if (!size) return std::nullopt;
    return std::min(*size, promptHeldAtMost(tokensOf(request, request.prompt), request));
}

// What a completion's usage counts: the tokens of the prompt as the server read it and the
// generated ones.
struct Usage {
    std::int64_t prompt = 0;
    std::int64_t generated = 0;
};

// The usage of a completion, when it counts both sensibly.
std::optional<Usage> usageOf(const json::Json& document) {
    try {
        const json::Json* usage = json::optionalObject(document, "usage");
        if (usage == nullptr) return std::nullopt;
        const std::optional<std::int64_t> prompt = json::optionalInt(*usage, "prompt_tokens");
        const std::optional<std::int64_t> generated =
            json::optionalInt(*usage, "completion_tokens");
        if (!prompt || !generated || *prompt < 0 || *generated < 0) return std::nullopt;
        if (addSaturating(*prompt, *generated) <= 0) return std::nullopt;
        return Usage{*prompt, *generated};
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

// The text a completion generated: its answer, with the reasoning a server hands apart.
std::string generatedText(const json::Json& message) {
    std::string text = json::optionalString(message, "content").value_or("");
    text += json::optionalString(message, "reasoning_content").value_or("");
    return text;
}

// The prompt as the reading of its usage needs it.
LocalModelPromptRead::Prompt promptOf(std::optional<std::int64_t> counted,
                                      const RequestSize& request) {
    return {static_cast<std::int64_t>(request.prompt.size()), counted, request.reportedContext,
            request.mostHeld, templateAllowance(request)};
}

// What a completion shows the request held: with a usage, the tokens it counts, believed no
// further than the prompt and what was generated allow (a server may claim a usage of a million
// tokens for a prompt of a few hundred), and whether the server read less of the prompt than it
// holds; without one, the prompt alone, as what was generated may have been cut by a limit on
// the answer's length long before the context was full.
struct Cut {
    std::int64_t held = 0;
    bool fromUsage = false;
    Read read = Read::whole;
    std::int64_t usagePrompt = 0;
    LocalModelPromptRead::Prompt prompt;

    bool promptShortened() const { return read != Read::whole; }
};

Cut cutOf(const json::Json& document, const json::Json& message, const RequestSize& request) {
    const std::optional<std::int64_t> counted = request.countedTokens(request.prompt);
    const std::int64_t prompt = counted.value_or(Tier1Runner::estimatedTokens(request.prompt));
    const LocalModelPromptRead::Prompt read = promptOf(counted, request);
    const std::optional<Usage> usage = usageOf(document);
    if (!usage) return {promptHeldAtMost(prompt, request), false, Read::whole, 0, read};
    const std::int64_t atMost =
        addSaturating(promptHeldAtMost(prompt, request), tokensOf(request, generatedText(message)));
    return {std::min(addSaturating(usage->prompt, usage->generated), atMost), true,
            LocalModelPromptRead::read(usage->prompt, read), usage->prompt, read};
}

// The context a request shows it did not fit: what it held, no more than the context reported.
std::int64_t shownContext(const Cut& cut, const RequestSize& request) {
    return request.reportedContext ? std::min(cut.held, *request.reportedContext) : cut.held;
}

// A completion cut for length: over the context when the server shortened the prompt to fit
// it, when what the request held reaches the context reported, or when nothing tells either;
// otherwise the server cut the answer short itself. Without a usage only the prompt is known to
// have been held: a cut whose prompt falls short of the context may have been made by a limit on
// the answer's length, and is retried as any failure is.
ChunkAttemptOutcome<std::string> lengthCut(const json::Json& document, const json::Json& message,
                                           const std::string& server, const RequestSize& request) {
    using Outcome = ChunkAttemptOutcome<std::string>;
    const Cut cut = cutOf(document, message, request);
    if (cut.read == Read::contradicted) {
        return Outcome::otherFailure(
            LocalModelPromptRead::contradictionReason(server, cut.usagePrompt, cut.prompt));
    }
    const std::optional<std::int64_t>& reported = request.reportedContext;
    if (cut.promptShortened() || (reported && cut.held >= *reported)) {
        return Outcome::tooLarge(shownContext(cut, request));
    }
    if (!reported && !cut.fromUsage) return Outcome::tooLarge(std::nullopt);
    const std::string used =
        !cut.fromUsage
            ? fmt::format("no usage, its prompt holding at most {} of the {} tokens of its context",
                          cut.held, *reported)
        : reported
            ? fmt::format("{} of the {} tokens of its context used", cut.held, *reported)
            : fmt::format("{} tokens used, stating no context they could have filled", cut.held);
    return Outcome::otherFailure(cutShortReason(fmt::format(
        "the local model server at {} stopped its answer for length with {}", server, used)));
}

// A completion that ended of itself is a cut prompt too when its usage shows the server read
// less of the prompt than it holds (a server may shorten a prompt to its context and answer
// what is left as if whole, saying so only in its own log): too large, or, where the answers
// contradict what was sent, a failure that a smaller prompt would not mend.
std::optional<ChunkAttemptOutcome<std::string>> shortenedAt(const json::Json& document,
                                                            const json::Json& message,
                                                            const std::string& server,
                                                            const RequestSize& request) {
    using Outcome = ChunkAttemptOutcome<std::string>;
    if (!usageOf(document)) return std::nullopt;
    const Cut cut = cutOf(document, message, request);
    if (cut.read == Read::contradicted) {
        return Outcome::otherFailure(
            LocalModelPromptRead::contradictionReason(server, cut.usagePrompt, cut.prompt));
    }
    if (!cut.promptShortened()) return std::nullopt;
    return Outcome::tooLarge(shownContext(cut, request));
}

// The entry of a listing (`entries`, an array of objects) for `model`, where `key` names it.
const json::Json* entryFor(const json::Json& entries, const char* key, const std::string& model) {
    for (const json::Json& entry : entries) {
        json::expectObject(entry, "model");
        if (json::optionalString(entry, key) == model) return &entry;
    }
    return nullptr;
}

std::optional<std::int64_t> positiveInt(const json::Json& object, const char* key) {
    const std::optional<std::int64_t> value = json::optionalInt(object, key);
    if (!value || *value <= 0) return std::nullopt;
    return value;
}

}  // namespace

std::string chatRequest(const std::string& model, std::string_view prompt) {
    return dump(chatDocument(model, prompt));
}

std::string loadRequest(const std::string& model) {
    Ordered document = chatDocument(model, "Hi");
    document["max_tokens"] = 1;
    return dump(document);
}

std::string handoffRequest(const std::string& model, std::string_view prompt) {
    Ordered document = chatDocument(model, prompt);
    document["response_format"] = {{"type", "json_schema"},
                                   {"json_schema",
                                    {{"name", Tier1Prompts::kHandoffTypeName},
                                     {"strict", true},
                                     {"schema", objectSchema(Tier1Prompts::handoffSchema())}}}};
    return dump(document);
}

std::string transportFailure(const LocalModelHttp::Answer& answer, const std::string& server,
                             std::chrono::milliseconds timeLimit) {
    using Failure = LocalModelHttp::Answer::Failure;
    switch (answer.failure) {
        case Failure::cannotConnect:
            return "no local model server answers at " + server;
        case Failure::timedOut:
            return timedOutReason("the local model server at " + server +
                                  " did not answer within " + seconds(timeLimit));
        case Failure::tooLarge:
            return "the local model server at " + server + " sent an answer over the size limit";
        case Failure::cancelled:
            return "the request to the local model server was cancelled (shutting down)";
        case Failure::other:
        case Failure::none:
            break;
    }
    return "the local model server at " + server + " failed: " + excerpt(answer.detail);
}

ChunkAttemptOutcome<std::string> completionText(const LocalModelHttp::Answer& answer,
                                                const std::string& server,
                                                std::chrono::milliseconds timeLimit,
                                                const RequestSize& request) {
    using Outcome = ChunkAttemptOutcome<std::string>;
    if (answer.failure != LocalModelHttp::Answer::Failure::none) {
        return Outcome::otherFailure(transportFailure(answer, server, timeLimit));
    }
    if (!answer.ok()) {
        if (answer.status >= 400 && answer.status < 500 && namesContextOverflow(answer.body)) {
            return Outcome::tooLarge(refusedAt(answer.body, request));
        }
        return Outcome::otherFailure("the local model server at " + server + " answered HTTP " +
                                     std::to_string(answer.status) + ": " +
                                     errorMessage(answer.body));
    }
    try {
        const json::Json document = json::parse(answer.body);
        json::expectObject(document, "completion");
        const json::Json& choices = json::requireArray(document, "choices");
        if (choices.empty()) throw json::DecodeError("no choices");
        const json::Json& choice = choices.front();
        json::expectObject(choice, "choice");
        const json::Json& message = json::requireObject(choice, "message");
        const std::optional<std::string> finish = json::optionalString(choice, "finish_reason");
        const std::optional<std::string> refusal = json::optionalString(message, "refusal");
        if ((refusal && !refusal->empty()) || finish == "content_filter") {
            return Outcome::otherFailure(Tier1Runner::kRefusalReason);
        }
        if (finish == "length") return lengthCut(document, message, server, request);
        std::string content = json::requireString(message, "content");
        if (auto shortened = shortenedAt(document, message, server, request)) {
            return std::move(*shortened);
        }
        return Outcome::success(std::move(content));
    } catch (const json::DecodeError& error) {
        return Outcome::otherFailure("the local model server at " + server +
                                     " did not answer with a chat completion: " +
                                     decodeProblem(error));
    }
}

ChunkAttemptOutcome<GeneratedHandoffResult> handoff(const std::string& content) {
    using Outcome = ChunkAttemptOutcome<GeneratedHandoffResult>;
    try {
        const json::Json document = json::parse(content);
        json::expectObject(document, "handoff");
        GeneratedHandoffResult result;
        result.state = json::requireString(document, "state");
        result.decisions = json::requireString(document, "decisions");
        result.next = json::requireString(document, "next");
        result.filesTouched = json::requireString(document, "filesTouched");
        for (const json::Json& update : json::requireArray(document, "docUpdates")) {
            json::expectObject(update, "documentation update");
            result.docUpdates.push_back(DocUpdate{json::requireString(update, "path"),
                                                  json::requireString(update, "rationale"),
                                                  json::requireString(update, "patch")});
        }
        return Outcome::success(std::move(result));
    } catch (const json::DecodeError& error) {
        return Outcome::otherFailure(
            "the generated handoff does not match its schema: " + decodeProblem(error));
    }
}

std::optional<std::vector<std::string>> modelIds(const std::string& body) {
    try {
        const json::Json document = json::parse(body);
        json::expectObject(document, "model list");
        std::vector<std::string> ids;
        for (const json::Json& model : json::requireArray(document, "data")) {
            json::expectObject(model, "model");
            ids.push_back(json::requireString(model, "id"));
        }
        return ids;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

bool runsElsewhere(std::string_view modelId) {
    const std::size_t colon = modelId.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string tag(modelId.substr(colon + 1));
    for (char& c : tag) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return tag == "cloud" || tag.ends_with("-cloud");
}

std::optional<std::int64_t> contextSize(const std::string& body) {
    try {
        const json::Json document = json::parse(body);
        json::expectObject(document, "properties");
        const json::Json* settings = json::optionalObject(document, "default_generation_settings");
        if (settings == nullptr) return std::nullopt;
        return positiveInt(*settings, "n_ctx");
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> runningContext(const std::string& body, const std::string& model) {
    try {
        const json::Json document = json::parse(body);
        json::expectObject(document, "running models");
        const json::Json& running = json::requireArray(document, "models");
        const json::Json* entry = entryFor(running, "model", model);
        if (entry == nullptr) entry = entryFor(running, "name", model);
        return entry == nullptr ? std::nullopt : positiveInt(*entry, "context_length");
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> listedContext(const std::string& body, const std::string& model) {
    try {
        const json::Json document = json::parse(body);
        json::expectObject(document, "model list");
        const json::Json* entry = entryFor(json::requireArray(document, "data"), "id", model);
        return entry == nullptr ? std::nullopt : positiveInt(*entry, "max_model_len");
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> loadedInstanceContext(const std::string& body,
                                                  const std::string& model) {
    try {
        const json::Json document = json::parse(body);
        json::expectObject(document, "model list");
        std::optional<std::int64_t> least;
        for (const json::Json& entry : json::requireArray(document, "models")) {
            json::expectObject(entry, "model");
            const bool named = json::optionalString(entry, "key") == model;
            const json::Json* instances = json::optionalArray(entry, "loaded_instances");
            if (instances == nullptr) continue;
            for (const json::Json& instance : *instances) {
                json::expectObject(instance, "loaded instance");
                if (!named && json::optionalString(instance, "id") != model) continue;
                const json::Json* config = json::optionalObject(instance, "config");
                const std::optional<std::int64_t> size =
                    config == nullptr ? std::nullopt : positiveInt(*config, "context_length");
                if (size && (!least || *size < *least)) least = size;
            }
        }
        return least;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

bool listsModelsOnceLoaded(const std::string& body) {
    try {
        const json::Json document = json::parse(body);
        json::expectObject(document, "model list");
        json::requireArray(document, "models");
        return true;
    } catch (const json::DecodeError&) {
        return false;
    }
}

std::optional<AnswerUsage> answerUsage(const LocalModelHttp::Answer& answer,
                                       const RequestSize& request) {
    if (answer.failure != LocalModelHttp::Answer::Failure::none || !answer.ok()) {
        return std::nullopt;
    }
    try {
        const json::Json document = json::parse(answer.body);
        json::expectObject(document, "completion");
        const std::optional<Usage> usage = usageOf(document);
        if (!usage) return std::nullopt;
        const json::Json& choices = json::requireArray(document, "choices");
        if (choices.empty()) return std::nullopt;
        const json::Json& choice = choices.front();
        json::expectObject(choice, "choice");
        // Whatever the finish, a usage is believed no further than the prompt and what was
        // generated allow: one claiming a million tokens would make the context learnt forgotten.
        const Cut cut = cutOf(document, json::requireObject(choice, "message"), request);
        return AnswerUsage{usage->prompt, cut.held,
                           json::optionalString(choice, "finish_reason") == "length", cut.read,
                           cut.prompt.bytes};
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::string tokenizeRequest(TokenizeShape shape, const std::string& model, std::string_view text) {
    if (shape == TokenizeShape::content) return dump(Ordered{{"content", text}});
    return dump(Ordered{{"model", model}, {"prompt", text}});
}

std::optional<std::int64_t> tokenCount(const std::string& body) {
    try {
        const json::Json document = json::parse(body);
        json::expectObject(document, "tokens");
        if (const std::optional<std::int64_t> count = json::optionalInt(document, "count")) {
            if (*count < 0) return std::nullopt;
            return count;
        }
        return static_cast<std::int64_t>(json::requireArray(document, "tokens").size());
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tolvin::LocalModelProtocol
