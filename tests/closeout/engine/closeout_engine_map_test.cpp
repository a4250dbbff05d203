// The mapping step of a background pass: when new transcript words reach the budget, macro
// chunks are cut, fitted to the model and summarised into the store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files/file_lock.h"
#include "closeout/engine/engine_fixture.h"

namespace tolvin {
namespace {

using ::testing::ElementsAre;
using testing::EngineChat;
using testing::Json;
using testing::numberedWords;
using testing::userWords;
using Kind = CloseoutMapOutcome::Kind;

std::int64_t wordCount(std::string_view text) {
    return static_cast<std::int64_t>(WordSplit::words(text).size());
}

class MappingTest : public ::testing::Test {
  protected:
    EngineChat chat;
    CloseoutStoreState fresh = CloseoutStoreState::fresh("chat");

    std::pair<CloseoutMapOutcome, CloseoutStoreState> map(const CloseoutStoreState& store) {
        return CloseoutEngine::mapIfDue(chat.path(), store, chat.runner, chat.context());
    }
};

TEST_F(MappingTest, NothingIsMappedBeforeAFullBudgetOfWords) {
    // 4,096 tokens of context give a budget of 2,611 words.
    chat.write({userWords(1000), Json{{"type", "system"}, {"cwd", "/r"}}, userWords(1610)});
    auto [below, unchanged] = map(fresh);
    EXPECT_EQ(below, CloseoutMapOutcome::belowBudget(2610, 2611));
    EXPECT_EQ(unchanged, fresh);
    EXPECT_TRUE(chat.runner.calls.empty());

    chat.write({userWords(1000), userWords(1611)});
    auto [mapped, store] = map(fresh);
    EXPECT_EQ(mapped, CloseoutMapOutcome::mapped(1, 1));
    EXPECT_EQ(store.tailOffset, chat.size());
}

TEST_F(MappingTest, TrailingLinesThatCloseNoMacroChunkStayUnconsumed) {
    chat.write({userWords(1500, "a"), userWords(1500, "b")});
    std::int64_t secondLineEnd = chat.size() - 1;
    chat.append(testing::jsonl({userWords(100, "c")}));

    auto [outcome, store] = map(fresh);
    EXPECT_EQ(outcome, CloseoutMapOutcome::mapped(1, 1));
    EXPECT_EQ(store.tailOffset, secondLineEnd + 1);
    ASSERT_EQ(store.chunks.size(), 1u);
    const CloseoutChunk& chunk = store.chunks[0];
    EXPECT_EQ(chunk.byteStart, 0);
    EXPECT_EQ(chunk.byteEnd, secondLineEnd);
    EXPECT_EQ(chunk.measuredTokens, 3000);
    std::string source = numberedWords(1500, "a") + "\n\n" + numberedWords(1500, "b");
    EXPECT_EQ(chunk.contentHash, CloseoutChunk::hash(source));
    EXPECT_THAT(chat.runner.calls, ElementsAre("summarize: " + numberedWords(1500, "a") + " " +
                                               numberedWords(1500, "b")));
    EXPECT_TRUE(store.failures.empty());
}

TEST_F(MappingTest, PiecesAreFittedByMeasureAndFailuresKeepTheirPlace) {
    // Context 500: token ceiling 200, word budget 150. The measure sends any piece over 80
    // words, and any piece holding "w100" over 40 words, above the ceiling.
    chat.runner.context = 500;
    chat.runner.measure = [](std::string_view piece) -> std::int64_t {
        std::int64_t words = wordCount(piece);
        bool big = words > 80 || (words > 40 && piece.find("w100 ") != std::string_view::npos);
        return big ? 201 : words;
    };
    chat.runner.summarize = [](std::string_view piece) {
        if (piece.starts_with("w80 "))
            return ChunkAttemptOutcome<std::string>::otherFailure("refusal");
        return ChunkAttemptOutcome<std::string>::success("sum " + std::string(piece.substr(0, 3)));
    };
    chat.write({userWords(160)});
    CloseoutStoreState store = fresh;
    for (int i = 0; i < 7; ++i) store.chunks.push_back(CloseoutChunk{i, 0, 0, 1, "old", "h", 1, 1});
    store.tailOffset = 0;

    auto [outcome, mapped] = map(store);
    EXPECT_EQ(outcome, CloseoutMapOutcome::mapped(2, 3));
    std::string hash = CloseoutChunk::hash(numberedWords(160));
    std::int64_t end = chat.size() - 1;
    ASSERT_EQ(mapped.chunks.size(), 9u);
    EXPECT_EQ(mapped.chunks[7], (CloseoutChunk{7, 0, end, 80, "sum w0 ", hash, 1, 3}));
    EXPECT_EQ(mapped.chunks[8], (CloseoutChunk{8, 0, end, 40, "sum w12", hash, 3, 3}));
    // The failed piece is words 80 to 119 of its stretch, kept so that a retry can cut it again.
    EXPECT_THAT(mapped.failures,
                ElementsAre(CloseoutChunkFailure{0, end, hash, CloseoutFailureKind::refusal, 2, 3,
                                                 80, 40, "refusal"}));
}

TEST_F(MappingTest, PiecesTheModelStillFindsTooLargeAreHalvedDownToTheFloor) {
    chat.runner.context = 500;
    chat.runner.summarize = [](std::string_view piece) {
        if (wordCount(piece) >= 41) return ChunkAttemptOutcome<std::string>::tooLarge();
        return ChunkAttemptOutcome<std::string>::success("ok");
    };
    // 164 words: halves of 82, quarters of 41 (halved once more to 20 and 21, which pass).
    chat.write({userWords(164)});
    auto [outcome, store] = map(fresh);
    EXPECT_EQ(outcome, CloseoutMapOutcome::mapped(8, 15));
    EXPECT_TRUE(store.failures.empty());

    chat.runner.summarize = [](std::string_view) {
        return ChunkAttemptOutcome<std::string>::tooLarge();
    };
    chat.runner.calls.clear();
    chat.write({userWords(160)});
    auto [atFloor, failed] = map(fresh);
    EXPECT_EQ(atFloor, CloseoutMapOutcome::mapped(0, 7));  // 160, 2 × 80, 4 × 40
    ASSERT_EQ(failed.failures.size(), 4u);
    for (const CloseoutChunkFailure& failure : failed.failures) {
        EXPECT_EQ(failure.kind, CloseoutFailureKind::exceededContextWindowSizeAtFloor);
        EXPECT_EQ(failure.pieceCount, 4);
    }
    EXPECT_EQ(failed.tailOffset, chat.size()) << "a failed macro chunk is still consumed";
}

TEST_F(MappingTest, NoNewContentAndNoModelLeaveTheStoreAlone) {
    chat.write({userWords(3000)});
    CloseoutStoreState atEnd = fresh;
    atEnd.tailOffset = chat.size();
    chat.append(R"({"type":"user","message":{"content":")" + numberedWords(3000) + R"("}})");

    struct Case {
        const char* name;
        CloseoutStoreState store;
        std::string path;
        Tier1Availability availability;
        Kind kind;
    };
    const Case cases[] = {
        {"tail at the last complete line", atEnd, chat.path(), Tier1Availability::available(),
         Kind::noNewContent},
        {"no transcript", fresh, chat.dir().str() + "/missing.jsonl",
         Tier1Availability::available(), Kind::noNewContent},
        {"model unavailable", fresh, chat.path(), Tier1Availability::unavailable("modelNotReady"),
         Kind::noTier1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat.runner.availability = c.availability;
        auto [outcome, store] =
            CloseoutEngine::mapIfDue(c.path, c.store, chat.runner, chat.context());
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(store, c.store);
        EXPECT_TRUE(chat.runner.calls.empty());
    }
}

TEST_F(MappingTest, AMacroChunkWithoutWordsIsSentOnceUnchanged) {
    chat.runner.context = 300;  // no room left: a budget of 0 words
    chat.write({Json{{"type", "system"}, {"cwd", "/r"}}});
    auto [outcome, store] = map(fresh);
    EXPECT_EQ(outcome, CloseoutMapOutcome::mapped(1, 1));
    EXPECT_THAT(chat.runner.calls, ElementsAre("summarize: "));
}

TEST_F(MappingTest, AShutdownWhileAnotherProcessHoldsTheModelSkipsTheStep) {
    chat.write({userWords(3000)});
    std::string lockPath = *chat.context().locks.lockPath();
    std::filesystem::create_directories(std::filesystem::path(lockPath).parent_path());
    ExclusiveFileLock other = ExclusiveFileLock::acquire(lockPath, std::chrono::milliseconds(5));
    ASSERT_TRUE(other.held());
    std::stop_source shutdown;
    shutdown.request_stop();
    chat.context().stop = shutdown.get_token();

    auto [outcome, store] = map(fresh);
    EXPECT_EQ(outcome.kind, Kind::noTier1);
    EXPECT_EQ(store, fresh);
    EXPECT_TRUE(chat.runner.calls.empty());
    EXPECT_FALSE(chat.gate().isBusy());
}

}  // namespace
}  // namespace tolvin
