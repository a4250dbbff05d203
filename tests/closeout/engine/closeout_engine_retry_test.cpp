// Retrying what failed: the pieces where they stand with the tree nodes above them, never the
// chat from the first failure on, unless a piece cannot be cut again as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "closeout/engine/engine_fixture.h"
#include "closeout/grading/printers.h"

namespace tolvin {
namespace {

using testing::EngineChat;
using testing::Json;
using testing::numberedWords;
using testing::ScriptedRunner;
using testing::userWords;

// Context 500: a word budget of 150 and a token ceiling of 200, so each 160-word line is a
// stretch of its own and one piece. Summaries of 60 words go three to a first-level node, and
// the three nodes into the root: a tree of two levels over eight chunks.
class RetryingPassTest : public ::testing::Test {
  protected:
    static constexpr int kLines = 8;

    void SetUp() override {
        chat.runner.context = 500;
        chat.runner.summarize = [this](std::string_view text) {
            for (int line = 0; line < kLines; ++line) {
                const std::string prefix = "l" + std::to_string(line) + "w";
                if (text.find(prefix) == std::string_view::npos) continue;
                if (failing.contains(line)) {
                    return ChunkAttemptOutcome<std::string>::otherFailure("answered HTTP 500");
                }
                return ChunkAttemptOutcome<std::string>::success(
                    numberedWords(60, "s" + std::to_string(line) + "w"));
            }
            return ChunkAttemptOutcome<std::string>::success("empty");
        };
        std::vector<Json> lines = {Json{{"type", "system"}, {"cwd", chat.root()}}};
        for (int line = 0; line < kLines; ++line) {
            lines.push_back(userWords(160, "l" + std::to_string(line) + "w"));
        }
        chat.write(lines);
    }

    // The store after one background pass while `failing` lines fail.
    CloseoutStoreState mappedWithFailures() {
        CloseoutBackgroundPassResult mapped = chat.pass(CloseoutStoreState::fresh("chat"));
        chat.runner.calls.clear();
        return mapped.store;
    }

    CloseoutBackgroundPassResult retry(const CloseoutStoreState& store) {
        return CloseoutEngine::retryingPass(chat.path(), store, chat.runner, chat.context());
    }

    // Every line's summary is in the root, in the transcript's order.
    static void expectWholeAndInOrder(const CloseoutStoreState& store) {
        ASSERT_EQ(store.chunks.size(), static_cast<std::size_t>(kLines));
        EXPECT_TRUE(store.failures.empty());
        EXPECT_FALSE(store.isDirty());
        // The fake handoff is too short to pass the checks: judge the bake by its coverage.
        EXPECT_TRUE(store.generationFailures.empty());
        ASSERT_TRUE(store.bakedArtifact.has_value());
        EXPECT_EQ(store.bakedArtifact->sourceTailOffset, store.tailOffset);
        const std::string root = *store.digestSummary();
        std::size_t last = 0;
        for (int line = 0; line < kLines; ++line) {
            SCOPED_TRACE(line);
            EXPECT_EQ(store.chunks[static_cast<std::size_t>(line)].index, line);
            const std::size_t at = root.find("s" + std::to_string(line) + "w0 ");
            ASSERT_NE(at, std::string::npos);
            EXPECT_GE(at, last);
            last = at;
        }
    }

    EngineChat chat;
    std::set<int> failing;
};

TEST_F(RetryingPassTest, OneFailedPieceCostsItselfTheCombinationsAboveItAndTheHandoff) {
    failing = {3};
    const CloseoutStoreState mapped = mappedWithFailures();
    ASSERT_EQ(mapped.failures.size(), 1u);
    EXPECT_EQ(mapped.failures.front().wordCount, 160);
    EXPECT_EQ(mapped.failures.front().cause, "answered HTTP 500");
    ASSERT_EQ(mapped.tree.levels.size(), 2u);

    failing.clear();
    const CloseoutBackgroundPassResult retried = retry(mapped);
    EXPECT_EQ(chat.runner.callsStartingWith("summarize"), 1u);
    EXPECT_EQ(chat.runner.callsStartingWith("combine"), 2u);  // its node and the root
    EXPECT_EQ(chat.runner.callsStartingWith("generate"), 1u);
    EXPECT_EQ(retried.mapOutcome, CloseoutMapOutcome::mapped(1, 1));
    EXPECT_EQ(retried.reduceModelCalls, 3);
    expectWholeAndInOrder(retried.store);
    // The other nodes of the first level were not made again.
    EXPECT_EQ(retried.store.tree.levels.front().nodes.back(),
              mapped.tree.levels.front().nodes.back());
}

TEST_F(RetryingPassTest, APieceThatFailsAgainCostsOneCallAndKeepsTheHandoff) {
    failing = {3};
    const CloseoutStoreState mapped = mappedWithFailures();
    CloseoutBackgroundPassResult first = retry(mapped);
    // The fake handoff is too short to pass the checks, and a handoff that fails them is made
    // again at every prepare: let this one pass, so that only the piece is tried again.
    ASSERT_TRUE(first.store.bakedArtifact.has_value());
    first.store.bakedArtifact->verdict.overallPass = true;
    chat.runner.calls.clear();
    const CloseoutBackgroundPassResult second = retry(first.store);
    EXPECT_EQ(chat.runner.calls.size(), 1u);
    EXPECT_EQ(second.store.failures, mapped.failures);
    EXPECT_EQ(second.store.tree, mapped.tree);
    EXPECT_TRUE(second.store.isHeldBackByFailures());
}

TEST_F(RetryingPassTest, ARecordThatCannotBeCutAgainIsRetriedFromItsStretchOn) {
    failing = {3};
    CloseoutStoreState mapped = mappedWithFailures();
    struct Case {
        const char* name;
        std::function<void(CloseoutChunkFailure&)> damage;
    };
    const Case cases[] = {
        {"a record from before word ranges", [](auto& f) { f.wordStart.reset(); }},
        {"a transcript rewritten since", [](auto& f) { f.contentHash = "other"; }},
        {"bytes past the transcript", [](auto& f) { f.byteEnd += 1'000'000; }},
    };
    failing.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseoutStoreState damaged = mapped;
        c.damage(damaged.failures.front());
        chat.runner.calls.clear();
        const CloseoutBackgroundPassResult retried = retry(damaged);
        // Lines 3 to 7 mapped again.
        EXPECT_EQ(chat.runner.callsStartingWith("summarize"), 5u);
        expectWholeAndInOrder(retried.store);
    }
}

TEST_F(RetryingPassTest, APieceTooLargeOnItsRetryIsHalvedAndItsStretchRenumbered) {
    failing = {3};
    CloseoutStoreState mapped = mappedWithFailures();
    failing.clear();
    auto summarize = chat.runner.summarize;
    chat.runner.summarize = [summarize](std::string_view text) {
        if (WordSplit::words(text).size() > 100) return ChunkAttemptOutcome<std::string>::tooLarge();
        return summarize(text);
    };
    const CloseoutBackgroundPassResult retried = retry(mapped);
    EXPECT_EQ(chat.runner.callsStartingWith("summarize"), 3u);
    const std::vector<CloseoutChunk>& chunks = retried.store.chunks;
    ASSERT_EQ(chunks.size(), static_cast<std::size_t>(kLines) + 1);
    EXPECT_EQ(chunks[3].pieceIndex, 1);
    EXPECT_EQ(chunks[4].pieceIndex, 2);
    EXPECT_EQ(chunks[4].pieceCount, 2);
    EXPECT_EQ(chunks[3].byteStart, chunks[4].byteStart);
    EXPECT_FALSE(retried.store.isDirty());
    EXPECT_TRUE(retried.store.failures.empty());
    // Both halves joined the node of the chunk before them.
    std::vector<std::string> identities;
    for (std::size_t i = 0; i < 5; ++i) identities.push_back(chunks[i].leafIdentityHash());
    EXPECT_EQ(retried.store.tree.levels.front().nodes.front().childHashes, identities);
}

// A combination that failed left its node a join: the chat is held back, and the retry combines
// that node again with the ones above it, never the rest of the tree.
TEST_F(RetryingPassTest, AFailedCombinationIsCombinedAgainWithTheNodesAboveIt) {
    // The first-level node over lines 3 to 5 fails once.
    chat.runner.combine = [failed = false](const std::vector<std::string>& texts) mutable {
        if (!failed && texts.front().starts_with("s3w0 ")) {
            failed = true;
            return ChunkAttemptOutcome<std::string>::otherFailure("answered HTTP 500");
        }
        return ChunkAttemptOutcome<std::string>::success("(" + text::join(texts, " + ") + ")");
    };
    const CloseoutStoreState mapped = mappedWithFailures();
    ASSERT_EQ(mapped.tree.levels.size(), 2u);
    EXPECT_EQ(mapped.degradedNodeCount(), 1);
    EXPECT_TRUE(mapped.isHeldBackByFailures());

    const CloseoutBackgroundPassResult retried = retry(mapped);
    EXPECT_EQ(chat.runner.callsStartingWith("summarize"), 0u);
    EXPECT_EQ(chat.runner.callsStartingWith("combine"), 2u);  // its node and the root
    EXPECT_EQ(chat.runner.callsStartingWith("generate"), 1u);
    EXPECT_EQ(retried.reduceModelCalls, 3);
    expectWholeAndInOrder(retried.store);
    EXPECT_EQ(retried.store.degradedNodeCount(), 0);
    EXPECT_EQ(retried.store.tree.levels.front().nodes.front(),
              mapped.tree.levels.front().nodes.front());
    EXPECT_EQ(retried.store.bakedArtifact->document.degradation_count, 0);
}

// A root made of joins is as long as everything under it, and a retry would shrink it: a
// handoff is never made of its parts' handoffs, and never replaces one made over a whole tree.
TEST_F(RetryingPassTest, ARootOverFailedCombinationsIsNeitherCutNorPutOverAWholeHandoff) {
    auto tooLargeOver = [](std::size_t words) {
        return [words](std::string_view text) {
            if (WordSplit::words(text).size() > words) {
                return ChunkAttemptOutcome<GeneratedHandoffResult>::tooLarge();
            }
            return ChunkAttemptOutcome<GeneratedHandoffResult>::success(
                GeneratedHandoffResult{std::string(text), "d", "n", "- f", {}});
        };
    };
    chat.runner.generate = tooLargeOver(300);
    chat.runner.combine = [](const std::vector<std::string>&) {
        return ChunkAttemptOutcome<std::string>::otherFailure("answered HTTP 500");
    };
    const CloseoutStoreState joined = mappedWithFailures();
    EXPECT_GT(WordSplit::words(*joined.digestSummary()).size(), 300u);
    EXPECT_FALSE(joined.bakedArtifact.has_value());
    ASSERT_FALSE(joined.generationFailures.empty());
    EXPECT_EQ(joined.generationFailures.back().kind,
              CloseoutFailureKind::exceededContextWindowSizeAtFloor);

    // A whole handoff that passed, then the chat grows while combinations fail.
    chat.runner.combine = ScriptedRunner().combine;
    CloseoutStoreState whole = mappedWithFailures();
    ASSERT_TRUE(whole.bakedArtifact.has_value());
    whole.bakedArtifact->verdict.overallPass = true;
    chat.append(testing::jsonl({userWords(160, "l8w")}));
    chat.runner.combine = [](const std::vector<std::string>&) {
        return ChunkAttemptOutcome<std::string>::otherFailure("answered HTTP 500");
    };
    const CloseoutBackgroundPassResult grown = chat.pass(whole);
    EXPECT_TRUE(grown.store.hasFailedCombines());
    EXPECT_EQ(chat.runner.callsStartingWith("generate"), 0u);
    EXPECT_EQ(grown.store.bakedArtifact, whole.bakedArtifact);
}

}  // namespace
}  // namespace tolvin
