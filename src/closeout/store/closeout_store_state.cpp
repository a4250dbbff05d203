#include "closeout/store/closeout_store_state.h"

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

}  // namespace tolvin
