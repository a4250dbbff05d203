#include "platform/local_model/local_model_tier1_runner.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <variant>

#include "base/files/file_version_memo.h"
#include "closeout/engine/tier1_prompts.h"
#include "platform/local_model/local_model_endpoint.h"
#include "platform/local_model/local_model_protocol.h"
#include "platform/local_model/local_model_run_log.h"

namespace tolvin {
namespace {

constexpr const char* kDeviceNotEligible = "deviceNotEligible";
constexpr const char* kModelNotReady = "modelNotReady";
constexpr const char* kUnknown = "unknown";
constexpr const char* kHandoffKind = "handoff";

// A server still loading its model answers "Service Unavailable".
constexpr long kServiceUnavailable = 503;

// The model to ask among those a server lists: the one named, else the first listed; never one
// that the server hands on to another computer. Nothing, with the reason, when none will do.
std::optional<std::string> chooseModel(const std::vector<std::string>& ids,
                                       const std::optional<std::string>& name,
                                       const std::string& base, std::string& failure) {
    const std::string server = "the local model server at " + base;
    if (ids.empty()) {
        failure = server + " has no model";
        return std::nullopt;
    }
    if (name && std::find(ids.begin(), ids.end(), *name) == ids.end()) {
        failure = server + " has no model \"" + *name + "\"";
        return std::nullopt;
    }
    if (name && LocalModelProtocol::runsElsewhere(*name)) {
        failure = "the model \"" + *name + "\" of " + server +
                  " runs off this computer; transcripts never leave this computer";
        return std::nullopt;
    }
    if (name) return name;
    const auto local = std::find_if_not(ids.begin(), ids.end(), LocalModelProtocol::runsElsewhere);
    if (local == ids.end()) {
        failure = server + " has only models that run off this computer";
        return std::nullopt;
    }
    return *local;
}

// Why the server at `base` is not asked, for a listener that is not trusted.
std::string whyNotAsked(const std::string& base, const LoopbackListener::Verdict& verdict) {
    if (verdict.owner == LoopbackListener::Owner::otherPerson) {
        return "the server at " + base +
               " is not used as the local model: a connection to it may reach the listener on " +
               verdict.refused +
               ", which runs under another person's account; only this user's servers and the "
               "system's are";
    }
    return "no local model server answers at " + base;
}

// True the first time in this process that a foreign listener at `base` is to be said.
bool firstNoteFor(const std::string& base) {
    static std::mutex mutex;
    static std::set<std::string> noted;
    const std::lock_guard lock(mutex);
    return noted.insert(base).second;
}

}  // namespace

LocalModelRunnerOptions LocalModelRunnerOptions::from(const LocalModelSettings& settings) {
    LocalModelRunnerOptions options;
    options.url = settings.url;
    options.modelName = settings.modelName;
    if (settings.requestTimeout) options.requestTimeout = *settings.requestTimeout;
    options.runLogPath = LocalModelRunLog::defaultPath();
    return options;
}

LocalModelTier1Runner::LocalModelTier1Runner(LocalModelRunnerOptions options)
    : options_(std::move(options)) {}

std::unique_ptr<LocalModelTier1Runner> LocalModelTier1Runner::ifServer(
    LocalModelRunnerOptions options, std::string* whyNot) {
    if (options.url) {
        auto base = LocalModelEndpoint::baseUrl(*options.url);
        if (const auto* refused = std::get_if<LocalModelEndpoint::Refused>(&base)) {
            if (whyNot != nullptr) *whyNot = "local model URL refused: " + refused->reason;
            return nullptr;
        }
        // A configured server may start after us; its availability is asked for each time.
        return std::make_unique<LocalModelTier1Runner>(std::move(options));
    }
    auto runner = std::make_unique<LocalModelTier1Runner>(std::move(options));
    const Lookup lookup = runner->current();
    if (lookup.availability == Tier1Availability::unavailable(kDeviceNotEligible)) {
        if (whyNot != nullptr) *whyNot = lookup.failure;
        return nullptr;
    }
    return runner;
}

LocalModelHttp::Limits LocalModelTier1Runner::lookupLimits() const {
    return {options_.connectTimeout, options_.lookupTimeout, options_.maxResponseBytes,
            options_.cancel};
}

LocalModelHttp::Limits LocalModelTier1Runner::requestLimits() const {
    return {options_.connectTimeout, options_.requestTimeout, options_.maxResponseBytes,
            options_.cancel};
}

LoopbackListener::Verdict LocalModelTier1Runner::ownerAt(const std::string& base) const {
    const auto to = LocalModelEndpoint::destination(base);
    if (!to) return {};
    LoopbackListener::Verdict verdict = options_.listenerOwner(*to);
    if (verdict.owner == LoopbackListener::Owner::otherPerson && options_.note &&
        firstNoteFor(base)) {
        options_.note(whyNotAsked(base, verdict));
    }
    return verdict;
}

LocalModelTier1Runner::Probe LocalModelTier1Runner::probe(const std::string& base, bool configured,
                                                          Server& server,
                                                          std::string& failure) const {
    const LocalModelHttp::Answer models = LocalModelHttp::get(base + "/v1/models", lookupLimits());
    using Failure = LocalModelHttp::Answer::Failure;
    if (models.failure == Failure::cannotConnect) {
        failure = LocalModelProtocol::transportFailure(models, base, options_.lookupTimeout);
        return Probe::notThere;
    }
    if (models.failure != Failure::none) {
        failure = LocalModelProtocol::transportFailure(models, base, options_.lookupTimeout);
        return configured ? Probe::failed : Probe::notThere;
    }
    if (models.status == kServiceUnavailable) {
        failure = "the local model server at " + base + " is not ready (still loading its model?)";
        return Probe::noModel;
    }
    const auto ids = models.ok() ? LocalModelProtocol::modelIds(models.body) : std::nullopt;
    if (!ids) {
        // On a usual port that is some other program; at a configured URL it is a fault.
        failure = "the server at " + base + " does not list models at /v1/models (HTTP " +
                  std::to_string(models.status) + ")";
        return configured ? Probe::failed : Probe::notThere;
    }
    std::optional<std::string> model = chooseModel(*ids, options_.modelName, base, failure);
    if (!model) return Probe::noModel;
    server.base = base;
    server.model = std::move(*model);
    const Stated stated = statedContext(base, server.model, models.body);
    server.contextSize = stated.context;
    server.statesOnceLoaded = stated.onceLoaded;
    server.tokenizer = tokenizerAt(base, server.model);
    return Probe::found;
}

std::optional<LocalModelProtocol::TokenizeShape> LocalModelTier1Runner::tokenizerAt(
    const std::string& base, const std::string& model) const {
    using Shape = LocalModelProtocol::TokenizeShape;
    for (const Shape shape : {Shape::content, Shape::modelAndPrompt}) {
        const LocalModelHttp::Answer tokens = LocalModelHttp::postJson(
            base + "/tokenize", LocalModelProtocol::tokenizeRequest(shape, model, "probe"),
            lookupLimits());
        if (tokens.ok() && LocalModelProtocol::tokenCount(tokens.body)) return shape;
        // No "/tokenize" at all: the other shape would find none either.
        if (tokens.failure != LocalModelHttp::Answer::Failure::none || tokens.status == 404) break;
    }
    return std::nullopt;
}

LocalModelTier1Runner::Stated LocalModelTier1Runner::statedContext(
    const std::string& base, const std::string& model, const std::string& modelList) const {
    Stated stated;
    const auto ask = [&](const char* path, auto read) -> std::optional<std::int64_t> {
        const LocalModelHttp::Answer answer = LocalModelHttp::get(base + path, lookupLimits());
        if (!answer.ok()) return std::nullopt;
        stated.onceLoaded =
            stated.onceLoaded || LocalModelProtocol::listsModelsOnceLoaded(answer.body);
        return read(answer.body);
    };
    // Where each server states it: llama.cpp's properties, vLLM's model list (asked already),
    // Ollama's running models (once the model is loaded), LM Studio's own model list (the same).
    if ((stated.context = ask("/props", LocalModelProtocol::contextSize))) return stated;
    if ((stated.context = LocalModelProtocol::listedContext(modelList, model))) return stated;
    const auto ofModel = [&model](auto read) {
        return [&model, read](const std::string& body) { return read(body, model); };
    };
    if ((stated.context = ask("/api/ps", ofModel(LocalModelProtocol::runningContext)))) {
        return stated;
    }
    stated.context = ask("/api/v1/models", ofModel(LocalModelProtocol::loadedInstanceContext));
    return stated;
}

LocalModelTier1Runner::Lookup LocalModelTier1Runner::lookUp() const {
    Lookup lookup;
    Server server;
    if (options_.url) {
        auto base = LocalModelEndpoint::baseUrl(*options_.url);
        if (const auto* refused = std::get_if<LocalModelEndpoint::Refused>(&base)) {
            return {std::nullopt, Tier1Availability::unavailable(kDeviceNotEligible),
                    "local model URL refused: " + refused->reason};
        }
        const std::string& configured = std::get<std::string>(base);
        // Nothing is sent to a port before its listener is known to be trusted.
        if (const auto verdict = ownerAt(configured);
            verdict.owner != LoopbackListener::Owner::trusted) {
            return {std::nullopt, Tier1Availability::unavailable(kDeviceNotEligible),
                    whyNotAsked(configured, verdict)};
        }
        switch (probe(configured, true, server, lookup.failure)) {
            case Probe::found:
                return {server, Tier1Availability::available(), {}};
            case Probe::notThere:
                lookup.availability = Tier1Availability::unavailable(kDeviceNotEligible);
                return lookup;
            case Probe::noModel:
                lookup.availability = Tier1Availability::unavailable(kModelNotReady);
                return lookup;
            case Probe::failed:
                lookup.availability = Tier1Availability::unavailable(kUnknown);
                return lookup;
        }
    }
    std::optional<std::string> noModel;
    for (const std::string& url : options_.probeUrls) {
        if (ownerAt(url).owner != LoopbackListener::Owner::trusted) continue;
        std::string failure;
        switch (probe(url, false, server, failure)) {
            case Probe::found:
                return {server, Tier1Availability::available(), {}};
            case Probe::noModel:
                if (!noModel) noModel = failure;
                break;
            case Probe::notThere:
            case Probe::failed:
                break;
        }
    }
    if (noModel) return {std::nullopt, Tier1Availability::unavailable(kModelNotReady), *noModel};
    std::string places;
    for (const std::string& url : options_.probeUrls) places += (places.empty() ? "" : ", ") + url;
    return {std::nullopt, Tier1Availability::unavailable(kDeviceNotEligible),
            "no local model server is configured, and none answers at " + places};
}

LocalModelTier1Runner::Lookup LocalModelTier1Runner::current() {
    {
        std::lock_guard lock(mutex_);
        if (last_) return *last_;
    }
    Lookup lookup = lookUp();
    std::lock_guard lock(mutex_);
    last_ = lookup;
    return lookup;
}

Tier1Availability LocalModelTier1Runner::checkAvailability() {
    Lookup lookup = lookUp();
    std::lock_guard lock(mutex_);
    last_ = lookup;
    loadAsked_ = false;
    return lookup.availability;
}

LocalModelTier1Runner::Lookup LocalModelTier1Runner::loaded() {
    Lookup lookup = current();
    if (!lookup.server) return lookup;
    Server& server = *lookup.server;
    bool load = !server.contextSize && server.statesOnceLoaded;
    bool askUsage = !server.tokenizer;
    {
        std::lock_guard lock(mutex_);
        load = load && !loadAsked_ && loadTaughtNothing_ != keyOf(server);
        askUsage = askUsage && !memory_.usageTold(keyOf(server));
        if (!load && !askUsage) return lookup;
        loadAsked_ = loadAsked_ || load;
    }
    if (ownerAt(server.base).owner != LoopbackListener::Owner::trusted) return lookup;
    // One word has the server load its model, and its answer shows whether the server's answers
    // count a usage, which pieces are sized by where it has no tokenizer.
    const LocalModelHttp::Answer answer =
        LocalModelHttp::postJson(server.base + "/v1/chat/completions",
                                 LocalModelProtocol::loadRequest(server.model), requestLimits());
    const bool usageCounted = LocalModelProtocol::answerUsage(
                                  answer, {std::nullopt, "Hi", [](std::string_view) {
                                               return std::optional<std::int64_t>();
                                           }})
                                  .has_value();
    if (load) server.contextSize = statedContext(server.base, server.model, {}).context;
    std::lock_guard lock(mutex_);
    if (askUsage) memory_.noteUsageCounted(keyOf(server), usageCounted);
    if (!load) return lookup;
    // Only a load the server answered and that still taught nothing is not asked again: one that
    // timed out or failed (a model still loading, memory short) is asked at the next look.
    const bool answered = answer.failure == LocalModelHttp::Answer::Failure::none &&
                          answer.status >= 200 && answer.status < 300;
    if (!server.contextSize && answered) loadTaughtNothing_ = keyOf(server);
    if (last_ && last_->server && keyOf(*last_->server) == keyOf(server)) {
        last_->server->contextSize = server.contextSize;
    }
    return lookup;
}

std::optional<std::int64_t> LocalModelTier1Runner::knownContext(const Server& server) {
    std::lock_guard lock(mutex_);
    return memory_.context(keyOf(server), server.contextSize);
}

bool LocalModelTier1Runner::learnFrom(const LocalModelHttp::Answer& answer, const Server& server,
                                      const LocalModelProtocol::RequestSize& request) {
    const std::optional<LocalModelProtocol::AnswerUsage> usage =
        LocalModelProtocol::answerUsage(answer, request);
    if (!usage) return false;
    std::lock_guard lock(mutex_);
    memory_.learn(keyOf(server), server.contextSize, *usage);
    return usage->read == LocalModelPromptRead::Read::contradicted;
}

std::int64_t LocalModelTier1Runner::contextSize() {
    const Lookup lookup = loaded();
    if (!lookup.server) return kFallbackContextSize;
    return knownContext(*lookup.server).value_or(kFallbackContextSize);
}

std::int64_t LocalModelTier1Runner::pieceContextSize() {
    const Lookup lookup = loaded();
    if (!lookup.server || lookup.server->tokenizer) return contextSize();
    {
        // Where whole answers count no usage, nothing tells a cut of them by a usage.
        std::lock_guard lock(mutex_);
        if (!memory_.answersCountUsage(keyOf(*lookup.server))) {
            return memory_.context(keyOf(*lookup.server), lookup.server->contextSize)
                .value_or(kFallbackContextSize);
        }
    }
    return LocalModelPromptRead::roomWithoutTokenizer(knownContext(*lookup.server));
}

bool LocalModelTier1Runner::contextSizeIsReported() {
    const Lookup lookup = loaded();
    if (!lookup.server) return false;
    const Server& server = *lookup.server;
    std::lock_guard lock(mutex_);
    // A context the answers showed against a larger one stated may be the server's mistake of
    // the moment: what it held back is tried again once per prepare asked for, as where the
    // context is untold.
    return memory_.context(keyOf(server), server.contextSize) &&
           !memory_.overrulesStated(keyOf(server), server.contextSize);
}

bool LocalModelTier1Runner::tokensAreMeasured() {
    const Lookup lookup = current();
    return lookup.server && lookup.server->tokenizer.has_value();
}

std::optional<std::int64_t> LocalModelTier1Runner::countedTokens(std::string_view text) {
    const Lookup lookup = current();
    if (!lookup.server || !lookup.server->tokenizer ||
        ownerAt(lookup.server->base).owner != LoopbackListener::Owner::trusted) {
        return std::nullopt;
    }
    const Server& server = *lookup.server;
    const LocalModelHttp::Answer answer = LocalModelHttp::postJson(
        server.base + "/tokenize",
        LocalModelProtocol::tokenizeRequest(*server.tokenizer, server.model, text), lookupLimits());
    return answer.ok() ? LocalModelProtocol::tokenCount(answer.body) : std::nullopt;
}

std::int64_t LocalModelTier1Runner::measureTokens(std::string_view text) {
    // A count that fails is not reported: the estimate stands in for it, or, without a
    // tokenizer, what the server's own usage of prompts read whole showed a byte to hold.
    if (const std::optional<std::int64_t> counted = countedTokens(text)) return *counted;
    const Lookup lookup = current();
    if (lookup.server && !lookup.server->tokenizer && !text.empty()) {
        std::lock_guard lock(mutex_);
        const auto bytes = static_cast<std::int64_t>(text.size());
        if (auto tokens = memory_.tokensOf(keyOf(*lookup.server), bytes)) return *tokens;
    }
    return estimatedTokens(text);
}

ChunkAttemptOutcome<std::string> LocalModelTier1Runner::complete(const std::string& prompt,
                                                                 const char* kind) {
    const Lookup lookup = loaded();
    if (!lookup.server) return ChunkAttemptOutcome<std::string>::otherFailure(lookup.failure);
    const Server& server = *lookup.server;
    const std::optional<std::int64_t> context = knownContext(server);
    {
        std::lock_guard lock(mutex_);
        if (auto reason = memory_.stalled(keyOf(server), context)) {
            return ChunkAttemptOutcome<std::string>::otherFailure(std::move(*reason));
        }
    }
    // The server found earlier may have stopped and another person's taken its port.
    if (const auto verdict = ownerAt(server.base);
        verdict.owner != LoopbackListener::Owner::trusted) {
        return ChunkAttemptOutcome<std::string>::otherFailure(whyNotAsked(server.base, verdict));
    }
    const bool handoff = std::string_view(kind) == kHandoffKind;
    const std::string body = handoff ? LocalModelProtocol::handoffRequest(server.model, prompt)
                                     : LocalModelProtocol::chatRequest(server.model, prompt);
    const double start = wallClockNow();
    const LocalModelHttp::Answer answer =
        LocalModelHttp::postJson(server.base + "/v1/chat/completions", body, requestLimits());
    // A request the server never received is no run of the model.
    if (options_.runLogPath && answer.failure != LocalModelHttp::Answer::Failure::cannotConnect) {
        const double end = wallClockNow();
        LocalModelRunLog::append(*options_.runLogPath, {start, end, kind}, end);
    }
    // Each text is counted once per answer, however often reading it asks.
    std::map<std::string, std::optional<std::int64_t>, std::less<>> counts;
    const auto counted = [this, &counts](std::string_view text) {
        const auto known = counts.find(text);
        if (known != counts.end()) return known->second;
        return counts.emplace(std::string(text), countedTokens(text)).first->second;
    };
    std::int64_t mostHeld = 0;
    {
        std::lock_guard lock(mutex_);
        mostHeld = memory_.mostHeld(keyOf(server), server.contextSize);
    }
    const bool contradicted = learnFrom(answer, server, {context, prompt, counted, mostHeld});
    ChunkAttemptOutcome<std::string> outcome =
        LocalModelProtocol::completionText(answer, server.base, options_.requestTimeout,
                                           {knownContext(server), prompt, counted, mostHeld});
    // Smaller prompts would fare no better: nothing more is sent at this context.
    if (contradicted) {
        std::lock_guard lock(mutex_);
        memory_.stall(keyOf(server), context, outcome.reason);
    }
    return outcome;
}

ChunkAttemptOutcome<std::string> LocalModelTier1Runner::summarizeChunk(std::string_view text) {
    return complete(Tier1Prompts::summarizeChunk(text), "summarize");
}

ChunkAttemptOutcome<std::string> LocalModelTier1Runner::combineBatch(
    const std::vector<std::string>& texts) {
    if (texts.size() == 1) return ChunkAttemptOutcome<std::string>::success(texts.front());
    return complete(Tier1Prompts::combineBatch(texts), "combine");
}

ChunkAttemptOutcome<GeneratedHandoffResult> LocalModelTier1Runner::generateHandoff(
    std::string_view combinedSummary) {
    using Outcome = ChunkAttemptOutcome<GeneratedHandoffResult>;
    ChunkAttemptOutcome<std::string> text =
        complete(Tier1Prompts::generateHandoff(combinedSummary), kHandoffKind);
    switch (text.kind) {
        case ChunkAttemptOutcome<std::string>::Kind::success:
            return LocalModelProtocol::handoff(*text.value);
        case ChunkAttemptOutcome<std::string>::Kind::tooLarge:
            return Outcome::tooLarge(text.contextSize);
        case ChunkAttemptOutcome<std::string>::Kind::otherFailure:
            break;
    }
    return Outcome::otherFailure(std::move(text.reason));
}

}  // namespace tolvin
