// The bake: once the tree covers every chunk and the chat is caught up, the root summary
// becomes a handoff document, graded and kept in the store with the offset it covers.

#include <sys/stat.h>

#include <limits>
#include <utility>
#include <variant>

#include "base/files/whole_file.h"
#include "base/text/text.h"
#include "closeout/engine/adaptive_halving.h"
#include "closeout/engine/closeout_engine_internal.h"
#include "closeout/grading/checks.h"
#include "closeout/grading/transcript_reader.h"

namespace tolvin::CloseoutEngine {
namespace detail {
namespace {

// The last three reasons are aliases of CloseoutGenerationFailure's own constants, so the text
// recorded here and the text that type defines cannot drift apart.
constexpr const char* kNoRootSummary = "no root summary available";
constexpr const char* kNoDocument = CloseoutGenerationFailure::kNoDocument;
constexpr const char* kPartWithoutHandoff = CloseoutGenerationFailure::kPartWithoutHandoff;
constexpr const char* kRepoRootNotFound = CloseoutGenerationFailure::kRepoRootNotFound;

// A Tier-1 run records no tokens or dollars; its figures are estimates unless the model
// measures tokens itself.
CostRecord tier1CostRecord(bool tokensAreMeasured) {
    return CostRecord("tier1", 0, 0, 0.0, !tokensAreMeasured, 0, 0, std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt, std::nullopt);
}

// A transcript that cannot be read, or is not valid UTF-8, gives an empty list instead of an
// error, so the bake goes on and the handoff is graded against no transcript lines.
std::vector<TranscriptLine> transcriptLinesOf(const std::string& path) {
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes || !text::isValidUtf8(*bytes)) return {};
    return TranscriptReader::parseLines(*bytes);
}

}  // namespace

HandoffGenerationOutcome generateAndGradeHandoff(const CloseoutStoreState& store,
                                                 const std::string& root,
                                                 const std::vector<TranscriptLine>& transcriptLines,
                                                 Tier1Runner& runner, const FileSystem& fm) {
    // The extension works on its own copy: the caller's store stays as it was, and the extended
    // one is handed back only with a successful result. The calls it made are reported on failure
    // too.
    auto [extended, treeCalls] = extendTreeIfDirty(store, runner);

    std::string summary;
    if (const CloseoutTree::Node* rootNode = extended.tree.rootNode()) {
        // The root node covers the whole chat. Without one, a lone chunk's summary can stand in
        // for it, but among several chunks no single summary would speak for all, so the attempt
        // fails before any handoff call.
        summary = rootNode->summary;
    } else if (extended.chunks.size() == 1) {
        summary = extended.chunks.front().summary;
    } else {
        return HandoffGenerationFailed{CloseoutFailureKind::other, kNoRootSummary, treeCalls, std::nullopt};
    }

    // A root over failed combinations holds its texts joined, and a retry of them would shrink
    // it: it is never cut into parts for a handoff made of their handoffs.
    const std::int64_t floorWords =
        extended.hasFailedCombines() ? std::numeric_limits<std::int64_t>::max() : kFloorWords;
    // Counted inside the callback, so tries that ended in a split count as well: a summary refused
    // as too large whose two halves both succeed makes 3 attempts.
    std::int64_t attempts = 0;
    AdaptiveHalving::Outcome<GeneratedHandoffResult> outcome =
        AdaptiveHalving::run<GeneratedHandoffResult>(summary, floorWords,
                                                     [&](const std::string& piece) {
                                                         ++attempts;
                                                         return runner.generateHandoff(piece);
                                                     });
    // A part of the summary without its handoff would leave its text out of the one made from
    // the others, with nothing to show the gap: the handoff fails as a whole.
    if (outcome.results.empty() || !outcome.failures.empty()) {
        // With neither a result nor a failure there is no model answer to classify or pass on,
        // hence the kind `other` and no cause.
        if (outcome.failures.empty()) {
            return HandoffGenerationFailed{CloseoutFailureKind::other, kNoDocument,
                                           treeCalls + attempts, std::nullopt};
        }
        // The kind is worked out from the first failure's text, while the reason tells whether
        // nothing succeeded or some parts did and others did not.
        const std::string& cause = outcome.failures.front().reason;
        return HandoffGenerationFailed{failureKind(cause),
                                       outcome.results.empty() ? kNoDocument : kPartWithoutHandoff,
                                       treeCalls + attempts, cause};
    }

    GeneratedHandoffResult merged = mergeHandoffResults(outcome.results);
    // The degraded node and failure counts are stored in the document, so a reader can tell what
    // it was made over. They must be read here, before `extended` is moved into the result below.
    CloseoutDocument document{CloseoutDocument::renderHandoff(merged.state, merged.decisions,
                                                              merged.next, merged.filesTouched),
                              merged.docUpdates, tier1CostRecord(runner.tokensAreMeasured()),
                              extended.degradedNodeCount(),
                              static_cast<std::int64_t>(extended.failures.size())};
    Checks::Verdict verdict = Checks::grade(document, root, transcriptLines, std::nullopt, fm);
    // Tree calls and handoff attempts are returned apart: bakeIfReady adds them up, while click
    // passes on the inner result, whose count covers the tree alone.
    return HandoffGenerated{CloseoutClickResult{std::move(document), std::move(verdict), treeCalls,
                                                std::move(extended)},
                            attempts};
}

// Copies the document and verdict instead of moving them, because click returns this same result
// with both still in place.
void keepAsBakedArtifact(CloseoutClickResult& result) {
    result.store.bakedArtifact =
        CloseoutBakedArtifact{result.document, result.verdict, result.store.tailOffset};
}

// The caller passes at least one result. A single one is returned untouched; with several,
// duplicate files or updates among the parts are kept as they come.
GeneratedHandoffResult mergeHandoffResults(const std::vector<GeneratedHandoffResult>& results) {
    if (results.size() == 1) return results.front();
    std::vector<std::string> states, decisions, nexts, files;
    GeneratedHandoffResult merged;
    for (const GeneratedHandoffResult& result : results) {
        states.push_back(result.state);
        decisions.push_back(result.decisions);
        nexts.push_back(result.next);
        files.push_back(result.filesTouched);
        merged.docUpdates.insert(merged.docUpdates.end(), result.docUpdates.begin(),
                                 result.docUpdates.end());
    }
    merged.state = text::join(states, "\n\n");
    merged.decisions = text::join(decisions, "\n\n");
    merged.next = text::join(nexts, "\n\n");
    merged.filesTouched = text::join(files, "\n");
    return merged;
}

// Because a failed stat gives 0, bakeIfReady then counts no unconsumed bytes for that transcript.
std::int64_t currentByteSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

// Tests on the store and file size come first and the wait for the model locks last, so a bake
// that is not due holds nobody up. A test that says no returns the store unchanged with 0 calls.
std::pair<CloseoutStoreState, std::int64_t> bakeIfReady(const std::string& transcriptPath,
                                                        CloseoutStoreState store,
                                                        Tier1Runner& runner,
                                                        const CloseoutEngineContext& context) {
    const std::int64_t tail = store.tailOffset;
    // An empty store would otherwise pass the coverage test below, with 0 of 0 chunks covered.
    if (store.chunks.empty()) return {std::move(store), 0};
    const std::int64_t size = currentByteSize(transcriptPath);
    if (store.treeCoveredChunkCount() < static_cast<std::int64_t>(store.chunks.size())) {
        return {std::move(store), 0};
    }
    // The tail is clamped to between 0 and the file size, so the difference cannot go negative and
    // a tail past the end of a shortened file leaves 0. For 100000 bytes, a tail at 90000 leaves
    // 10000 and goes on; one at 85000 leaves exactly 15000 and stops.
    if (size - std::min(size, std::max<std::int64_t>(tail, 0)) >= kBakeUnconsumedLimit) {
        return {std::move(store), 0};
    }
    // A handoff over joins is made again once a retry has combined them.
    if (store.hasCurrentBake() && !store.bakedArtifact->madeOverFailedCombines()) {
        return {std::move(store), 0};
    }
    // One attempt per tail offset. Success and recorded failures both set this mark, so a failing
    // handoff is not generated again on every pass; an unavailable model or an abandoned lock wait
    // leaves it unset, and a later pass may try.
    if (store.lastGenerationAttemptTailOffset == tail) return {std::move(store), 0};
    if (!context.bakeWithFailures && (!store.failures.empty() || store.hasFailedCombines())) {
        return {std::move(store), 0};
    }
    // While combinations are still failed, a new handoff would again be made over their joins, so
    // a bake that meets this test is kept instead.
    if (store.hasFailedCombines() && store.hasWholePassingBake()) return {std::move(store), 0};
    if (!runner.checkAvailability().isAvailable()) return {std::move(store), 0};

    std::optional<std::string> root = repoRoot(transcriptPath, kRepoRootMaxLines);
    if (!root) {
        // Grading needs the root, so no model call is spent without one. The failure is recorded
        // and the offset marked as tried.
        store.recordGenerationFailure(
            {CloseoutFailureKind::other, kRepoRootNotFound, std::nullopt});
        store.lastGenerationAttemptTailOffset = tail;
        return {std::move(store), 0};
    }
    // Read and parsed before the locks are taken, so file work does not keep other users of the
    // model waiting.
    std::vector<TranscriptLine> transcriptLines = transcriptLinesOf(transcriptPath);

    // Held until the function returns, which covers the tree extension and every handoff attempt.
    std::optional<Tier1ModelLocks::Held> locks = context.locks.take(context.stop);
    if (!locks) return {std::move(store), 0};
    HandoffGenerationOutcome outcome =
        generateAndGradeHandoff(store, *root, transcriptLines, runner, *context.fm);
    if (auto* generated = std::get_if<HandoffGenerated>(&outcome)) {
        CloseoutClickResult& result = generated->result;
        // Must run before the store is moved out of the result on the next line, or the artifact
        // would land in a moved-from store.
        keepAsBakedArtifact(result);
        CloseoutStoreState baked = std::move(result.store);
        baked.lastGenerationAttemptTailOffset = tail;
        // What failed before is mended: its record would only keep the store growing.
        baked.generationFailures.clear();
        return {std::move(baked), result.reduceCallsMade + generated->handoffModelCalls};
    }
    const HandoffGenerationFailed& failed = std::get<HandoffGenerationFailed>(outcome);
    // `store` is still the value passed in, since generation worked on a copy; the failure record
    // and the offset mark are the only changes.
    store.recordGenerationFailure({failed.kind, failed.reason, failed.cause});
    store.lastGenerationAttemptTailOffset = tail;
    return {std::move(store), failed.modelCalls};
}

}  // namespace detail
}  // namespace tolvin::CloseoutEngine
