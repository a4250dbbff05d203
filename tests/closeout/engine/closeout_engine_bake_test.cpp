// The tree extension and the bake of a background pass.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "closeout/engine/engine_fixture.h"
#include "closeout/grading/printers.h"

namespace tolvin {
namespace {

using ::testing::ElementsAre;
using testing::EngineChat;
using testing::Json;
using testing::numberedWords;
using testing::ScriptedRunner;
using testing::userWords;
using CombineOutcome = ChunkAttemptOutcome<std::string>;
namespace detail = CloseoutEngine::detail;

// Runs treeCombine against a scripted model and compares the text, the failure kind, the number of
// model calls and the context size. A single text passes through without a call. A batch that is
// too large is halved, each half is combined, and one further call combines the two results; a
// pair is not halved again. Whatever fails, its texts are joined with spaces, so no summary is
// lost.
TEST(TreeCombineTest, FailuresDegradeAndTooLargeBatchesAreHalvedToAnEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::function<CombineOutcome(const std::vector<std::string>&)> model;
        std::string summary;
        std::optional<CloseoutFailureKind> kind;
        std::int64_t calls;
        std::optional<std::int64_t> contextSize = std::nullopt;  // that refused it, when said
    };
    // The brackets show the nesting of successful calls, so a summary such as "[[a,b],[c,d]]"
    // tells which texts each call received.
    auto success = [](const std::vector<std::string>& t) {
        return CombineOutcome::success("[" + text::join(t, ",") + "]");
    };
    // Names no context size, so the rows using it expect contextSize to stay empty.
    auto tooLarge = [](const std::vector<std::string>&) { return CombineOutcome::tooLarge(); };
    const std::string longText(1500, 'x');
    const Case cases[] = {
        {"one text, no model call", {"a"}, tooLarge, "a", std::nullopt, 0},
        {"success", {"a", "b"}, success, "[a,b]", std::nullopt, 1},
        {"refusal: degraded join",
         {"a", "b", "c"},
         [](const auto&) { return CombineOutcome::otherFailure("refusal"); },
         "a b c",
         CloseoutFailureKind::refusal,
         1},
        {"other failure: the join keeps every summary whole",
         {longText, longText, "newest"},
         [](const auto&) { return CombineOutcome::otherFailure("boom"); },
         longText + " " + longText + " newest",
         CloseoutFailureKind::other,
         1},
        {"two texts too large stop at the floor",
         {"a", "b"},
         tooLarge,
         "a b",
         CloseoutFailureKind::exceededContextWindowSizeAtFloor,
         1},
        {"four too large: halves, then their results",
         {"a", "b", "c", "d"},
         [&](const std::vector<std::string>& t) {
             // Only the full batch is refused. The halves give "[a,b]" and "[c,d]", and the fourth
             // call, with those two texts, succeeds as well.
             return t.size() == 4 ? CombineOutcome::tooLarge() : success(t);
         },
         "[[a,b],[c,d]]",
         std::nullopt,
         4},
        {"always too large still ends, every summary kept",
         {longText, "b", "newest"},
         tooLarge,
         longText + " b newest",
         CloseoutFailureKind::exceededContextWindowSizeAtFloor,
         3},
        // Texts that reached the floor cannot be combined at this context whatever else
        // failed: the node says so, or a retry would halve it all again.
        {"an error in one half and the floor in the other: the floor",
         {"a", "b", "c", "d"},
         [](const std::vector<std::string>& t) {
             // After the full batch, a and b fail with the error, c and d reach the floor, and the
             // final pair begins with "a b" and gets the error again. One floor among these
             // failures decides the kind.
             if (t.size() == 4 || t.front() == "c") return CombineOutcome::tooLarge();
             return CombineOutcome::otherFailure("HTTP 500");
         },
         "a b c d",
         CloseoutFailureKind::exceededContextWindowSizeAtFloor,
         4},
        {"an error in a half, then the floor in the final combination: the floor",
         {"a", "b", "c"},
         [](const std::vector<std::string>& t) {
             // Three texts halve into a alone, which needs no call, and the pair b, c, which fails
             // and becomes "b c". The final pair starts with a and is refused as too large.
             if (t.front() == "b") return CombineOutcome::otherFailure("HTTP 500");
             return CombineOutcome::tooLarge();
         },
         "a b c",
         CloseoutFailureKind::exceededContextWindowSizeAtFloor,
         3},
        {"the floor with the context the refusal named",
         {"a", "b"},
         [](const auto&) { return CombineOutcome::tooLarge(4096); },
         "a b",
         CloseoutFailureKind::exceededContextWindowSizeAtFloor,
         1,
         4096},
        // A part that fits no context larger than 4,096 tokens holds the whole node back.
        {"halved to floors that named different contexts: the smallest",
         {"a", "b", "c", "d"},
         [](const std::vector<std::string>& t) {
             // Only the pair c, d names 4096; the full batch, the pair a, b and the final pair all
             // name 8192. The smaller figure has to survive the later, larger one.
             return CombineOutcome::tooLarge(t.front() == "c" ? 4096 : 8192);
         },
         "a b c d",
         CloseoutFailureKind::exceededContextWindowSizeAtFloor,
         4,
         4096},
        {"no floor: the first failure on the way",
         {"a", "b", "c", "d"},
         [&](const std::vector<std::string>& t) {
             // Both halves fail, a, b first, and leave "a b" and "c d". Neither equals a or c, so
             // the last call succeeds, yet the node keeps the kind of the first failure.
             if (t.size() == 4) return CombineOutcome::tooLarge();
             if (t.front() == "a") return CombineOutcome::otherFailure("refusal");
             return t.front() == "c" ? CombineOutcome::otherFailure("HTTP 500") : success(t);
         },
         "[a b,c d]",
         CloseoutFailureKind::refusal,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRunner runner;
        runner.combine = c.model;
        // A new counter for each row, since treeCombine adds its calls to the one it is given.
        detail::ModelCallCounter counter;
        CloseoutTree::CombineResult result = detail::treeCombine(c.texts, runner, counter);
        EXPECT_EQ(result.summary, c.summary);
        EXPECT_EQ(result.degradedKind, c.kind);
        EXPECT_EQ(counter.count, c.calls);
        EXPECT_EQ(result.contextSize, c.contextSize);
    }
}

// The stored root lists h3 and h4, which no chunk has. Extending must rebuild it from the hashes
// of the chunks that are there, and one call is enough for the three short summaries.
TEST(TreeExtensionTest, ADamagedStoredTreeIsRebuiltOverEveryChunk) {
    ScriptedRunner runner;
    CloseoutStoreState store = CloseoutStoreState::fresh("chat");
    for (int i = 0; i < 3; ++i) {
        store.chunks.push_back(
            CloseoutChunk{i, 0, 0, 1, "s" + std::to_string(i), "h" + std::to_string(i), 1, 1});
    }
    // Claims five leaves where the store holds three.
    store.tree.levels = {CloseoutTree::Level{
        {CloseoutTree::Node::make({"h0", "h1", "h2", "h3", "h4"}, "old root", false)}}};
    auto [extended, calls] = detail::extendTreeIfDirty(store, runner);
    EXPECT_EQ(calls, 1);
    ASSERT_NE(extended.tree.rootNode(), nullptr);
    EXPECT_EQ(extended.tree.rootNode()->childHashes, (std::vector<std::string>{"h0", "h1", "h2"}));
    EXPECT_FALSE(extended.isDirty());

    // A tree that is up to date costs nothing: the second run makes no call and returns an equal
    // store.
    auto [again, noCalls] = detail::extendTreeIfDirty(extended, runner);
    EXPECT_EQ(noCalls, 0);
    EXPECT_EQ(again, extended);
}

// One part comes back as it was. With two, the prose sections are separated by a blank line, the
// touched files by a single line feed because they form a list, and the document updates are
// appended in order.
TEST(MergeHandoffResultsTest, PartsAreJoinedInTextOrder) {
    GeneratedHandoffResult a{"a", "da", "na", "x", {DocUpdate{"p1", "r", "+"}}};
    GeneratedHandoffResult b{"b", "db", "nb", "y", {DocUpdate{"p2", "r", "+"}}};
    EXPECT_EQ(detail::mergeHandoffResults({a}), a);
    EXPECT_EQ(detail::mergeHandoffResults({a, b}),
              (GeneratedHandoffResult{"a\n\nb",
                                      "da\n\ndb",
                                      "na\n\nnb",
                                      "x\ny",
                                      {DocUpdate{"p1", "r", "+"}, DocUpdate{"p2", "r", "+"}}}));
}

// A chat with one summarised chunk and a transcript whose head names the repository.
class BakeTest : public ::testing::Test {
  protected:
    // Leaves the store fully caught up: the tail offset equals the file size. The tree stays
    // empty, which is enough for a single chunk, as its summary serves as the root summary.
    void SetUp() override {
        chat.write({Json{{"type", "system"}, {"cwd", chat.root()}}, userWords(10)});
        store.tailOffset = chat.size();
        store.chunks = {CloseoutChunk{0, 0, store.tailOffset - 1, 10, "the summary", "h", 1, 1}};
    }

    std::pair<CloseoutStoreState, std::int64_t> bake(const CloseoutStoreState& s) {
        return detail::bakeIfReady(chat.path(), s, chat.runner, chat.context());
    }

    EngineChat chat;
    CloseoutStoreState store = CloseoutStoreState::fresh("chat");
};

// Each store below varies one that is ready to bake. When no bake is due, the store has to come
// back unchanged with no model call; a bake that runs makes one call and notes the tail offset
// both in the artifact and as the last attempt.
TEST_F(BakeTest, BakesOnlyWhenCaughtUpAndNotYetTriedAtThisOffset) {
    CloseoutStoreState baked = store;
    baked.bakedArtifact = CloseoutBakedArtifact{{}, {}, store.tailOffset};
    baked.bakedArtifact->verdict.overallPass = true;
    CloseoutStoreState attempted = store;
    attempted.lastGenerationAttemptTailOffset = store.tailOffset;
    CloseoutStoreState uncovered = store;
    // A second chunk, with no tree node over the two.
    uncovered.chunks.push_back(store.chunks[0]);
    CloseoutStoreState noChunks = store;
    noChunks.chunks.clear();
    CloseoutStoreState pastTheEnd = store;
    // Here file size minus tail offset is negative, which must count as nothing left to read.
    pastTheEnd.tailOffset = store.tailOffset + 100000;
    CloseoutStoreState staleArtifact = baked;
    // An artifact made at another tail offset does not block a new one.
    staleArtifact.bakedArtifact->sourceTailOffset = 1;

    struct Case {
        const char* name;
        CloseoutStoreState store;
        std::int64_t unconsumedBytes;
        bool bakes;
    };
    const Case cases[] = {
        {"14,999 bytes unconsumed", store, 14999, true},
        {"15,000 bytes unconsumed", store, 15000, false},
        {"tail beyond the file counts as consumed", pastTheEnd, 15000, true},
        {"already baked here", baked, 0, false},
        {"stale artifact", staleArtifact, 0, true},
        {"already attempted here", attempted, 0, false},
        {"tree does not cover every chunk", uncovered, 0, false},
        {"no chunks", noChunks, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the lines of SetUp again, so for a tail offset at their end the appended filler
        // alone is unconsumed and the row's figure is exact to the byte. The limit lies at 15,000:
        // one byte less still bakes.
        chat.write({Json{{"type", "system"}, {"cwd", chat.root()}}, userWords(10)});
        chat.append(std::string(static_cast<std::size_t>(c.unconsumedBytes), 'x'));
        chat.runner.calls.clear();
        auto [after, calls] = bake(c.store);
        EXPECT_EQ(calls, c.bakes ? 1 : 0);
        EXPECT_EQ(chat.runner.calls.size(), c.bakes ? 1u : 0u);
        if (c.bakes) {
            ASSERT_TRUE(after.bakedArtifact.has_value());
            EXPECT_EQ(after.bakedArtifact->sourceTailOffset, c.store.tailOffset);
            EXPECT_EQ(after.lastGenerationAttemptTailOffset, c.store.tailOffset);
        } else {
            EXPECT_EQ(after, c.store);
        }
    }
}

TEST_F(BakeTest, TheDocumentCarriesTheSectionsTheCostAndTheCounters) {
    // The blanks around the first section test trimming: the document below holds "did things"
    // without them.
    chat.runner.generate = [](std::string_view) {
        return ChunkAttemptOutcome<GeneratedHandoffResult>::success(
            {"  did things \n", "chose", "next", "- a.ts\n- b.ts", {DocUpdate{"d.md", "r", "+"}}});
    };
    // Left at their defaults, since it is their number that counts here: it becomes the document's
    // map_failure_count of 2.
    store.failures = {CloseoutChunkFailure{}, CloseoutChunkFailure{}};
    auto [after, calls] = bake(store);
    ASSERT_TRUE(after.bakedArtifact.has_value());
    const CloseoutDocument& document = after.bakedArtifact->document;
    EXPECT_EQ(document.handoff,
              "## STATE\ndid things\n\n## DECISIONS\nchose\n\n## NEXT\nnext\n\n## FILES "
              "TOUCHED\n- a.ts\n- b.ts");
    EXPECT_EQ(document.doc_updates, (std::vector<DocUpdate>{{"d.md", "r", "+"}}));
    EXPECT_EQ(document.cost, CostRecord("tier1", 0, 0, 0.0, true, 0, 0, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(document.degradation_count, 0);
    EXPECT_EQ(document.map_failure_count, 2);
    // No combine call comes first: the only chunk's summary goes straight to generation.
    EXPECT_THAT(chat.runner.calls, ElementsAre("generate: the summary"));
    // Graded against the repository the transcript names: neither file exists there.
    EXPECT_FALSE(after.bakedArtifact->verdict.c1.pass);
    EXPECT_TRUE(after.bakedArtifact->verdict.grounding.has_value());
}

TEST_F(BakeTest, AFailedGenerationIsRecordedOnceAndKeepsTheEarlierHandoff) {
    CloseoutStoreState earlier = store;
    // The offset 7 is not the current tail, so this artifact is stale and a new generation is
    // tried.
    earlier.bakedArtifact =
        CloseoutBakedArtifact{{"old", {}, std::nullopt, std::nullopt, std::nullopt}, {}, 7};
    chat.runner.generate = [](std::string_view) {
        return ChunkAttemptOutcome<GeneratedHandoffResult>::otherFailure("refusal");
    };
    auto [after, calls] = bake(earlier);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(after.bakedArtifact, earlier.bakedArtifact);
    EXPECT_THAT(after.generationFailures,
                ElementsAre(CloseoutGenerationFailure{CloseoutFailureKind::refusal,
                                                      "reduce step produced no closeout document",
                                                      "refusal"}));
    // The attempt is noted even though it failed. This offset is what stops the next bake, which
    // would otherwise call the model again for the same text.
    EXPECT_EQ(after.lastGenerationAttemptTailOffset, store.tailOffset);

    auto [again, noCalls] = bake(after);
    EXPECT_EQ(noCalls, 0);
    EXPECT_EQ(again, after);
}

// A handoff tried again and again keeps the latest failure alone, whichever step failed: a
// record per attempt would grow the store for ever. Once a handoff is made, it keeps none.
TEST_F(BakeTest, AHandoffTriedAgainKeepsItsLatestFailureAlone) {
    using Outcome = ChunkAttemptOutcome<GeneratedHandoffResult>;
    // Found before the model is called, so this failure has no cause to quote; timedOut carries
    // the model's own reason as its cause.
    const CloseoutGenerationFailure noRoot{CloseoutFailureKind::other,
                                           "repo root not found in transcript", std::nullopt};
    const CloseoutGenerationFailure timedOut{CloseoutFailureKind::other,
                                             CloseoutGenerationFailure::kNoDocument,
                                             timedOutReason("no answer within 5 s")};
    struct Case {
        const char* name;
        bool namesRepository;
        CloseoutGenerationFailure latest;
    };
    // A root once found is kept for the chat: the chat without one comes first.
    for (const Case& c : {Case{"the chat names no repository", false, noRoot},
                          Case{"the model failed it", true, timedOut}}) {
        SCOPED_TRACE(c.name);
        std::vector<Json> lines = {userWords(10)};
        if (c.namesRepository) lines.insert(lines.begin(), Json{{"cwd", chat.root()}});
        chat.write(lines);
        // The file has just been rewritten with other lines, and the bake needs a tail offset that
        // matches its new length.
        store.tailOffset = chat.size();
        // Taken from the front, one per generation. At most three bakes per row reach the model,
        // and a fourth would read the front of an empty vector.
        std::vector<Outcome> answers = {Outcome::otherFailure("refusal"),
                                        Outcome::otherFailure(timedOut.cause.value()),
                                        Outcome::success({"did", "chose", "next", "- a.ts", {}})};
        chat.runner.generate = [&answers](std::string_view) {
            Outcome answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
        CloseoutStoreState tried = store;
        for (int attempt = 0; attempt < 2; ++attempt) {
            // What a retry does for a handoff that failed at the tail offset.
            tried.lastGenerationAttemptTailOffset.reset();
            tried = bake(tried).first;
        }
        // For the chat with a repository the refusal came first and the timeout second; only the
        // timeout is left.
        EXPECT_THAT(tried.generationFailures, ElementsAre(c.latest));
        // Without a root a third try could only fail again, so the success step applies to the
        // other chat alone.
        if (!c.namesRepository) continue;
        tried.lastGenerationAttemptTailOffset.reset();
        tried = bake(tried).first;
        ASSERT_TRUE(tried.bakedArtifact.has_value());
        EXPECT_TRUE(tried.generationFailures.empty());
    }
}

// The root summary is too big for one handoff and its second half gets none: a handoff of the
// first half alone would leave the second half's text out while reading as finished.
TEST_F(BakeTest, AHalfWithoutAHandoffFailsTheBakeAndTheRetryMakesItWhole) {
    store.chunks.front().summary = numberedWords(60, "r");
    bool secondHalfFails = true;
    // Trace of the first bake: 60 words are too many, r0 to r29 get a handoff, r30 to r59 time
    // out. That makes three calls, and the finished first half is not kept as an artifact.
    chat.runner.generate = [&](std::string_view summary) {
        const std::vector<std::string> words = WordSplit::words(summary);
        if (words.size() > 40) return ChunkAttemptOutcome<GeneratedHandoffResult>::tooLarge();
        if (words.front() == "r30" && secondHalfFails) {
            return ChunkAttemptOutcome<GeneratedHandoffResult>::otherFailure(
                timedOutReason("no answer within 5 s"));
        }
        return ChunkAttemptOutcome<GeneratedHandoffResult>::success(
            {"state " + words.front(), "d", "n", "- f", {}});
    };
    auto [after, calls] = bake(store);
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(after.bakedArtifact.has_value());
    EXPECT_THAT(after.generationFailures,
                ElementsAre(CloseoutGenerationFailure{
                    CloseoutFailureKind::other, CloseoutGenerationFailure::kPartWithoutHandoff,
                    timedOutReason("no answer within 5 s")}));
    EXPECT_TRUE(after.isHeldBackByFailures());

    // The runner captured this flag by reference, so the change takes effect for the retry.
    secondHalfFails = false;
    chat.runner.calls.clear();
    CloseoutBackgroundPassResult retried =
        CloseoutEngine::retryingPass(chat.path(), after, chat.runner, chat.context());
    // Both halves are present, joined by a blank line in text order.
    ASSERT_TRUE(retried.store.bakedArtifact.has_value());
    EXPECT_EQ(*CloseoutDocument::section("STATE", retried.store.bakedArtifact->document.handoff),
              "state r0\n\nstate r30");
    // The fake handoff is too short to pass the checks; what matters here is that it is whole.
    EXPECT_TRUE(retried.store.failures.empty());
    EXPECT_EQ(retried.store.bakedArtifact->sourceTailOffset, retried.store.tailOffset);
}

TEST_F(BakeTest, WithoutARepositoryRootNothingReachesTheModel) {
    std::vector<Json> lines;
    for (int i = 0; i < 50; ++i) lines.push_back(i == 3 ? Json{{"cwd", ""}} : userWords(1));
    lines.push_back(Json{{"type", "system"}, {"cwd", chat.root()}});  // line 51: too late
    chat.write(lines);
    store.tailOffset = chat.size();

    auto [after, calls] = bake(store);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(chat.runner.calls.empty());
    EXPECT_FALSE(chat.gate().isBusy());
    EXPECT_THAT(after.generationFailures,
                ElementsAre(CloseoutGenerationFailure{CloseoutFailureKind::other,
                                                      "repo root not found in transcript"}));
    // Noted here too, so the same tail offset is not tried again and the failure list does not
    // grow.
    EXPECT_EQ(after.lastGenerationAttemptTailOffset, store.tailOffset);
    EXPECT_EQ(bake(after).first, after) << "recorded once per tail offset";
}

TEST(RepoRootTest, TakesTheFirstNonEmptyCwdOfTheHead) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> root;
    };
    // One line of more than 70,000 bytes stands before the line with the cwd, so a head read with
    // a smaller byte limit ends inside it; the root must be found all the same.
    const std::string longLine =
        R"({"type":"user","message":{"content":")" + std::string(70000, 'a') + "\"}}\n";
    // The first row steps over an empty cwd, a line that is not JSON, a cwd that is a number and a
    // blank line.
    const Case cases[] = {
        {"empty cwd skipped", "{\"cwd\":\"\"}\nnot json\n{\"cwd\":5}\n\n{\"cwd\":\"/r\"}\n", "/r"},
        {"none", "{\"type\":\"user\"}\n", std::nullopt},
        {"beyond a head cut short by a long first line", longLine + "{\"cwd\":\"/deep\"}\n",
         "/deep"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write("t" + std::to_string(n++) + ".jsonl", c.bytes);
        EXPECT_EQ(CloseoutEngine::repoRoot(path, 50), c.root);
    }
}

TEST(BackgroundPassTest, CountsTreeCallsAndHandoffAttemptsTogether) {
    // Context 500: token ceiling 200, word budget 150. Two stored chunks and one new one of
    // 80 words each: the first two share a batch, the third stands alone (no model call for a
    // batch of one), and one more call makes the root. The root summary of 60 words is too
    // large for the model once; each 30-word half is accepted.
    EngineChat chat;
    chat.runner.context = 500;
    chat.runner.summarize = [](std::string_view) {
        return ChunkAttemptOutcome<std::string>::success(numberedWords(80, "s"));
    };
    chat.runner.combine = [](const std::vector<std::string>&) {
        return ChunkAttemptOutcome<std::string>::success(numberedWords(60, "r"));
    };
    chat.runner.generate = [](std::string_view summary) {
        // The limit of 40 lies between the 60 words of the root summary and the 30 of each half,
        // so one round of halving is enough.
        if (WordSplit::words(summary).size() > 40) {
            return ChunkAttemptOutcome<GeneratedHandoffResult>::tooLarge();
        }
        std::string first = WordSplit::words(summary).front();
        return ChunkAttemptOutcome<GeneratedHandoffResult>::success(
            {"state " + first, "d", "n", "- " + first + ".ts", {}});
    };
    chat.write({Json{{"type", "system"}, {"cwd", chat.root()}}});
    CloseoutStoreState store = CloseoutStoreState::fresh("chat");
    store.tailOffset = chat.size();
    for (int i = 0; i < 2; ++i) {
        store.chunks.push_back(CloseoutChunk{i, 0, 0, 80,
                                             numberedWords(80, "c" + std::to_string(i)),
                                             "h" + std::to_string(i), 1, 1});
    }
    chat.append(testing::jsonl({userWords(160)}));

    CloseoutBackgroundPassResult result = chat.pass(store);
    EXPECT_EQ(result.mapOutcome, CloseoutMapOutcome::mapped(1, 1));
    // Two combine calls and three generate calls, the refused one included; summarising the new
    // chunk is not part of this figure.
    EXPECT_EQ(result.reduceModelCalls, 5);
    EXPECT_EQ(chat.runner.callsStartingWith("combine"), 2u);
    EXPECT_EQ(chat.runner.callsStartingWith("generate"), 3u);
    ASSERT_TRUE(result.store.bakedArtifact.has_value());
    EXPECT_EQ(*CloseoutDocument::section("STATE", result.store.bakedArtifact->document.handoff),
              "state r0\n\nstate r30");
    EXPECT_EQ(
        *CloseoutDocument::section("FILES TOUCHED", result.store.bakedArtifact->document.handoff),
        "- r0.ts\n- r30.ts");
}

TEST(BackgroundPassTest, AModelGoneAfterMappingLeavesTheTreeForALaterPass) {
    EngineChat chat;
    // The answers are used in turn: the first lets the mapping run, the second stops the pass
    // before the tree.
    chat.runner.nextAvailability = {Tier1Availability::available(),
                                    Tier1Availability::unavailable("modelNotReady")};
    chat.write({Json{{"type", "system"}, {"cwd", chat.root()}}, userWords(3000)});
    CloseoutStoreState store = CloseoutStoreState::fresh("chat");
    store.chunks = {CloseoutChunk{0, 0, 0, 1, "earlier", "h", 1, 1}};

    CloseoutBackgroundPassResult result = chat.pass(store);
    EXPECT_EQ(result.mapOutcome, CloseoutMapOutcome::mapped(1, 1));
    EXPECT_EQ(result.reduceModelCalls, 0);
    EXPECT_EQ(result.store.chunks.size(), 2u);
    // The new chunk is kept while the tree is left empty, and the store stays dirty, which marks
    // that the tree still has to be built.
    EXPECT_TRUE(result.store.tree.levels.empty());
    EXPECT_TRUE(result.store.isDirty());
}

}  // namespace
}  // namespace tolvin
