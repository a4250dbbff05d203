#pragma once

// The steps a background pass is made of, shared by the engine's source files and its tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "closeout/engine/chunker.h"
#include "closeout/engine/closeout_engine.h"
#include "closeout/engine/closeout_tail_reader.h"
#include "closeout/store/closeout_tree.h"

namespace tolvin::CloseoutEngine::detail {

// Model calls of one tree extension, shared by its nested combinations.
struct ModelCallCounter {
    std::int64_t count = 0;
};

// The engine's budget for a context size: reserve 0.15 of it, at least 300 tokens.
Chunker::Budget budgetFor(std::int64_t contextSize, double wordsPerToken);

// Words of the closeout's text of one transcript line; 0 for a line that does not decode.
std::int64_t lineWords(std::string_view lineText);

struct MacroChunk {
    std::vector<TailLine> lines;
    std::int64_t byteStart = 0;
    std::int64_t byteEnd = 0;
};

// Runs of lines closed each time their words reach the budget; trailing lines that close no
// run are left out unless `forceRemainder`.
std::vector<MacroChunk> closeMacroChunks(const std::vector<TailLine>& lines,
                                         std::int64_t budgetWords, bool forceRemainder);

// The text a stretch of lines is summarised from.
std::string stretchText(const std::vector<TailLine>& lines);

// A piece sent to the model and its answer, in text order.
struct PieceOutcome {
    std::string text;
    bool succeeded = false;
    std::string summaryOrReason;
};

// Summarises one piece, halving it while the model finds it too large; every call counts.
std::vector<PieceOutcome> summarisePiece(const std::string& piece, Tier1Runner& runner,
                                         std::int64_t& callsMade);

// The record of a piece that could not be summarised, `wordStart` words into its stretch.
CloseoutChunkFailure pieceFailure(const MacroChunk& stretch, const std::string& contentHash,
                                  const PieceOutcome& outcome, std::int64_t pieceIndex,
                                  std::int64_t pieceCount, std::int64_t wordStart);

// Summarises again, where they stand, the pieces that failed: each is cut again from its
// stretch of the transcript, what the model now makes of it joins the chunks in its place, and
// the tree nodes above it are combined again. A handoff made without them is dropped. Nothing
// when a piece cannot be cut again as it was (a record from before pieces were retried one by
// one, or a transcript rewritten since); no model call is made then. Call inside the model locks.
struct PieceRetry {
    CloseoutStoreState store;
    std::int64_t chunksAdded = 0;
    std::int64_t summaryCalls = 0;  // failed attempts and halves included
    std::int64_t combineCalls = 0;  // of the nodes above the new chunks
};
std::optional<PieceRetry> retryFailedPieces(const std::string& transcriptPath,
                                            CloseoutStoreState store, Tier1Runner& runner);

// Combines again the tree's degraded nodes, whose combination failed and left a join of their
// children, and every node above them; when that changes the tree, the handoff is tried again.
// A node found too long for the model's context is left as it is while its children's content
// is the same, unless `retryTooLong` says to try it and the context it filled is not the one the
// runner reports (CloseoutReduceFailure::heldAt): retrying that cannot succeed. Returns the store
// and the model calls made. A tree that is damaged, or does not cover the chunks it names, is
// left as it is. Call inside the model locks.
std::pair<CloseoutStoreState, std::int64_t> retryFailedCombines(CloseoutStoreState store,
                                                                Tier1Runner& runner,
                                                                bool retryTooLong);

// One combination for the tree; never fails. A refused or failed batch, and a batch of two
// still too large for the model, become the degraded join of their texts with the failure's
// kind; a larger batch too large is halved, each half combined and the two results combined,
// degraded with the kind of the first of those three that failed, or with the floor's when one
// reached it. A combination that reached the floor carries the context size the call showed,
// the smallest when several did.
CloseoutTree::CombineResult treeCombine(const std::vector<std::string>& texts, Tier1Runner& runner,
                                        ModelCallCounter& counter);

// The texts joined with single spaces, whole.
std::string degradedJoin(const std::vector<std::string>& texts);

// The tree's leaves for the store's first `count` chunks: their identities and summaries.
struct TreeLeaves {
    std::vector<std::string> hashes;
    std::vector<std::string> summaries;
};
TreeLeaves leavesOf(const CloseoutStoreState& store, std::size_t count);

// treeCombine on `runner`, counting its calls in `counter`, as the tree's builders take it.
CloseoutTree::Combine combineWith(Tier1Runner& runner, ModelCallCounter& counter);

// Takes the tree an extension or a recombination made, and adds the failures it recorded
// (those too long for the model's context with the context the call showed, else the
// reported one, and the runner's context size; none where the runner reports no size of its
// own, whose fallback tells nothing). The records of healed nodes go when the store is saved.
void adoptTree(CloseoutStoreState& store, CloseoutTree::BuildOutcome outcome, Tier1Runner& runner);

// Folds the chunks the tree does not cover yet into it (rebuilding a damaged tree over all
// chunks); returns the store and the model calls made. Call inside the model locks.
std::pair<CloseoutStoreState, std::int64_t> extendTreeIfDirty(CloseoutStoreState store,
                                                              Tier1Runner& runner);

// Bakes a graded handoff when the tree covers every chunk, the chat is caught up and nothing
// was tried at this tail offset yet; takes the model locks itself around generation.
std::pair<CloseoutStoreState, std::int64_t> bakeIfReady(const std::string& transcriptPath,
                                                        CloseoutStoreState store,
                                                        Tier1Runner& runner,
                                                        const CloseoutEngineContext& context);

struct HandoffGenerated {
    CloseoutClickResult result;
    std::int64_t handoffModelCalls = 0;  // generation attempts, halves included
};

struct HandoffGenerationFailed {
    CloseoutFailureKind kind = CloseoutFailureKind::other;
    std::string reason;
    std::int64_t modelCalls = 0;  // every model call of the attempt
    std::optional<std::string> cause;  // what the model answered to the first attempt that failed
};

using HandoffGenerationOutcome = std::variant<HandoffGenerated, HandoffGenerationFailed>;

// Extends the tree over any chunks it does not cover, turns the root summary (or a lone
// chunk's) into a handoff and grades it. Changes nothing else in the store; the caller
// decides what to keep. Call inside the model locks.
HandoffGenerationOutcome generateAndGradeHandoff(const CloseoutStoreState& store,
                                                 const std::string& root,
                                                 const std::vector<TranscriptLine>& transcriptLines,
                                                 Tier1Runner& runner, const FileSystem& fm);

// Puts the result's handoff into its store as the artifact current at the store's tail offset.
void keepAsBakedArtifact(CloseoutClickResult& result);

// One handoff from several generated in text order: state, decisions and next joined with an
// empty line between parts, the file lists with one newline, the updates concatenated.
GeneratedHandoffResult mergeHandoffResults(const std::vector<GeneratedHandoffResult>& results);

// The file's size in bytes; 0 when it cannot be read.
std::int64_t currentByteSize(const std::string& path);

}  // namespace tolvin::CloseoutEngine::detail
