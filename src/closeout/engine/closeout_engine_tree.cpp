// Folding new chunk summaries into the summary tree, combining with the on-device model.

#include <algorithm>
#include <array>
#include <utility>

#include "base/text/text.h"
#include "closeout/engine/closeout_engine_internal.h"

namespace tolvin::CloseoutEngine::detail {

std::string degradedJoin(const std::vector<std::string>& texts) {
    // Whole: a cut would drop the newest summaries from the digest and every handoff made
    // from it, with nothing left to tell which bytes they stood for.
    return text::join(texts, " ");
}

namespace {

// The failure a halved combination reports, from its halves' and its final combination's in
// that order: the first, unless one of them reached the floor. Texts that reached it cannot be
// combined at this context however often the others are retried, and the node is recorded so,
// with the smallest context a refusal of such a part showed: the parts that fit no larger
// context are the ones that hold the node back.
CloseoutTree::CombineResult failureOfHalving(
    std::string summary, const std::array<CloseoutTree::CombineResult, 3>& parts) {
    constexpr auto kFloor = CloseoutFailureKind::exceededContextWindowSizeAtFloor;
    CloseoutTree::CombineResult halved{std::move(summary), std::nullopt, std::nullopt,
                                       std::nullopt};
    for (const CloseoutTree::CombineResult& part : parts) {
        if (part.degradedKind != kFloor) continue;
        halved.degradedKind = kFloor;
        if (part.contextSize && (!halved.contextSize || *part.contextSize < *halved.contextSize)) {
            halved.contextSize = part.contextSize;
        }
    }
    if (halved.degradedKind) return halved;
    const auto first = std::find_if(parts.begin(), parts.end(),
                                    [](const auto& part) { return part.degradedKind.has_value(); });
    if (first != parts.end()) {
        halved.degradedKind = first->degradedKind;
        halved.cause = first->cause;
    }
    return halved;
}

}  // namespace

CloseoutTree::CombineResult treeCombine(const std::vector<std::string>& texts, Tier1Runner& runner,
                                        ModelCallCounter& counter) {
    if (texts.empty()) return {"", std::nullopt, std::nullopt, std::nullopt};
    if (texts.size() == 1) return {texts.front(), std::nullopt, std::nullopt, std::nullopt};

    ChunkAttemptOutcome<std::string> outcome = runner.combineBatch(texts);
    ++counter.count;
    switch (outcome.kind) {
        case ChunkAttemptOutcome<std::string>::Kind::success:
            return {std::move(*outcome.value), std::nullopt, std::nullopt, std::nullopt};
        case ChunkAttemptOutcome<std::string>::Kind::otherFailure:
            return {degradedJoin(texts), failureKind(outcome.reason), std::nullopt,
                    std::move(outcome.reason)};
        case ChunkAttemptOutcome<std::string>::Kind::tooLarge:
            break;
    }
    // Two texts are the floor: their halves are the texts themselves, so combining the
    // halves' results would repeat this very call without end.
    if (texts.size() == 2) {
        return {degradedJoin(texts), CloseoutFailureKind::exceededContextWindowSizeAtFloor,
                outcome.contextSize, std::nullopt};
    }
    const std::size_t middle = texts.size() / 2;
    std::vector<std::string> left(texts.begin(),
                                  texts.begin() + static_cast<std::ptrdiff_t>(middle));
    std::vector<std::string> right(texts.begin() + static_cast<std::ptrdiff_t>(middle),
                                   texts.end());
    CloseoutTree::CombineResult leftResult = treeCombine(left, runner, counter);
    CloseoutTree::CombineResult rightResult = treeCombine(right, runner, counter);
    CloseoutTree::CombineResult finalResult =
        treeCombine({leftResult.summary, rightResult.summary}, runner, counter);
    std::string summary = std::move(finalResult.summary);
    return failureOfHalving(std::move(summary), {std::move(leftResult), std::move(rightResult),
                                                 std::move(finalResult)});
}

TreeLeaves leavesOf(const CloseoutStoreState& store, std::size_t count) {
    TreeLeaves leaves;
    for (std::size_t i = 0; i < count; ++i) {
        leaves.hashes.push_back(store.chunks[i].leafIdentityHash());
        leaves.summaries.push_back(store.chunks[i].summary);
    }
    return leaves;
}

CloseoutTree::Combine combineWith(Tier1Runner& runner, ModelCallCounter& counter) {
    return [&runner, &counter](const std::vector<std::string>& texts) {
        return treeCombine(texts, runner, counter);
    };
}

void adoptTree(CloseoutStoreState& store, CloseoutTree::BuildOutcome outcome, Tier1Runner& runner) {
    store.tree = std::move(outcome.tree);
    for (CloseoutReduceFailure& failure : outcome.reduceFailures) {
        // What a retry needs to know that trying again cannot succeed: the context that refused
        // the combination, and the size the model reported for itself, which a server may
        // overstate; a call that does not show it is taken at the reported size. The fallback
        // stays the same whatever context the server is given later: a size measured against
        // it would hold the node for good.
        if (failure.kind == CloseoutFailureKind::exceededContextWindowSizeAtFloor) {
            failure.reportedContextSize = runner.contextSize();
            if (!runner.contextSizeIsReported()) {
                failure.contextSize.reset();
            } else if (!failure.contextSize) {
                failure.contextSize = failure.reportedContextSize;
            }
        }
        store.reduceFailures.push_back(std::move(failure));
    }
}

std::pair<CloseoutStoreState, std::int64_t> extendTreeIfDirty(CloseoutStoreState store,
                                                              Tier1Runner& runner) {
    const std::size_t chunkCount = store.chunks.size();
    const std::size_t firstLevel = CloseoutTree::firstLevelCoverage(store.tree);
    // A stored tree that breaks its invariants cannot be extended in place without reading
    // outside the chunk list: it is dropped and built again over every chunk.
    if (firstLevel > chunkCount || !CloseoutTree::isWellFormed(store.tree, firstLevel)) {
        store.tree = CloseoutTree::Tree{};
    }
    const std::int64_t covered = store.treeCoveredChunkCount();
    if (covered >= static_cast<std::int64_t>(chunkCount)) return {std::move(store), 0};

    const std::int64_t ceiling =
        budgetFor(runner.pieceContextSize(), kWordsPerToken).tokenCeiling();
    std::vector<std::string> existingHashes, existingSummaries, newHashes, newSummaries;
    for (std::size_t i = 0; i < chunkCount; ++i) {
        const CloseoutChunk& chunk = store.chunks[i];
        bool existing = static_cast<std::int64_t>(i) < covered;
        (existing ? existingHashes : newHashes).push_back(chunk.leafIdentityHash());
        (existing ? existingSummaries : newSummaries).push_back(chunk.summary);
    }

    ModelCallCounter counter;
    CloseoutTree::BuildOutcome outcome = CloseoutTree::appendLeavesTrackingDegradation(
        store.tree, existingHashes, existingSummaries, newHashes, newSummaries,
        [&runner](const std::string& text) { return runner.measureTokens(text); }, ceiling,
        combineWith(runner, counter));
    adoptTree(store, std::move(outcome), runner);
    return {std::move(store), counter.count};
}

std::pair<CloseoutStoreState, std::int64_t> retryFailedCombines(CloseoutStoreState store,
                                                                Tier1Runner& runner,
                                                                bool retryTooLong) {
    const std::size_t covered = CloseoutTree::firstLevelCoverage(store.tree);
    if (!store.hasFailedCombines() || covered > store.chunks.size() ||
        !CloseoutTree::isWellFormed(store.tree, covered)) {
        return {std::move(store), 0};
    }
    const TreeLeaves leaves = leavesOf(store, covered);
    const std::optional<std::int64_t> reportedNow =
        runner.contextSizeIsReported() ? std::optional(runner.contextSize()) : std::nullopt;
    // A combination too long for the context stays a join until its children change or a pass
    // that says so tries it, and never while the context it filled is the one reported; the
    // nodes above it are joins over it, too long as well.
    const auto retried = [&store, reportedNow, retryTooLong](std::size_t levelIndex,
                                                             std::size_t position) {
        const CloseoutReduceFailure* failure = store.reduceFailureOf(levelIndex, position);
        return failure == nullptr || !failure->isTooLong() ||
               (retryTooLong && !failure->heldAt(reportedNow));
    };
    ModelCallCounter counter;
    CloseoutTree::BuildOutcome outcome = CloseoutTree::recombineDegraded(
        store.tree, leaves.hashes, leaves.summaries, combineWith(runner, counter), retried);
    if (outcome.tree != store.tree) {
        // The root now combines what it joined: so must the handoff made from it.
        store.lastGenerationAttemptTailOffset.reset();
    }
    adoptTree(store, std::move(outcome), runner);
    return {std::move(store), counter.count};
}

}  // namespace tolvin::CloseoutEngine::detail
