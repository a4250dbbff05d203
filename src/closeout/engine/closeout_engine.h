#pragma once

// One background pass over one chat's closeout store: map the new transcript text into chunk
// summaries once a full word budget has accumulated, fold them into the summary tree, and
// bake a graded handoff once the chat is caught up. Each model-using step runs inside the
// model locks on its own; the pass returns the new store value, which the caller saves.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_system.h"
#include "closeout/engine/tier1_model_locks.h"
#include "closeout/engine/tier1_runner.h"
#include "closeout/grading/transcript_line.h"
#include "closeout/store/closeout_store_state.h"

namespace tolvin {

struct CloseoutMapOutcome {
    enum class Kind {
        belowBudget,   // not enough new words yet; nothing was mapped
        mapped,        // a mapping step ran
        noTier1,       // the model was unavailable (or a shutdown ended the wait for it)
        noNewContent,  // no transcript, or no complete line past the tail offset
    };
    Kind kind = Kind::noNewContent;
    std::int64_t accumulatedWords = 0;  // belowBudget
    std::int64_t budgetWords = 0;       // belowBudget
    std::int64_t chunksAdded = 0;       // mapped: pieces summarised
    std::int64_t callsMade = 0;         // mapped: summarising calls, failed ones included

    static CloseoutMapOutcome belowBudget(std::int64_t accumulated, std::int64_t budget) {
        return {Kind::belowBudget, accumulated, budget, 0, 0};
    }
    static CloseoutMapOutcome mapped(std::int64_t chunksAdded, std::int64_t callsMade) {
        return {Kind::mapped, 0, 0, chunksAdded, callsMade};
    }
    static CloseoutMapOutcome noTier1() { return {Kind::noTier1, 0, 0, 0, 0}; }
    static CloseoutMapOutcome noNewContent() { return {Kind::noNewContent, 0, 0, 0, 0}; }
    bool operator==(const CloseoutMapOutcome&) const = default;
};

struct CloseoutBackgroundPassResult {
    CloseoutMapOutcome mapOutcome;
    std::int64_t reduceModelCalls = 0;  // model calls of the tree extension and the bake
    CloseoutStoreState store;           // not saved
};

// A generated and graded handoff with the store it was made from.
struct CloseoutClickResult {
    CloseoutDocument document;
    Checks::Verdict verdict;
    std::int64_t reduceCallsMade = 0;  // model calls of the tree extension made before generating
    CloseoutStoreState store;          // after that extension
    bool operator==(const CloseoutClickResult&) const = default;
};

// What a one-shot closeout came to.
struct CloseoutClickOutcome {
    enum class Kind {
        succeeded,
        failed,
        noTier1,      // the model was unavailable (or a shutdown ended the wait for it)
        noChunksYet,  // not even the whole unconsumed tail gave a chunk
    };
    Kind kind = Kind::noTier1;
    std::optional<CloseoutClickResult> result;  // succeeded
    std::string reason;                         // failed

    static CloseoutClickOutcome succeeded(CloseoutClickResult result) {
        return {Kind::succeeded, std::move(result), {}};
    }
    static CloseoutClickOutcome failed(std::string reason) {
        return {Kind::failed, std::nullopt, std::move(reason)};
    }
    static CloseoutClickOutcome noTier1() { return {Kind::noTier1, std::nullopt, {}}; }
    static CloseoutClickOutcome noChunksYet() { return {Kind::noChunksYet, std::nullopt, {}}; }
    bool operator==(const CloseoutClickOutcome&) const = default;
};

// What a pass runs with besides the chat: the model locks, the file-system seam the grading
// reads through, and a stop token that ends a wait for the model locks (the step is then
// skipped as if the model were unavailable).
struct CloseoutEngineContext {
    Tier1ModelLocks locks;
    const FileSystem* fm = &RealFileSystem::shared();
    std::stop_token stop;
    // False for passes whose failures (pieces, combinations) are retried next: a handoff baked
    // without the pieces, or over the joins a failed combination left, would only be made again
    // once the retry has them.
    bool bakeWithFailures = true;
    // True for the one pass of a prepare the user asked for that tries again the combinations
    // too long for the model's context, but those that filled the very context it still reports
    // (CloseoutReduceFailure::heldAt); every other pass leaves them as they are. A server may
    // overstate its context, or nothing may tell it, and then only such a try finds out whether
    // the context it really holds now takes them.
    bool retryTooLongCombines = false;

    // The process-wide gate, the default lock file and the machine's file system.
    static CloseoutEngineContext system(std::stop_token stop = {});
};

namespace CloseoutEngine {

inline constexpr std::int64_t kFloorWords = 40;
inline constexpr double kReserveFraction = 0.15;
inline constexpr std::int64_t kReserveFloor = 300;
inline constexpr double kWordsPerToken = 0.75;
inline constexpr std::int64_t kTailChunkSize = 1 << 20;
// A chat is caught up, and may be baked, with fewer unconsumed transcript bytes than this.
inline constexpr std::int64_t kBakeUnconsumedLimit = 15000;
inline constexpr std::size_t kRepoRootMaxLines = 50;

// Never throws. The caller passes the chat's main transcript and its store as last loaded
// (CloseoutStoreState::fresh for a chat without one) and saves the result's store.
CloseoutBackgroundPassResult backgroundPass(const std::string& transcriptPath,
                                            const CloseoutStoreState& store, Tier1Runner& runner,
                                            const CloseoutEngineContext& context);

// A pass for a chat the user asked to prepare, once background passes have stopped short of
// ready: its mapping step maps every complete line past the tail offset however few words they
// hold (forceConsumeRemainder, inside the model locks), then the tree is extended and the
// handoff baked as in a background pass. A tool-heavy chat can end with far more than the bake's
// byte limit in lines that never fill a word budget; only this pass reaches them. Never throws.
CloseoutBackgroundPassResult finishingPass(const std::string& transcriptPath,
                                           const CloseoutStoreState& store, Tier1Runner& runner,
                                           const CloseoutEngineContext& context);

// The pass of a prepare that retries what failed: the pieces the model failed to summarise are
// summarised again where they stand, the tree nodes above them and the combinations that
// failed (with the nodes above those) combined again, and a handoff that failed at the tail
// offset, or was made over the failed combinations, is tried again; then the pass goes on as a
// finishing pass. A combination too long for the model's context, and a handoff too long for
// it over the joins such combinations left, wait for new children or for a pass whose context
// says to try them (retryTooLongCombines). A piece that cannot be cut again as it was (a store from
// before pieces were retried one by one, or a transcript rewritten since) is retried by mapping
// everything again from the first failed piece on. Never throws.
CloseoutBackgroundPassResult retryingPass(const std::string& transcriptPath,
                                          const CloseoutStoreState& store, Tier1Runner& runner,
                                          const CloseoutEngineContext& context);

// The mapping step alone.
std::pair<CloseoutMapOutcome, CloseoutStoreState> mapIfDue(const std::string& transcriptPath,
                                                           const CloseoutStoreState& store,
                                                           Tier1Runner& runner,
                                                           const CloseoutEngineContext& context);

// The mapping step over every complete line past the tail offset, however few words they
// hold: the trailing lines close a last macro chunk. It neither asks whether the model is
// available nor takes the model locks; call it inside them.
std::pair<CloseoutMapOutcome, CloseoutStoreState> forceConsumeRemainder(
    const std::string& transcriptPath, const CloseoutStoreState& store, Tier1Runner& runner);

// A one-shot closeout of the chat: inside the model locks, maps the whole unconsumed tail,
// then generates a handoff and grades it against `root` and `transcriptLines`. The result's
// store carries it as the baked artifact at its tail offset; a failure is returned, not
// recorded in the store. Never throws.
CloseoutClickOutcome click(const std::string& transcriptPath, const CloseoutStoreState& store,
                           const std::string& root,
                           const std::vector<TranscriptLine>& transcriptLines, Tier1Runner& runner,
                           const CloseoutEngineContext& context);

inline bool shouldMap(std::int64_t accumulatedWords, std::int64_t budgetWords) {
    return accumulatedWords >= budgetWords;
}

// The chat's repository root: the first non-empty "cwd" among the transcript's first
// `maxLines` non-empty lines. Found roots are cached per path for the life of the process.
std::optional<std::string> repoRoot(const std::string& transcriptPath, std::size_t maxLines);

}  // namespace CloseoutEngine
}  // namespace tolvin
