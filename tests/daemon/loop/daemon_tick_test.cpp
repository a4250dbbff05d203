#include "daemon/loop/daemon_tick.h"

#include <gtest/gtest.h>

#include "daemon/loop/loop_fixture.h"

namespace tolvin::testing {
namespace {

class NoIdle final : public HIDIdleSource {
  public:
    double idleSeconds() const override { return 0; }
};

class DaemonTickTest : public LoopFixture {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(file("run"));
        append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
        loop.engine.poll(root(), now, RealFileSystem::shared());
        seams.now = [this] { return now; };
        seams.sleep = [this](double seconds) { slept.push_back(seconds); };
        seams.endProcess = [this] { ++ends; };
    }

    Daemon::TickOutcome tick(bool shutdown = false) {
        return Daemon::runForeverTick(
            loop, options(), [&] { return shutdown; }, now, seams);
    }

    const double now = instant("2026-12-14T12:00:00Z");
    Daemon::LoopParts loop{
        LiveEngine(PricingTable::defaultTable(), "UTC"),
        std::make_shared<MacAiSessionsCoordinator>(file("data/mac-ai-runs.json")),
        [](double, double) { return std::optional<std::int64_t>(); },
        CloseoutScheduler(nullptr, file("data/Tolvin/closeout")),
        FeedWriter(file("run/tolvin-feed.json"), 1.0, [this] { return now; }),
        std::make_shared<Daemon::TickState>(),
        nullptr,
        std::make_unique<NoIdle>(),
    };
    Daemon::LoopSeams seams;
    std::vector<double> slept;
    int ends = 0;
};

TEST_F(DaemonTickTest, HandsTheRecomputedWallsToTheEngineOnItsOwnThread) {
    WindowScan::Walls walls;
    walls.week.wall = CutoffObservation{80.0, 9000};
    loop.state->pendingWalls = walls;
    loop.state->lastPersistAt = now;
    tick();
    EXPECT_EQ(loop.engine.state().cachedWalls, walls);
    EXPECT_FALSE(loop.state->pendingWalls);
    EXPECT_TRUE(loop.engine.isDirty());
    EXPECT_FALSE(readFeed()) << "no odometer yet, so no feed";
    EXPECT_EQ(slept, std::vector<double>{1.0});
}

TEST_F(DaemonTickTest, SavesADirtyEngineOnlyFiveMinutesAfterTheLastSave) {
    ASSERT_TRUE(loop.engine.isDirty());
    loop.state->lastPersistAt = now - 299.0;
    tick();
    EXPECT_EQ(loop.engine.persistCountSinceStart(), 0);
    loop.state->lastPersistAt = now - 300.0;
    tick();
    EXPECT_EQ(loop.engine.persistCountSinceStart(), 1);
    EXPECT_EQ(loop.state->lastPersistAt, now);
    EXPECT_FALSE(loop.engine.isDirty());
}

TEST_F(DaemonTickTest, WritesTheFeedOnceTheOdometerIsThereAndAtMostOnceASecond) {
    loop.state->odometerBundle = std::make_shared<const Odometer::Bundle>();
    loop.state->lastPersistAt = now;
    tick();
    ASSERT_TRUE(readFeed());
    EXPECT_EQ(readFeed()->today.spentUsd, 25.0);
    std::filesystem::remove(file("run/tolvin-feed.json"));
    tick();
    EXPECT_FALSE(readFeed()) << "less than a second after the last write";
}

TEST_F(DaemonTickTest, ShutdownSavesAndEndsWithoutPolling) {
    append("p/a.jsonl", {turn("r2", "2026-12-14T11:00:00Z")});
    EXPECT_EQ(tick(true), Daemon::TickOutcome::shutDown);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(slept.empty());
    EXPECT_EQ(loop.engine.persistCountSinceStart(), 1);
    EXPECT_EQ(loop.engine.todayAccumulatorSnapshot().turns, 1);
}

}  // namespace
}  // namespace tolvin::testing
