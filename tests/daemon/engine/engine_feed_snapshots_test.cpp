/*
 * Checks the feed parts an engine derives from its state: today's totals, the usage windows, the
 * token rate, the parser alarm, running image loops and active sub-agents. Most tests fill a
 * PersistedState by hand, hand it to the engine with restore() and compare one snapshot with exact
 * values. Changes to that state reach the engine only through another restore(). Ages are counted
 * back from one fixed instant, so a record can sit exactly on a window's edge. The last test
 * instead polls real transcripts, because it needs files on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "daemon/engine/live_engine.h"
#include "engine_fixture.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

// Seconds since the Unix epoch, 2026-12-11T14:40:00Z. The anchor text expected further down is
// worked out from it, so changing one means changing the other.
constexpr double kNow = 1'797'000'000;

class FeedSnapshotsTest : public ::testing::Test {
  protected:
    LiveEngine engine{PricingTable::defaultTable(), "UTC"};
    PersistedState state;

    // `ago` is in seconds before kNow, and a negative value puts the burn in the future. The
    // record goes only into `state`, so call this before restore().
    void burn(double ago, std::int64_t tokens, bool fable = false, double usd = 1.0) {
        state.recentBurns.push_back({kNow - ago, usd, fable, tokens});
    }
};

TEST_F(FeedSnapshotsTest, TodayRoundsAndSplitsTheAvoidableShare) {
    // Just above 1.0 by less than half a millionth, so the exact comparison below holds only if
    // the amount is rounded to six decimals.
    state.todaySpentUSD = 1.0000004;
    state.todayTurns = 7;
    state.todayTokensByFamily = {{"opus", 12}};
    engine.restore(state);
    // The first two amounts add up to 0.3 avoidable out of 1.0 spent, a share of 0.3. The split
    // lists the second argument's share first, hence 0.2 before 0.1.
    const FeedToday today = engine.snapshotToday(0.1, 0.2, 0, 0, std::nullopt);
    EXPECT_EQ(today.spentUsd, 1.0);
    EXPECT_DOUBLE_EQ(today.avoidableUsd, 0.3);
    EXPECT_DOUBLE_EQ(today.avoidableShare, 0.3);
    EXPECT_EQ(today.avoidableShareSplit, (FeedAvoidableShareSplit{0.2, 0.1}));
    EXPECT_EQ(today.spentBasis, "accumulator");
    EXPECT_FALSE(today.windowedComputedAt);
    // The state names only opus; the other three families are filled in with zero, so a reader of
    // the feed finds all four keys.
    EXPECT_EQ(today.tokensByFamily, (std::map<std::string, std::int64_t>{
                                        {"fable", 0}, {"haiku", 0}, {"opus", 12}, {"sonnet", 0}}));
    EXPECT_EQ(today.turns, 7);
    EXPECT_EQ(today.spentBasisNoteText, FeedToday::spentBasisNote);

    // The override replaces the restored totals: 3 turns instead of 7, and nothing spent instead
    // of 1.0. With 5 avoidable over 0 spent, the share has to come out as 0 and not as a division
    // by zero.
    const FeedToday windowed =
        engine.snapshotToday(5, 0, 0, 0,
                             LiveEngine::WindowedTodayOverride{
                                 0, 3, {{"opus", 1}, {"other", 2}}, "2026-12-14T10:00:00.000Z"});
    EXPECT_EQ(windowed.spentBasis, "windowed");
    EXPECT_EQ(windowed.windowedComputedAt, "2026-12-14T10:00:00.000Z");
    EXPECT_EQ(windowed.avoidableShare, 0) << "nothing spent";
    EXPECT_EQ(windowed.avoidableShareSplit, FeedAvoidableShareSplit{});
    // The four standing families plus "other", which the override brought along.
    EXPECT_EQ(windowed.tokensByFamily.size(), 5u);
    EXPECT_EQ(windowed.tokensByFamily.at("haiku"), 0);
    EXPECT_EQ(windowed.turns, 3);
}

TEST_F(FeedSnapshotsTest, WindowEdgesAndTheTopModelFilter) {
    burn(18'000, 1);
    burn(17'999, 10);
    burn(-5, 100);          // in the future: nowhere
    burn(300, 1000, true);  // fable
    burn(604'800, 10000);   // exactly a week old: outside the trailing week
    engine.restore(state);
    const FeedWindows windows = engine.snapshotWindows(kNow);
    // 1 + 10 + 1000. The burn of 100 lies ahead of kNow, and the one of 10000 is exactly 604,800
    // seconds old, where the trailing week already excludes it.
    EXPECT_EQ(windows.week.tokens, 1011);
    EXPECT_EQ(windows.weekTopModel.tokens, 1000);
    EXPECT_FALSE(windows.month);
    EXPECT_FALSE(windows.week.lowestCutoffObserved);
}

TEST_F(FeedSnapshotsTest, AnchoredWeekCountsEverythingSinceItsAnchor) {
    // At 700,000 seconds this burn is older than seven days, so it counts only because the anchor
    // replaces the trailing week.
    burn(700'000, 5);
    burn(800'000, 7);  // exactly at the anchor
    burn(800'001, 1000);
    WindowScan::Walls walls;
    walls.week.latestResetInstant = kNow - 800'000;
    walls.week.latestResetPhrase = "resets Monday";
    walls.week.wall = CutoffObservation{40.5, 900};
    state.cachedWalls = walls;
    engine.restore(state);
    const FeedWindows windows = engine.snapshotWindows(kNow);
    // 5 + 7: unlike the trailing week's edge, the anchor itself is included, and the burn one
    // second before it is not.
    EXPECT_EQ(windows.week.tokens, 12);
    EXPECT_EQ(windows.week.anchor, "2026-12-02T08:26:40.000Z");
    EXPECT_EQ(windows.week.resetsNote, "resets Monday");
    EXPECT_EQ(windows.week.lowestCutoffObserved, 40.5);
    EXPECT_EQ(windows.week.lowestCutoffObservedTokens, 900);
    // The month window includes its start in the same way, so the same two burns give 12.
    EXPECT_EQ(engine.snapshotMonthWindow(kNow - 800'000, kNow).tokens, 12);
}

TEST_F(FeedSnapshotsTest, AStoredWallOfNothingNeverReachesTheFeed) {
    WindowScan::Walls walls;
    walls.session.wall = CutoffObservation{0, 0};
    // Not zero as stored, but zero once rounded to six decimals, so the check has to look at the
    // rounded value.
    walls.week.wall = CutoffObservation{0.0000004, 3};
    walls.weekTopModel.wall = CutoffObservation{2.5, 80};
    state.cachedWalls = walls;
    engine.restore(state);
    const FeedWindows windows = engine.snapshotWindows(kNow);
    EXPECT_FALSE(windows.session.lowestCutoffObserved);
    EXPECT_FALSE(windows.session.lowestCutoffObservedTokens);
    EXPECT_FALSE(windows.week.lowestCutoffObserved) << "rounds to zero in the feed";
    EXPECT_EQ(windows.weekTopModel.lowestCutoffObserved, 2.5);
}

TEST_F(FeedSnapshotsTest, RateIsTokensOfTheLastFiveMinutesPerMinute) {
    burn(299, 200);
    burn(1, 99);
    burn(300, 5000);  // exactly 300 seconds old: out
    engine.restore(state);
    // 200 + 99 tokens over five minutes is 59.8, and the fraction is cut off, not rounded. Had the
    // burn at 300 seconds counted, the rate would be 1059.
    EXPECT_EQ(engine.snapshotNow(kNow, RealFileSystem::shared()).rateTokensPerMin, 59);
    EXPECT_EQ(engine.snapshotNow(kNow, RealFileSystem::shared()).activeAgents, 0);
    // With no agents the breakdown is absent, not an empty list.
    EXPECT_FALSE(engine.snapshotNow(kNow, RealFileSystem::shared()).agentsByModel);
}

struct AlarmCase {
    std::int64_t seen;
    std::int64_t skipped;
    bool tripped;
};

class ParserAlarmTest : public ::testing::TestWithParam<AlarmCase> {};

TEST_P(ParserAlarmTest, TripsAboveFivePercent) {
    LiveEngine engine{PricingTable::defaultTable(), "UTC"};
    PersistedState state;
    state.newLinesSeen = GetParam().seen;
    state.newLinesSkipped = GetParam().skipped;
    engine.restore(state);
    EXPECT_EQ(engine.parserAlarmTripped(), GetParam().tripped);
}

// Five skipped in a hundred is still quiet and six trips, so the limit itself is allowed. Zero
// lines seen must not divide by zero, and a single skipped line out of one trips, as there is no
// minimum sample.
INSTANTIATE_TEST_SUITE_P(Shares, ParserAlarmTest,
                         ::testing::Values(AlarmCase{100, 5, false}, AlarmCase{100, 6, true},
                                           AlarmCase{0, 0, false}, AlarmCase{1, 1, true}));

TEST_F(FeedSnapshotsTest, ImageRunsStillGoingOnLargestFirst) {
    // Runs are keyed by path, so a second call with the same path replaces the earlier run.
    const auto run = [&](const std::string& path, const std::string& sid, std::int64_t images,
                         double ago, double usd) {
        FileMediaState media;
        media.sessionId = sid;
        media.runImageCount = images;
        media.runLastImageAt = kNow - ago;
        media.runUsdSoFar = usd;
        media.runTokensSoFar = 42;
        state.fileMediaState[path] = media;
    };
    SessionLiveState chat;
    chat.projectDirPath = "/r/-app";
    state.sessionState["s"] = chat;
    // A run is listed with at least 5 images and a last image less than 600 seconds old: 5 at 599
    // seconds is in, while 4 images, or an age of exactly 600, is out. The orphan meets both
    // limits but names a chat without session state.
    run("/r/-app/s.jsonl", "s", 5, 599, 0.1);
    run("/r/-app/s/subagents/a.jsonl", "s", 6, 10, 0.3000004);
    run("/r/-app/four.jsonl", "s", 4, 10, 9);
    run("/r/-app/stale.jsonl", "s", 9, 600, 9);
    run("/r/-app/orphan.jsonl", "gone", 9, 10, 9);
    EXPECT_TRUE(engine.snapshotActiveMediaLoops(kNow, 600).empty()) << "nothing restored yet";
    engine.restore(state);
    EXPECT_EQ(
        engine.snapshotActiveMediaLoops(kNow, 600),
        (std::vector<FeedMediaLoopActive>{{"s", "app", 6, 0.3, 42}, {"s", "app", 5, 0.1, 42}}));
    // The runs are looked for again once the state changed, not kept from the last answer.
    run("/r/-app/four.jsonl", "s", 5, 10, 0.2);
    // The run in four.jsonl now has 5 images instead of 4, so it joins the list.
    engine.restore(state);
    EXPECT_EQ(engine.snapshotActiveMediaLoops(kNow, 600),
              (std::vector<FeedMediaLoopActive>{
                  {"s", "app", 6, 0.3, 42}, {"s", "app", 5, 0.2, 42}, {"s", "app", 5, 0.1, 42}}));
}

using ActivityTest = testing::EngineFixture;
using testing::turn;

TEST_F(ActivityTest, ActiveSubAgentsByModelAndTheExclusionTallies) {
    EXPECT_FALSE(engine.exclusionsSnapshot());
    append("-app/s.jsonl", {turn("r1", "2026-12-14T10:00:00Z", {10, 10, 0, 0, 0})});
    appendRaw("-app/s.jsonl", "not json\n");
    const std::string known =
        append("-app/s/subagents/a.jsonl",
               {turn("r2", "2026-12-14T10:00:01Z", {1, 1, 0, 0, 0}, "claude-haiku-4")});
    append("-app/s/subagents/b.jsonl",
           {turn("r3", "2026-12-14T10:00:02Z", {1, 1, 0, 0, 0}, "gpt-5")});
    append("-app/s/subagents/c.jsonl",
           {turn("r4", "2026-12-14T10:00:03Z", {1, 1, 0, 0, 0}, "claude-haiku-4")});
    poll("2026-12-14T10:00:05Z");
    std::filesystem::create_directories(path("-app/s/subagents"));
    // Created after the poll, so the engine has read no model for it; it is the one counted as
    // "pending".
    std::ofstream(path("-app/s/subagents/new.jsonl")) << "";
    // The file clock's epoch is not fixed by the standard, so the modification time is shifted by
    // the difference between the two clocks' present readings to get Unix seconds. The real files
    // were written just now, not at the instant given to poll().
    const double now = std::chrono::duration<double>(
                           std::filesystem::last_write_time(known).time_since_epoch() -
                           std::filesystem::file_time_type::clock::now().time_since_epoch() +
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const FeedNow feedNow = engine.snapshotNow(now, RealFileSystem::shared());
    // The three sub-agent transcripts that were polled plus the new one; the chat's own s.jsonl is
    // not an agent.
    EXPECT_EQ(feedNow.activeAgents, 4);
    EXPECT_EQ(feedNow.agentsByModel, (std::vector<FeedAgentsByModelEntry>{
                                         {"haiku", 2}, {"pending", 1}, {"unrecognized", 1}}));
    const auto exclusions = engine.exclusionsSnapshot();
    ASSERT_TRUE(exclusions);
    // The broken line is the only exclusion counted here; the unrecognized model adds nothing to
    // `other`.
    EXPECT_EQ(exclusions->parseSkip.count, 1);
    EXPECT_EQ(exclusions->other, FeedDiagnosticsExclusionTally{});
}

}  // namespace
}  // namespace tolvin
