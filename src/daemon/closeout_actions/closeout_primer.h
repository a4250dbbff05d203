#pragma once

// The desk's prepare-now action: on-device passes over one chat back to back, without waiting
// for the warming queue, until the chat is ready, a pass changes nothing, or the pass cap is
// reached. A pass that changes nothing short of ready is followed by one finishing pass, which
// maps whatever text is left however few words it holds and bakes, so that a user's prepare
// ends ready or in a failure the store records. Failures the store records (pieces the model
// could not summarise, combinations of the tree that failed, a handoff that failed) are then
// retried a bounded number of times: the pieces where they stand and the failed combinations,
// with the tree nodes above them, then the handoff; a combination too long for the model's
// context is tried again once per prepare, unless the context it filled is the one the model
// still reports. Blocks its caller (never the main thread) while the passes run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_system.h"
#include "closeout/engine/closeout_engine.h"
#include "closeout/engine/tier1_runner.h"
#include "daemon/signals/session_signals.h"

namespace tolvin::CloseoutPrimer {

// The cap the desk prepares a chat with.
inline constexpr std::int64_t kDeskPassCap = 4096;
// How often one prepare retries the pieces or the handoff that failed,
// before it or on its way.
inline constexpr std::int64_t kFailureRetries = 2;

struct Outcome {
    enum class Kind {
        advanced,     // at least one pass ran
        unavailable,  // no on-device model runner: nothing ran
    };
    Kind kind = Kind::unavailable;
    // advanced: the chat's readiness after the last pass (nothing when its store or the
    // transcript's size cannot be read; a warming readiness has no estimate of seconds) and
    // the last pass's map outcome.
    std::optional<DaemonPromptState> readiness;
    CloseoutMapOutcome mapOutcome;

    static Outcome advanced(std::optional<DaemonPromptState> readiness,
                            CloseoutMapOutcome mapOutcome) {
        return {Kind::advanced, readiness, mapOutcome};
    }
    static Outcome unavailable() { return {}; }
    bool operator==(const Outcome&) const = default;
};

// The line written on standard error when the cap ends the passes, with the cap as passed.
std::string capWarning(std::int64_t maxPasses, std::string_view sessionId);

// `runner` null: unavailable, no file touched. A cap below 1 counts as 1. The chat's store and
// the transcript's size go through `fm`; the pace file through the machine's file system.
// Every save reloads the store under the chat's lock and keeps the records other writers saved.
// Never throws.
Outcome prepareNow(const std::string& sessionId, const std::string& transcriptPath,
                   const std::string& storeBase, Tier1Runner* runner, const FileSystem& fm,
                   std::int64_t maxPasses,
                   const CloseoutEngineContext& context = CloseoutEngineContext::system());

}  // namespace tolvin::CloseoutPrimer
