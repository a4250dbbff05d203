// Building and extending the summary tree. Every callback is awaited before the next step, so
// the order of measures and combinations is part of the contract (the tests check it).

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/numbers/saturating.h"
#include "closeout/store/closeout_tree.h"

namespace tolvin::CloseoutTree {
namespace {

// The items of one level: identities and texts of equal length.
struct Items {
    std::vector<std::string> hashes;
    std::vector<std::string> texts;

    std::size_t size() const { return hashes.size(); }
    void add(std::string hash, std::string text) {
        hashes.push_back(std::move(hash));
        texts.push_back(std::move(text));
    }
    Items slice(std::size_t from, std::size_t to) const {
        Items part;
        for (std::size_t i = from; i < to; ++i) part.add(hashes[i], texts[i]);
        return part;
    }
    static Items of(const Level& level) {
        Items items;
        for (const Node& node : level.nodes) items.add(node.contentHash, node.summary);
        return items;
    }
};

struct Batching {
    std::vector<Items> batches;
    TreeReduce::LevelInfo shape;
};

// Walks the items in order, measuring each once, and closes a batch when the next item would
// take its total over the ceiling. A total equal to the ceiling still fits; an item larger
// than the ceiling forms a batch of its own.
Batching greedyBatches(const Items& items, const Measure& measure, std::int64_t ceiling) {
    Batching result;
    result.shape.itemCount = static_cast<std::int64_t>(items.size());
    Items current;
    std::int64_t total = 0;
    auto close = [&] {
        if (current.size() == 0) return;
        result.shape.batchSizes.push_back(static_cast<std::int64_t>(current.size()));
        result.batches.push_back(std::move(current));
        current = Items();
        total = 0;
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::int64_t tokens = measure(items.texts[i]);
        if (current.size() > 0 && addSaturating(total, tokens) > ceiling) close();
        current.add(items.hashes[i], items.texts[i]);
        total = addSaturating(total, tokens);
    }
    close();
    return result;
}

// Collects what one build or extension did.
struct Builder {
    const Combine& combine;
    BuildOutcome outcome;

    Node combineInto(const Items& items, std::int64_t levelNumber, std::int64_t batchIndex) {
        CombineResult result = combine(items.texts);
        ++outcome.reduceCalls;
        if (result.degradedKind) {
            // A context is kept only for a combination too long for it: it holds the node back.
            const bool tooLong =
                *result.degradedKind == CloseoutFailureKind::exceededContextWindowSizeAtFloor;
            outcome.reduceFailures.push_back(
                CloseoutReduceFailure{levelNumber, batchIndex, items.hashes, *result.degradedKind,
                                      tooLong ? result.contextSize : std::nullopt, std::nullopt,
                                      tooLong ? std::nullopt : std::move(result.cause)});
        }
        return Node::make(items.hashes, std::move(result.summary), result.degradedKind.has_value());
    }

    // Reduces items level by level to one root; the new levels are numbered after
    // `levelOffset` existing ones.
    std::vector<Level> reduceUntilSingle(Items items, const Measure& measure, std::int64_t ceiling,
                                         std::int64_t levelOffset) {
        std::vector<Level> levels;
        while (items.size() >= 2) {
            Batching batching = greedyBatches(items, measure, ceiling);
            outcome.levelShapes.push_back(batching.shape);
            std::int64_t levelNumber = levelOffset + static_cast<std::int64_t>(levels.size()) + 1;
            Level level;
            if (batching.batches.size() == items.size()) {
                // Batching would not shrink the level: everything goes into one combination,
                // though together it exceeds the ceiling.
                level.nodes.push_back(combineInto(items, levelNumber, 1));
                levels.push_back(std::move(level));
                break;
            }
            for (std::size_t b = 0; b < batching.batches.size(); ++b) {
                level.nodes.push_back(combineInto(batching.batches[b], levelNumber,
                                                  static_cast<std::int64_t>(b) + 1));
            }
            items = Items::of(level);
            levels.push_back(std::move(level));
        }
        return levels;
    }
};

// A combination that reports no failure kind around one that returns a plain summary.
Combine neverDegrading(const CombineBatch& combineBatch) {
    return [&combineBatch](const std::vector<std::string>& texts) {
        return CombineResult{combineBatch(texts), std::nullopt, std::nullopt, std::nullopt};
    };
}

void requireEqualLengths(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) {
        throw std::invalid_argument("leaf identities and summaries differ in number");
    }
}

}  // namespace

BuildOutcome build(const std::vector<std::string>& leafHashes,
                   const std::vector<std::string>& leafSummaries, const Measure& measure,
                   std::int64_t ceiling, const CombineBatch& combineBatch) {
    requireEqualLengths(leafHashes, leafSummaries);
    Combine combine = neverDegrading(combineBatch);
    Builder builder{combine, {}};
    builder.outcome.tree.levels =
        builder.reduceUntilSingle(Items{leafHashes, leafSummaries}, measure, ceiling, 0);
    return std::move(builder.outcome);
}

BuildOutcome appendLeavesTrackingDegradation(const Tree& to,
                                             const std::vector<std::string>& existingLeafHashes,
                                             const std::vector<std::string>& existingLeafSummaries,
                                             const std::vector<std::string>& newLeafHashes,
                                             const std::vector<std::string>& newLeafSummaries,
                                             const Measure& measure, std::int64_t ceiling,
                                             const Combine& combine) {
    requireEqualLengths(existingLeafHashes, existingLeafSummaries);
    requireEqualLengths(newLeafHashes, newLeafSummaries);
    Builder builder{combine, {}};
    if (newLeafHashes.empty()) {
        builder.outcome.tree = to;
        return std::move(builder.outcome);
    }

    Items items{existingLeafHashes, existingLeafSummaries};
    for (std::size_t i = 0; i < newLeafHashes.size(); ++i) {
        items.add(newLeafHashes[i], newLeafSummaries[i]);
    }
    if (to.levels.empty() || !isWellFormed(to, existingLeafHashes.size())) {
        builder.outcome.tree.levels =
            builder.reduceUntilSingle(std::move(items), measure, ceiling, 0);
        return std::move(builder.outcome);
    }

    Tree tree = to;
    std::size_t newCount = newLeafHashes.size();
    bool changed = false;
    bool walkedAll = true;
    for (std::size_t index = 0; index < tree.levels.size(); ++index) {
        if (newCount == 0 && !changed) {
            walkedAll = false;
            break;
        }
        Level& level = tree.levels[index];
        const std::int64_t levelNumber = static_cast<std::int64_t>(index) + 1;
        // Well-formed: this level covers exactly the items before the new ones.
        const std::size_t covered = items.size() - newCount;
        const std::size_t position = level.nodes.size();
        const std::size_t childCount = level.nodes.back().childHashes.size();
        Items children = items.slice(covered - childCount, covered);
        Items newItems = items.slice(covered, items.size());

        std::size_t absorbed = 0;
        bool recombine = true;
        if (newCount > 0) {
            std::int64_t total = 0;
            for (const std::string& text : children.texts)
                total = addSaturating(total, measure(text));
            for (const std::string& text : newItems.texts) {
                std::int64_t tokens = measure(text);
                if (addSaturating(total, tokens) > ceiling) break;
                total = addSaturating(total, tokens);
                ++absorbed;
            }
            recombine = absorbed > 0 || changed;
        }
        if (recombine) {
            Items inputs = children;
            for (std::size_t i = 0; i < absorbed; ++i) {
                inputs.add(newItems.hashes[i], newItems.texts[i]);
            }
            level.nodes.back() =
                builder.combineInto(inputs, levelNumber, static_cast<std::int64_t>(position));
        }

        Items remaining = newItems.slice(absorbed, newItems.size());
        std::size_t appended = 0;
        if (remaining.size() > 0) {
            Batching batching = greedyBatches(remaining, measure, ceiling);
            builder.outcome.levelShapes.push_back(batching.shape);
            for (std::size_t b = 0; b < batching.batches.size(); ++b) {
                level.nodes.push_back(builder.combineInto(
                    batching.batches[b], levelNumber, static_cast<std::int64_t>(position + 1 + b)));
                ++appended;
            }
        }
        items = Items::of(level);
        newCount = appended;
        changed = recombine;
    }

    if (walkedAll && tree.levels.back().nodes.size() >= 2) {
        std::vector<Level> above =
            builder.reduceUntilSingle(Items::of(tree.levels.back()), measure, ceiling,
                                      static_cast<std::int64_t>(tree.levels.size()));
        for (Level& level : above) tree.levels.push_back(std::move(level));
    }
    builder.outcome.tree = std::move(tree);
    return std::move(builder.outcome);
}

namespace {

// For every leaf, the first-level node it belongs to once the new ones have joined.
std::vector<std::size_t> leafOwners(const Level& first, const std::vector<bool>& isNew) {
    std::vector<std::size_t> ownerOfOld;
    for (std::size_t node = 0; node < first.nodes.size(); ++node) {
        ownerOfOld.insert(ownerOfOld.end(), first.nodes[node].childHashes.size(), node);
    }
    std::vector<std::size_t> owners;
    std::size_t oldSeen = 0;
    for (const bool fresh : isNew) {
        if (!fresh) {
            owners.push_back(ownerOfOld[oldSeen++]);
        } else {
            owners.push_back(oldSeen == 0 ? 0 : ownerOfOld[oldSeen - 1]);
        }
    }
    return owners;
}

// Combines again the first-level nodes that gained a new leaf, the degraded nodes `retried`
// names (none without it), and every node above one combined again (a degraded node `retried`
// leaves out only when its children's content changed).
BuildOutcome recombineChanged(const Tree& to, const std::vector<std::string>& leafHashes,
                              const std::vector<std::string>& leafSummaries,
                              const std::vector<bool>& isNew, const Combine& combine,
                              const RetryDegraded* retried) {
    requireEqualLengths(leafHashes, leafSummaries);
    const std::size_t oldCount =
        static_cast<std::size_t>(std::count(isNew.begin(), isNew.end(), false));
    if (isNew.size() != leafHashes.size() || to.levels.empty() || !isWellFormed(to, oldCount)) {
        throw std::invalid_argument("leaves can be put only into a sound tree over the others");
    }
    // Whether a node is combined again, given its inputs as they stand and whether one of them
    // was. A node whose combination failed holds its children's texts joined, not combined; one
    // that `retried` leaves out is combined again only once its children's content changed,
    // not because a child was combined again and came back the same.
    auto mustCombine = [&to, retried](std::size_t levelIndex, std::size_t position,
                                      const Items& inputs, bool inputCombined) {
        const Node& node = to.levels[levelIndex].nodes[position];
        if (retried == nullptr || !node.degraded) return inputCombined;
        return (*retried)(levelIndex, position) || inputs.hashes != node.childHashes;
    };
    Builder builder{combine, {}};
    Tree tree = to;
    Level& first = tree.levels.front();
    const std::vector<std::size_t> owners = leafOwners(first, isNew);
    std::vector<bool> changed(first.nodes.size(), false);
    std::vector<Items> children(first.nodes.size());
    for (std::size_t leaf = 0; leaf < leafHashes.size(); ++leaf) {
        children[owners[leaf]].add(leafHashes[leaf], leafSummaries[leaf]);
        if (isNew[leaf]) changed[owners[leaf]] = true;
    }
    for (std::size_t node = 0; node < first.nodes.size(); ++node) {
        changed[node] = mustCombine(0, node, children[node], changed[node]);
        if (changed[node]) {
            first.nodes[node] =
                builder.combineInto(children[node], 1, static_cast<std::int64_t>(node) + 1);
        } else {
            first.nodes[node].childHashes = children[node].hashes;
        }
    }
    for (std::size_t index = 1; index < tree.levels.size(); ++index) {
        const Items below = Items::of(tree.levels[index - 1]);
        std::vector<bool> changedBelow = std::move(changed);
        Level& level = tree.levels[index];
        changed.assign(level.nodes.size(), false);
        std::size_t next = 0;
        for (std::size_t node = 0; node < level.nodes.size(); ++node) {
            const std::size_t count = level.nodes[node].childHashes.size();
            const Items inputs = below.slice(next, next + count);
            changed[node] = mustCombine(
                index, node, inputs,
                std::any_of(changedBelow.begin() + static_cast<std::ptrdiff_t>(next),
                            changedBelow.begin() + static_cast<std::ptrdiff_t>(next + count),
                            [](bool c) { return c; }));
            next += count;
            if (changed[node]) {
                level.nodes[node] =
                    builder.combineInto(inputs, static_cast<std::int64_t>(index) + 1,
                                        static_cast<std::int64_t>(node) + 1);
            }
        }
    }
    builder.outcome.tree = std::move(tree);
    return std::move(builder.outcome);
}

}  // namespace

BuildOutcome insertLeaves(const Tree& to, const std::vector<std::string>& leafHashes,
                          const std::vector<std::string>& leafSummaries,
                          const std::vector<bool>& isNew, const Combine& combine) {
    return recombineChanged(to, leafHashes, leafSummaries, isNew, combine, nullptr);
}

BuildOutcome recombineDegraded(const Tree& to, const std::vector<std::string>& leafHashes,
                               const std::vector<std::string>& leafSummaries,
                               const Combine& combine, const RetryDegraded& retried) {
    return recombineChanged(to, leafHashes, leafSummaries,
                            std::vector<bool>(leafHashes.size(), false), combine, &retried);
}

BuildOutcome appendLeaves(const Tree& to, const std::vector<std::string>& existingLeafHashes,
                          const std::vector<std::string>& existingLeafSummaries,
                          const std::vector<std::string>& newLeafHashes,
                          const std::vector<std::string>& newLeafSummaries, const Measure& measure,
                          std::int64_t ceiling, const CombineBatch& combineBatch) {
    return appendLeavesTrackingDegradation(to, existingLeafHashes, existingLeafSummaries,
                                           newLeafHashes, newLeafSummaries, measure, ceiling,
                                           neverDegrading(combineBatch));
}

}  // namespace tolvin::CloseoutTree
