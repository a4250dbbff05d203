#pragma once

// One background pass of the closeout engine as the warming worker and the primer run it: from
// the chat's store (a new one when it has none), timed, with its throughput added to the pace
// file. Saving the result is the caller's step.

#include <string>

#include "base/files/file_system.h"
#include "closeout/engine/closeout_engine.h"
#include "closeout/store/closeout_store_state.h"

namespace tolvin::MeasuredPass {

// The chat's store, or a new one (schema 6, tail offset 0, no records) when the loader gives
// none: missing, or set aside as unreadable.
CloseoutStoreState loadOrFresh(const std::string& sessionId, const std::string& storeBase,
                               const FileSystem& fm);

enum class Kind {
    background,  // CloseoutEngine::backgroundPass
    finishing,   // CloseoutEngine::finishingPass: the whole remainder, for a user's prepare
    retrying,    // CloseoutEngine::retryingPass: what failed, then as finishing
};

// Runs the pass and records its bytes consumed and wall seconds in the pace file beside the
// stores (through the machine's file system; a pass that consumed nothing adds nothing, and a
// write error is ignored; nothing is recorded once the context's stop is raised). Never throws.
CloseoutBackgroundPassResult run(const std::string& transcriptPath, const CloseoutStoreState& store,
                                 Tier1Runner& runner, const CloseoutEngineContext& context,
                                 const std::string& storeBase, Kind kind = Kind::background);

}  // namespace tolvin::MeasuredPass
