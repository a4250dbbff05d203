#include "closeout/engine/closeout_engine.h"

#include <functional>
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

namespace {

// What a prepare does to a store inside the model locks before its bake.
using LockedStep = std::function<std::tuple<CloseoutMapOutcome, CloseoutStoreState, std::int64_t>(
    const CloseoutStoreState&)>;

// The step inside the model locks, the tree folded in, then the bake.
CloseoutBackgroundPassResult finishWith(const std::string& transcriptPath,
                                        const CloseoutStoreState& store, Tier1Runner& runner,
                                        const CloseoutEngineContext& context,
                                        const LockedStep& step) {
    if (!runner.checkAvailability().isAvailable()) return {CloseoutMapOutcome::noTier1(), 0, store};

    CloseoutMapOutcome outcome;
    CloseoutStoreState mapped;
    std::int64_t stepCalls = 0;
    std::int64_t treeCalls = 0;
    {
        std::optional<Tier1ModelLocks::Held> locks = context.locks.take(context.stop);
        if (!locks) return {CloseoutMapOutcome::noTier1(), 0, store};
        std::tie(outcome, mapped, stepCalls) = step(store);
        // A store left dirty by an earlier pass is folded in even when no line was new.
        std::tie(mapped, treeCalls) = detail::extendTreeIfDirty(std::move(mapped), runner);
    }
    auto [baked, bakeCalls] =
        detail::bakeIfReady(transcriptPath, std::move(mapped), runner, context);
    return {outcome, stepCalls + treeCalls + bakeCalls, std::move(baked)};
}

// The handoff failed as too long for the model's context, and its root holds joins of texts
// too long to be combined at the model's context: the root stays as it is unless the retry of
// those combinations changes it (which tries the handoff again), and so would the handoff's
// failure.
bool handoffCannotFit(const CloseoutStoreState& store) {
    return store.generationFailures.back().kind ==
               CloseoutFailureKind::exceededContextWindowSizeAtFloor &&
           store.hasCombinesTooLong();
}

// The pieces retried where they stand, or everything from the first failed one on mapped again,
// then the remainder mapped and folded into the tree, then the combinations that failed, before
// or in this pass, made again. The retried pieces count in the map outcome, the combinations
// among the pass's reduce calls.
std::tuple<CloseoutMapOutcome, CloseoutStoreState, std::int64_t> retryThenMapRemainder(
    const std::string& transcriptPath, CloseoutStoreState store, Tier1Runner& runner,
    bool retryTooLong) {
    if ((store.handoffFailedAtTail() && !handoffCannotFit(store)) ||
        store.bakeFailedChecksAtTail()) {
        store.lastGenerationAttemptTailOffset.reset();
    }
    std::optional<detail::PieceRetry> retried =
        detail::retryFailedPieces(transcriptPath, store, runner);
    if (!retried) {
        retried = detail::PieceRetry{store.rewoundToRetryFailures()};
    }
    auto [outcome, mapped] = forceConsumeRemainder(transcriptPath, retried->store, runner);
    if (retried->summaryCalls > 0) {
        const bool remainder = outcome.kind == CloseoutMapOutcome::Kind::mapped;
        outcome = CloseoutMapOutcome::mapped(
            retried->chunksAdded + (remainder ? outcome.chunksAdded : 0),
            retried->summaryCalls + (remainder ? outcome.callsMade : 0));
    }
    auto [extended, treeCalls] = detail::extendTreeIfDirty(std::move(mapped), runner);
    auto [healed, combineCalls] =
        detail::retryFailedCombines(std::move(extended), runner, retryTooLong);
    return {outcome, std::move(healed), retried->combineCalls + treeCalls + combineCalls};
}

}  // namespace

CloseoutBackgroundPassResult finishingPass(const std::string& transcriptPath,
                                           const CloseoutStoreState& store, Tier1Runner& runner,
                                           const CloseoutEngineContext& context) {
    return finishWith(transcriptPath, store, runner, context,
                      [&](const CloseoutStoreState& start) {
                          auto [outcome, mapped] =
                              forceConsumeRemainder(transcriptPath, start, runner);
                          return std::tuple{outcome, std::move(mapped), std::int64_t{0}};
                      });
}

CloseoutBackgroundPassResult retryingPass(const std::string& transcriptPath,
                                          const CloseoutStoreState& store, Tier1Runner& runner,
                                          const CloseoutEngineContext& context) {
    return finishWith(transcriptPath, store, runner, context, [&](const CloseoutStoreState& start) {
        return retryThenMapRemainder(transcriptPath, start, runner, context.retryTooLongCombines);
    });
}

}  // namespace CloseoutEngine
}  // namespace tolvin
