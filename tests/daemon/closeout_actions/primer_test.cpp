// The primer with a scripted model: passes back to back until the chat is ready, a pass
// changes nothing, or the cap is reached (with its warning), each pass saved under the chat's
// lock and measured in the pace file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "closeout/store/closeout_store.h"
#include "daemon/closeout_actions/closeout_primer.h"
#include "daemon/signals/closeout_pace_store.h"
#include "daemon/warming/closeout_store_merge.h"
#include "support/closeout_records.h"
#include "support/home_file_system.h"
#include "support/scripted_runner.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin {
namespace {

using Outcome = CloseoutPrimer::Outcome;

class PrimerTest : public ::testing::Test {
  protected:
    static constexpr std::size_t kLineWords = 250;  // one chunk per line with this model
    static constexpr std::size_t kBatchLines = 10;  // a batch holds more than 15,000 bytes

    PrimerTest() { runner.context = 567; }

    static std::string words(const std::string& prefix, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += (i ? " " : "") + prefix + std::to_string(i);
        return text;
    }
    // Batch k: lines whose words are "b<k>l<line>x<i>".
    static std::string batch(std::size_t k) {
        std::vector<testing::Json> lines;
        for (std::size_t line = 0; line < kBatchLines; ++line) {
            lines.push_back(testing::userText(
                words("b" + std::to_string(k) + "l" + std::to_string(line) + "x", kLineWords)));
        }
        return testing::jsonl(lines);
    }
    // A handoff that passes its checks in a chat whose repository is the test's folder: it
    // names the transcript, which is there, in sections of enough distinct words, and starts
    // from the summary it was given (its first sixty words, which keep the vocabulary varied).
    static ChunkAttemptOutcome<GeneratedHandoffResult> passingHandoff(std::string_view summary) {
        std::string state;
        for (std::size_t word = 0; word < 60 && !summary.empty(); ++word) {
            const std::size_t end = std::min(summary.find(' '), summary.size());
            state.append(summary.substr(0, end)).append(" ");
            summary.remove_prefix(std::min(end + 1, summary.size()));
        }
        return ChunkAttemptOutcome<GeneratedHandoffResult>::success(
            GeneratedHandoffResult{state + letterWords("state", 80),
                                   letterWords("decided", 80),
                                   letterWords("next", 80),
                                   "- chat.jsonl",
                                   {}});
    }
    // Words told apart by letters, as the checks' vocabulary measure reads words.
    static std::string letterWords(const std::string& prefix, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += (i ? " " : "") + prefix + static_cast<char>('a' + i / 26) +
                    static_cast<char>('a' + i % 26);
        }
        return text;
    }
    // A chat whose last line names the repository, so that a caught-up pass bakes.
    void chatWithRepository() {
        append(batch(0));
        testing::Json closing = testing::userText(words("t", 20));
        closing["cwd"] = dir.str();
        append(testing::jsonl({closing}));
    }
    void append(const std::string& bytes) const {
        std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
    }

    // A chat that grows while it is summarised: each pass over batch k, up to the last, finds
    // batch k + 1 written meanwhile, so preparing it takes `batches` passes.
    void growingChat(std::size_t batches) {
        append(batch(0));
        runner.summarize = [this, batches,
                            appended = std::size_t{1}](std::string_view text) mutable {
            const std::string lastBatchStart = "b" + std::to_string(appended - 1) + "l0x0 ";
            if (appended < batches && text.starts_with(lastBatchStart)) append(batch(appended++));
            return ChunkAttemptOutcome<std::string>::success("summary");
        };
    }

    Outcome prepare(std::int64_t maxPasses, Tier1Runner* model) {
        return CloseoutPrimer::prepareNow("chat", path, base, model, fm, maxPasses, context);
    }
    Outcome prepare(std::int64_t maxPasses = CloseoutPrimer::kDeskPassCap) {
        return prepare(maxPasses, &runner);
    }

    std::optional<CloseoutStoreState> store() const {
        return CloseoutStore::loadReadOnly("chat", base, fm);
    }
    std::size_t passesMeasured() const { return CloseoutPaceStore::load(base).size(); }
    std::int64_t size() const {
        return static_cast<std::int64_t>(std::filesystem::file_size(path));
    }

    testing::TempDir dir;
    testing::HomeFileSystem fm{dir.str() + "/home"};
    std::string base = dir.str() + "/closeout";
    std::string path = dir.str() + "/chat.jsonl";
    Tier1Serializer gate;
    CloseoutEngineContext context{
        Tier1ModelLocks(gate, dir.str() + "/runtime/tier1.lock", std::chrono::milliseconds(5)),
        &fm,
        {}};
    testing::ScriptedRunner runner;
};

TEST_F(PrimerTest, WithoutARunnerNothingRunsAndNoFileIsTouched) {
    append(batch(0));
    EXPECT_EQ(prepare(4, nullptr), Outcome::unavailable());
    EXPECT_FALSE(std::filesystem::exists(base));
}

TEST_F(PrimerTest, PassesRunUntilTheChatIsReady) {
    growingChat(3);
    EXPECT_EQ(prepare(), Outcome::advanced(DaemonPromptState::ready(),
                                           CloseoutMapOutcome::mapped(kBatchLines, kBatchLines)));
    EXPECT_EQ(passesMeasured(), 3u);
    std::optional<CloseoutStoreState> saved = store();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->tailOffset, size());
    EXPECT_EQ(saved->chunks.size(), 3 * kBatchLines);
    EXPECT_FALSE(saved->isDirty());
    // The handoff was attempted once the chat was caught up.
    EXPECT_EQ(saved->lastGenerationAttemptTailOffset, size());

    // Already ready: one more pass, which finds nothing, and the answer is still ready.
    EXPECT_EQ(prepare(),
              Outcome::advanced(DaemonPromptState::ready(), CloseoutMapOutcome::noNewContent()));
    EXPECT_EQ(passesMeasured(), 3u);
}

TEST_F(PrimerTest, AStalledChatIsFinishedByMappingItsRemainderAndBaking) {
    // Ten lines that each fill a budget, then tool-heavy text: a line of fewer words than one
    // budget in more bytes than readiness allows. Background passes never map that line.
    append(batch(0));
    testing::Json toolHeavy = testing::userText(words("t", 150));
    toolHeavy["cwd"] = dir.str();
    toolHeavy["padding"] = std::string(20000, 'p');
    append(testing::jsonl({toolHeavy}));
    runner.generate = passingHandoff;

    EXPECT_EQ(prepare(),
              Outcome::advanced(DaemonPromptState::ready(), CloseoutMapOutcome::mapped(1, 1)));
    std::optional<CloseoutStoreState> saved = store();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->tailOffset, size());
    EXPECT_EQ(saved->chunks.size(), kBatchLines + 1);
    EXPECT_EQ(saved->chunks.back().summary, "summary of " + words("t", 150));
    EXPECT_FALSE(saved->isDirty());
    ASSERT_TRUE(saved->bakedArtifact);
    EXPECT_EQ(saved->bakedArtifact->sourceTailOffset, size());
    EXPECT_TRUE(saved->generationFailures.empty());
    // The pass that mapped the batch, then the finishing pass; the one between consumed nothing.
    EXPECT_EQ(passesMeasured(), 2u);
}

TEST_F(PrimerTest, AFinishThatCannotBakeEndsInTheFailureTheStoreRecords) {
    testing::Json line = testing::userText(words("w", 150));
    line["cwd"] = dir.str();
    line["padding"] = std::string(20000, 'p');
    append(testing::jsonl({line}));
    runner.generate = [](std::string_view) {
        return ChunkAttemptOutcome<GeneratedHandoffResult>::otherFailure("refusal");
    };
    // Without a handoff the chat is not ready: the handoff is tried again a bounded number of
    // times, and the chat stays short of ready, its latest failure recorded.
    EXPECT_EQ(prepare(), Outcome::advanced(DaemonPromptState::warming(100, true, std::nullopt),
                                           CloseoutMapOutcome::noNewContent()));
    EXPECT_EQ(runner.callsStartingWith("generate: "), 1u + CloseoutPrimer::kFailureRetries);
    std::optional<CloseoutStoreState> saved = store();
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->bakedArtifact);
    EXPECT_EQ(saved->generationFailures,
              (std::vector<CloseoutGenerationFailure>{{CloseoutFailureKind::refusal,
                                                       "reduce step produced no closeout document",
                                                       "refusal"}}));
    EXPECT_TRUE(saved->isHeldBackByFailures());

    // However often it is prepared, the store keeps that one record; once a handoff is made, none.
    for (int again = 0; again < 5; ++again) prepare();
    saved = store();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->generationFailures.size(), 1u);
    runner.generate = passingHandoff;
    EXPECT_EQ(prepare().readiness, DaemonPromptState::ready());
    saved = store();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->generationFailures.empty());
}

TEST_F(PrimerTest, AFailedPieceKeepsTheChatFromReadyUntilPrepareRetriesIt) {
    append(batch(0));
    const std::string failing = "b0l4x0 ";
    runner.summarize = [&, failedOnce = false](std::string_view text) mutable {
        if (text.starts_with(failing) && !failedOnce) {
            failedOnce = true;
            return ChunkAttemptOutcome<std::string>::otherFailure("HTTP 500");
        }
        return ChunkAttemptOutcome<std::string>::success("summary of " +
                                                         std::string(text.substr(0, 6)));
    };
    // The fifth line failed once: the prepare retries it, so that no line is left unsummarised.
    EXPECT_EQ(prepare().readiness, DaemonPromptState::ready());
    std::optional<CloseoutStoreState> saved = store();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->failures.empty());
    ASSERT_EQ(saved->chunks.size(), kBatchLines);
    for (std::size_t line = 0; line < kBatchLines; ++line) {
        EXPECT_EQ(saved->chunks[line].summary, "summary of b0l" + std::to_string(line) + "x0");
    }
    EXPECT_EQ(saved->tailOffset, size());
    EXPECT_EQ(saved->firstUnsummarisedByte(), size());
}

TEST_F(PrimerTest, TheHandoffAfterARetryHoldsThePieceThatFailedBeforeIt) {
    // A chat with a repository, so that every caught-up pass bakes: the handoffs made while
    // the fifth line was missing must not stand in for one made with it.
    chatWithRepository();
    runner.generate = passingHandoff;
    runner.summarize = [failedOnce = false](std::string_view text) mutable {
        if (text.starts_with("b0l4x0 ") && !failedOnce) {
            failedOnce = true;
            return ChunkAttemptOutcome<std::string>::otherFailure("HTTP 500");
        }
        return ChunkAttemptOutcome<std::string>::success("summary of " +
                                                         std::string(text.substr(0, 6)));
    };
    EXPECT_EQ(prepare().readiness, DaemonPromptState::ready());
    std::optional<CloseoutStoreState> saved = store();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->failures.empty());
    ASSERT_TRUE(saved->hasCurrentBake());
    EXPECT_NE(saved->bakedArtifact->document.handoff.find("summary of b0l4x0"), std::string::npos);
}

TEST_F(PrimerTest, AHandoffThatFailsItsChecksIsNotReadyAndPrepareBakesAgain) {
    chatWithRepository();
    runner.summarize = [](std::string_view text) {
        return ChunkAttemptOutcome<std::string>::success("summary of " +
                                                         std::string(text.substr(0, 6)));
    };
    // The handoff the model writes fails the checks (too few words, a file that is not there).
    EXPECT_EQ(prepare().readiness, DaemonPromptState::warming(100, true, std::nullopt));
    std::optional<CloseoutStoreState> saved = store();
    ASSERT_TRUE(saved && saved->bakedArtifact);
    EXPECT_FALSE(saved->bakedArtifact->verdict.overallPass);
    EXPECT_EQ(saved->bakedArtifact->sourceTailOffset, saved->tailOffset);
    EXPECT_TRUE(saved->isHeldBackByFailures());
    // The prepare retried the bake at this tail offset before giving up.
    const std::size_t failingBakes = runner.callsStartingWith("generate: ");
    EXPECT_GT(failingBakes, static_cast<std::size_t>(CloseoutPrimer::kFailureRetries));

    // A later prepare with a healed model bakes again, although the last bake was tried here.
    runner.generate = passingHandoff;
    EXPECT_EQ(prepare().readiness, DaemonPromptState::ready());
    EXPECT_EQ(runner.callsStartingWith("generate: "), failingBakes + 1);
    saved = store();
    ASSERT_TRUE(saved && saved->bakedArtifact);
    EXPECT_TRUE(saved->bakedArtifact->verdict.overallPass);
    EXPECT_TRUE(saved->hasCurrentBake());
    EXPECT_FALSE(saved->isHeldBackByFailures());
}

// Every combination failing leaves the root a join of every summary, too long for one handoff;
// once the model is healthy, one prepare combines them again and ends ready, for no more calls
// than a clean prepare and the combinations made again.
TEST_F(PrimerTest, FailedCombinationsKeepTheChatFromReadyUntilOnePrepareCombinesThemAgain) {
    chatWithRepository();
    runner.summarize = [](std::string_view text) {
        return ChunkAttemptOutcome<std::string>::success(
            "summary of " + std::string(text.substr(0, 6)) + " " + letterWords("s", 37));
    };
    const auto healthy = [](const std::vector<std::string>& texts) {
        return ChunkAttemptOutcome<std::string>::success(
            "combination of " + std::to_string(texts.size()) + " " + letterWords("c", 8));
    };
    // A summary longer than the model's context is refused whole.
    runner.generate = [](std::string_view summary) {
        if (WordSplit::words(summary).size() > 267) {
            return ChunkAttemptOutcome<GeneratedHandoffResult>::tooLarge();
        }
        return passingHandoff(summary);
    };
    runner.combine = healthy;
    ASSERT_EQ(prepare().readiness, DaemonPromptState::ready());
    const std::size_t cleanCalls = runner.calls.size();
    std::filesystem::remove_all(base);

    runner.combine = [](const std::vector<std::string>&) {
        return ChunkAttemptOutcome<std::string>::otherFailure("HTTP 500");
    };
    EXPECT_EQ(prepare().readiness, DaemonPromptState::warming(100, true, std::nullopt));
    std::optional<CloseoutStoreState> saved = store();
    ASSERT_TRUE(saved);
    const std::int64_t failedCombines = saved->degradedNodeCount();
    EXPECT_GT(failedCombines, 1);
    EXPECT_TRUE(saved->isHeldBackByFailures());
    EXPECT_FALSE(saved->hasCurrentBake());

    runner.combine = healthy;
    runner.calls.clear();
    EXPECT_EQ(prepare().readiness, DaemonPromptState::ready());
    EXPECT_LE(runner.calls.size(), cleanCalls + static_cast<std::size_t>(failedCombines));
    EXPECT_EQ(runner.callsStartingWith("summarize: "), 0u);
    EXPECT_EQ(runner.callsStartingWith("generate: "), 1u);
    saved = store();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->degradedNodeCount(), 0);
    EXPECT_FALSE(saved->isHeldBackByFailures());
    ASSERT_TRUE(saved->hasCurrentBake());
    EXPECT_FALSE(saved->bakedArtifact->madeOverFailedCombines());
}

// A combination that keeps failing is retried at every prepare, yet the store keeps one record
// for each failed node, the latest, and none once it heals: it does not grow with the retries.
TEST_F(PrimerTest, ACombinationThatKeepsFailingKeepsOneRecordPerNodeAndNoneOnceHealed) {
    chatWithRepository();
    runner.summarize = [](std::string_view text) {
        return ChunkAttemptOutcome<std::string>::success(
            "summary of " + std::string(text.substr(0, 6)) + " " + letterWords("s", 37));
    };
    runner.combine = [](const std::vector<std::string>&) {
        return ChunkAttemptOutcome<std::string>::otherFailure("HTTP 500");
    };
    const std::string storeFile = base + "/chat/store.json";
    std::uintmax_t firstSize = 0;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::size_t callsBefore = runner.calls.size();
        EXPECT_EQ(prepare().readiness, DaemonPromptState::warming(100, true, std::nullopt));
        EXPECT_GT(runner.callsStartingWith("combine: "), 0u);
        EXPECT_GT(runner.calls.size(), callsBefore);
        const std::optional<CloseoutStoreState> saved = store();
        ASSERT_TRUE(saved);
        ASSERT_GT(saved->degradedNodeCount(), 1);
        std::set<std::pair<std::int64_t, std::int64_t>> nodes;
        for (const CloseoutReduceFailure& record : saved->reduceFailures) {
            nodes.emplace(record.level, record.batchIndex);
        }
        EXPECT_EQ(saved->reduceFailures.size(), nodes.size());
        EXPECT_EQ(static_cast<std::int64_t>(nodes.size()), saved->degradedNodeCount());
        const std::uintmax_t size = std::filesystem::file_size(storeFile);
        if (attempt == 1) firstSize = size;
        EXPECT_LE(size, firstSize);
    }

    runner.combine = [](const std::vector<std::string>& texts) {
        return ChunkAttemptOutcome<std::string>::success("combination of " +
                                                         std::to_string(texts.size()));
    };
    runner.generate = passingHandoff;
    EXPECT_EQ(prepare().readiness, DaemonPromptState::ready());
    const std::optional<CloseoutStoreState> healed = store();
    ASSERT_TRUE(healed);
    EXPECT_FALSE(healed->hasFailedCombines());
    EXPECT_TRUE(healed->reduceFailures.empty());
}

// Two summaries too long for the model's context together: no retry at the context they
// filled can combine them, so a prepare while the model reports it makes no model call for the
// chat, neither for the combinations nor for a handoff from the joins they left. A prepare at
// another context (the server's answer lapsing for a moment, or overstated) tries each of them
// once more; once the context grows, preparing combines them.
TEST_F(PrimerTest, ACombinationTooLongForTheContextIsTriedAgainOnlyAtAnotherContext) {
    chatWithRepository();
    runner.summarize = [](std::string_view text) {
        return ChunkAttemptOutcome<std::string>::success(
            "summary of " + std::string(text.substr(0, 6)) + " " + letterWords("s", 37));
    };
    // Any two summaries overflow a context of 567 tokens; a larger one takes them.
    runner.combine = [this](const std::vector<std::string>& texts) {
        if (runner.context < 1000) return ChunkAttemptOutcome<std::string>::tooLarge();
        return ChunkAttemptOutcome<std::string>::success("combination of " +
                                                         std::to_string(texts.size()));
    };
    runner.generate = [this](std::string_view summary) {
        if (static_cast<std::int64_t>(WordSplit::words(summary).size()) > runner.context / 2) {
            return ChunkAttemptOutcome<GeneratedHandoffResult>::tooLarge();
        }
        return passingHandoff(summary);
    };
    EXPECT_EQ(prepare().readiness, DaemonPromptState::warming(100, true, std::nullopt));
    const std::optional<CloseoutStoreState> failed = store();
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->hasCombinesTooLong());

    for (const std::int64_t context : {567, 567}) {
        runner.context = context;
        runner.calls.clear();
        EXPECT_EQ(prepare().readiness, DaemonPromptState::warming(100, true, std::nullopt));
        EXPECT_EQ(runner.calls, std::vector<std::string>{});
    }
    EXPECT_EQ(store(), failed);

    // Each combination held back is sent once, and nothing else: not the handoff over joins
    // that are still joins. At that context again, nothing is sent.
    runner.context = 300;
    runner.calls.clear();
    EXPECT_EQ(prepare().readiness, DaemonPromptState::warming(100, true, std::nullopt));
    const std::set<std::string> sent(runner.calls.begin(), runner.calls.end());
    EXPECT_EQ(sent.size(), runner.calls.size());
    EXPECT_EQ(runner.callsStartingWith("combine: "), runner.calls.size());
    EXPECT_GT(runner.calls.size(), 0u);
    runner.calls.clear();
    EXPECT_EQ(prepare().readiness, DaemonPromptState::warming(100, true, std::nullopt));
    EXPECT_EQ(runner.calls, std::vector<std::string>{});

    runner.context = 1134;
    EXPECT_EQ(prepare().readiness, DaemonPromptState::ready());
    EXPECT_GT(runner.callsStartingWith("combine: "), 0u);
    const std::optional<CloseoutStoreState> healed = store();
    ASSERT_TRUE(healed);
    EXPECT_FALSE(healed->hasFailedCombines());
    EXPECT_TRUE(healed->reduceFailures.empty());
}

// Combinations holding the first summary are too long for the context, every other one fails
// with an error: the errors are retried at every prepare, but nothing holding that summary is
// sent again at this context, neither halved nor as a node above a retried one that failed as
// before.
TEST_F(PrimerTest, WhatCannotFitIsNotRetriedBesideCombinationsThatFailedOtherwise) {
    chatWithRepository();
    runner.summarize = [](std::string_view text) {
        return ChunkAttemptOutcome<std::string>::success(
            "summary of " + std::string(text.substr(0, 6)) + " " + letterWords("s", 37));
    };
    const std::string first = "summary of b0l0x0 ";
    runner.combine = [first](const std::vector<std::string>& texts) {
        const bool holdsFirst = std::any_of(texts.begin(), texts.end(), [&](const auto& text) {
            return text.find(first) != std::string::npos;
        });
        if (holdsFirst) return ChunkAttemptOutcome<std::string>::tooLarge();
        return ChunkAttemptOutcome<std::string>::otherFailure("HTTP 500");
    };
    runner.generate = [](std::string_view) {
        return ChunkAttemptOutcome<GeneratedHandoffResult>::tooLarge();
    };
    prepare();
    ASSERT_GT(runner.callsStartingWith("combine: " + first), 0u);
    for (int again = 0; again < 3; ++again) {
        SCOPED_TRACE(again);
        runner.calls.clear();
        EXPECT_EQ(prepare().readiness, DaemonPromptState::warming(100, true, std::nullopt));
        EXPECT_GT(runner.callsStartingWith("combine: "), 0u);
        for (const std::string& call : runner.calls) {
            EXPECT_EQ(call.find(first), std::string::npos) << call;
        }
    }
}

TEST_F(PrimerTest, AChatWhoseTextCannotBeSummarisedIsRetriedAtEachPrepareAndNeverReady) {
    append(batch(0));
    runner.summarize = [](std::string_view) {
        return ChunkAttemptOutcome<std::string>::otherFailure("HTTP 500");
    };
    // Mapped once, then retried a bounded number of times.
    const Outcome first = prepare();
    ASSERT_TRUE(first.readiness);
    EXPECT_EQ(first.readiness->kind, DaemonPromptState::Kind::warming);
    EXPECT_EQ(runner.calls.size(), kBatchLines * (1 + CloseoutPrimer::kFailureRetries));
    // A later prepare retries again: such a chat is never a dead end.
    runner.calls.clear();
    const Outcome second = prepare();
    ASSERT_TRUE(second.readiness);
    EXPECT_EQ(second.readiness->kind, DaemonPromptState::Kind::warming);
    EXPECT_EQ(runner.calls.size(), kBatchLines * CloseoutPrimer::kFailureRetries);
    std::optional<CloseoutStoreState> saved = store();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->chunks.empty());
    EXPECT_EQ(saved->failures.size(), kBatchLines);
    EXPECT_EQ(saved->firstUnsummarisedByte(), 0);
}

TEST_F(PrimerTest, WithoutTheModelAPassThatChangesNothingEndsThePreparation) {
    testing::Json line = testing::userText(words("w", 150));
    line["padding"] = std::string(20000, 'p');
    append(testing::jsonl({line}));
    runner.availability = Tier1Availability::unavailable("no model");
    EXPECT_EQ(prepare(), Outcome::advanced(DaemonPromptState::warming(0, false, std::nullopt),
                                           CloseoutMapOutcome::noTier1()));
    EXPECT_EQ(runner.availabilityChecks, 1);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(passesMeasured(), 0u);
}

TEST_F(PrimerTest, TheCapEndsThePassesWithAWarningNamingTheCapAsPassed) {
    struct Case {
        std::int64_t cap;
        std::size_t passes;
    };
    for (const Case c : {Case{2, 2}, Case{0, 1}, Case{-3, 1}}) {
        SCOPED_TRACE(c.cap);
        testing::TempDir fresh;
        base = fresh.str() + "/closeout";
        path = fresh.str() + "/chat.jsonl";
        growingChat(5);

        ::testing::internal::CaptureStderr();
        Outcome outcome = prepare(c.cap);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "tolvind: WARNING CloseoutPrimer.prepareNow hit its " + std::to_string(c.cap) +
                      "-pass cap for session chat; returning the last pass's own outcome early\n");

        EXPECT_EQ(passesMeasured(), c.passes);
        std::optional<CloseoutStoreState> saved = store();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->chunks.size(), c.passes * kBatchLines);
        const std::int64_t percent = saved->tailOffset * 100 / size();
        EXPECT_EQ(outcome,
                  Outcome::advanced(DaemonPromptState::warming(percent, false, std::nullopt),
                                    CloseoutMapOutcome::mapped(kBatchLines, kBatchLines)));
    }
}

TEST_F(PrimerTest, RecordsTheValveSavesDuringAPreparationAreKept) {
    CostRecord cost = testing::haikuCostRecord("cli-1");
    CloudDispatchRecord dispatch = testing::cloudRun("cli-1", 800000000.0);
    append(batch(0));
    runner.summarize = [&, saved = false](std::string_view) mutable {
        if (!saved) {
            saved = CloseoutStoreMerge::saveMerged(
                "chat", base, fm, [&](const std::optional<CloseoutStoreState>& onDisk) {
                    CloseoutStoreState state = onDisk.value_or(CloseoutStoreState::fresh("chat"));
                    state.appendDispatchRecords({dispatch});
                    state.appendCostRecords({cost});
                    return state;
                });
        }
        return ChunkAttemptOutcome<std::string>::success("summary");
    };
    prepare();
    std::optional<CloseoutStoreState> saved = store();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->chunks.size(), kBatchLines);
    EXPECT_EQ(saved->dispatchRecords, std::vector<CloudDispatchRecord>{dispatch});
    EXPECT_EQ(saved->costRecords, std::vector<CostRecord>{cost});
}

}  // namespace
}  // namespace tolvin
