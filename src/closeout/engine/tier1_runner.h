#pragma once

// The on-device language model as the closeout uses it. Every operation blocks until the model
// answers and never throws: a failure comes back as a value the caller can act on. A runner
// keeps no model session between requests and serialises nothing itself; callers make model
// requests only inside the model locks (tier1_model_locks.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "closeout/grading/closeout_document.h"

namespace tolvin {

struct Tier1Availability {
    enum class Kind { unavailable, available };
    Kind kind = Kind::unavailable;
    std::string reason;  // only for unavailable

    static Tier1Availability available() { return {Kind::available, {}}; }
    static Tier1Availability unavailable(std::string reason) {
        return {Kind::unavailable, std::move(reason)};
    }
    bool isAvailable() const { return kind == Kind::available; }
    bool operator==(const Tier1Availability&) const = default;
};

// The answer of one model attempt.
template <typename T>
struct ChunkAttemptOutcome {
    enum class Kind { success, otherFailure, tooLarge };
    Kind kind = Kind::tooLarge;
    std::optional<T> value;  // success
    std::string reason;      // otherFailure
    // tooLarge: the context size, in tokens, that the call shows the input did not fit, when it
    // shows one: no more than the call held. It can be smaller than the size the model reports
    // for itself.
    std::optional<std::int64_t> contextSize;

    static ChunkAttemptOutcome success(T value) {
        return {Kind::success, std::move(value), {}, std::nullopt};
    }
    static ChunkAttemptOutcome otherFailure(std::string reason) {
        return {Kind::otherFailure, std::nullopt, std::move(reason), std::nullopt};
    }
    // The input did not fit the model's context window (of `contextSize` tokens, when known).
    static ChunkAttemptOutcome tooLarge(std::optional<std::int64_t> contextSize = std::nullopt) {
        return {Kind::tooLarge, std::nullopt, {}, contextSize};
    }
    bool operator==(const ChunkAttemptOutcome&) const = default;
};

// The handoff as the model produced it; rendered into the four sections of a document.
struct GeneratedHandoffResult {
    std::string state;
    std::string decisions;
    std::string next;
    std::string filesTouched;  // one file per line, as the model wrote it
    std::vector<DocUpdate> docUpdates;
    bool operator==(const GeneratedHandoffResult&) const = default;
};

class Tier1Runner {
  public:
    virtual ~Tier1Runner() = default;

    // Tokens the model's context window holds (kFallbackContextSize when the system cannot say).
    virtual std::int64_t contextSize() = 0;
    // Tokens a prompt and its answer may fill for the model's answers to show the prompt read
    // whole: pieces and combinations are sized to it. The context, unless the model's answers
    // can tell a whole reading only well within it.
    virtual std::int64_t pieceContextSize() { return contextSize(); }
    // False when contextSize() is the fallback: the model reports no size of its own.
    virtual bool contextSizeIsReported() = 0;
    // True when measureTokens asks the model's own tokenizer, false when it estimates.
    virtual bool tokensAreMeasured() = 0;
    virtual Tier1Availability checkAvailability() = 0;
    // Tokens of a text, at least 1 where estimated.
    virtual std::int64_t measureTokens(std::string_view text) = 0;
    // A summary of two or three sentences of one transcript excerpt.
    virtual ChunkAttemptOutcome<std::string> summarizeChunk(std::string_view text) = 0;
    // One shorter summary of consecutive summaries, in their order. A single item comes back
    // unchanged without a model request.
    virtual ChunkAttemptOutcome<std::string> combineBatch(
        const std::vector<std::string>& texts) = 0;
    virtual ChunkAttemptOutcome<GeneratedHandoffResult> generateHandoff(
        std::string_view combinedSummary) = 0;

    static constexpr std::int64_t kFallbackContextSize = 4096;
    // The estimate a runner uses where the model cannot count: characters (user-perceived)
    // divided by 4, and 1 for three characters or fewer.
    static std::int64_t estimatedTokens(std::string_view text);
    // The reason a refusal or a guardrail stop is reported with.
    static constexpr const char* kRefusalReason = "refusal";
};

}  // namespace tolvin
