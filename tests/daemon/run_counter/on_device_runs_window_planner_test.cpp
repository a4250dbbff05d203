#include "daemon/run_counter/on_device_runs_window_planner.h"

#include <gtest/gtest.h>

#include "daemon/run_counter/on_device_runs_aggregate.h"
#include "daemon/run_counter/on_device_runs_store.h"

namespace tolvin {
namespace {

using OnDeviceRunsWindowPlanner::Span;
using Spans = std::vector<Span>;

constexpr double kNow = 1'800'000'000;
constexpr double kWeek = OnDeviceRunsStore::retention;
constexpr double kMinute = 60;

Spans uncovered(const std::vector<OnDeviceRunSample>& samples) {
    return OnDeviceRunsWindowPlanner::uncoveredSpans(samples, kNow, kWeek);
}

TEST(OnDeviceRunsWindowPlannerTest, WithoutHistoryTheWholeWeekIs504Windows) {
    const Spans gaps = uncovered({});
    ASSERT_EQ(gaps, (Spans{{kNow - kWeek, kNow}}));
    const Spans chunks =
        OnDeviceRunsWindowPlanner::chunked(gaps[0], OnDeviceRunsWindowPlanner::windowDuration);
    ASSERT_EQ(chunks.size(), 504u);
    EXPECT_EQ(chunks.front(), (Span{kNow - kWeek, kNow - kWeek + 1200}));
    EXPECT_EQ(chunks.back(), (Span{kNow - 1200, kNow}));
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].start, chunks[i - 1].end);
        EXPECT_EQ(chunks[i].end - chunks[i].start, 1200);
    }
}

TEST(OnDeviceRunsWindowPlannerTest, OverlappingSamplesMergeAndLeaveTheGapsAround) {
    EXPECT_EQ(uncovered({{kNow - 70 * kMinute, kNow - 40 * kMinute, 3},
                         {kNow - 100 * kMinute, kNow - 60 * kMinute, 0}}),
              (Spans{{kNow - kWeek, kNow - 100 * kMinute}, {kNow - 40 * kMinute, kNow}}));
    // Touching samples leave no gap; one inside another changes nothing.
    EXPECT_EQ(uncovered({{kNow - 20 * kMinute, kNow - 10 * kMinute, 1},
                         {kNow - 30 * kMinute, kNow - 20 * kMinute, 1},
                         {kNow - 25 * kMinute, kNow - 22 * kMinute, 1}}),
              (Spans{{kNow - kWeek, kNow - 30 * kMinute}, {kNow - 10 * kMinute, kNow}}));
}

TEST(OnDeviceRunsWindowPlannerTest, SamplesAreClippedToTheWeek) {
    EXPECT_EQ(uncovered({{kNow - 2 * kWeek, kNow + kWeek, 1}}), Spans{});
    EXPECT_EQ(uncovered({{kNow - kWeek - 600, kNow - kWeek + 600, 1}, {kNow - 600, kNow + 600, 1}}),
              (Spans{{kNow - kWeek + 600, kNow - 600}}));
    // Wholly outside the week, or empty or reversed: covers nothing.
    EXPECT_EQ(uncovered({{kNow - 2 * kWeek, kNow - kWeek, 1},
                         {kNow + 10, kNow + 20, 1},
                         {kNow - 500, kNow - 500, 1},
                         {kNow - 400, kNow - 800, 1}}),
              (Spans{{kNow - kWeek, kNow}}));
}

TEST(OnDeviceRunsWindowPlannerTest, ChunksAreFullLengthButTheLast) {
    EXPECT_EQ(OnDeviceRunsWindowPlanner::chunked({0, 3000}, 1200),
              (Spans{{0, 1200}, {1200, 2400}, {2400, 3000}}));
    EXPECT_EQ(OnDeviceRunsWindowPlanner::chunked({0, 2400}, 1200),
              (Spans{{0, 1200}, {1200, 2400}}));
    EXPECT_EQ(OnDeviceRunsWindowPlanner::chunked({5, 6}, 1200), (Spans{{5, 6}}));
    EXPECT_EQ(OnDeviceRunsWindowPlanner::chunked({5, 5}, 1200), Spans{});
    EXPECT_EQ(OnDeviceRunsWindowPlanner::chunked({6, 5}, 1200), Spans{});
    EXPECT_EQ(OnDeviceRunsWindowPlanner::chunked({0, 3000}, 0), Spans{});
    EXPECT_EQ(OnDeviceRunsWindowPlanner::chunked({0, 3000}, -1200), Spans{});
    EXPECT_EQ(
        OnDeviceRunsWindowPlanner::chunked({0, std::numeric_limits<double>::infinity()}, 1200),
        Spans{});
    EXPECT_EQ(OnDeviceRunsWindowPlanner::chunked({1e300, 1e300 * 1.000001}, 1200).size(), 0u)
        << "a duration below the instants' resolution must not loop for ever";
}

TEST(OnDeviceRunsAggregateTest, CountsOnlySamplesWhollyWithinTheWeekBoundsIncluded) {
    const std::vector<OnDeviceRunSample> samples{
        {kNow - kWeek, kNow - kWeek + 1200, 1},        // starts at the floor
        {kNow - 1200, kNow, 10},                       // ends at now
        {kNow - kWeek - 1, kNow - kWeek + 1200, 100},  // began before the floor
        {kNow - 1200, kNow + 1, 1000},                 // ends after now
        {kNow - 3 * 86400, kNow - 3 * 86400 + 1200, 0}};
    EXPECT_EQ(OnDeviceRunsAggregate::count(samples, kNow, kWeek), 11);
    EXPECT_EQ(OnDeviceRunsAggregate::count({}, kNow, kWeek), 0);
    EXPECT_EQ(OnDeviceRunsAggregate::count({{kNow - 10, kNow, INT64_MAX}, {kNow - 20, kNow, 5}},
                                           kNow, kWeek),
              INT64_MAX);
}

}  // namespace
}  // namespace tolvin
