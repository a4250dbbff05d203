#include "daemon/signals/session_signals.h"

#include <algorithm>
#include <cmath>

#include "base/numbers/money.h"
#include "closeout/store/closeout_store.h"

namespace tolvin {

namespace Temperature {

Result evaluate(const Input& input, double now, const PricingTable& pricing) {
    const double ttl = cacheTtlSeconds(input.lastCacheWriteWasEphemeral1h);
    const double elapsed = now - input.lastActivity;
    const PricingRate rate = resolveRate(input.model, pricing).rate;
    return {elapsed < ttl ? "warm" : "cold",
            round6(static_cast<double>(input.contextTokens) * rate.write5m / 1'000'000),
            round6(static_cast<double>(freshSessionTokens) * rate.input / 1'000'000), ttl};
}

}  // namespace Temperature

std::optional<FeedNudgeState> DaemonNudgeState::wireValue() const {
    if (!warningSecondsRemaining) return std::nullopt;
    return FeedNudgeState{"warning", *warningSecondsRemaining};
}

namespace NudgeDerivation {

DaemonNudgeState derive(std::optional<double> lastActivity, bool lastCacheWriteWasEphemeral1h,
                        double now, double idleSeconds, double presenceThresholdSeconds) {
    if (!lastActivity) return DaemonNudgeState::none();
    const double ttl = cacheTtlSeconds(lastCacheWriteWasEphemeral1h);
    const double elapsed = now - *lastActivity;
    if (!(elapsed < ttl)) return DaemonNudgeState::none();
    const double remaining = ttl - elapsed;
    if (remaining > warningWindowSeconds) return DaemonNudgeState::none();
    if (idleSeconds >= presenceThresholdSeconds) return DaemonNudgeState::none();
    // 0 < remaining <= 60 here, so the conversion is in range.
    return DaemonNudgeState::warning(static_cast<std::int64_t>(std::floor(remaining)));
}

}  // namespace NudgeDerivation

FeedPromptState DaemonPromptState::wireValue() const {
    switch (kind) {
        case Kind::warming:
            return {"warming", percent, estimateSeconds};
        case Kind::ready:
            return {"ready", std::nullopt, std::nullopt};
        case Kind::quiet:
            break;
    }
    return {"quiet", std::nullopt, std::nullopt};
}

namespace PromptStateDerivation {

namespace {

// Seconds to consume the rest at the measured pace, halves away from zero; nothing without a
// pace, with nothing left to consume (what holds such a chat back is not text to map), or when
// the answer has no 64-bit form.
std::optional<std::int64_t> estimate(std::int64_t remaining, std::optional<double> throughput) {
    if (!throughput || !(*throughput > 0) || remaining < 1) return std::nullopt;
    const double seconds = std::round(static_cast<double>(remaining) / *throughput);
    if (!std::isfinite(seconds) || seconds >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

}  // namespace

DaemonPromptState derive(std::int64_t size, std::int64_t tail, bool isDirty,
                         std::int64_t sizeFloorBytes, std::int64_t chunkBudgetBytes,
                         std::optional<double> throughput) {
    if (size < sizeFloorBytes) return DaemonPromptState::quiet();
    const std::int64_t consumed = std::min(size, std::max<std::int64_t>(tail, 0));
    const std::int64_t remaining = size - consumed;
    if (!isDirty && remaining < chunkBudgetBytes) return DaemonPromptState::ready();
    // consumed <= size, so the percentage is at most 100; computed in wide form so that huge
    // sizes do not overflow.
    const std::int64_t percent =
        size == 0 ? 0 : static_cast<std::int64_t>(static_cast<__int128>(consumed) * 100 / size);
    return DaemonPromptState::warming(percent, isDirty, estimate(remaining, throughput));
}

}  // namespace PromptStateDerivation

namespace PromptStateSnapshot {

std::optional<StoreInputs> loadStoreInputs(const std::string& sessionId,
                                           const std::string& storeBase, const FileSystem& fm) {
    const std::optional<CloseoutStoreState> store =
        CloseoutStore::loadReadOnly(sessionId, storeBase, fm);
    if (!store) return std::nullopt;
    // Failures that leave text unsummarised, or no handoff at this offset, are not ready.
    const bool heldBack = store->isHeldBackByFailures();
    StoreInputs inputs{store->tailOffset, store->isDirty() || heldBack, heldBack, std::nullopt};
    if (const CloseoutBakedArtifact* cloud = store->cloudHandoffInForce()) {
        inputs.cloudHandoffCovers = cloud->sourceTailOffset;
    }
    return inputs;
}

std::optional<DaemonPromptState> compute(const std::optional<StoreInputs>& store,
                                         const std::string& transcriptPath, const FileSystem& fm,
                                         std::optional<double> throughput) {
    if (!store) return std::nullopt;
    const std::optional<FileAttributes> attributes = fm.attributes(transcriptPath);
    if (!attributes) return std::nullopt;
    if (store->cloudHandoffCovers &&
        CloseoutStoreState::coversWholeChat(*store->cloudHandoffCovers, store->tailOffset,
                                            attributes->size)) {
        return DaemonPromptState::ready();
    }
    return PromptStateDerivation::derive(attributes->size, store->tailOffset, store->isDirty,
                                         PromptStateDerivation::provisionalSizeFloorBytes,
                                         PromptStateDerivation::provisionalChunkBudgetBytes,
                                         store->heldBackByFailures ? std::nullopt : throughput);
}

std::optional<DaemonPromptState> compute(const std::string& sessionId,
                                         const std::string& transcriptPath,
                                         const std::string& storeBase, const FileSystem& fm,
                                         std::optional<double> throughput) {
    return compute(loadStoreInputs(sessionId, storeBase, fm), transcriptPath, fm, throughput);
}

}  // namespace PromptStateSnapshot

}  // namespace tolvin
