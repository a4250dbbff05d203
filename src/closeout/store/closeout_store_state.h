#pragma once

// A chat's closeout progress as its store file keeps it from one pass to the next: how far
// the main transcript has been consumed, the chunk summaries and the tree over them, the
// failures met on the way, the latest graded handoff, and the chat's cloud-run records.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_doc.h"
#include "closeout/grading/checks.h"
#include "closeout/grading/closeout_document.h"
#include "closeout/grading/cost_record.h"
#include "closeout/store/closeout_failure_kind.h"
#include "closeout/store/closeout_tree.h"
#include "closeout/store/cloud_dispatch_record.h"

namespace tolvin {

// One summarised piece of transcript text. Byte ranges are inclusive at both ends.
struct CloseoutChunk {
    std::int64_t index = 0;
    std::int64_t byteStart = 0;
    std::int64_t byteEnd = 0;
    std::int64_t measuredTokens = 0;
    std::string summary;
    std::string contentHash;  // of the source text the piece was cut from
    std::int64_t pieceIndex = 1;
    std::int64_t pieceCount = 1;

    // The chunk's identity as a leaf of the summary tree: contentHash, with "#<i>of<n>" when
    // its source text was cut into several pieces.
    std::string leafIdentityHash() const;
    static std::string hash(std::string_view sourceText);
    bool operator==(const CloseoutChunk&) const = default;
};

// A piece that could not be summarised.
struct CloseoutChunkFailure {
    std::int64_t byteStart = 0;
    std::int64_t byteEnd = 0;
    std::string contentHash;
    CloseoutFailureKind kind = CloseoutFailureKind::other;
    std::int64_t pieceIndex = 1;
    std::int64_t pieceCount = 1;
    // Where the piece lies among the words of its stretch's text, so that a retry can cut the
    // same piece again; absent in records written before pieces were retried one by one.
    std::optional<std::int64_t> wordStart;
    std::optional<std::int64_t> wordCount;
    // What the model answered; absent in older records.
    std::optional<std::string> cause;
    bool operator==(const CloseoutChunkFailure&) const = default;
};

struct CloseoutGenerationFailure {
    // The transcript names no repository to ground a handoff in: trying again cannot help.
    static constexpr const char* kRepoRootNotFound = "repo root not found in transcript";
    // Every attempt at the handoff failed.
    static constexpr const char* kNoDocument = "reduce step produced no closeout document";
    // The summary was too big for one handoff and a part of it got none: a handoff of the
    // other parts would leave that part's text out.
    static constexpr const char* kPartWithoutHandoff = "a part of the summary produced no handoff";

    CloseoutFailureKind kind = CloseoutFailureKind::other;
    std::string reason;
    // What the model answered to the first attempt that failed; absent in older records.
    std::optional<std::string> cause;
    bool operator==(const CloseoutGenerationFailure&) const = default;
};

// A cloud run whose cost could not be worked out.
struct CloseoutPricingFailure {
    std::string sessionId;  // the cloud run's own session id
    std::string reason;
    bool operator==(const CloseoutPricingFailure&) const = default;
};

// A ready handoff; current exactly while sourceTailOffset equals the store's tailOffset.
struct CloseoutBakedArtifact {
    CloseoutDocument document;
    Checks::Verdict verdict;
    std::int64_t sourceTailOffset = 0;

    // Made from a summary tree with degraded nodes: some of its texts were joined, not combined.
    bool madeOverFailedCombines() const { return document.degradation_count.value_or(0) > 0; }
    bool operator==(const CloseoutBakedArtifact&) const = default;
};

struct CloseoutStoreState {
    static constexpr std::int64_t kCurrentSchemaVersion = 6;

    std::int64_t schemaVersion = kCurrentSchemaVersion;
    std::string sessionId;
    std::int64_t tailOffset = 0;  // the first transcript byte no mapping pass has consumed
    std::vector<CloseoutChunk> chunks;
    CloseoutTree::Tree tree;
    std::vector<CloseoutChunkFailure> failures;
    std::vector<CloseoutReduceFailure> reduceFailures;
    std::vector<CloudDispatchRecord> dispatchRecords;
    std::optional<CloseoutBakedArtifact> bakedArtifact;
    // The latest failed handoff generation, none once a handoff has been made since. A list, as
    // earlier versions read it (oldest first); only its last record was ever read.
    std::vector<CloseoutGenerationFailure> generationFailures;
    std::optional<std::int64_t> lastGenerationAttemptTailOffset;
    // Absent differs from empty: these lists appear with the first record appended.
    std::optional<std::vector<CostRecord>> costRecords;
    std::optional<std::vector<CloseoutPricingFailure>> pricingFailures;
    // The handoff of the last cloud finish that passed its checks; its sourceTailOffset is the
    // transcript's size when the run read it, so it is current while the transcript has not
    // grown past that. Absent in stores no such finish has written to.
    std::optional<CloseoutBakedArtifact> cloudHandoff;

    // The state of a chat without a readable store.
    static CloseoutStoreState fresh(std::string sessionId);

    void appendDispatchRecords(const std::vector<CloudDispatchRecord>& records);
    // An empty list changes nothing, so an absent list stays absent.
    void appendCostRecords(const std::vector<CostRecord>& records);
    void appendPricingFailures(const std::vector<CloseoutPricingFailure>& failures);

    // Chunks the tree covers: without levels 1 when there is any chunk, else the first
    // level's child count.
    std::int64_t treeCoveredChunkCount() const;
    // The tree covers fewer chunks than the store holds (a lone chunk needs no tree).
    bool isDirty() const;
    std::int64_t degradedNodeCount() const;
    // Some combination of the tree failed and left its node a plain join of its children: the
    // texts above it grow with every join, and the root is not what a retry would make of them.
    bool hasFailedCombines() const { return degradedNodeCount() > 0; }
    // The latest failure record of the degraded node at `levelIndex` and `position` (both from
    // 0) that names the children the node has now; nothing when the node is not degraded or
    // has no such record (a store from before records were kept for every node).
    const CloseoutReduceFailure* reduceFailureOf(std::size_t levelIndex,
                                                 std::size_t position) const;
    // A degraded node is still as it was when its combination was found too long for the
    // model's context (CloseoutReduceFailure::isTooLong).
    bool hasCombinesTooLong() const;
    // Records a failed handoff generation in place of any earlier one: a handoff that keeps
    // failing would otherwise add a record at every attempt, for ever.
    void recordGenerationFailure(CloseoutGenerationFailure failure);
    // Keeps the latest generation failure alone, for a store saved before they were kept so.
    void keepLatestGenerationFailureOnly();
    // Keeps one failure record per degraded node, its latest, and none for a node that healed,
    // was combined from other children since or is gone: a combination that keeps failing
    // would otherwise add records at every retry, for ever.
    void keepReduceFailuresOfDegradedNodesOnly();
    // The baked handoff passed its checks and was made over a tree whose every combination
    // succeeded: a handoff over failed combinations never replaces it.
    bool hasWholePassingBake() const {
        return bakedArtifact && bakedArtifact->verdict.overallPass &&
               !bakedArtifact->madeOverFailedCombines();
    }

    // What the chat's text so far comes to on this machine: the tree's root summary, or the
    // lone chunk's summary of a store that needs no tree; nothing before either exists.
    std::optional<std::string> digestSummary() const;
    // The first transcript byte the digest does not hold: the earliest of the tail offset, the
    // first chunk the tree does not cover yet and the first piece the model failed to
    // summarise; 0 without a digest. A cloud finish reads the transcript from here on.
    std::int64_t firstUnsummarisedByte() const;
    // The baked handoff covers everything consumed so far and passed its checks: one that
    // failed them is no handoff to offer, and the bake may be tried again.
    bool hasCurrentBake() const {
        return bakedArtifact && bakedArtifact->sourceTailOffset == tailOffset &&
               bakedArtifact->verdict.overallPass;
    }
    // The handoff baked at the current tail offset failed its checks.
    bool bakeFailedChecksAtTail() const {
        return bakedArtifact && bakedArtifact->sourceTailOffset == tailOffset &&
               !bakedArtifact->verdict.overallPass;
    }
    // The cloud handoff in force: the last cloud finish's, unless a whole handoff made on this
    // computer since (passing its checks, no piece failed) covers more of the chat.
    const CloseoutBakedArtifact* cloudHandoffInForce() const;
    // A cloud handoff in force that covers the whole chat: the transcript's size (when known)
    // and everything consumed on this computer. The chat is then finished.
    bool cloudHandoffIsCurrent(std::optional<std::int64_t> transcriptSize) const;
    // A handoff made from the transcript up to `covers` covers the whole chat.
    static bool coversWholeChat(std::int64_t covers, std::int64_t tailOffset,
                                std::optional<std::int64_t> transcriptSize) {
        return covers >= tailOffset && (!transcriptSize || covers >= *transcriptSize);
    }
    // The model failed the handoff tried at the current tail offset and none is current (a
    // transcript without a repository to ground one in is not such a failure).
    bool handoffFailedAtTail() const;
    // Recorded failures keep the chat from ready: pieces the model could not summarise (their
    // bytes are in no summary), combinations that failed (their nodes are plain joins), or a
    // handoff at the current tail offset that failed to be made or failed its checks.
    bool isHeldBackByFailures() const;
    // The store rolled back so that a new attempt redoes what failed: mapping resumes at the
    // first piece that failed (the chunks from there on, the failures, a handoff made without
    // them, and the tree when it covered them, are dropped), and the handoff is tried again.
    CloseoutStoreState rewoundToRetryFailures() const;

    bool operator==(const CloseoutStoreState&) const = default;

  private:
    // Some degraded node's failure record passes `test`.
    bool hasDegradedNodeWhose(const std::function<bool(const CloseoutReduceFailure&)>& test) const;
};

// JSON form of the store file. Decoding follows the strict rule and throws json::DecodeError
// on a missing required key, a value of the wrong type or an unknown failure kind; the schema
// version is read, not judged.
json::Json toJson(const CloseoutStoreState& state);
CloseoutStoreState closeoutStoreStateFromJson(const json::Json& object);

}  // namespace tolvin
