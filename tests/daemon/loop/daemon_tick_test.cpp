#include "daemon/loop/daemon_tick.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/files/whole_file.h"
#include "closeout/store/closeout_store.h"
#include "daemon/loop/job_group.h"
#include "daemon/loop/loop_fixture.h"
#include "meter/receipt_file.h"
#include "support/scripted_runner.h"
#include "support/wait_until.h"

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

// A deleted chat is a change: the next tick starts a recompute though nothing grew and the last
// check matched, and that recompute counts today's tokens afresh, since the engine still holds
// the chat's spend and the feed will take the windowed figures.
TEST_F(DaemonTickTest, ADeletedTranscriptStartsARecomputeThatCountsTodayAfresh) {
    append("p/b.jsonl", {turn("r2", "2026-12-14T09:00:00Z")});
    loop.engine.poll(root(), now, RealFileSystem::shared());
    ASSERT_EQ(loop.engine.todayAccumulatorSnapshot().spentUSD, 50.0);
    loop.state->lastPersistAt = now;
    loop.state->lastOdometerAt = now - 100;
    loop.state->lastEqualityDiagnostics = FeedDiagnosticsEquality{true, 0.0, "x", 50.0, 2};
    loop.state->odometerBundle = std::make_shared<const Odometer::Bundle>();
    std::filesystem::remove(root() + "/p/b.jsonl");

    ::testing::internal::CaptureStderr();
    tick();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(loop.state->stateLock);
        return !loop.state->odometerInFlight;
    }));
    ASSERT_TRUE(waitUntil([] { return JobGroup::runningInProcess() == 0; }));
    ::testing::internal::GetCapturedStderr();
    std::lock_guard lock(loop.state->stateLock);
    EXPECT_EQ(loop.state->odometerBundle->odometer.spentUsd, 25.0);
    EXPECT_EQ(loop.state->odometerBundle->todayWindowedReceipt.totals.spent_usd, 25.0);
    ASSERT_TRUE(loop.state->odometerBundle->windowedTokensByFamily);
    EXPECT_EQ(loop.state->odometerBundle->windowedTokensByFamily->at("opus"), 1'000'000);
    EXPECT_FALSE(loop.state->lastEqualityDiagnostics->matches);
}

TEST_F(DaemonTickTest, WritesTheReceiptOfEachNewerOdometerAtMostEveryThreeMinutes) {
    DaemonOptions withReceipt = options();
    withReceipt.receiptPath = file("data/Tolvin/receipt.json");
    const auto tickAt = [&](double at) {
        Daemon::runForeverTick(
            loop, withReceipt, [] { return false; }, at, seams);
    };
    const auto publish = [&](const char* generatedAt) {
        Odometer::Bundle bundle;
        bundle.lifetimeReceipt.generated_at = generatedAt;
        loop.state->odometerBundle = std::make_shared<const Odometer::Bundle>(std::move(bundle));
        return loop.state->odometerBundle->lifetimeReceipt;
    };
    const auto written = [&] { return readWholeFile(withReceipt.receiptPath); };
    loop.state->lastPersistAt = now + 3600;

    tickAt(now);
    EXPECT_FALSE(written()) << "no odometer yet";
    const Receipt first = publish("2026-12-14T12:00:00Z");
    tickAt(now);
    EXPECT_EQ(written(), ReceiptFile::encode(first)) << "the first odometer at once";

    const Receipt second = publish("2026-12-14T12:02:00Z");
    tickAt(now + 179);
    EXPECT_EQ(written(), ReceiptFile::encode(first)) << "within three minutes of the last write";
    tickAt(now + 180);
    EXPECT_EQ(written(), ReceiptFile::encode(second));
    std::filesystem::remove(withReceipt.receiptPath);
    tickAt(now + 900);
    EXPECT_FALSE(written()) << "the same odometer is not written again";
}

TEST_F(DaemonTickTest, AClockSteppedBackDuringATickSleepsNoLongerThanTheInterval) {
    // A time sync that steps the wall clock back an hour while the tick runs must not hold the
    // loop (and with it the feed and the shutdown check) asleep for that hour.
    int reads = 0;
    seams.now = [&] { return ++reads == 1 ? now : now - 3600.0; };
    loop.state->lastPersistAt = now;
    tick();
    ASSERT_EQ(slept.size(), 1u);
    EXPECT_LE(slept.front(), 1.0);
}

TEST_F(DaemonTickTest, ShutdownSavesAndEndsWithoutPolling) {
    append("p/a.jsonl", {turn("r2", "2026-12-14T11:00:00Z")});
    EXPECT_EQ(tick(true), Daemon::TickOutcome::shutDown);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(slept.empty());
    EXPECT_EQ(loop.engine.persistCountSinceStart(), 1);
    EXPECT_EQ(loop.engine.todayAccumulatorSnapshot().turns, 1);
}

// 250 words naming what they belong to: one chunk for a model with a 200-word budget.
std::string wordsOf(const std::string& name) {
    std::string text;
    for (int i = 0; i < 250; ++i) text += (i ? " " : "") + name + std::to_string(i);
    return text;
}

TEST_F(DaemonTickTest, QueuesWarmingForTheMainTranscriptOfEachGrownChatOnly) {
    // Chat "a" grew: its main transcript, and a sub-agent's listed before it under another
    // project. Chat "b" did not grow.
    append("o/a/subagents/agent-1.jsonl", {userText(wordsOf("sub"))});
    append("p/a.jsonl", {userText(wordsOf("main"))});
    append("p/b.jsonl", {userText(wordsOf("other"))});
    auto model = std::make_unique<ScriptedRunner>();
    model->context = 567;  // a 200-word budget
    ScriptedRunner* runner = model.get();
    Tier1Serializer gate;
    const std::string base = file("app/Tolvin/closeout");
    CloseoutScheduler scheduler(
        std::move(model), base,
        Tier1ModelLocks(gate, file("runtime/tier1.lock"), std::chrono::milliseconds(5)),
        RealFileSystem::shared());

    Daemon::queueWarming(loop.engine, scheduler, root(), {"a"}, now);
    scheduler.waitUntilIdle();
    const auto stored = CloseoutStore::loadReadOnly("a", base, RealFileSystem::shared());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tailOffset,
              static_cast<std::int64_t>(std::filesystem::file_size(root() + "/p/a.jsonl")));
    EXPECT_EQ(runner->callsStartingWith("summarize: main0 "), 1u);
    EXPECT_EQ(runner->callsStartingWith("summarize: sub0 "), 0u);
    EXPECT_FALSE(CloseoutStore::loadReadOnly("b", base, RealFileSystem::shared()));
}

}  // namespace
}  // namespace tolvin::testing
