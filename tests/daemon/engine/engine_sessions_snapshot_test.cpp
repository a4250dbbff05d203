/*
 * Checks the chat rows a LiveEngine derives from its state: a ranked short list of at most ten,
 * and an inventory that also holds the chats the short list leaves out. A test fills `state`
 * through chat(), hands it over with engine.restore(), then takes a snapshot at a chosen instant;
 * after a later change to `state` it restores again. The engine keeps its inventory rows between
 * snapshots, so in the cadence tests the order of calls and the seconds between them decide what
 * is rebuilt.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "closeout/store/closeout_store.h"
#include "daemon/engine/live_engine.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

constexpr double kNow = 1'797'000'000;

// Idle time is a fixed number, zero in these tests, so no snapshot depends on real input activity.
struct FixedIdle final : HIDIdleSource {
    double seconds = 0;
    double idleSeconds() const override { return seconds; }
};

class SessionsSnapshotTest : public ::testing::Test {
  protected:
    // Declared before `base` and `projectDir`, whose initialisers use it. Tests also write files
    // through relative paths that must match those two, such as "closeout/broken/store.json" under
    // `base`.
    testing::TempDir dir;
    std::string base = (dir.path() / "closeout").string();
    std::string projectDir = (dir.path() / "projects" / "-home-dev-app").string();
    FixedIdle idle;
    LiveEngine engine{PricingTable::defaultTable(), "UTC"};
    PersistedState state;

    // A chat with context `tokens` whose last activity was `ago` seconds before kNow.
    void chat(const std::string& id, std::optional<double> ago, std::int64_t tokens = 100000) {
        SessionLiveState s;
        s.projectDirPath = projectDir;
        s.lastModel = "claude-sonnet-4";
        if (ago) s.lastActivity = kNow - *ago;
        s.lastContextTokens = tokens;
        // Without an activity the context turn falls at kNow itself, so such a chat has a fresh
        // context turn but no lastActivity.
        if (tokens > 0) s.contextTurnAt = kNow - ago.value_or(0);
        state.sessionState[id] = s;
    }
    LiveEngine::SessionsSnapshot snapshot(double now = kNow,
                                          const std::unordered_set<std::string>& touched = {}) {
        return engine.snapshotSessions(now, RealFileSystem::shared(), base, idle, touched);
    }
    static std::vector<std::string> ids(const std::vector<FeedSession>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.sessionId);
        return out;
    }
};

TEST_F(SessionsSnapshotTest, ShortListWindowAndZeroContextChats) {
    // The window is 86,400 seconds, its edge included: one second more drops "old". "empty" is
    // recent but has no context, so it is counted instead of listed.
    chat("edge", 86'400);
    chat("old", 86'401);
    chat("empty", 10, 0);
    chat("never", std::nullopt);
    engine.restore(state);
    const auto result = snapshot();
    EXPECT_EQ(ids(result.sessions), (std::vector<std::string>{"edge"}));
    EXPECT_EQ(result.zeroContextSessions, 1);
    ASSERT_EQ(result.sessionsAll().size(), 4u);
    EXPECT_EQ(ids(result.sessionsAll()).front(), "empty");
    const FeedSession never = result.sessionsAll().back();
    EXPECT_EQ(never.sessionId, "never");
    // A chat with no activity sorts last and carries the year-one instant as text, not an empty
    // field.
    EXPECT_EQ(never.lastActivity, "0001-01-01T00:00:00.000Z");
    EXPECT_EQ(never.temperature, "cold");
    EXPECT_FALSE(never.nudgeState);
    EXPECT_EQ(never.project, "home-dev-app");
}

TEST_F(SessionsSnapshotTest, NoRecentChatLeavesTheShortListEmptyButNotTheInventory) {
    chat("old", 90'000);
    engine.restore(state);
    const auto result = snapshot();
    EXPECT_TRUE(result.sessions.empty());
    // "old" has context tokens, so being left out for its age does not add to this count.
    EXPECT_EQ(result.zeroContextSessions, 0);
    EXPECT_EQ(ids(result.sessionsAll()), (std::vector<std::string>{"old"}));
}

TEST_F(SessionsSnapshotTest, WarmChatsFirstByActivityThenColdByRewarmCostTenAtMost) {
    for (int i = 0; i < 12; ++i) chat("w" + std::to_string(i), 10 + i);
    engine.restore(state);
    EXPECT_EQ(ids(snapshot().sessions), (std::vector<std::string>{"w0", "w1", "w2", "w3", "w4",
                                                                  "w5", "w6", "w7", "w8", "w9"}));

    // Without this the chats of the first half would stay in the map and be restored again.
    state.sessionState.clear();
    for (int i = 0; i < 3; ++i) chat("w" + std::to_string(i), 100 + i, 1000);
    // The cold chats share one activity time, so only their context size can order them: c8 with
    // 108,000 tokens leads. Three warm rows leave room for seven, which drops c1 and c0. The warm
    // ones come first despite their mere 1,000 tokens.
    for (int i = 0; i < 9; ++i) chat("c" + std::to_string(i), 1000, 100000 + i * 1000);
    engine.restore(state);
    EXPECT_EQ(ids(snapshot().sessions), (std::vector<std::string>{"w0", "w1", "w2", "c8", "c7",
                                                                  "c6", "c5", "c4", "c3", "c2"}));
}

struct MemoCase {
    const char* name;
    double later;
    bool touched;
    std::int64_t rebuilt;
};

class SessionsMemoTest : public SessionsSnapshotTest,
                         public ::testing::WithParamInterface<MemoCase> {};

TEST_P(SessionsMemoTest, InventoryRowsAreRebuiltWhenDueOrTouched) {
    chat("a", 5);
    chat("b", 5);
    engine.restore(state);
    EXPECT_EQ(snapshot().sessionsAllRebuiltCount, 2) << "a new engine builds every row";
    const auto later =
        snapshot(kNow + GetParam().later, GetParam().touched ? std::unordered_set<std::string>{"a"}
                                                             : std::unordered_set<std::string>{});
    EXPECT_EQ(later.sessionsAllRebuiltCount, GetParam().rebuilt);
}

// At 29 seconds both rows are reused, at 30 both are due. Touching "a" after one second rebuilds
// its row alone; "b" is kept.
INSTANTIATE_TEST_SUITE_P(Cadence, SessionsMemoTest,
                         ::testing::Values(MemoCase{"ReusedAt29", 29, false, 0},
                                           MemoCase{"RebuiltAt30", 30, false, 2},
                                           MemoCase{"TouchedAtOnce", 1, true, 1}),
                         [](const ::testing::TestParamInfo<MemoCase>& info) {
                             return info.param.name;
                         });

TEST_F(SessionsSnapshotTest, MemoisedRowKeepsItsBuildTimeSignals) {
    chat("a", 250);  // 50 seconds of a 5-minute cache left: a warning
    engine.restore(state);
    EXPECT_EQ(snapshot().sessionsAll().at(0).nudgeState, (FeedNudgeState{"warning", 50}));
    // Still within the 30-second cadence, so the inventory repeats the old 50, while the short
    // list works out 300 - 270 = 30.
    const auto later = snapshot(kNow + 20);
    EXPECT_EQ(later.sessionsAll().at(0).nudgeState, (FeedNudgeState{"warning", 50}));
    EXPECT_EQ(later.sessions.at(0).nudgeState, (FeedNudgeState{"warning", 30}))
        << "short list is fresh";
}

TEST_F(SessionsSnapshotTest, ReadinessFromTheStoreAndADamagedStoreLeftInPlace) {
    chat("ready", 5);
    chat("broken", 5);
    engine.restore(state);
    std::filesystem::create_directories(projectDir);
    dir.write("projects/-home-dev-app/ready.jsonl", std::string(9000, 'x'));
    dir.write("projects/-home-dev-app/broken.jsonl", std::string(9000, 'x'));
    CloseoutStore::save(CloseoutStoreState::fresh("ready"), base, RealFileSystem::shared());
    // Cut-off JSON that cannot be parsed: the chat must still get its row, without a prompt state,
    // and the file must stay where it is.
    dir.write("closeout/broken/store.json", "{");
    const auto result = snapshot();
    for (const auto& row : result.sessions) {
        if (row.sessionId == "ready") {
            EXPECT_EQ(row.promptState, (FeedPromptState{"ready", {}, {}}));
        } else {
            EXPECT_FALSE(row.promptState);
        }
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "closeout" / "broken" / "store.json"));
}

// Within the cadence and with no chat touched the last inventory stands, but only while the
// state it was sorted from does.
TEST_F(SessionsSnapshotTest, TheInventoryFollowsAStateReplacedWithinTheCadence) {
    chat("a", 10);
    engine.restore(state);
    EXPECT_EQ(ids(snapshot().sessionsAll()), (std::vector<std::string>{"a"}));
    EXPECT_EQ(snapshot(kNow + 1).sessionsAllRebuiltCount, 0);
    chat("b", 5);
    engine.restore(state);
    // No chat is passed as touched, so the new row can only come from the restored state. "b",
    // active 5 seconds before kNow, goes ahead of "a" at 10, whose row outlives the restore.
    const auto later = snapshot(kNow + 2);
    EXPECT_EQ(ids(later.sessionsAll()), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(later.sessionsAllRebuiltCount, 1) << "only the new chat's row is built";
}

}  // namespace
}  // namespace tolvin
