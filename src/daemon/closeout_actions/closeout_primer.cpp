#include "daemon/closeout_actions/closeout_primer.h"

#include <cstdio>
#include <exception>

#include "closeout/store/closeout_store.h"
#include "daemon/warming/closeout_store_merge.h"
#include "daemon/warming/measured_pass.h"
#include "base/log/program_name.h"

namespace tolvin::CloseoutPrimer {
namespace {

// As the feed derives it, but with no estimate of seconds.
std::optional<DaemonPromptState> readinessNow(const std::string& sessionId,
                                              const std::string& transcriptPath,
                                              const std::string& storeBase, const FileSystem& fm) {
    return PromptStateSnapshot::compute(sessionId, transcriptPath, storeBase, fm, std::nullopt);
}

void warn(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool isReady(const std::optional<DaemonPromptState>& readiness) {
    return readiness && readiness->kind == DaemonPromptState::Kind::ready;
}

// Background passes map only whole word budgets, and a chat whose last stretch is mostly tool
// output can hold far more unconsumed bytes than readiness allows in fewer words than one
// budget: they would never be mapped. The finishing pass maps them and bakes.
Outcome finish(const std::string& sessionId, const std::string& transcriptPath,
               const std::string& storeBase, Tier1Runner& runner, const FileSystem& fm,
               const CloseoutStoreState& store, const CloseoutEngineContext& context,
               MeasuredPass::Kind kind = MeasuredPass::Kind::finishing) {
    CloseoutBackgroundPassResult result =
        MeasuredPass::run(transcriptPath, store, runner, context, storeBase, kind);
    CloseoutStoreMerge::savePassResult(sessionId, result.store, storeBase, fm);
    return Outcome::advanced(readinessNow(sessionId, transcriptPath, storeBase, fm),
                             result.mapOutcome);
}

Outcome passes(const std::string& sessionId, const std::string& transcriptPath,
               const std::string& storeBase, Tier1Runner& runner, const FileSystem& fm,
               std::int64_t maxPasses, const CloseoutEngineContext& context) {
    CloseoutStoreState store = MeasuredPass::loadOrFresh(sessionId, storeBase, fm);
    const std::int64_t passLimit = maxPasses < 1 ? 1 : maxPasses;
    for (std::int64_t passIndex = 0;; ++passIndex) {
        CloseoutBackgroundPassResult result =
            MeasuredPass::run(transcriptPath, store, runner, context, storeBase);
        CloseoutStoreMerge::savePassResult(sessionId, result.store, storeBase, fm);
        std::optional<DaemonPromptState> readiness =
            readinessNow(sessionId, transcriptPath, storeBase, fm);

        if (isReady(readiness)) return Outcome::advanced(readiness, result.mapOutcome);
        if (result.store == store) {
            // Without the model, or with the transcript's size unknown, there is nothing a
            // finishing pass could do.
            const bool finishable = readiness &&
                                    readiness->kind == DaemonPromptState::Kind::warming &&
                                    result.mapOutcome.kind != CloseoutMapOutcome::Kind::noTier1;
            if (!finishable || context.stop.stop_requested()) {
                return Outcome::advanced(readiness, result.mapOutcome);
            }
            return finish(sessionId, transcriptPath, storeBase, runner, fm, result.store,
                          context);
        }
        if (passIndex == passLimit - 1) {
            warn(capWarning(maxPasses, sessionId));
            return Outcome::advanced(readiness, result.mapOutcome);
        }
        // The next pass goes on from this pass's own store, not the merged one on disk.
        store = std::move(result.store);
    }
}

// What the store records as failed is retried: the pieces where they stand and the failed
// combinations, with the tree nodes above them, and the handoff; then the pass finishes as a
// finishing pass does. Nothing when nothing failed.
std::optional<Outcome> retryFailures(const std::string& sessionId,
                                     const std::string& transcriptPath,
                                     const std::string& storeBase, Tier1Runner& runner,
                                     const FileSystem& fm, const CloseoutEngineContext& context) {
    if (context.stop.stop_requested()) return std::nullopt;
    std::optional<CloseoutStoreState> store = CloseoutStore::loadReadOnly(sessionId, storeBase, fm);
    if (!store || !store->isHeldBackByFailures()) return std::nullopt;
    return finish(sessionId, transcriptPath, storeBase, runner, fm, *store, context,
                  MeasuredPass::Kind::retrying);
}

// Whether the chat's store holds a combination back as too long for the model's context.
bool heldBackAsTooLong(const std::string& sessionId, const std::string& storeBase,
                       const FileSystem& fm) {
    const std::optional<CloseoutStoreState> store =
        CloseoutStore::loadReadOnly(sessionId, storeBase, fm);
    return store && store->hasCombinesTooLong();
}

// The passes, then what failed (before this prepare or on its way) retried up to
// kFailureRetries times: a model that answered with an error once may not again, and a model
// that fails everything ends the prepare with the failures recorded.
Outcome passesRetryingFailures(const std::string& sessionId, const std::string& transcriptPath,
                               const std::string& storeBase, Tier1Runner& runner,
                               const FileSystem& fm, std::int64_t maxPasses,
                               const CloseoutEngineContext& context) {
    // A handoff baked while pieces are missing or combinations failed would be made again once
    // the retry brings them in; the passes before the retries leave it to them.
    CloseoutEngineContext deferringBake = context;
    deferringBake.bakeWithFailures = false;
    const bool heldAsTooLong = heldBackAsTooLong(sessionId, storeBase, fm);
    Outcome outcome =
        passes(sessionId, transcriptPath, storeBase, runner, fm, maxPasses, deferringBake);
    for (std::int64_t retry = 0; retry < kFailureRetries; ++retry) {
        if (isReady(outcome.readiness) ||
            outcome.mapOutcome.kind == CloseoutMapOutcome::Kind::noTier1) {
            break;
        }
        // A combination too long for the context the server states may fit the context it
        // really holds now (the statement lapsed, was overstated, or the server was given
        // another): the user's asking tries it once per prepare, if it was held before this one
        // (within it, the context is the one that refused it).
        CloseoutEngineContext retrying = context;
        retrying.retryTooLongCombines = retry == 0 && heldAsTooLong;
        std::optional<Outcome> retried =
            retryFailures(sessionId, transcriptPath, storeBase, runner, fm, retrying);
        if (!retried) break;
        outcome = *retried;
    }
    return outcome;
}

}  // namespace

std::string capWarning(std::int64_t maxPasses, std::string_view sessionId) {
    return programName() + ": WARNING CloseoutPrimer.prepareNow hit its " + std::to_string(maxPasses) +
           "-pass cap for session " + std::string(sessionId) +
           "; returning the last pass's own outcome early\n";
}

Outcome prepareNow(const std::string& sessionId, const std::string& transcriptPath,
                   const std::string& storeBase, Tier1Runner* runner, const FileSystem& fm,
                   std::int64_t maxPasses, const CloseoutEngineContext& context) {
    if (runner == nullptr) return Outcome::unavailable();
    try {
        return passesRetryingFailures(sessionId, transcriptPath, storeBase, *runner, fm, maxPasses,
                                      context);
    } catch (const std::exception&) {
        // Memory ran out: the store keeps what the last save wrote, and the desk shows the
        // readiness as unknown.
        return Outcome::advanced(std::nullopt, CloseoutMapOutcome::noNewContent());
    }
}

}  // namespace tolvin::CloseoutPrimer
