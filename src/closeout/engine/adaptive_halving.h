#pragma once

// Runs one model attempt on a text and, while the attempt reports the text too large, halves
// it by words down to a floor. Depth first, first half before second, so results and failures
// come out in text order.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "closeout/engine/tier1_runner.h"
#include "closeout/grading/word_split.h"
#include "closeout/store/closeout_failure_kind.h"

namespace tolvin::AdaptiveHalving {

struct FailedChunk {
    std::string text;  // the piece given up on
    std::string reason;
    bool operator==(const FailedChunk&) const = default;
};

struct SplitEvent {
    std::int64_t originalWordCount = 0;
    bool operator==(const SplitEvent&) const = default;
};

template <typename T>
struct Outcome {
    std::vector<T> results;             // in text order
    std::vector<SplitEvent> splits;     // each halving before the halvings inside its halves
    std::vector<FailedChunk> failures;  // in text order
};

// The walk itself, for callers that need successes and failures interleaved in text order:
// `onSuccess(piece, result)`, `onFailure(piece, reason)` and `onSplit(wordCount)` are called
// as the pieces are decided. A piece at the floor that is still too large fails with the
// floor reason; it is never halved again.
template <typename T, typename Attempt, typename OnSuccess, typename OnFailure, typename OnSplit>
void walk(const std::string& piece, std::int64_t floorWords, Attempt& attempt, OnSuccess& onSuccess,
          OnFailure& onFailure, OnSplit& onSplit) {
    ChunkAttemptOutcome<T> outcome = attempt(piece);
    switch (outcome.kind) {
        case ChunkAttemptOutcome<T>::Kind::success:
            onSuccess(piece, std::move(*outcome.value));
            return;
        case ChunkAttemptOutcome<T>::Kind::otherFailure:
            onFailure(piece, outcome.reason);
            return;
        case ChunkAttemptOutcome<T>::Kind::tooLarge:
            break;
    }
    WordSplit::Halves halves = WordSplit::halve(piece);
    if (static_cast<std::int64_t>(halves.wordCount) <= floorWords) {
        onFailure(piece, floorFailureReason(halves.wordCount));
        return;
    }
    onSplit(static_cast<std::int64_t>(halves.wordCount));
    walk<T>(halves.first, floorWords, attempt, onSuccess, onFailure, onSplit);
    walk<T>(halves.second, floorWords, attempt, onSuccess, onFailure, onSplit);
}

// `attempt` maps a piece (const std::string&) to a ChunkAttemptOutcome<T>.
template <typename T, typename Attempt>
Outcome<T> run(std::string_view text, std::int64_t floorWords, Attempt&& attempt) {
    Outcome<T> outcome;
    auto onSuccess = [&](const std::string&, T result) {
        outcome.results.push_back(std::move(result));
    };
    auto onFailure = [&](const std::string& piece, const std::string& reason) {
        outcome.failures.push_back(FailedChunk{piece, reason});
    };
    auto onSplit = [&](std::int64_t wordCount) { outcome.splits.push_back(SplitEvent{wordCount}); };
    walk<T>(std::string(text), floorWords, attempt, onSuccess, onFailure, onSplit);
    return outcome;
}

}  // namespace tolvin::AdaptiveHalving
