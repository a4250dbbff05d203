#include "daemon/closeout_actions/closeout_primer.h"

#include <cstdio>
#include <exception>

#include "daemon/warming/closeout_store_merge.h"
#include "daemon/warming/measured_pass.h"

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

        const bool ready = readiness && readiness->kind == DaemonPromptState::Kind::ready;
        if (ready || result.store == store) {
            return Outcome::advanced(readiness, result.mapOutcome);
        }
        if (passIndex == passLimit - 1) {
            warn(capWarning(maxPasses, sessionId));
            return Outcome::advanced(readiness, result.mapOutcome);
        }
        // The next pass goes on from this pass's own store, not the merged one on disk.
        store = std::move(result.store);
    }
}

}  // namespace

std::string capWarning(std::int64_t maxPasses, std::string_view sessionId) {
    return "tolvind: WARNING CloseoutPrimer.prepareNow hit its " + std::to_string(maxPasses) +
           "-pass cap for session " + std::string(sessionId) +
           "; returning the last pass's own outcome early\n";
}

Outcome prepareNow(const std::string& sessionId, const std::string& transcriptPath,
                   const std::string& storeBase, Tier1Runner* runner, const FileSystem& fm,
                   std::int64_t maxPasses, const CloseoutEngineContext& context) {
    if (runner == nullptr) return Outcome::unavailable();
    try {
        return passes(sessionId, transcriptPath, storeBase, *runner, fm, maxPasses, context);
    } catch (const std::exception&) {
        // Memory ran out: the store keeps what the last save wrote, and the desk shows the
        // readiness as unknown.
        return Outcome::advanced(std::nullopt, CloseoutMapOutcome::noNewContent());
    }
}

}  // namespace tolvin::CloseoutPrimer
