#pragma once

// What the feed shows beside each chat: whether its prompt cache is warm and what re-warming
// or a fresh start would cost, the warning in the last minute before a warm cache expires,
// and how far its closeout has come.

#include <cstdint>
#include <optional>
#include <string>

#include "base/files/file_system.h"
#include "feed/feed.h"
#include "meter/pricing/pricing.h"

namespace tolvin {

// A chat whose last cache write was a 1-hour write keeps its cache an hour; others 5 minutes.
inline double cacheTtlSeconds(bool lastCacheWriteWasEphemeral1h) {
    return lastCacheWriteWasEphemeral1h ? 3600.0 : 300.0;
}

namespace Temperature {

inline constexpr std::int64_t freshSessionTokens = 2000;

struct Input {
    std::int64_t contextTokens = 0;
    std::string model;
    double lastActivity = 0;  // Unix seconds
    bool lastCacheWriteWasEphemeral1h = false;
};

struct Result {
    std::string temperature;  // "warm" or "cold"
    double rewarmUsd = 0;     // the context at the 5-minute cache-write rate, rounded
    double freshUsd = 0;      // a fresh chat's start at the input rate, rounded
    double ttlSeconds = 0;

    bool operator==(const Result&) const = default;
};

Result evaluate(const Input& input, double now, const PricingTable& pricing);

}  // namespace Temperature

struct DaemonNudgeState {
    std::optional<std::int64_t> warningSecondsRemaining;  // nothing: no warning

    static DaemonNudgeState none() { return {}; }
    static DaemonNudgeState warning(std::int64_t seconds) { return {seconds}; }
    std::optional<FeedNudgeState> wireValue() const;
    bool operator==(const DaemonNudgeState&) const = default;
};

namespace NudgeDerivation {

inline constexpr double warningWindowSeconds = 60.0;
inline constexpr double provisionalPresenceThresholdSeconds = 120.0;

// A warning while the cache is in its last minute and the user is at the keyboard.
DaemonNudgeState derive(std::optional<double> lastActivity, bool lastCacheWriteWasEphemeral1h,
                        double now, double idleSeconds, double presenceThresholdSeconds);

}  // namespace NudgeDerivation

struct DaemonPromptState {
    enum class Kind { warming, quiet, ready };
    Kind kind = Kind::quiet;
    std::int64_t percent = 0;                     // warming only
    bool dirty = false;                           // warming only; not on the wire
    std::optional<std::int64_t> estimateSeconds;  // warming only

    static DaemonPromptState quiet() { return {}; }
    static DaemonPromptState ready() { return {Kind::ready, 0, false, std::nullopt}; }
    static DaemonPromptState warming(std::int64_t percent, bool dirty,
                                     std::optional<std::int64_t> estimateSeconds) {
        return {Kind::warming, percent, dirty, estimateSeconds};
    }
    FeedPromptState wireValue() const;
    bool operator==(const DaemonPromptState&) const = default;
};

namespace PromptStateDerivation {

inline constexpr std::int64_t provisionalSizeFloorBytes = 8000;
inline constexpr std::int64_t provisionalChunkBudgetBytes = 15000;

DaemonPromptState derive(std::int64_t transcriptByteSize, std::int64_t tailOffset, bool isDirty,
                         std::int64_t sizeFloorBytes, std::int64_t chunkBudgetBytes,
                         std::optional<double> measuredThroughputBytesPerSecond);

}  // namespace PromptStateDerivation

namespace PromptStateSnapshot {

// What readiness takes from a chat's closeout store.
struct StoreInputs {
    std::int64_t tailOffset = 0;
    bool isDirty = false;
    // Recorded failures hold the chat back: what is left waits on a retry, not on the pace of
    // mapping, so no time is estimated for it.
    bool heldBackByFailures = false;
    // The transcript offset the cloud handoff in force covers up to: a chat it covers whole is
    // finished, whatever preparation on this computer reached.
    std::optional<std::int64_t> cloudHandoffCovers;

    bool operator==(const StoreInputs&) const = default;
};

// The store's inputs as a read-only load gives them; nothing without a usable store.
std::optional<StoreInputs> loadStoreInputs(const std::string& sessionId,
                                           const std::string& storeBase, const FileSystem& fm);

// Readiness from store inputs already read and the transcript's size; nothing without a store
// or a readable size.
std::optional<DaemonPromptState> compute(const std::optional<StoreInputs>& store,
                                         const std::string& transcriptPath, const FileSystem& fm,
                                         std::optional<double> measuredThroughputBytesPerSecond);

// Readiness from the chat's closeout store (read only: a damaged store is skipped, never
// moved) and the transcript's size; nothing without a usable store or a readable size.
std::optional<DaemonPromptState> compute(const std::string& sessionId,
                                         const std::string& transcriptPath,
                                         const std::string& storeBase, const FileSystem& fm,
                                         std::optional<double> measuredThroughputBytesPerSecond);

}  // namespace PromptStateSnapshot

}  // namespace tolvin
