#include "daemon/run_counter/on_device_runs_coordinator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "daemon/run_counter/on_device_runs_store.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tolvin {
namespace {

constexpr double kNow = 1'800'000'000;
constexpr double kWeek = 604800;
constexpr double kMinute = 60;
constexpr double kDay = 86400;

using Window = std::pair<double, double>;

// A harvest that records every window it is asked for and answers a fixed count. While the
// gate is closed each call waits in it, so a test can look at what is running.
class FakeHarvest {
  public:
    explicit FakeHarvest(std::optional<std::int64_t> answer, bool gateOpen = true)
        : state_(std::make_shared<State>()) {
        state_->answer = answer;
        state_->gateOpen = gateOpen;
    }

    OnDeviceRunsHarvest function() const {
        return [state = state_](double start, double end) {
            std::unique_lock guard(state->mutex);
            state->windows.emplace_back(start, end);
            ++state->inFlight;
            state->mostInFlight = std::max(state->mostInFlight, state->inFlight);
            state->changed.notify_all();
            state->changed.wait(guard, [&] { return state->gateOpen; });
            --state->inFlight;
            ++state->finished;
            return state->answer;
        };
    }

    void open() {
        std::lock_guard guard(state_->mutex);
        state_->gateOpen = true;
        state_->changed.notify_all();
    }
    std::vector<Window> windows() const {
        std::lock_guard guard(state_->mutex);
        return state_->windows;
    }
    std::size_t started() const { return windows().size(); }
    int finished() const {
        std::lock_guard guard(state_->mutex);
        return state_->finished;
    }
    int mostInFlight() const {
        std::lock_guard guard(state_->mutex);
        return state_->mostInFlight;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::int64_t> answer;
        bool gateOpen = true;
        std::vector<Window> windows;
        int inFlight = 0;
        int mostInFlight = 0;
        int finished = 0;
    };
    std::shared_ptr<State> state_;
};

class OnDeviceRunsCoordinatorTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::string path = (dir.path() / "Tolvin" / "mac-ai-runs.json").string();

    std::shared_ptr<OnDeviceRunsCoordinator> coordinator() const {
        return std::make_shared<OnDeviceRunsCoordinator>(path, [] { return kNow; });
    }
    void writeHistory(std::vector<OnDeviceRunSample> samples) const {
        OnDeviceRunsStore::save({std::move(samples)}, path);
    }
    std::vector<OnDeviceRunSample> stored() const { return OnDeviceRunsStore::load(path).samples; }
};

FeedMacAiSessions runs(std::int64_t count) {
    return {count, "past 7 days"};
}

TEST_F(OnDeviceRunsCoordinatorTest, WithoutAFileThereIsNoCountUntilTheFirstRecord) {
    auto counter = coordinator();
    EXPECT_EQ(counter->snapshot(kNow), std::nullopt);
    EXPECT_EQ(counter->coveredEnd(), std::nullopt);

    EXPECT_EQ(
        counter->harvestNowSynchronously(kNow - 1200, kNow, FakeHarvest(std::nullopt).function()),
        std::nullopt);
    EXPECT_EQ(counter->snapshot(kNow), std::nullopt) << "a failed harvest records nothing";
    EXPECT_FALSE(std::filesystem::exists(path));

    EXPECT_EQ(counter->harvestNowSynchronously(kNow - 1200, kNow, FakeHarvest(0).function()), 0);
    EXPECT_EQ(counter->snapshot(kNow), runs(0));
    EXPECT_EQ(counter->coveredEnd(), kNow);
    EXPECT_EQ(stored(), (std::vector<OnDeviceRunSample>{{kNow - 1200, kNow, 0}}));
}

TEST_F(OnDeviceRunsCoordinatorTest, AStoredHistoryCountsAtOnceAndEndsWhereItsLatestWindowEnds) {
    writeHistory({{kNow - 3 * kDay, kNow - 3 * kDay + 1200, 4},
                  {kNow - 2400, kNow - 1200, 5},
                  {kNow - kDay, kNow - kDay + 1200, 6}});
    auto counter = coordinator();
    EXPECT_EQ(counter->snapshot(kNow), runs(15));
    EXPECT_EQ(counter->coveredEnd(), kNow - 1200);
}

TEST_F(OnDeviceRunsCoordinatorTest, ARecordPrunesTheFileButCountsOnlyWholeWindowsOfTheWeek) {
    const OnDeviceRunSample expired{kNow - kWeek - 10 * kMinute, kNow - kWeek - 5 * kMinute, 100};
    const OnDeviceRunSample straddling{kNow - kWeek - 5 * kMinute, kNow - 6 * kDay - 23 * 3600, 10};
    const OnDeviceRunSample unfinished{kNow - 10 * kMinute, kNow + 5 * kMinute, 1000};
    const OnDeviceRunSample inside{kNow - kDay, kNow - kDay + 1200, 1};
    writeHistory({expired, straddling, unfinished, inside});
    auto counter = coordinator();
    EXPECT_EQ(counter->snapshot(kNow), runs(1));

    const OnDeviceRunSample fresh{kNow - 2 * kDay, kNow - 2 * kDay + 1200, 2};
    counter->harvestNowSynchronously(fresh.start, fresh.end, FakeHarvest(2).function());
    EXPECT_EQ(stored(), (std::vector<OnDeviceRunSample>{straddling, unfinished, inside, fresh}));
    EXPECT_EQ(counter->snapshot(kNow), runs(3));
    EXPECT_EQ(counter->coveredEnd(), unfinished.end);
}

TEST_F(OnDeviceRunsCoordinatorTest, AFileThatCannotBeWrittenStillCounts) {
    const std::string blocker = dir.write("plain-file", "x");
    auto counter = std::make_shared<OnDeviceRunsCoordinator>(blocker + "/mac-ai-runs.json",
                                                             [] { return kNow; });
    EXPECT_EQ(counter->harvestNowSynchronously(kNow - 1200, kNow, FakeHarvest(7).function()), 7);
    EXPECT_EQ(counter->snapshot(kNow), runs(7));
}

TEST_F(OnDeviceRunsCoordinatorTest, APollIsDueTwentyMinutesAfterTheLastWindowAndMovesItAtOnce) {
    const double lastEnd = kNow - 1200;
    writeHistory({{lastEnd - 1200, lastEnd, 1}});
    auto counter = coordinator();

    FakeHarvest early(5);
    counter->pollIfDue(kNow - 1, early.function());
    EXPECT_EQ(counter->coveredEnd(), lastEnd) << "1199 s is not yet due";

    FakeHarvest due(5, /*gateOpen=*/false);
    counter->pollIfDue(kNow, due.function());
    EXPECT_EQ(counter->coveredEnd(), kNow) << "moved before the harvest ends";
    ASSERT_TRUE(testing::waitUntil([&] { return due.started() == 1; }));
    EXPECT_EQ(due.windows(), (std::vector<Window>{{lastEnd, kNow}}));
    EXPECT_EQ(counter->snapshot(kNow), runs(1)) << "nothing recorded while the harvest runs";

    counter->pollIfDue(kNow + 600, due.function());
    due.open();
    ASSERT_TRUE(testing::waitUntil([&] { return counter->snapshot(kNow) == runs(6); }));
    EXPECT_EQ(due.started(), 1u) << "a window being harvested is not due again";
    EXPECT_EQ(early.started(), 0u);
    EXPECT_EQ(stored().back(), (OnDeviceRunSample{lastEnd, kNow, 5}));
}

TEST_F(OnDeviceRunsCoordinatorTest, AHeldUpLoopPollsOneLongWindowAndAFailedOneIsNotRetried) {
    writeHistory({{kNow - 5000, kNow - 4000, 1}});
    auto counter = coordinator();
    FakeHarvest failing(std::nullopt);
    counter->pollIfDue(kNow, failing.function());
    ASSERT_TRUE(testing::waitUntil([&] { return failing.finished() == 1; }));
    EXPECT_EQ(failing.windows(), (std::vector<Window>{{kNow - 4000, kNow}}));
    counter->pollIfDue(kNow + 1199, failing.function());
    EXPECT_EQ(failing.started(), 1u);
    EXPECT_EQ(counter->coveredEnd(), kNow);
    EXPECT_EQ(counter->snapshot(kNow), runs(1));
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(OnDeviceRunsCoordinatorTest, WithoutHistoryTheFirstPollHarvestsTheLastTwentyMinutes) {
    auto counter = coordinator();
    FakeHarvest harvest(2);
    counter->pollIfDue(kNow, harvest.function());
    ASSERT_TRUE(testing::waitUntil([&] { return counter->snapshot(kNow) == runs(2); }));
    EXPECT_EQ(harvest.windows(), (std::vector<Window>{{kNow - 1200, kNow}}));
}

TEST_F(OnDeviceRunsCoordinatorTest, TheBackfillHarvestsEveryGapOldestFirstAtMostSixAtOnce) {
    auto counter = coordinator();
    FakeHarvest harvest(1, /*gateOpen=*/false);
    counter->startBackfillIfNeeded(kNow, harvest.function());
    EXPECT_EQ(counter->coveredEnd(), kNow);

    FakeHarvest second(1);
    counter->startBackfillIfNeeded(kNow + 3600, second.function());

    ASSERT_TRUE(testing::waitUntil([&] { return harvest.started() == 6; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(harvest.started(), 6u) << "a seventh harvest began while six were running";
    const std::vector<Window> started = harvest.windows();
    const std::set<Window> firstSix(started.begin(), started.end());
    std::set<Window> oldestSix;
    for (int i = 0; i < 6; ++i)
        oldestSix.emplace(kNow - kWeek + i * 1200, kNow - kWeek + (i + 1) * 1200);
    EXPECT_EQ(firstSix, oldestSix);

    harvest.open();
    ASSERT_TRUE(testing::waitUntil([&] { return counter->snapshot(kNow) == runs(504); },
                                   std::chrono::seconds(60)));
    EXPECT_EQ(harvest.mostInFlight(), 6);
    const std::vector<Window> windows = harvest.windows();
    EXPECT_EQ(std::set<Window>(windows.begin(), windows.end()).size(), 504u);
    EXPECT_EQ(second.started(), 0u) << "a second back-fill started something";

    const std::vector<OnDeviceRunSample> file = stored();
    ASSERT_EQ(file.size(), 504u);
    auto reopened = coordinator();
    EXPECT_EQ(reopened->snapshot(kNow), runs(504));
    EXPECT_EQ(reopened->coveredEnd(), kNow);
}

TEST_F(OnDeviceRunsCoordinatorTest, TheBackfillFillsOnlyTheGapsAndNothingWhenTheWeekIsCovered) {
    writeHistory({{kNow - kWeek, kNow - 3000, 0}});
    auto counter = coordinator();
    FakeHarvest harvest(1);
    counter->startBackfillIfNeeded(kNow, harvest.function());
    ASSERT_TRUE(testing::waitUntil([&] { return counter->snapshot(kNow) == runs(3); }));
    const std::vector<Window> windows = harvest.windows();
    EXPECT_EQ(std::set<Window>(windows.begin(), windows.end()),
              (std::set<Window>{
                  {kNow - 3000, kNow - 1800}, {kNow - 1800, kNow - 600}, {kNow - 600, kNow}}));

    writeHistory({{kNow - kWeek - 60, kNow + 60, 0}});
    auto covered = coordinator();
    FakeHarvest unused(1);
    covered->startBackfillIfNeeded(kNow, unused.function());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(unused.started(), 0u);
    EXPECT_EQ(covered->coveredEnd(), kNow + 60) << "never moves back";
}

TEST_F(OnDeviceRunsCoordinatorTest, ABackfillWhoseCoordinatorIsGoneStartsNoMoreAndRecordsNothing) {
    auto counter = coordinator();
    FakeHarvest harvest(1, /*gateOpen=*/false);
    counter->startBackfillIfNeeded(kNow, harvest.function());
    ASSERT_TRUE(testing::waitUntil([&] { return harvest.started() == 6; }));
    counter.reset();
    harvest.open();
    ASSERT_TRUE(testing::waitUntil([&] { return harvest.finished() >= 6; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(harvest.started(), 6u) << "the back-fill went on without its coordinator";
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(OnDeviceRunsCoordinatorTest, AHarvestThatThrowsOrAnswersNonsenseLeavesAGap) {
    auto counter = coordinator();
    EXPECT_EQ(counter->harvestNowSynchronously(kNow - 1200, kNow,
                                               [](double, double) -> std::optional<std::int64_t> {
                                                   throw std::runtime_error("tool vanished");
                                               }),
              std::nullopt);
    EXPECT_EQ(counter->harvestNowSynchronously(kNow - 1200, kNow, FakeHarvest(-3).function()),
              std::nullopt);
    EXPECT_EQ(counter->harvestNowSynchronously(kNow - 1200, kNow, OnDeviceRunsHarvest{}),
              std::nullopt);
    EXPECT_EQ(counter->snapshot(kNow), std::nullopt);
}

}  // namespace
}  // namespace tolvin
