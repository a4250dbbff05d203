#pragma once

// A Tier1Runner driven by the test: each operation answers through a replaceable function,
// and every model call is logged in order ("summarize: <text>", "combine: a | b",
// "generate: <text>") so tests can check what reached the model.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/text.h"
#include "closeout/engine/tier1_runner.h"
#include "closeout/grading/word_split.h"

namespace tolvin::testing {

class ScriptedRunner final : public Tier1Runner {
  public:
    std::int64_t context = kFallbackContextSize;
    bool contextReported = true;  // whether `context` is the model's own size or the fallback
    bool measured = false;
    Tier1Availability availability = Tier1Availability::available();
    // Answers given before `availability`, one per check, first to last.
    std::vector<Tier1Availability> nextAvailability;
    // Tokens are words here (at least 1), which keeps budgets easy to reason about.
    std::function<std::int64_t(std::string_view)> measure = [](std::string_view text) {
        return std::max<std::int64_t>(1, static_cast<std::int64_t>(WordSplit::words(text).size()));
    };
    std::function<ChunkAttemptOutcome<std::string>(std::string_view)> summarize =
        [](std::string_view text) {
            return ChunkAttemptOutcome<std::string>::success("summary of " + std::string(text));
        };
    std::function<ChunkAttemptOutcome<std::string>(const std::vector<std::string>&)> combine =
        [](const std::vector<std::string>& texts) {
            return ChunkAttemptOutcome<std::string>::success("(" + text::join(texts, " + ") + ")");
        };
    std::function<ChunkAttemptOutcome<GeneratedHandoffResult>(std::string_view)> generate =
        [](std::string_view text) {
            return ChunkAttemptOutcome<GeneratedHandoffResult>::success(
                GeneratedHandoffResult{std::string(text), "d", "n", "- f", {}});
        };

    std::vector<std::string> calls;
    int availabilityChecks = 0;

    std::int64_t contextSize() override { return context; }
    bool contextSizeIsReported() override { return contextReported; }
    bool tokensAreMeasured() override { return measured; }
    Tier1Availability checkAvailability() override {
        ++availabilityChecks;
        if (nextAvailability.empty()) return availability;
        Tier1Availability answer = nextAvailability.front();
        nextAvailability.erase(nextAvailability.begin());
        return answer;
    }
    std::int64_t measureTokens(std::string_view text) override { return measure(text); }
    ChunkAttemptOutcome<std::string> summarizeChunk(std::string_view text) override {
        calls.push_back("summarize: " + std::string(text));
        return summarize(text);
    }
    ChunkAttemptOutcome<std::string> combineBatch(const std::vector<std::string>& texts) override {
        calls.push_back("combine: " + text::join(texts, " | "));
        return combine(texts);
    }
    ChunkAttemptOutcome<GeneratedHandoffResult> generateHandoff(
        std::string_view combinedSummary) override {
        calls.push_back("generate: " + std::string(combinedSummary));
        return generate(combinedSummary);
    }

    std::size_t callsStartingWith(std::string_view prefix) const {
        std::size_t count = 0;
        for (const std::string& call : calls) count += call.starts_with(prefix) ? 1 : 0;
        return count;
    }
};

}  // namespace tolvin::testing
