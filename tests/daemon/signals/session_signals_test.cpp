#include "daemon/signals/session_signals.h"

#include <gtest/gtest.h>

#include "closeout/store/closeout_store.h"
#include "daemon/signals/today_share.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

constexpr double kNow = 1'797'000'000;

struct CacheCase {
    const char* name;
    double secondsAgo;
    bool oneHour;
    double idleSeconds;
    const char* temperature;
    DaemonNudgeState nudge;
};

class CacheSignalTest : public ::testing::TestWithParam<CacheCase> {};

TEST_P(CacheSignalTest, TemperatureAndNudgeAtTheTtlAndWindowEdges) {
    const CacheCase& c = GetParam();
    const auto result =
        Temperature::evaluate({1000, "claude-sonnet-4", kNow - c.secondsAgo, c.oneHour}, kNow,
                              PricingTable::defaultTable());
    EXPECT_EQ(result.temperature, c.temperature);
    EXPECT_EQ(result.ttlSeconds, c.oneHour ? 3600 : 300);
    EXPECT_EQ(NudgeDerivation::derive(kNow - c.secondsAgo, c.oneHour, kNow, c.idleSeconds,
                                      NudgeDerivation::provisionalPresenceThresholdSeconds),
              c.nudge);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, CacheSignalTest,
    ::testing::Values(
        CacheCase{"ExpiredAtTtl", 300, false, 0, "cold", DaemonNudgeState::none()},
        CacheCase{"HalfSecondLeft", 299.5, false, 0, "warm", DaemonNudgeState::warning(0)},
        CacheCase{"FiftyNineLeft", 240.5, false, 10, "warm", DaemonNudgeState::warning(59)},
        CacheCase{"AwayAt120Idle", 240.5, false, 120, "warm", DaemonNudgeState::none()},
        CacheCase{"PresentAt119Idle", 240.5, false, 119.9, "warm", DaemonNudgeState::warning(59)},
        CacheCase{"ExactlySixtyLeft", 240, false, 0, "warm", DaemonNudgeState::warning(60)},
        CacheCase{"JustOverSixtyLeft", 239.999, false, 0, "warm", DaemonNudgeState::none()},
        CacheCase{"HourCacheTenMinutesLeft", 3000, true, 0, "warm", DaemonNudgeState::none()},
        CacheCase{"HourCacheFiftyLeft", 3550, true, 0, "warm", DaemonNudgeState::warning(50)},
        CacheCase{"HourCacheExpired", 3600, true, 0, "cold", DaemonNudgeState::none()},
        CacheCase{"FutureActivity", -30, false, 0, "warm", DaemonNudgeState::none()}),
    [](const ::testing::TestParamInfo<CacheCase>& info) { return info.param.name; });

TEST(TemperatureTest, PricesRewarmAtTheFiveMinuteWriteRateWhateverTheTtl) {
    for (const bool oneHour : {false, true}) {
        const auto result = Temperature::evaluate({150000, "claude-sonnet-4", kNow, oneHour}, kNow,
                                                  PricingTable::defaultTable());
        EXPECT_DOUBLE_EQ(result.rewarmUsd, 0.5625);
        EXPECT_DOUBLE_EQ(result.freshUsd, 0.006);
    }
    EXPECT_EQ(Temperature::evaluate({150000, "", kNow, false}, kNow, PricingTable::defaultTable())
                  .rewarmUsd,
              0);
}

TEST(NudgeDerivationTest, NoActivityNoWarning) {
    EXPECT_EQ(NudgeDerivation::derive(std::nullopt, false, kNow, 0, 120), DaemonNudgeState::none());
    EXPECT_FALSE(DaemonNudgeState::none().wireValue());
    EXPECT_EQ(DaemonNudgeState::warning(7).wireValue(), (FeedNudgeState{"warning", 7}));
}

struct ReadinessCase {
    const char* name;
    std::int64_t size;
    std::int64_t tail;
    bool dirty;
    std::optional<double> pace;
    DaemonPromptState expected;
};

class ReadinessTest : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(ReadinessTest, AtTheFloorAndBudgetEdges) {
    const ReadinessCase& c = GetParam();
    EXPECT_EQ(PromptStateDerivation::derive(c.size, c.tail, c.dirty, 8000, 15000, c.pace),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ReadinessTest,
    ::testing::Values(
        ReadinessCase{"QuietBelowFloor", 7999, 0, true, 1000.0, DaemonPromptState::quiet()},
        ReadinessCase{"ReadyAtFloor", 8000, 0, false, {}, DaemonPromptState::ready()},
        ReadinessCase{"ReadyJustUnderBudget", 30000, 15001, false, {}, DaemonPromptState::ready()},
        ReadinessCase{
            "WarmingAtBudget", 30000, 15000, false, {}, DaemonPromptState::warming(50, false, {})},
        ReadinessCase{
            "WarmingNoPace", 20000, 3000, false, {}, DaemonPromptState::warming(15, false, {})},
        ReadinessCase{"WarmingWithPace", 20000, 3000, false, 1000.0,
                      DaemonPromptState::warming(15, false, 17)},
        ReadinessCase{"EstimateHalfRoundsUp", 20000, 3000, false, 2000.0,
                      DaemonPromptState::warming(15, false, 9)},
        ReadinessCase{"ZeroPaceNoEstimate", 20000, 3000, false, 0.0,
                      DaemonPromptState::warming(15, false, {})},
        ReadinessCase{"TailBeyondEndClean", 20000, 50000, false, {}, DaemonPromptState::ready()},
        // Held back with every byte mapped: no time to offer for mapping nothing.
        ReadinessCase{"TailBeyondEndDirty", 20000, 50000, true, 5.0,
                      DaemonPromptState::warming(100, true, {})},
        ReadinessCase{"NegativeTailClean", 12000, -5, false, {}, DaemonPromptState::ready()},
        ReadinessCase{
            "NegativeTailDirty", 12000, -5, true, {}, DaemonPromptState::warming(0, true, {})},
        ReadinessCase{"HugeSizeNoOverflow",
                      INT64_MAX,
                      INT64_MAX / 2,
                      true,
                      {},
                      DaemonPromptState::warming(49, true, {})},
        ReadinessCase{"TinyPaceNoEstimate", INT64_MAX, 0, true, 1e-300,
                      DaemonPromptState::warming(0, true, {})}),
    [](const ::testing::TestParamInfo<ReadinessCase>& info) { return info.param.name; });

TEST(PromptStateTest, WireValuesCarryOnlyTheirKeys) {
    EXPECT_EQ(DaemonPromptState::quiet().wireValue(), (FeedPromptState{"quiet", {}, {}}));
    EXPECT_EQ(DaemonPromptState::ready().wireValue(), (FeedPromptState{"ready", {}, {}}));
    EXPECT_EQ(DaemonPromptState::warming(15, true, {}).wireValue(),
              (FeedPromptState{"warming", 15, {}}));
    EXPECT_EQ(DaemonPromptState::warming(15, true, 3).wireValue(),
              (FeedPromptState{"warming", 15, 3}));
}

class PromptStateSnapshotTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::string base = (dir.path() / "closeout").string();
    std::string transcript = dir.write("p/s1.jsonl", std::string(20000, 'x'));
    const FileSystem& fm = RealFileSystem::shared();
};

TEST_F(PromptStateSnapshotTest, ReadsTheStoreAndTheTranscriptSize) {
    CloseoutStoreState state;
    state.sessionId = "s1";
    state.tailOffset = 3000;
    CloseoutStore::save(state, base, fm);
    EXPECT_EQ(PromptStateSnapshot::compute("s1", transcript, base, fm, 1000.0),
              DaemonPromptState::warming(15, false, 17));
    EXPECT_FALSE(PromptStateSnapshot::compute("s1", transcript + ".gone", base, fm, {}));
    EXPECT_FALSE(PromptStateSnapshot::compute("s2", transcript, base, fm, {}));
}

TEST_F(PromptStateSnapshotTest, RecordedFailuresKeepACaughtUpChatFromReady) {
    CloseoutStoreState failedPieces = CloseoutStoreState::fresh("s1");
    failedPieces.tailOffset = 20000;
    failedPieces.failures = {{0, 19999, "h", CloseoutFailureKind::other, 1, 1}};
    CloseoutStoreState failedHandoff = CloseoutStoreState::fresh("s1");
    failedHandoff.tailOffset = 20000;
    failedHandoff.chunks = {CloseoutChunk{0, 0, 19999, 10, "s", "h", 1, 1}};
    failedHandoff.lastGenerationAttemptTailOffset = 20000;
    failedHandoff.generationFailures = {
        {CloseoutFailureKind::other, "reduce step produced no closeout document"}};
    CloseoutStoreState baked = failedHandoff;
    baked.bakedArtifact = CloseoutBakedArtifact{{}, {}, 20000};
    baked.bakedArtifact->verdict.overallPass = true;
    // The handoff made at the tail offset failed its checks: it is no handoff to offer.
    CloseoutStoreState failedChecks = baked;
    failedChecks.generationFailures.clear();
    failedChecks.bakedArtifact->verdict.overallPass = false;
    // A cloud finish covers the chat whole, whatever failed on this computer; one that covers
    // less of it than the transcript holds now does not.
    CloseoutStoreState finishedInCloud = failedPieces;
    finishedInCloud.cloudHandoff = CloseoutBakedArtifact{{}, {}, 20000};
    CloseoutStoreState grownAfterCloud = failedPieces;
    grownAfterCloud.cloudHandoff = CloseoutBakedArtifact{{}, {}, 19616};
    // Grown since: what is left waits on the failed piece, so no time is offered for it.
    CloseoutStoreState grownWhileFailing = grownAfterCloud;
    grownWhileFailing.tailOffset = 19616;
    // A combination failed: the root joins its two chunks' summaries, uncombined.
    CloseoutStoreState failedCombine = baked;
    failedCombine.generationFailures.clear();
    failedCombine.chunks.push_back(CloseoutChunk{1, 10000, 19999, 10, "t", "h2", 1, 1});
    failedCombine.chunks.front().byteEnd = 9999;
    failedCombine.tree.levels = {{{CloseoutTree::Node::make({"h", "h2"}, "s t", true)}}};
    struct Case {
        const char* name;
        const CloseoutStoreState& state;
        DaemonPromptState readiness;
    };
    const Case cases[] = {
        // Caught up, yet every byte of the chat is in no summary.
        {"every piece failed", failedPieces, DaemonPromptState::warming(100, true, std::nullopt)},
        // Caught up, yet no handoff was made at the tail offset.
        {"the handoff failed", failedHandoff, DaemonPromptState::warming(100, true, std::nullopt)},
        {"baked", baked, DaemonPromptState::ready()},
        {"the handoff failed its checks", failedChecks,
         DaemonPromptState::warming(100, true, std::nullopt)},
        {"finished in the cloud", finishedInCloud, DaemonPromptState::ready()},
        {"grown after the cloud finish", grownAfterCloud,
         DaemonPromptState::warming(100, true, std::nullopt)},
        {"grown while a piece fails", grownWhileFailing,
         DaemonPromptState::warming(98, true, std::nullopt)},
        {"a combination failed", failedCombine,
         DaemonPromptState::warming(100, true, std::nullopt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseoutStore::save(c.state, base, fm);
        // With a measured pace, which a held-back chat's time does not depend on.
        EXPECT_EQ(PromptStateSnapshot::compute("s1", transcript, base, fm, 1000.0), c.readiness);
    }
}

TEST_F(PromptStateSnapshotTest, DamagedStoreIsSkippedAndLeftWhereItIs) {
    dir.write("closeout/s1/store.json", "{broken");
    EXPECT_FALSE(PromptStateSnapshot::compute("s1", transcript, base, fm, {}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "closeout" / "s1" / "store.json"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "closeout"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(TodayShareTest, SharesAreZeroWithoutSpendAndRoundedSeparately) {
    EXPECT_EQ(TodayShare::avoidableShare(5, 0), 0);
    EXPECT_EQ(TodayShare::avoidableShareSplit(5, 5, 0), (TodayShare::ShareSplit{0, 0}));
    EXPECT_DOUBLE_EQ(TodayShare::avoidableShare(0.3, 1.0), 0.3);
    EXPECT_EQ(TodayShare::avoidableShareSplit(1, 2, 3),
              (TodayShare::ShareSplit{0.333333, 0.666667}));
}

}  // namespace
}  // namespace tolvin
