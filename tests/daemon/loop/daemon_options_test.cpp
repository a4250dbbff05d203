#include "daemon/loop/daemon_options.h"

#include <gtest/gtest.h>

#include "daemon/engine/persisted_state_io.h"
#include "daemon/loop/loop_fixture.h"

namespace tolvin::testing {
namespace {

class DaemonOptionsTest : public LoopFixture {
  protected:
    void SetUp() override { std::filesystem::create_directories(file("runtime")); }
};

TEST_F(DaemonOptionsTest, ApplicationDefaultsUseTheSharedFoldersOfThisUser) {
    const DaemonOptions o = DaemonOptions::applicationDefaults("/data/projects");
    const std::string runtime = file("runtime/tolvin");
    EXPECT_EQ(o.root, "/data/projects");
    EXPECT_EQ(o.feedPath, runtime + "/tolvin-feed.json");
    EXPECT_EQ(o.scratchPath,
              PersistedStateIO::pathForRoot(runtime + "/zember-daemon-scratch", "/data/projects"));
    EXPECT_EQ(o.interval, 1.0);
    EXPECT_EQ(o.pricing, PricingTable::defaultTable());
    EXPECT_EQ(o.odometerMinInterval, 45.0);
    EXPECT_EQ(o.onDeviceRunsPath, file("data/Tolvin/mac-ai-runs.json"));
    EXPECT_EQ(o.authorityStorePath, file("data/Tolvin/authority-last.json"));
    EXPECT_EQ(o.planUsageHistoryPath, file("config/Claude/plan-usage-history.json"));
    EXPECT_EQ(o.ownPlanUsageHistoryPath, file("data/Tolvin/plan-usage-history.json"));
    EXPECT_EQ(o.closeoutStorePath, file("data/Tolvin/closeout"));
    EXPECT_EQ(o.receiptPath, file("data/Tolvin/receipt.json"));
    // A test binary is not installed: a build's engine keeps its names file apart.
    EXPECT_EQ(o.namesPath, file("data/Tolvin/dev/names.json"));
    EXPECT_EQ(DaemonOptions::applicationDefaults("/data/projects", true).namesPath,
              file("data/Tolvin/names.json"));
}

TEST_F(DaemonOptionsTest, AnAbsentScratchPathIsDerivedFromTheRoot) {
    const auto make = [](std::optional<std::string> scratch) {
        return DaemonOptions::make("/r", "/f", 0.5, PricingTable::defaultTable(), scratch, 10.0,
                                   "/m", "/a", "/h", "/o", "/c", "/n");
    };
    EXPECT_EQ(make("/s").scratchPath, "/s");
    EXPECT_EQ(make(std::nullopt).scratchPath, PersistedStateIO::defaultPath("/r"));
    EXPECT_EQ(make("/s").odometerMinInterval, 10.0);
    EXPECT_EQ(make("/s").interval, 0.5);
}

TEST_F(DaemonOptionsTest, ARefusedRuntimeFolderIsAOneLineError) {
    // Another user could have planted a link where the runtime folder goes.
    std::filesystem::create_directories(file("elsewhere"));
    std::filesystem::create_directory_symlink(file("elsewhere"), file("runtime/tolvin"));
    try {
        DaemonOptions::applicationDefaults("/data/projects");
        FAIL() << "expected a refusal";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace tolvin::testing
