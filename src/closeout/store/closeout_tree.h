#pragma once

// The summary tree of one chat: its leaves are the chunk summaries in transcript order, every
// level above holds nodes made by combining runs of consecutive items of the level below, and
// the top level holds the root. The model work comes in as callbacks, called one at a time;
// the tree itself owns nothing and keeps no state.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_doc.h"
#include "closeout/store/closeout_failure_kind.h"

namespace tolvin {

namespace TreeReduce {
// The shape of one batching pass: how many items were batched and each batch's size.
struct LevelInfo {
    std::int64_t itemCount = 0;
    std::vector<std::int64_t> batchSizes;
    bool operator==(const LevelInfo&) const = default;
};
}  // namespace TreeReduce

// A combination that reported a failure kind and so left a degraded node.
struct CloseoutReduceFailure {
    std::int64_t level = 0;       // of the node made, from 1 for the first level above the leaves
    std::int64_t batchIndex = 0;  // the node's position in its level, from 1
    std::vector<std::string> childHashes;
    CloseoutFailureKind kind = CloseoutFailureKind::other;
    // When the combination was too long for the model's context: that context's size, in
    // tokens, as the call showed it (no more than the call held), else as the model reported
    // it. Absent for other failures, and where the model reported no size of its own: its
    // fallback (then `reportedContextSize`) stays the same whatever context the server is given
    // later, so nothing tells the size a retry would meet.
    std::optional<std::int64_t> contextSize;
    // The context size the model reported for itself then, which a server may overstate.
    // Absent for other failures and in records older than it, whose `contextSize` is the
    // reported size whatever the refusal said.
    std::optional<std::int64_t> reportedContextSize;
    // What the model answered, for a failure other than too long; absent in older records.
    std::optional<std::string> cause = std::nullopt;

    bool isTooLong() const { return kind == CloseoutFailureKind::exceededContextWindowSizeAtFloor; }

    // Too long, and the call held all the context the model reported then: only another
    // context can combine these children. One that held less (a server overstating its
    // context) or whose context nothing told may fit the very context it met, once the server
    // really holds what it reports.
    bool filledTheReportedContext() const {
        return isTooLong() && contextSize &&
               *contextSize >= reportedContextSize.value_or(*contextSize);
    }

    // Combining the same children again cannot succeed while the model reports `reportedNow`
    // tokens (nothing: it reports no size of its own): the call filled the context reported
    // then, and the model reports that same size now. Any other node too long for its context
    // is tried again once per prepare the user asks for (CloseoutEngineContext).
    bool heldAt(std::optional<std::int64_t> reportedNow) const {
        return filledTheReportedContext() && reportedNow &&
               *reportedNow == reportedContextSize.value_or(*contextSize);
    }
    bool operator==(const CloseoutReduceFailure&) const = default;
};

namespace CloseoutTree {

// SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
std::string hash(std::string_view text);

struct Node {
    std::vector<std::string> childHashes;  // leaf identities on the first level, else contentHash
    std::string summary;
    std::string contentHash;  // of the summary alone; kept as stored when read back
    bool degraded = false;

    // A new node, its identity computed from the summary.
    static Node make(std::vector<std::string> childHashes, std::string summary, bool degraded);
    bool operator==(const Node&) const = default;
};

struct Level {
    std::vector<Node> nodes;
    bool operator==(const Level&) const = default;
};

struct Tree {
    std::vector<Level> levels;  // the first above the leaves first; the root's level last

    // The first node of the last level; nothing without levels or when that level is empty.
    const Node* rootNode() const;
    bool operator==(const Tree&) const = default;
};

// How many leaves the first level covers (the sum of its nodes' child counts); 0 without levels.
std::size_t firstLevelCoverage(const Tree& tree);

// Whether a tree over `leafCount` leaves keeps the invariants the extension relies on: no
// empty level or childless node, the first level covering exactly the leaves, each level
// covering exactly the nodes of the level below, one node on top. A tree without levels
// always does. A stored tree that does not is damaged and must not be extended in place.
bool isWellFormed(const Tree& tree, std::size_t leafCount);

struct CombineResult {
    std::string summary;
    std::optional<CloseoutFailureKind> degradedKind;  // present: made after a failure
    // Too long for the model's context: the context size the call showed, if it did.
    std::optional<std::int64_t> contextSize;
    // Made after another failure: what the model answered.
    std::optional<std::string> cause = std::nullopt;
};

using Measure = std::function<std::int64_t(const std::string&)>;
using Combine = std::function<CombineResult(const std::vector<std::string>&)>;
using CombineBatch = std::function<std::string(const std::vector<std::string>&)>;

struct BuildOutcome {
    Tree tree;
    std::int64_t reduceCalls = 0;  // combine invocations
    std::vector<TreeReduce::LevelInfo> levelShapes;
    std::vector<CloseoutReduceFailure> reduceFailures;
};

// A tree from scratch over the leaves, with a combine that never fails.
BuildOutcome build(const std::vector<std::string>& leafHashes,
                   const std::vector<std::string>& leafSummaries, const Measure& measure,
                   std::int64_t ceiling, const CombineBatch& combineBatch);

// Extends a tree by leaves that follow the ones it covers: only the last node of each level
// and the nodes for the new items are combined, every other node stays as it is. The
// existing leaves must be exactly those the first level covers; a tree that breaks the
// invariants is not trusted and the whole tree is rebuilt over all leaves. Each pair of lists
// must have equal lengths (std::invalid_argument otherwise).
BuildOutcome appendLeavesTrackingDegradation(const Tree& to,
                                             const std::vector<std::string>& existingLeafHashes,
                                             const std::vector<std::string>& existingLeafSummaries,
                                             const std::vector<std::string>& newLeafHashes,
                                             const std::vector<std::string>& newLeafSummaries,
                                             const Measure& measure, std::int64_t ceiling,
                                             const Combine& combine);

// Puts leaves into a tree among those it covers. `leafHashes` and `leafSummaries` are every
// leaf the tree is to cover, in order; `isNew` marks the ones it does not cover yet, and the
// others must be exactly those it covers, in the same order, under a tree of at least one level
// that keeps the invariants (std::invalid_argument otherwise). Each new leaf joins the
// first-level node of the leaf before it (the first node when none is before it); the nodes
// that gained a leaf and every node above them are combined again, every other node stays as
// it is. The first level's child identities are taken afresh from `leafHashes`.
BuildOutcome insertLeaves(const Tree& to, const std::vector<std::string>& leafHashes,
                          const std::vector<std::string>& leafSummaries,
                          const std::vector<bool>& isNew, const Combine& combine);

// Whether the degraded node at `levelIndex` and `position` (both from 0) is combined again.
using RetryDegraded = std::function<bool(std::size_t levelIndex, std::size_t position)>;

// Combines again the degraded nodes of a tree that `retried` names and every node above one
// combined again, from their children as they stand; a degraded node `retried` leaves out is
// combined again only when its children's content changed. The tree's shape and every other
// node stay. `leafHashes` and `leafSummaries` are the leaves the tree covers, under the same
// conditions as for insertLeaves.
BuildOutcome recombineDegraded(const Tree& to, const std::vector<std::string>& leafHashes,
                               const std::vector<std::string>& leafSummaries,
                               const Combine& combine, const RetryDegraded& retried);

// The same extension with a combination that never fails: no node is degraded and no
// failure is recorded.
BuildOutcome appendLeaves(const Tree& to, const std::vector<std::string>& existingLeafHashes,
                          const std::vector<std::string>& existingLeafSummaries,
                          const std::vector<std::string>& newLeafHashes,
                          const std::vector<std::string>& newLeafSummaries, const Measure& measure,
                          std::int64_t ceiling, const CombineBatch& combineBatch);

// JSON form inside the closeout store; decoding requires every key and throws
// json::DecodeError.
json::Json toJson(const Tree& tree);
Tree treeFromJson(const json::Json& value);

}  // namespace CloseoutTree

json::Json toJson(const CloseoutReduceFailure& failure);
CloseoutReduceFailure reduceFailureFromJson(const json::Json& value);

}  // namespace tolvin
