#include "closeout/store/closeout_store_state.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "base/hashing/sha256.h"

namespace tolvin {

std::string CloseoutChunk::leafIdentityHash() const {
    if (pieceCount < 2) return contentHash;
    return contentHash + "#" + std::to_string(pieceIndex) + "of" + std::to_string(pieceCount);
}

std::string CloseoutChunk::hash(std::string_view sourceText) {
    return sha256Hex(sourceText);
}

CloseoutStoreState CloseoutStoreState::fresh(std::string sessionId) {
    CloseoutStoreState state;
    state.sessionId = std::move(sessionId);
    return state;
}

void CloseoutStoreState::appendDispatchRecords(const std::vector<CloudDispatchRecord>& records) {
    dispatchRecords.insert(dispatchRecords.end(), records.begin(), records.end());
}

void CloseoutStoreState::appendCostRecords(const std::vector<CostRecord>& records) {
    if (records.empty()) return;
    if (!costRecords) costRecords.emplace();
    costRecords->insert(costRecords->end(), records.begin(), records.end());
}

void CloseoutStoreState::appendPricingFailures(
    const std::vector<CloseoutPricingFailure>& newFailures) {
    if (newFailures.empty()) return;
    if (!pricingFailures) pricingFailures.emplace();
    pricingFailures->insert(pricingFailures->end(), newFailures.begin(), newFailures.end());
}

std::int64_t CloseoutStoreState::treeCoveredChunkCount() const {
    if (tree.levels.empty()) return chunks.empty() ? 0 : 1;
    return static_cast<std::int64_t>(CloseoutTree::firstLevelCoverage(tree));
}

bool CloseoutStoreState::isDirty() const {
    return treeCoveredChunkCount() < static_cast<std::int64_t>(chunks.size());
}

std::int64_t CloseoutStoreState::degradedNodeCount() const {
    std::int64_t count = 0;
    for (const CloseoutTree::Level& level : tree.levels) {
        for (const CloseoutTree::Node& node : level.nodes) count += node.degraded ? 1 : 0;
    }
    return count;
}

namespace {

// The degraded node a failure record was made for, with the children it names; nothing when
// the tree no longer holds such a node.
const CloseoutTree::Node* degradedNodeOf(const CloseoutTree::Tree& tree,
                                         const CloseoutReduceFailure& failure) {
    if (failure.level < 1 || failure.level > static_cast<std::int64_t>(tree.levels.size())) {
        return nullptr;
    }
    const auto& nodes = tree.levels[static_cast<std::size_t>(failure.level - 1)].nodes;
    if (failure.batchIndex < 1 || failure.batchIndex > static_cast<std::int64_t>(nodes.size())) {
        return nullptr;
    }
    const CloseoutTree::Node& node = nodes[static_cast<std::size_t>(failure.batchIndex - 1)];
    return node.degraded && node.childHashes == failure.childHashes ? &node : nullptr;
}

}  // namespace

const CloseoutReduceFailure* CloseoutStoreState::reduceFailureOf(std::size_t levelIndex,
                                                                 std::size_t position) const {
    const auto level = static_cast<std::int64_t>(levelIndex) + 1;
    const auto batchIndex = static_cast<std::int64_t>(position) + 1;
    for (auto record = reduceFailures.rbegin(); record != reduceFailures.rend(); ++record) {
        if (record->level == level && record->batchIndex == batchIndex &&
            degradedNodeOf(tree, *record) != nullptr) {
            return &*record;
        }
    }
    return nullptr;
}

bool CloseoutStoreState::hasDegradedNodeWhose(
    const std::function<bool(const CloseoutReduceFailure&)>& test) const {
    for (std::size_t level = 0; level < tree.levels.size(); ++level) {
        for (std::size_t position = 0; position < tree.levels[level].nodes.size(); ++position) {
            const CloseoutReduceFailure* record = reduceFailureOf(level, position);
            if (record != nullptr && test(*record)) return true;
        }
    }
    return false;
}

bool CloseoutStoreState::hasCombinesTooLong() const {
    return hasDegradedNodeWhose(
        [](const CloseoutReduceFailure& record) { return record.isTooLong(); });
}

void CloseoutStoreState::recordGenerationFailure(CloseoutGenerationFailure failure) {
    generationFailures.assign(1, std::move(failure));
}

void CloseoutStoreState::keepLatestGenerationFailureOnly() {
    if (generationFailures.size() > 1) {
        generationFailures.erase(generationFailures.begin(), generationFailures.end() - 1);
    }
}

void CloseoutStoreState::keepReduceFailuresOfDegradedNodesOnly() {
    // From the newest back, so that the record kept for a node is its latest.
    std::vector<CloseoutReduceFailure> kept;
    std::set<std::pair<std::int64_t, std::int64_t>> recorded;
    for (auto record = reduceFailures.rbegin(); record != reduceFailures.rend(); ++record) {
        if (degradedNodeOf(tree, *record) != nullptr &&
            recorded.emplace(record->level, record->batchIndex).second) {
            kept.push_back(std::move(*record));
        }
    }
    reduceFailures.assign(std::make_move_iterator(kept.rbegin()),
                          std::make_move_iterator(kept.rend()));
}

namespace {

// The root of a tree that stands for all it names: nothing without one, or when a damaged
// store's tree has a top level of several nodes (its first would stand for only part).
const CloseoutTree::Node* trustedRoot(const CloseoutStoreState& state) {
    const std::size_t covered = CloseoutTree::firstLevelCoverage(state.tree);
    if (!CloseoutTree::isWellFormed(state.tree, covered)) return nullptr;
    return state.tree.rootNode();
}

}  // namespace

std::optional<std::string> CloseoutStoreState::digestSummary() const {
    if (const CloseoutTree::Node* root = trustedRoot(*this)) return root->summary;
    if (chunks.size() == 1) return chunks.front().summary;
    return std::nullopt;
}

std::int64_t CloseoutStoreState::firstUnsummarisedByte() const {
    if (!digestSummary()) return 0;
    std::int64_t first = tailOffset;
    for (const CloseoutChunkFailure& failure : failures) first = std::min(first, failure.byteStart);
    // The chunks the digest holds: the root's, else the lone chunk.
    const std::size_t covered =
        trustedRoot(*this) != nullptr ? CloseoutTree::firstLevelCoverage(tree) : 1;
    if (covered < chunks.size()) first = std::min(first, chunks[covered].byteStart);
    return first;
}

bool CloseoutStoreState::handoffFailedAtTail() const {
    if (!lastGenerationAttemptTailOffset || *lastGenerationAttemptTailOffset != tailOffset) {
        return false;
    }
    return !hasCurrentBake() && !generationFailures.empty() &&
           generationFailures.back().reason != CloseoutGenerationFailure::kRepoRootNotFound;
}

bool CloseoutStoreState::isHeldBackByFailures() const {
    return !failures.empty() || hasFailedCombines() || handoffFailedAtTail() ||
           bakeFailedChecksAtTail();
}

const CloseoutBakedArtifact* CloseoutStoreState::cloudHandoffInForce() const {
    if (!cloudHandoff) return nullptr;
    // A handoff made here replaces the paid one only when it is whole: a background bake goes
    // ahead with failed pieces, and its handoff lacks their text, or over failed combinations.
    if (hasCurrentBake() && !isHeldBackByFailures() &&
        bakedArtifact->sourceTailOffset > cloudHandoff->sourceTailOffset) {
        return nullptr;
    }
    return &*cloudHandoff;
}

bool CloseoutStoreState::cloudHandoffIsCurrent(std::optional<std::int64_t> transcriptSize) const {
    const CloseoutBakedArtifact* handoff = cloudHandoffInForce();
    return handoff != nullptr &&
           coversWholeChat(handoff->sourceTailOffset, tailOffset, transcriptSize);
}

CloseoutStoreState CloseoutStoreState::rewoundToRetryFailures() const {
    CloseoutStoreState rewound = *this;
    if (handoffFailedAtTail() || bakeFailedChecksAtTail()) {
        rewound.lastGenerationAttemptTailOffset.reset();
    }
    if (failures.empty()) return rewound;
    std::int64_t start = tailOffset;
    for (const CloseoutChunkFailure& failure : failures) start = std::min(start, failure.byteStart);
    // Pieces of one stretch of text share its byte range, so the stretch is redone whole.
    std::erase_if(rewound.chunks,
                  [start](const CloseoutChunk& chunk) { return chunk.byteStart >= start; });
    rewound.failures.clear();
    // A handoff baked while pieces were missing lacks their text; left in place it would read as
    // current again once mapping is back at the same tail, and no handoff would be made with them.
    rewound.bakedArtifact.reset();
    rewound.tailOffset = std::max<std::int64_t>(start, 0);
    if (CloseoutTree::firstLevelCoverage(rewound.tree) > rewound.chunks.size()) rewound.tree = {};
    rewound.lastGenerationAttemptTailOffset.reset();
    return rewound;
}

}  // namespace tolvin
