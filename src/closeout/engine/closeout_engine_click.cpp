// The one-shot closeout: everything not yet mapped is mapped at once, and a handoff is made
// from the result without waiting for the background pass to catch up.

#include <utility>
#include <variant>

#include "closeout/engine/closeout_engine_internal.h"

namespace tolvin::CloseoutEngine {

CloseoutClickOutcome click(const std::string& transcriptPath, const CloseoutStoreState& store,
                           const std::string& root,
                           const std::vector<TranscriptLine>& transcriptLines, Tier1Runner& runner,
                           const CloseoutEngineContext& context) {
    if (!runner.checkAvailability().isAvailable()) return CloseoutClickOutcome::noTier1();
    std::optional<Tier1ModelLocks::Held> locks = context.locks.take(context.stop);
    if (!locks) return CloseoutClickOutcome::noTier1();

    CloseoutStoreState mapped = forceConsumeRemainder(transcriptPath, store, runner).second;
    if (mapped.chunks.empty()) return CloseoutClickOutcome::noChunksYet();
    detail::HandoffGenerationOutcome outcome =
        detail::generateAndGradeHandoff(mapped, root, transcriptLines, runner, *context.fm);
    if (auto* failed = std::get_if<detail::HandoffGenerationFailed>(&outcome)) {
        return CloseoutClickOutcome::failed(std::move(failed->reason));
    }
    CloseoutClickResult result = std::move(std::get<detail::HandoffGenerated>(outcome).result);
    detail::keepAsBakedArtifact(result);
    return CloseoutClickOutcome::succeeded(std::move(result));
}

}  // namespace tolvin::CloseoutEngine
