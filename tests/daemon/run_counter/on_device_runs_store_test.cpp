#include "daemon/run_counter/on_device_runs_store.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/time/iso8601.h"
#include "support/file_inspection.h"
#include "support/oversized_file_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

constexpr double kReference = iso8601::kUnixTo2001;

class OnDeviceRunsStoreTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::string path = (dir.path() / "a" / "b" / "mac-ai-runs.json").string();
};

TEST_F(OnDeviceRunsStoreTest, WritesCompactJsonWithInstantsSince2001AndReadsItBack) {
    const OnDeviceRunsFile file{
        {{kReference + 1.5, kReference + 1201.25, 3}, {kReference + 10, kReference + 20, 0}}};
    OnDeviceRunsStore::save(file, path);
    EXPECT_EQ(
        testing::contentsOf(path),
        R"({"samples":[{"count":3,"end":1201.25,"start":1.5},{"count":0,"end":20.0,"start":10.0}]})");
    EXPECT_EQ(testing::modeOf(path), 0600u);
    EXPECT_EQ(OnDeviceRunsStore::load(path), file);
}

TEST_F(OnDeviceRunsStoreTest, SavingFailsWhenTheFolderCannotBeMade) {
    const std::string blocker = dir.write("plain-file", "x");
    EXPECT_ANY_THROW(OnDeviceRunsStore::save({}, blocker + "/mac-ai-runs.json"));
    EXPECT_ANY_THROW(OnDeviceRunsStore::save(
        {{{std::numeric_limits<double>::infinity(), kReference, 1}}}, path));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(OnDeviceRunsStoreTest, AnythingButAWholeValidFileIsAnEmptyHistory) {
    EXPECT_EQ(OnDeviceRunsStore::load(path), OnDeviceRunsFile{}) << "missing";
    EXPECT_EQ(OnDeviceRunsStore::load(dir.str()), OnDeviceRunsFile{}) << "a folder";
    for (const char* text : {
             "",
             "not json",
             "[]",
             "{}",
             R"({"samples":null})",
             R"({"samples":{}})",
             R"({"samples":[1]})",
             R"({"samples":[{"start":1,"end":2}]})",
             R"({"samples":[{"start":1,"end":2,"count":null}]})",
             R"({"samples":[{"start":1,"end":2,"count":"3"}]})",
             R"({"samples":[{"start":1,"end":2,"count":1.5}]})",
             R"({"samples":[{"start":1,"end":2,"count":true}]})",
             R"({"samples":[{"start":1,"end":2,"count":-1}]})",
             R"({"samples":[{"start":"1","end":2,"count":3}]})",
             R"({"samples":[{"start":1,"count":3}]})",
             R"({"samples":[{"start":1,"end":2,"count":3},{"start":1,"end":2}]})",
         }) {
        dir.write("runs.json", text);
        EXPECT_EQ(OnDeviceRunsStore::load((dir.path() / "runs.json").string()), OnDeviceRunsFile{})
            << text;
    }
}

TEST_F(OnDeviceRunsStoreTest, ToleratesOtherKeysAndWholeValuedCounts) {
    dir.write("runs.json",
              R"({"version":2,"samples":[{"start":0,"end":1200,"count":4.0,"note":"x"}]})");
    EXPECT_EQ(OnDeviceRunsStore::load((dir.path() / "runs.json").string()),
              (OnDeviceRunsFile{{{kReference, kReference + 1200, 4}}}));
}

// Read at every start of the engine; one of a gigabyte is never read, and is said once.
TEST_F(OnDeviceRunsStoreTest, AnOversizedFileIsNeverRead) {
    OnDeviceRunsStore::save({{{kReference + 1, kReference + 2, 3}}}, path);
    const testing::OversizedFileSystem huge(OnDeviceRunsStore::fileName);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OnDeviceRunsStore::load(path, huge), OnDeviceRunsFile{});
    EXPECT_EQ(OnDeviceRunsStore::load(path, huge), OnDeviceRunsFile{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), testing::skippedForItsSize(path));
    EXPECT_EQ(huge.reads, 0);
}

TEST(OnDeviceRunsStorePruningTest, KeepsSamplesEndingStrictlyAfterTheFloorInTheirOrder) {
    const double now = 1'800'000'000;
    const double floor = now - OnDeviceRunsStore::retention;
    const OnDeviceRunsFile file{{{now - 100, now, 1},
                                 {floor - 1200, floor, 2},
                                 {floor - 1200, floor + 0.5, 3},
                                 {now - 3000, now + 60, 4}}};
    EXPECT_EQ(OnDeviceRunsStore::pruned(file, now, OnDeviceRunsStore::retention),
              (OnDeviceRunsFile{{file.samples[0], file.samples[2], file.samples[3]}}));
}

TEST(OnDeviceRunsStorePathTest, LivesInTheApplicationFolder) {
    testing::TempDir data;
    testing::ScopedEnv xdg("XDG_DATA_HOME", data.str());
    EXPECT_EQ(OnDeviceRunsStore::defaultPath(), data.str() + "/Tolvin/mac-ai-runs.json");
}

}  // namespace
}  // namespace tolvin
