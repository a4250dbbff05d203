#include "daemon/warming/measured_pass.h"

#include <chrono>

#include "base/numbers/saturating.h"
#include "closeout/store/closeout_store.h"
#include "daemon/signals/closeout_pace_store.h"

namespace tolvin::MeasuredPass {

CloseoutStoreState loadOrFresh(const std::string& sessionId, const std::string& storeBase,
                               const FileSystem& fm) {
    std::optional<CloseoutStoreState> store = CloseoutStore::load(sessionId, storeBase, fm);
    return store ? std::move(*store) : CloseoutStoreState::fresh(sessionId);
}

namespace {

using Pass = CloseoutBackgroundPassResult (*)(const std::string&, const CloseoutStoreState&,
                                              Tier1Runner&, const CloseoutEngineContext&);

Pass passOf(Kind kind) {
    switch (kind) {
        case Kind::finishing:
            return &CloseoutEngine::finishingPass;
        case Kind::retrying:
            return &CloseoutEngine::retryingPass;
        case Kind::background:
            break;
    }
    return &CloseoutEngine::backgroundPass;
}

}  // namespace

CloseoutBackgroundPassResult run(const std::string& transcriptPath, const CloseoutStoreState& store,
                                 Tier1Runner& runner, const CloseoutEngineContext& context,
                                 const std::string& storeBase, Kind kind) {
    const std::int64_t tailBefore = store.tailOffset;
    const auto started = std::chrono::steady_clock::now();
    CloseoutBackgroundPassResult result = passOf(kind)(transcriptPath, store, runner, context);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    if (context.stop.stop_requested()) return result;
    try {
        CloseoutPaceStore::record(subSaturating(result.store.tailOffset, tailBefore), wall.count(),
                                  storeBase, RealFileSystem::shared());
    } catch (const std::exception&) {
        // The pace only shapes an estimate; a lost measurement costs nothing else.
    }
    return result;
}

}  // namespace tolvin::MeasuredPass
