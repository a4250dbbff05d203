#include "closeout/engine/closeout_engine.h"

#include <tuple>
#include <utility>

#include "closeout/engine/closeout_engine_internal.h"

namespace tolvin {

CloseoutEngineContext CloseoutEngineContext::system(std::stop_token stop) {
    return CloseoutEngineContext{Tier1ModelLocks::system(), &RealFileSystem::shared(),
                                 std::move(stop)};
}

namespace CloseoutEngine {

CloseoutBackgroundPassResult backgroundPass(const std::string& transcriptPath,
                                            const CloseoutStoreState& store, Tier1Runner& runner,
                                            const CloseoutEngineContext& context) {
    auto [outcome, mapped] = mapIfDue(transcriptPath, store, runner, context);
    if (outcome.kind != CloseoutMapOutcome::Kind::mapped) return {outcome, 0, std::move(mapped)};
    if (!runner.checkAvailability().isAvailable()) return {outcome, 0, std::move(mapped)};

    std::int64_t treeCalls = 0;
    {
        std::optional<Tier1ModelLocks::Held> locks = context.locks.take(context.stop);
        if (!locks) return {outcome, 0, std::move(mapped)};
        std::tie(mapped, treeCalls) = detail::extendTreeIfDirty(std::move(mapped), runner);
    }
    auto [baked, bakeCalls] =
        detail::bakeIfReady(transcriptPath, std::move(mapped), runner, context);
    return {outcome, treeCalls + bakeCalls, std::move(baked)};
}

CloseoutBackgroundPassResult finishingPass(const std::string& transcriptPath,
                                           const CloseoutStoreState& store, Tier1Runner& runner,
                                           const CloseoutEngineContext& context) {
    if (!runner.checkAvailability().isAvailable()) return {CloseoutMapOutcome::noTier1(), 0, store};

    CloseoutMapOutcome outcome;
    CloseoutStoreState mapped;
    std::int64_t treeCalls = 0;
    {
        std::optional<Tier1ModelLocks::Held> locks = context.locks.take(context.stop);
        if (!locks) return {CloseoutMapOutcome::noTier1(), 0, store};
        std::tie(outcome, mapped) = forceConsumeRemainder(transcriptPath, store, runner);
        // A store left dirty by an earlier pass is folded in even when no line was new.
        std::tie(mapped, treeCalls) = detail::extendTreeIfDirty(std::move(mapped), runner);
    }
    auto [baked, bakeCalls] =
        detail::bakeIfReady(transcriptPath, std::move(mapped), runner, context);
    return {outcome, treeCalls + bakeCalls, std::move(baked)};
}

}  // namespace CloseoutEngine
}  // namespace tolvin
