/*
 * Checks how trees of summaries are built, extended and healed. A Model supplies the measuring and
 * combining callbacks from a weight table and logs what they are asked. A test builds a tree from
 * leaves, passes it to an append or recombine call, and compares the resulting shape, callback
 * log, failure records and links between levels. The callbacks read the Model when they run, so a
 * test can change failFor or clear the log between two steps and watch the second alone. Leaves
 * travel as two parallel lists, identities and texts, in the same order.
 */
#include "closeout/store/closeout_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/text/text.h"

namespace tolvin::TreeReduce {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// LevelInfo. In the anonymous namespace below it would not be found, and a mismatch in levelShapes
// would lose this readable form.
inline void PrintTo(const LevelInfo& info, std::ostream* os) {
    *os << info.itemCount << " items in batches of";
    for (std::int64_t size : info.batchSizes) *os << " " << size;
}
}  // namespace tolvin::TreeReduce

namespace tolvin {
namespace {

using CloseoutTree::BuildOutcome;
using CloseoutTree::CombineResult;
using CloseoutTree::Tree;
using ::testing::ElementsAre;

// Leaves weigh what the table says; every combined summary weighs 1. A combination writes
// its inputs in parentheses, so a tree's shape can be read off its summaries.
class Model {
  public:
    explicit Model(std::map<std::string, std::int64_t> weights) : weights_(std::move(weights)) {}

    // Measuring and combining write to the same list, so a test can check how the two kinds of
    // call interleave, not just how many there were.
    std::vector<std::string> log;
    // The key is the inputs joined with "+", without the outer parentheses the summary gets: "c+d"
    // for two leaves, "(a+b)+(c+d)" for the level above.
    std::map<std::string, CloseoutFailureKind> failFor;  // combined text -> reported kind
    // The context each failing combination reports beside its kind, as a refusal may name one.
    std::optional<std::int64_t> contextOfFailures;

    // The returned callback holds a pointer to this Model, so the Model must outlive it and must
    // not be moved while the callback is in use. The same goes for the two combining callbacks.
    CloseoutTree::Measure measure() {
        return [this](const std::string& text) {
            log.push_back("measure " + text);
            auto it = weights_.find(text);
            // Summaries are not in the table and so weigh 1, which makes upper levels fill by
            // count: with a ceiling of 5, five summaries share a batch, whatever their leaves
            // weighed.
            return it == weights_.end() ? std::int64_t{1} : it->second;
        };
    }
    CloseoutTree::Combine combine() {
        return [this](const std::vector<std::string>& texts) {
            std::string joined = text::join(texts, "+");
            log.push_back("combine " + joined);
            // A failing combination returns the same parenthesised text as a successful one. In a
            // shape, the two differ just by the "!" that the degraded flag adds.
            CombineResult result{"(" + joined + ")", std::nullopt, std::nullopt};
            if (auto it = failFor.find(joined); it != failFor.end()) {
                result.degradedKind = it->second;
                // The context goes out beside any failing kind, a refusal included, which lets a
                // test show that the tree drops it where it does not belong.
                result.contextSize = contextOfFailures;
            }
            return result;
        };
    }
    CloseoutTree::CombineBatch combineBatch() {
        // Keeps the summary and drops the kind and context, so a text listed in failFor looks like
        // a success through this callback. Tests that need degraded nodes therefore go through
        // combine().
        return [this](const std::vector<std::string>& texts) { return combine()(texts).summary; };
    }

  private:
    std::map<std::string, std::int64_t> weights_;
};

// The prefix keeps identities apart from texts, so code that mixed up the two lists would show
// wrong child hashes on the first level.
std::vector<std::string> identities(const std::vector<std::string>& texts) {
    std::vector<std::string> ids;
    for (const std::string& text : texts) ids.push_back("id-" + text);
    return ids;
}

// "level 1 / level 2 / ...", each the summaries of its nodes; a degraded node is marked "!".
std::string shapeOf(const Tree& tree) {
    std::vector<std::string> levels;
    for (const CloseoutTree::Level& level : tree.levels) {
        std::vector<std::string> nodes;
        for (const CloseoutTree::Node& node : level.nodes) {
            nodes.push_back(node.summary + (node.degraded ? "!" : ""));
        }
        levels.push_back(text::join(nodes, " "));
    }
    return text::join(levels, " / ");
}

// The invariants, and each node's children being exactly the items it was made from.
void expectConsistent(const Tree& tree, const std::vector<std::string>& leafIds) {
    // This check gets the number of leaves but not their identities, so the walk below compares
    // those. A failed ASSERT here returns from this helper only; the calling test carries on.
    ASSERT_TRUE(CloseoutTree::isWellFormed(tree, leafIds.size()));
    std::vector<std::string> items = leafIds;
    for (const CloseoutTree::Level& level : tree.levels) {
        std::vector<std::string> covered;
        std::vector<std::string> next;
        for (const CloseoutTree::Node& node : level.nodes) {
            covered.insert(covered.end(), node.childHashes.begin(), node.childHashes.end());
            EXPECT_EQ(node.contentHash, CloseoutTree::hash(node.summary));
            next.push_back(node.contentHash);
        }
        // Order counts as well as content: the children of a level, read from left to right, must
        // be the items below it with no gap, repeat or swap. For "(a+b) (c)" the first level must
        // list id-a, id-b, id-c, and the level above the hashes of "(a+b)" and "(c)".
        EXPECT_EQ(covered, items);
        items = next;
    }
}

// Goes through combineBatch, so the nodes it makes carry no degraded flag, whatever failFor holds.
BuildOutcome buildOver(Model& model, const std::vector<std::string>& leaves, std::int64_t ceiling) {
    return CloseoutTree::build(identities(leaves), leaves, model.measure(), ceiling,
                               model.combineBatch());
}

// With an empty tree and no existing leaves this builds from scratch while still tracking
// failures, which is how the tests below get trees with degraded nodes.
BuildOutcome append(Model& model, const Tree& tree, const std::vector<std::string>& existing,
                    const std::vector<std::string>& added, std::int64_t ceiling) {
    return CloseoutTree::appendLeavesTrackingDegradation(tree, identities(existing), existing,
                                                         identities(added), added, model.measure(),
                                                         ceiling, model.combine());
}

// An item joins the open batch while the total stays at or below the ceiling. If that leaves every
// item in a batch of its own, the level would not shrink, so all its items are combined at once:
// weights 3 and 3 under a ceiling of 5 give the single root "(a+b)", though 6 is over the ceiling.
TEST(CloseoutTreeTest, BuildsGreedyLevelsUpToOneRoot) {
    struct Case {
        const char* name;
        std::vector<std::string> leaves;
        std::map<std::string, std::int64_t> weights;
        std::int64_t ceiling;
        std::string shape;
        std::int64_t calls;
    };
    const Case cases[] = {
        {"no leaves", {}, {}, 5, "", 0},
        {"one leaf", {"a"}, {}, 5, "", 0},
        {"two that fit", {"a", "b"}, {{"a", 2}, {"b", 3}}, 5, "(a+b)", 1},
        {"two that do not fit: one combination of both",
         {"a", "b"},
         {{"a", 3}, {"b", 3}},
         5,
         "(a+b)",
         1},
        {"ceiling below every leaf",
         {"a", "b", "c"},
         {{"a", 9}, {"b", 9}, {"c", 9}},
         5,
         "(a+b+c)",
         1},
        {"third leaf starts a batch",
         {"a", "b", "c"},
         {{"a", 2}, {"b", 3}, {"c", 1}},
         5,
         "(a+b) (c) / ((a+b)+(c))",
         3},
        {"total equal to the ceiling still fits",
         {"a", "b", "c"},
         {{"a", 2}, {"b", 2}, {"c", 1}},
         5,
         "(a+b+c)",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model(c.weights);
        BuildOutcome outcome = buildOver(model, c.leaves, c.ceiling);
        EXPECT_EQ(shapeOf(outcome.tree), c.shape);
        // A batch of one still costs a call. With weights 2, 3 and 1 under a ceiling of 5, a and b
        // fill the first batch and c is combined alone; the root over both makes the third call.
        EXPECT_EQ(outcome.reduceCalls, c.calls);
        // No leaves and one leaf both give a tree without levels, so there is no root: a lone leaf
        // is not combined with itself.
        EXPECT_EQ(outcome.tree.rootNode() == nullptr, c.shape.empty());
        expectConsistent(outcome.tree, identities(c.leaves));
    }
}

TEST(CloseoutTreeTest, ExtensionMatchesARebuildFromScratch) {
    // Leaves weigh at most half the ceiling, so no level ever falls back to combining all of
    // its items at once; under that condition a greedy extension and a greedy rebuild must
    // agree node for node.
    std::mt19937 random(7);
    const std::int64_t ceiling = 4;
    std::size_t deepest = 0;
    for (int round = 0; round < 60; ++round) {
        std::size_t count = 2 + random() % 20;
        std::vector<std::string> leaves;
        std::map<std::string, std::int64_t> weights;
        for (std::size_t i = 0; i < count; ++i) {
            leaves.push_back("l" + std::to_string(i));
            // Weights are 1 or 2 under a ceiling of 4, so any two neighbours fit together (2 + 2 =
            // 4) and every batch but the last holds at least two items. Heavier leaves could
            // trigger the fallback, which sees the whole level at once in a rebuild but not in an
            // extension.
            weights[leaves.back()] = 1 + static_cast<std::int64_t>(random() % 2);
        }
        // Both ends are included: split 0 extends a tree without leaves, and split equal to count
        // adds nothing to a finished tree.
        for (std::size_t split = 0; split <= count; ++split) {
            SCOPED_TRACE("round " + std::to_string(round) + ", split " + std::to_string(split));
            std::vector<std::string> existing(leaves.begin(), leaves.begin() + split);
            std::vector<std::string> added(leaves.begin() + split, leaves.end());
            Model model(weights);
            Tree before = buildOver(model, existing, ceiling).tree;
            BuildOutcome extended = append(model, before, existing, added, ceiling);
            Tree scratch = buildOver(model, leaves, ceiling).tree;
            // The shapes are compared first because they give a readable message; the comparison
            // after it covers what a shape leaves out, such as the child hashes.
            ASSERT_EQ(shapeOf(extended.tree), shapeOf(scratch));
            ASSERT_EQ(extended.tree, scratch);
            expectConsistent(extended.tree, identities(leaves));
            deepest = std::max(deepest, scratch.levels.size());
        }
    }
    // Guards the test itself: shallow trees would hardly exercise the upper levels. Three levels
    // are within reach, as 21 leaves of weight 2 give 11 nodes, then 3, then the root.
    EXPECT_GE(deepest, 3u) << "the rounds should reach trees of three levels";
}

TEST(CloseoutTreeTest, ExtensionCallsBackInTheDocumentedOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> existing;
        std::vector<std::string> added;
        std::map<std::string, std::int64_t> weights;  // ceiling 5
        std::vector<std::string> expectedLog;
        std::string shape;
        std::vector<TreeReduce::LevelInfo> shapes;
    };
    // In the first case a and b weigh 4, c brings the last node to exactly 5 and d would make 8.
    // So d is left over, is measured again when the remaining leaves are batched, and gets a node
    // of its own. The old tree had one level, so a new root is then built over the two nodes.
    const Case cases[] = {
        {"the last node absorbs what fits, the rest is batched, a new root goes on top",
         {"a", "b"},
         {"c", "d"},
         {{"a", 2}, {"b", 2}, {"c", 1}, {"d", 3}},
         {"measure a", "measure b", "measure c", "measure d", "combine a+b+c", "measure d",
          "combine d", "measure (a+b+c)", "measure (d)", "combine (a+b+c)+(d)"},
         "(a+b+c) (d) / ((a+b+c)+(d))",
         {{1, {1}}, {2, {2}}}},
        {"a recombined child makes each level above recombine without measuring",
         {"a", "b", "c", "d"},
         {"e"},
         {{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}, {"e", 1}},
         {"measure c", "measure d", "measure e", "combine c+d+e", "combine (a+b)+(c+d+e)"},
         "(a+b) (c+d+e) / ((a+b)+(c+d+e))",
         {}},
        {"nothing absorbed: the last node stays and the new node joins the level above",
         {"a", "b", "c", "d"},
         {"f"},
         {{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}, {"f", 4}},
         {"measure c", "measure d", "measure f", "measure f", "combine f", "measure (a+b)",
          "measure (c+d)", "measure (f)", "combine (a+b)+(c+d)+(f)"},
         "(a+b) (c+d) (f) / ((a+b)+(c+d)+(f))",
         {{1, {1}}}},
        {"no new leaves: the tree as it was, no callback", {"a", "b"}, {}, {}, {}, "(a+b)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model(c.weights);
        Tree before = buildOver(model, c.existing, 5).tree;
        // Drops the calls made while building the starting tree, so the expected logs hold the
        // extension's calls alone.
        model.log.clear();
        BuildOutcome outcome = append(model, before, c.existing, c.added, 5);
        EXPECT_EQ(model.log, c.expectedLog);
        EXPECT_EQ(shapeOf(outcome.tree), c.shape);
        // Shapes are recorded for items batched anew, not for nodes that absorb or are recombined.
        // In the third case f forms a batch of one and gives an entry, while the root that takes
        // in "(f)" gives none.
        EXPECT_EQ(outcome.levelShapes, c.shapes);
        EXPECT_EQ(outcome.reduceCalls,
                  static_cast<std::int64_t>(std::count_if(
                      c.expectedLog.begin(), c.expectedLog.end(),
                      [](const std::string& e) { return e.starts_with("combine"); })));
        std::vector<std::string> all = c.existing;
        all.insert(all.end(), c.added.begin(), c.added.end());
        expectConsistent(outcome.tree, identities(all));
    }
}

// A record keeps the context a combination reported only when it was too long for it: beside
// any other kind a context would say nothing of what holds the node back.
TEST(CloseoutTreeTest, ReportedKindsMarkNodesDegradedAndAreRecordedWithTheirPlace) {
    Model model({{"a", 2}, {"b", 2}, {"c", 1}, {"d", 3}});
    Tree before = buildOver(model, {"a", "b"}, 5).tree;
    model.failFor = {{"d", CloseoutFailureKind::refusal},
                     {"(a+b+c)+(d)", CloseoutFailureKind::exceededContextWindowSizeAtFloor}};
    model.contextOfFailures = 4096;
    BuildOutcome outcome = append(model, before, {"a", "b"}, {"c", "d"}, 5);

    EXPECT_EQ(shapeOf(outcome.tree), "(a+b+c) (d)! / ((a+b+c)+(d))!");
    const Tree& tree = outcome.tree;
    // Records count levels and positions from 1, so d, the second node of the first level, is at
    // 1, 2. Inputs are named by leaf identity on the first level and by the content hash of the
    // child nodes above it. The lower level's record comes first.
    EXPECT_THAT(outcome.reduceFailures,
                ElementsAre(
                    CloseoutReduceFailure{
                        1, 2, {"id-d"}, CloseoutFailureKind::refusal, std::nullopt, std::nullopt},
                    CloseoutReduceFailure{
                        2,
                        1,
                        {tree.levels[0].nodes[0].contentHash, tree.levels[0].nodes[1].contentHash},
                        CloseoutFailureKind::exceededContextWindowSizeAtFloor,
                        4096,
                        std::nullopt}));
}

// The degraded nodes and the nodes above them are combined again from their children as they
// stand; every other node stays, and a combination that fails again is recorded again. A
// degraded node the caller leaves out stays, and so do the nodes above it.
TEST(CloseoutTreeTest, RecombiningDegradedNodesRedoesThemAndTheNodesAboveThemOnly) {
    const auto every = [](std::size_t, std::size_t) { return true; };
    Model model({{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}, {"e", 2}, {"f", 2}});
    const std::vector<std::string> leaves = {"a", "b", "c", "d", "e", "f"};
    model.failFor = {{"c+d", CloseoutFailureKind::other}};
    // Leaves of weight 2 under a ceiling of 4 pair up, which puts the failing "c+d" between two
    // sound nodes that must stay untouched.
    Tree degraded = append(model, Tree{}, {}, leaves, 4).tree;
    ASSERT_EQ(shapeOf(degraded), "(a+b) (c+d)! (e+f) / ((a+b)+(c+d)+(e+f))");

    model.log.clear();
    model.failFor.clear();
    BuildOutcome healed = CloseoutTree::recombineDegraded(degraded, identities(leaves), leaves,
                                                          model.combine(), every);
    EXPECT_EQ(shapeOf(healed.tree), "(a+b) (c+d) (e+f) / ((a+b)+(c+d)+(e+f))");
    // Nothing is measured, since recombining keeps the batches as they are. The root is combined
    // again even though its child reads "(c+d)" both before and after healing.
    EXPECT_THAT(model.log, ElementsAre("combine c+d", "combine (a+b)+(c+d)+(e+f)"));
    EXPECT_EQ(healed.reduceCalls, 2);
    EXPECT_TRUE(healed.reduceFailures.empty());
    expectConsistent(healed.tree, identities(leaves));

    model.failFor = {{"c+d", CloseoutFailureKind::refusal}};
    // Starts again from the degraded tree, not the healed one, with another kind of failure, so
    // the record must carry the new kind.
    BuildOutcome again = CloseoutTree::recombineDegraded(degraded, identities(leaves), leaves,
                                                         model.combine(), every);
    EXPECT_EQ(shapeOf(again.tree), shapeOf(degraded));
    EXPECT_THAT(
        again.reduceFailures,
        ElementsAre(CloseoutReduceFailure{
            1, 2, {"id-c", "id-d"}, CloseoutFailureKind::refusal, std::nullopt, std::nullopt}));
    // A tree without degraded nodes is left as it is, and so is one whose degraded node is left
    // out.
    model.log.clear();
    EXPECT_EQ(CloseoutTree::recombineDegraded(healed.tree, identities(leaves), leaves,
                                              model.combine(), every)
                  .tree,
              healed.tree);
    std::vector<std::pair<std::size_t, std::size_t>> asked;
    const BuildOutcome leftOut =
        CloseoutTree::recombineDegraded(degraded, identities(leaves), leaves, model.combine(),
                                        [&asked](std::size_t levelIndex, std::size_t position) {
                                            // These indexes count from 0, unlike the places in
                                            // failure records: the node recorded at 1, 2 is asked
                                            // about as 0, 1. The sound nodes are not asked about.
                                            asked.emplace_back(levelIndex, position);
                                            return false;
                                        });
    EXPECT_EQ(leftOut.tree, degraded);
    EXPECT_EQ(leftOut.reduceCalls, 0);
    EXPECT_THAT(asked, ElementsAre(std::pair<std::size_t, std::size_t>{0, 1}));
    EXPECT_TRUE(model.log.empty());
}

// A degraded node the caller leaves out (one too long for the context it had) is combined again
// only once its children's content changed: a child combined again that failed as before came
// back the same, and the node would fail as before.
TEST(CloseoutTreeTest, ANodeLeftOutIsCombinedAgainOnlyWhenItsChildrenChanged) {
    using K = CloseoutFailureKind;
    Model model({{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}, {"e", 2}, {"f", 2}});
    const std::vector<std::string> leaves = {"a", "b", "c", "d", "e", "f"};
    // As the engine makes it, a failed combination leaves its texts joined.
    const CloseoutTree::Combine joiningFailures = [&model](const std::vector<std::string>& texts) {
        CombineResult result = model.combine()(texts);
        // With this join a failed "c+d" reads "c d" and a healed one "(c+d)", so healing changes
        // the content the root is made from. The Model's own text would be the same in both cases.
        if (result.degradedKind) result.summary = text::join(texts, " ");
        return result;
    };
    model.failFor = {{"c+d", K::other}, {"(a+b)+c d+(e+f)", K::exceededContextWindowSizeAtFloor}};
    const Tree degraded =
        CloseoutTree::appendLeavesTrackingDegradation(Tree{}, {}, {}, identities(leaves), leaves,
                                                      model.measure(), 4, joiningFailures)
            .tree;
    ASSERT_EQ(shapeOf(degraded), "(a+b) c d! (e+f) / (a+b) c d (e+f)!");
    // Agrees to first-level nodes and declines the root, so a root that is combined again below
    // can only owe it to a changed child.
    const auto rootLeftOut = [](std::size_t levelIndex, std::size_t) { return levelIndex == 0; };

    struct Case {
        const char* name;
        std::map<std::string, K> failFor;
        std::vector<std::string> combined;
        std::string shape;
    };
    const Case cases[] = {
        {"the child fails as before", {{"c+d", K::other}}, {"combine c+d"}, shapeOf(degraded)},
        {"the child fails otherwise, with the same join",
         {{"c+d", K::refusal}},
         {"combine c+d"},
         shapeOf(degraded)},
        {"the child heals",
         {},
         {"combine c+d", "combine (a+b)+(c+d)+(e+f)"},
         "(a+b) (c+d) (e+f) / ((a+b)+(c+d)+(e+f))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The failing cases have no entry for the root, so combining it by mistake would succeed,
        // and would show both as an extra log line and as a missing "!" in the shape.
        model.failFor = c.failFor;
        model.log.clear();
        const BuildOutcome outcome = CloseoutTree::recombineDegraded(
            degraded, identities(leaves), leaves, joiningFailures, rootLeftOut);
        EXPECT_EQ(shapeOf(outcome.tree), c.shape);
        EXPECT_EQ(model.log, c.combined);
        expectConsistent(outcome.tree, identities(leaves));
    }
}

TEST(CloseoutTreeTest, PlainAppendLeavesExtendsLikeTheTrackingFormAndNeverDegrades) {
    struct Case {
        const char* name;
        std::vector<std::string> existing;
        std::vector<std::string> added;
        std::map<std::string, std::int64_t> weights;  // ceiling 5
    };
    const Case cases[] = {
        {"absorb, batch and grow a new root",
         {"a", "b"},
         {"c", "d"},
         {{"a", 2}, {"b", 2}, {"c", 1}, {"d", 3}}},
        {"recombine every level above",
         {"a", "b", "c", "d"},
         {"e"},
         {{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}, {"e", 1}}},
        {"nothing absorbed",
         {"a", "b", "c", "d"},
         {"f"},
         {{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}, {"f", 4}}},
        {"from one leaf without levels", {"a"}, {"b"}, {}},
        {"no new leaves", {"a", "b"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model tracking(c.weights);
        // A second Model with the same weights keeps the two logs apart. It builds nothing itself,
        // so its log holds just the plain append.
        Model plain(c.weights);
        Tree before = buildOver(tracking, c.existing, 5).tree;
        tracking.log.clear();
        BuildOutcome expected = append(tracking, before, c.existing, c.added, 5);
        BuildOutcome outcome = CloseoutTree::appendLeaves(before, identities(c.existing),
                                                          c.existing, identities(c.added), c.added,
                                                          plain.measure(), 5, plain.combineBatch());
        EXPECT_EQ(plain.log, tracking.log);
        EXPECT_EQ(outcome.tree, expected.tree);
        EXPECT_EQ(outcome.reduceCalls, expected.reduceCalls);
        EXPECT_EQ(outcome.levelShapes, expected.levelShapes);
        EXPECT_TRUE(outcome.reduceFailures.empty());
    }

    // Nodes it makes are never degraded, even where they replace degraded ones; nodes it
    // leaves alone keep their flag.
    Model model({{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}, {"e", 1}});
    const std::vector<std::string> existing{"a", "b", "c", "d"};
    model.failFor = {{"a+b", CloseoutFailureKind::refusal},
                     {"c+d", CloseoutFailureKind::other},
                     {"(a+b)+(c+d)", CloseoutFailureKind::other}};
    Tree degraded = append(model, Tree{}, {}, existing, 5).tree;
    ASSERT_EQ(shapeOf(degraded), "(a+b)! (c+d)! / ((a+b)+(c+d))!");
    BuildOutcome outcome =
        CloseoutTree::appendLeaves(degraded, identities(existing), existing, identities({"e"}),
                                   {"e"}, model.measure(), 5, model.combineBatch());
    // A degraded child does not pass its flag upwards: "(a+b)" was left alone and stays marked,
    // while the new root above it is not. The last node took in e (2 + 2 + 1 = 5), so it was made
    // anew and lost its mark.
    EXPECT_EQ(shapeOf(outcome.tree), "(a+b)! (c+d+e) / ((a+b)+(c+d+e))");
    EXPECT_TRUE(outcome.reduceFailures.empty());
    expectConsistent(outcome.tree, identities({"a", "b", "c", "d", "e"}));

    // Each identity list must be as long as its text list. Here four identities meet one text, and
    // the call throws even though there is nothing to add; the next call has a new identity
    // without a text.
    EXPECT_THROW(CloseoutTree::appendLeaves(degraded, identities(existing), {"a"}, {}, {},
                                            model.measure(), 5, model.combineBatch()),
                 std::invalid_argument);
    EXPECT_THROW(CloseoutTree::appendLeaves(degraded, identities(existing), existing, {"id-e"}, {},
                                            model.measure(), 5, model.combineBatch()),
                 std::invalid_argument);
}

// Extending relies on the child counts to find the items under the last node of each level. A tree
// whose counts do not add up is therefore built again from all the leaves.
TEST(CloseoutTreeTest, ADamagedTreeIsRebuiltAndNeverReadOutOfRange) {
    Model model({});
    // Every text weighs 1 here, so a ceiling of 2 pairs the items and leaves c alone in the second
    // node. The damage below relies on this shape of two nodes under one root.
    Tree good = buildOver(model, {"a", "b", "c"}, 2).tree;
    ASSERT_EQ(shapeOf(good), "(a+b) (c) / ((a+b)+(c))");

    struct Case {
        const char* name;
        std::function<void(Tree&)> damage;
    };
    const Case cases[] = {
        {"first level covers more leaves than exist",
         [](Tree& t) { t.levels[0].nodes[1].childHashes.push_back("x"); }},
        {"first level covers fewer", [](Tree& t) { t.levels[0].nodes[1].childHashes.clear(); }},
        {"upper level covers more nodes than below",
         [](Tree& t) { t.levels[1].nodes[0].childHashes.resize(7, "x"); }},
        {"empty top level", [](Tree& t) { t.levels[1].nodes.clear(); }},
        {"two nodes on top", [](Tree& t) { t.levels.pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so one kind of damage does not carry over into the next.
        Tree damaged = good;
        c.damage(damaged);
        // Shows that the damage is really detected, since the comparison below would also hold for
        // a sound tree that was merely extended.
        EXPECT_FALSE(CloseoutTree::isWellFormed(damaged, 3));
        BuildOutcome outcome = append(model, damaged, {"a", "b", "c"}, {"d"}, 2);
        // The result must equal a build over all four leaves, so nothing of the damaged levels may
        // remain in it.
        EXPECT_EQ(outcome.tree, buildOver(model, {"a", "b", "c", "d"}, 2).tree);
    }
}

}  // namespace
}  // namespace tolvin
