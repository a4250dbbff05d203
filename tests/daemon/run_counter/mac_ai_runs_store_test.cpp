#include "daemon/run_counter/mac_ai_runs_store.h"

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

class MacAiRunsStoreTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::string path = (dir.path() / "a" / "b" / "mac-ai-runs.json").string();
};

TEST_F(MacAiRunsStoreTest, WritesCompactJsonWithInstantsSince2001AndReadsItBack) {
    const MacAiRunsFile file{
        {{kReference + 1.5, kReference + 1201.25, 3}, {kReference + 10, kReference + 20, 0}}};
    MacAiRunsStore::save(file, path);
    EXPECT_EQ(
        testing::contentsOf(path),
        R"({"samples":[{"count":3,"end":1201.25,"start":1.5},{"count":0,"end":20.0,"start":10.0}]})");
    EXPECT_EQ(testing::modeOf(path), 0600u);
    EXPECT_EQ(MacAiRunsStore::load(path), file);
}

TEST_F(MacAiRunsStoreTest, SavingFailsWhenTheFolderCannotBeMade) {
    const std::string blocker = dir.write("plain-file", "x");
    EXPECT_ANY_THROW(MacAiRunsStore::save({}, blocker + "/mac-ai-runs.json"));
    EXPECT_ANY_THROW(
        MacAiRunsStore::save({{{std::numeric_limits<double>::infinity(), kReference, 1}}}, path));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(MacAiRunsStoreTest, AnythingButAWholeValidFileIsAnEmptyHistory) {
    EXPECT_EQ(MacAiRunsStore::load(path), MacAiRunsFile{}) << "missing";
    EXPECT_EQ(MacAiRunsStore::load(dir.str()), MacAiRunsFile{}) << "a folder";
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
        EXPECT_EQ(MacAiRunsStore::load((dir.path() / "runs.json").string()), MacAiRunsFile{})
            << text;
    }
}

TEST_F(MacAiRunsStoreTest, ToleratesOtherKeysAndWholeValuedCounts) {
    dir.write("runs.json",
              R"({"version":2,"samples":[{"start":0,"end":1200,"count":4.0,"note":"x"}]})");
    EXPECT_EQ(MacAiRunsStore::load((dir.path() / "runs.json").string()),
              (MacAiRunsFile{{{kReference, kReference + 1200, 4}}}));
}

// Read at every start of the engine; one of a gigabyte is never read, and is said once.
TEST_F(MacAiRunsStoreTest, AnOversizedFileIsNeverRead) {
    MacAiRunsStore::save({{{kReference + 1, kReference + 2, 3}}}, path);
    const testing::OversizedFileSystem huge(MacAiRunsStore::fileName);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MacAiRunsStore::load(path, huge), MacAiRunsFile{});
    EXPECT_EQ(MacAiRunsStore::load(path, huge), MacAiRunsFile{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), testing::skippedForItsSize(path));
    EXPECT_EQ(huge.reads, 0);
}

TEST(MacAiRunsStorePruningTest, KeepsSamplesEndingStrictlyAfterTheFloorInTheirOrder) {
    const double now = 1'800'000'000;
    const double floor = now - MacAiRunsStore::retention;
    const MacAiRunsFile file{{{now - 100, now, 1},
                              {floor - 1200, floor, 2},
                              {floor - 1200, floor + 0.5, 3},
                              {now - 3000, now + 60, 4}}};
    EXPECT_EQ(MacAiRunsStore::pruned(file, now, MacAiRunsStore::retention),
              (MacAiRunsFile{{file.samples[0], file.samples[2], file.samples[3]}}));
}

TEST(MacAiRunsStorePathTest, LivesInTheApplicationFolder) {
    testing::TempDir data;
    testing::ScopedEnv xdg("XDG_DATA_HOME", data.str());
    EXPECT_EQ(MacAiRunsStore::defaultPath(), data.str() + "/Tolvin/mac-ai-runs.json");
}

}  // namespace
}  // namespace tolvin
