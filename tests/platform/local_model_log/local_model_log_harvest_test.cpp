#include "platform/local_model_log/local_model_log_harvest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "platform/local_model/local_model_run_log.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

TEST(LocalModelLogHarvestTest, RunsOfTheLocalModelLogCountInTheWindowTheyStartedIn) {
    testing::TempDir dir;
    const std::string log = dir.str() + "/local-model-runs.log";
    const OnDeviceRunsHarvest harvest = LocalModelLog::runLogHarvest(log);
    EXPECT_EQ(harvest(1000, 2200), std::nullopt) << "no log: a local model that never ran";
    LocalModelRunLog::append(log, {1000, 1010, "summarize"}, 1010);
    LocalModelRunLog::append(log, {2199.5, 2300, "combine"}, 2300);
    LocalModelRunLog::append(log, {2200, 2250, "handoff"}, 2300);
    std::ofstream(log, std::ios::app)
        << "not a run\n1 2\n3000 3001 summarize";  // last line unfinished
    EXPECT_EQ(harvest(1000, 2200), 2);
    EXPECT_EQ(harvest(2200, 3400), 1);
    EXPECT_EQ(harvest(0, 999), 0);

    // What the feed's "now" block shows, once a window was harvested.
    const auto counter = std::make_shared<OnDeviceRunsCoordinator>(dir.str() + "/mac-ai-runs.json",
                                                                   [] { return 3400.0; });
    EXPECT_EQ(counter->snapshot(3400), std::nullopt);
    counter->harvestNowSynchronously(1000, 3400, harvest);
    EXPECT_EQ(counter->snapshot(3400), (FeedMacAiSessions{3, "past 7 days"}));
}

}  // namespace
}  // namespace tolvin
