// The one-shot closeout: the whole unconsumed tail is mapped at once and a handoff is made
// from it inside the model locks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/files/file_lock.h"
#include "base/files/whole_file.h"
#include "closeout/engine/engine_fixture.h"
#include "closeout/grading/printers.h"
#include "closeout/grading/transcript_reader.h"

namespace tolvin {
namespace {

using ::testing::ElementsAre;
using testing::EngineChat;
using testing::Json;
using testing::numberedWords;
using testing::userWords;
using ClickKind = CloseoutClickOutcome::Kind;
using MapKind = CloseoutMapOutcome::Kind;

class ClickTest : public ::testing::Test {
  protected:
    EngineChat chat;
    CloseoutStoreState fresh = CloseoutStoreState::fresh("chat");

    std::vector<TranscriptLine> transcriptLines() const {
        return TranscriptReader::parseLines(*readWholeFile(chat.path()));
    }
    CloseoutClickOutcome click(const CloseoutStoreState& store) {
        return CloseoutEngine::click(chat.path(), store, chat.root(), transcriptLines(),
                                     chat.runner, chat.context());
    }
};

TEST_F(ClickTest, ForceConsumeRemainderMapsEveryCompleteLineWithoutWaitingForABudget) {
    // 4,096 tokens of context give a budget of 2,611 words: the first macro chunk closes after
    // the second line, the third line closes a last one of its own, and the line without its
    // newline stays unconsumed.
    chat.write({userWords(1500, "a"), userWords(1500, "b")});
    const std::int64_t secondEnd = chat.size() - 1;
    chat.append(testing::jsonl({userWords(100, "c")}));
    const std::int64_t thirdEnd = chat.size() - 1;
    chat.append(R"({"type":"user","message":{"content":"unfinished)");
    // Neither the availability nor a budget is asked about.
    chat.runner.availability = Tier1Availability::unavailable("modelNotReady");

    auto [outcome, store] = CloseoutEngine::forceConsumeRemainder(chat.path(), fresh, chat.runner);
    EXPECT_EQ(outcome, CloseoutMapOutcome::mapped(2, 2));
    EXPECT_EQ(chat.runner.availabilityChecks, 0);
    EXPECT_EQ(store.tailOffset, thirdEnd + 1);
    const std::string first = numberedWords(1500, "a") + "\n\n" + numberedWords(1500, "b");
    const std::string last = numberedWords(100, "c");
    EXPECT_THAT(store.chunks,
                ElementsAre(CloseoutChunk{0, 0, secondEnd, 3000,
                                          "summary of " + numberedWords(1500, "a") + " " +
                                              numberedWords(1500, "b"),
                                          CloseoutChunk::hash(first), 1, 1},
                            CloseoutChunk{1, secondEnd + 1, thirdEnd, 100, "summary of " + last,
                                          CloseoutChunk::hash(last), 1, 1}));

    chat.runner.calls.clear();
    auto [again, unchanged] =
        CloseoutEngine::forceConsumeRemainder(chat.path(), store, chat.runner);
    EXPECT_EQ(again.kind, MapKind::noNewContent);
    EXPECT_EQ(unchanged, store);
    auto [missing, untouched] = CloseoutEngine::forceConsumeRemainder(
        chat.dir().str() + "/missing.jsonl", fresh, chat.runner);
    EXPECT_EQ(missing.kind, MapKind::noNewContent);
    EXPECT_EQ(untouched, fresh);
    EXPECT_TRUE(chat.runner.calls.empty());
}

TEST_F(ClickTest, MapsTheTailExtendsTheTreeAndCarriesTheHandoffAsTheBakedArtifact) {
    chat.write({Json{{"type", "system"}, {"cwd", chat.root()}}, userWords(10, "a")});
    CloseoutStoreState store = fresh;
    store.tailOffset = chat.size();
    store.chunks = {CloseoutChunk{0, 0, store.tailOffset - 1, 10, "earlier", "h", 1, 1}};
    store.generationFailures = {{CloseoutFailureKind::other, "before"}};
    chat.append(testing::jsonl({userWords(5, "b")}));

    CloseoutClickOutcome outcome = click(store);
    ASSERT_EQ(outcome.kind, ClickKind::succeeded);
    const CloseoutClickResult& result = *outcome.result;
    const std::string added = "summary of " + numberedWords(5, "b");
    EXPECT_THAT(chat.runner.calls,
                ElementsAre("summarize: " + numberedWords(5, "b"), "combine: earlier | " + added,
                            "generate: (earlier + " + added + ")"));
    EXPECT_EQ(result.reduceCallsMade, 1);
    EXPECT_EQ(result.store.tailOffset, chat.size());
    EXPECT_EQ(result.store.chunks.size(), 2u);
    EXPECT_FALSE(result.store.isDirty());
    EXPECT_EQ(*CloseoutDocument::section("STATE", result.document.handoff),
              "(earlier + " + added + ")");
    EXPECT_EQ(result.store.bakedArtifact,
              (CloseoutBakedArtifact{result.document, result.verdict, chat.size()}));
    // A one-shot closeout is not a bake attempt: the bake's bookkeeping stays as it was.
    EXPECT_EQ(result.store.lastGenerationAttemptTailOffset, std::nullopt);
    EXPECT_EQ(result.store.generationFailures, store.generationFailures);
    EXPECT_FALSE(chat.gate().isBusy());
}

TEST_F(ClickTest, OutcomesWithoutAHandoff) {
    chat.write({Json{{"type", "system"}, {"cwd", chat.root()}}, userWords(10)});
    CloseoutStoreState caughtUp = fresh;
    caughtUp.tailOffset = chat.size();
    CloseoutStoreState oneChunk = caughtUp;
    oneChunk.chunks = {CloseoutChunk{0, 0, caughtUp.tailOffset - 1, 10, "only", "h", 1, 1}};
    auto unavailable = [](testing::ScriptedRunner& runner) {
        runner.availability = Tier1Availability::unavailable("modelNotReady");
    };
    auto refuseSummaries = [](testing::ScriptedRunner& runner) {
        runner.summarize = [](std::string_view) {
            return ChunkAttemptOutcome<std::string>::otherFailure("refusal");
        };
    };
    auto refuseHandoffs = [](testing::ScriptedRunner& runner) {
        runner.generate = [](std::string_view) {
            return ChunkAttemptOutcome<GeneratedHandoffResult>::otherFailure("refusal");
        };
    };

    struct Case {
        const char* name;
        CloseoutStoreState store;
        std::function<void(testing::ScriptedRunner&)> script;
        CloseoutClickOutcome expected;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"model unavailable", fresh, unavailable, CloseoutClickOutcome::noTier1(), {}},
        {"nothing left to map and no chunk",
         caughtUp,
         [](auto&) {},
         CloseoutClickOutcome::noChunksYet(),
         {}},
        {"the only piece refused",
         fresh,
         refuseSummaries,
         CloseoutClickOutcome::noChunksYet(),
         {"summarize: " + numberedWords(10)}},
        {"every generation attempt refused",
         oneChunk,
         refuseHandoffs,
         CloseoutClickOutcome::failed("reduce step produced no closeout document"),
         {"generate: only"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScriptedRunner runner;
        c.script(runner);
        EXPECT_EQ(CloseoutEngine::click(chat.path(), c.store, chat.root(), transcriptLines(),
                                        runner, chat.context()),
                  c.expected);
        EXPECT_EQ(runner.calls, c.calls);
        EXPECT_FALSE(chat.gate().isBusy());
    }
}

TEST_F(ClickTest, AShutdownWhileAnotherProcessHoldsTheModelEndsWithoutAModelCall) {
    chat.write({Json{{"type", "system"}, {"cwd", chat.root()}}, userWords(10)});
    std::string lockPath = *chat.context().locks.lockPath();
    std::filesystem::create_directories(std::filesystem::path(lockPath).parent_path());
    ExclusiveFileLock other = ExclusiveFileLock::acquire(lockPath, std::chrono::milliseconds(5));
    ASSERT_TRUE(other.held());
    std::stop_source shutdown;
    shutdown.request_stop();
    chat.context().stop = shutdown.get_token();

    EXPECT_EQ(click(fresh), CloseoutClickOutcome::noTier1());
    EXPECT_TRUE(chat.runner.calls.empty());
    EXPECT_FALSE(chat.gate().isBusy());
}

}  // namespace
}  // namespace tolvin
