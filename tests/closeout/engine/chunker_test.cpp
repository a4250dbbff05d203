/*
 * Checks how text is cut to fit a model's context, first by estimate and then by what a measure or
 * an attempt reports. A budget turns a context size into a token ceiling and a word count, the
 * chunker cuts windows of that many words, and pieces measured above the ceiling are halved. The
 * adaptive halving test applies the same cutting to attempts that report their input as too large.
 * The fakes judge size by word count alone, so each expected split can be worked out by hand.
 */
#include "closeout/engine/chunker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "closeout/engine/adaptive_halving.h"
#include "closeout/grading/word_split.h"

namespace tolvin {
namespace {

using ::testing::ElementsAre;

// Numbers the words, so 3 gives "w0 w1 w2" and a piece's first word tells where in the text it was
// cut.
std::string wordsText(std::size_t count, const std::string& prefix = "w") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? " " : "") + prefix + std::to_string(i);
    return text;
}

std::int64_t wordCount(const std::string& text) {
    return static_cast<std::int64_t>(WordSplit::words(text).size());
}

TEST(ChunkerBudgetTest, FiguresFollowTheContextSize) {
    struct Case {
        Chunker::Budget budget;
        std::int64_t reserve, ceiling, words;
    };
    // First row: 15% of 4096 is 614.4, rounded to 614; 4096 − 614 leaves 3482, and 0.75 of that is
    // 2611.5, cut down to 2611. In the second, 150 is raised to the minimum of 300. In the third
    // the reserve exceeds the context, so the ceiling stops at 1. The last word count does not fit
    // in 32 bits.
    const Case cases[] = {
        {{4096, 0.15, 300, 0.75}, 614, 3482, 2611},
        {{1000, 0.15, 300, 0.75}, 300, 700, 525},
        {{200, 0.15, 300, 0.75}, 300, 1, 0},
        {{10, 0.25, 0, 0.75}, 3, 7, 5},  // 2.5 rounds half away from zero
        {{4096, 0.15, 300, 1'000'000}, 614, 3482, 3'482'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget.contextSize);
        EXPECT_EQ(c.budget.reserveTokens(), c.reserve);
        EXPECT_EQ(c.budget.tokenCeiling(), c.ceiling);
        EXPECT_EQ(c.budget.words(), c.words);
    }
}

TEST(ChunkerTest, CutsWordWindowsOfTheBudgetsSize) {
    Chunker::Budget noWords{0, 0, 0, 0};
    auto windows = [](std::string_view text, std::int64_t words) {
        // words = wordsPerToken × (context − reserve) with no reserve
        return Chunker::chunk(text, Chunker::Budget{words, 0, 0, 1});
    };
    EXPECT_TRUE(windows(" \t\n  ", 2).empty());
    EXPECT_THAT(windows("a  b\n\tc", 2), ElementsAre("a b", "c"));
    // A budget of no words still makes progress, one word per window.
    EXPECT_THAT(Chunker::chunk("a b", Chunker::Budget{200, 0.15, 300, 0.75}),
                ElementsAre("a", "b"));
    EXPECT_THAT(Chunker::chunk("a b c", noWords), ElementsAre("a", "b", "c"));
}

// The budget allows a million words per token, so the first window takes the whole text and each
// split below comes from the measure alone.
TEST(ChunkerTest, HalvesPiecesMeasuredAboveTheCeilingDownToTheFloor) {
    // Ceiling 1000 − 300 = 700 tokens; the measure puts a piece just above it by word count.
    Chunker::Budget budget{1000, 0.15, 300, 1'000'000};
    struct Case {
        const char* name;
        std::size_t words;
        std::int64_t aboveFrom;  // pieces of at least this many words measure above the ceiling
        std::vector<std::int64_t> pieceWords;
        std::vector<std::int64_t> splits;
    };
    // A piece is halved only if it measures above the ceiling and has more than 40 words. An odd
    // count puts the extra word in the second half: 41 gives 20 and 21.
    const Case cases[] = {
        {"exactly at the ceiling stays whole", 41, 42, {41}, {}},
        {"41 words above the ceiling are halved", 41, 41, {20, 21}, {41}},
        {"40 words above the ceiling stay whole", 40, 40, {40}, {}},
        {"halving goes on until pieces fit", 100, 30, {25, 25, 25, 25}, {100, 50, 50}},
        {"and stops at the floor", 160, 1, {40, 40, 40, 40}, {160, 80, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t measured = 0;
        Chunker::MeasuredChunks out = Chunker::chunkByMeasuredTokens(
            wordsText(c.words), budget, 40, [&](const std::string& piece) {
                ++measured;
                return wordCount(piece) >= c.aboveFrom ? budget.tokenCeiling() + 1
                                                       : budget.tokenCeiling();
            });
        std::vector<std::int64_t> pieceWords;
        for (const std::string& piece : out.chunks) pieceWords.push_back(wordCount(piece));
        EXPECT_EQ(pieceWords, c.pieceWords);
        EXPECT_EQ(out.splitEvents, c.splits);
        // One measure per piece processed: every kept piece and every halved one.
        EXPECT_EQ(measured, static_cast<std::int64_t>(out.chunks.size() + out.splitEvents.size()));
    }
}

TEST(AdaptiveHalvingTest, HalvesWhatIsTooLargeDownToTheFloor) {
    auto tooLargeAbove30 = [](const std::string& piece) {
        if (wordCount(piece) > 30) return ChunkAttemptOutcome<std::int64_t>::tooLarge();
        return ChunkAttemptOutcome<std::int64_t>::success(wordCount(piece));
    };
    auto atFloor40 = AdaptiveHalving::run<std::int64_t>(wordsText(100), 40, tooLargeAbove30);
    EXPECT_THAT(atFloor40.results, ElementsAre(25, 25, 25, 25));
    EXPECT_THAT(atFloor40.splits,
                ElementsAre(AdaptiveHalving::SplitEvent{100}, AdaptiveHalving::SplitEvent{50},
                            AdaptiveHalving::SplitEvent{50}));
    EXPECT_TRUE(atFloor40.failures.empty());

    // The 50-word halves are too large but already under the floor of 60, so they become failures
    // instead of splits.
    auto atFloor60 = AdaptiveHalving::run<std::int64_t>(wordsText(100), 60, tooLargeAbove30);
    EXPECT_TRUE(atFloor60.results.empty());
    EXPECT_THAT(atFloor60.splits, ElementsAre(AdaptiveHalving::SplitEvent{100}));
    ASSERT_EQ(atFloor60.failures.size(), 2u);
    for (const auto& failure : atFloor60.failures) {
        EXPECT_EQ(failure.reason, "exceededContextWindowSize at floor (50 words)");
        // The kind is derived from the reason's text, so changing that wording can change how the
        // failure is classified.
        EXPECT_EQ(failureKind(failure.reason),
                  CloseoutFailureKind::exceededContextWindowSizeAtFloor);
    }
    EXPECT_EQ(atFloor60.failures[0].text, wordsText(50));

    // Other failures are never halved, and keep their place in text order.
    int calls = 0;
    // Seven calls: the 100 words, two halves of 50 and four quarters of 25. Only the second
    // quarter begins with w25.
    auto refusedSecondQuarter =
        AdaptiveHalving::run<std::int64_t>(wordsText(100), 40, [&](const std::string& piece) {
            ++calls;
            if (wordCount(piece) > 30) return ChunkAttemptOutcome<std::int64_t>::tooLarge();
            if (piece.starts_with("w25 ")) {
                return ChunkAttemptOutcome<std::int64_t>::otherFailure("refusal");
            }
            return ChunkAttemptOutcome<std::int64_t>::success(wordCount(piece));
        });
    EXPECT_THAT(refusedSecondQuarter.results, ElementsAre(25, 25, 25));
    ASSERT_EQ(refusedSecondQuarter.failures.size(), 1u);
    EXPECT_EQ(refusedSecondQuarter.failures[0].reason, "refusal");
    EXPECT_EQ(calls, 7);
}

}  // namespace
}  // namespace tolvin
