#include "daemon/signals/closeout_pace_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/file_inspection.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using CloseoutPaceStore::Measurement;

class CloseoutPaceStoreTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::string base = (dir.path() / "closeout").string();
    const FileSystem& fm = RealFileSystem::shared();

    std::optional<double> record(std::int64_t bytes, double seconds) {
        return CloseoutPaceStore::record(bytes, seconds, base, fm);
    }
};

TEST_F(CloseoutPaceStoreTest, PaceIsTheMeanOfPerPassRatesFromTheThirdMeasurement) {
    EXPECT_FALSE(record(1000, 1.0));
    EXPECT_FALSE(record(200000, 100.0));
    EXPECT_EQ(record(6, 0.001), 3000.0) << "1,000, 2,000 and 6,000 bytes a second";
    EXPECT_EQ(CloseoutPaceStore::measuredBytesPerSecond(base), 3000.0);
    EXPECT_EQ(testing::modeOf(CloseoutPaceStore::sidecarPath(base)), 0600u);
    EXPECT_EQ(testing::contentsOf(CloseoutPaceStore::sidecarPath(base)).substr(0, 50),
              R"({"measurements":[{"bytesConsumed":1000,"wallSecond)");
}

TEST_F(CloseoutPaceStoreTest, PassesThatConsumedNothingNeverReachTheFile) {
    for (int i = 0; i < 3; ++i) record(1000, 1.0);
    const std::string before = testing::contentsOf(CloseoutPaceStore::sidecarPath(base));
    for (const auto& [bytes, seconds] : std::vector<std::pair<std::int64_t, double>>{
             {0, 1.0},
             {-5, 1.0},
             {100, 0.0},
             {100, -1.0},
             {100, std::nan("")},
             {100, std::numeric_limits<double>::infinity()}}) {
        EXPECT_EQ(record(bytes, seconds), 1000.0);
    }
    EXPECT_EQ(testing::contentsOf(CloseoutPaceStore::sidecarPath(base)), before);
}

TEST_F(CloseoutPaceStoreTest, KeepsTheNewestTwenty) {
    for (int i = 1; i <= 21; ++i) record(i, 1.0);
    const auto kept = CloseoutPaceStore::load(base);
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept.front(), (Measurement{2, 1.0}));
    EXPECT_EQ(kept.back(), (Measurement{21, 1.0}));
}

TEST_F(CloseoutPaceStoreTest, UnusableFileCountsAsEmptyAndIsReplaced) {
    for (const char* bad : {"not json", R"({"measurements":[{"bytesConsumed":1}]})",
                            R"({"measurements":[{"bytesConsumed":"1","wallSeconds":1}]})",
                            R"({"measurements":[{"bytesConsumed":5,"wallSeconds":0}]})"}) {
        dir.write("closeout/closeout-pace.json", bad);
        EXPECT_TRUE(CloseoutPaceStore::load(base).empty()) << bad;
        EXPECT_FALSE(CloseoutPaceStore::measuredBytesPerSecond(base));
        record(900, 1.5);
        EXPECT_EQ(CloseoutPaceStore::load(base), (std::vector<Measurement>{{900, 1.5}}));
    }
}

// Read at every feed: a file past the cap is not read, even when what it holds would decode.
TEST_F(CloseoutPaceStoreTest, AnOversizedFileCountsAsEmptyWithOneLine) {
    for (int i = 0; i < 3; ++i) record(1000, 1.0);
    const std::string path = CloseoutPaceStore::sidecarPath(base);
    const std::string padded = testing::contentsOf(path) +
                               std::string(CloseoutPaceStore::maxFileBytes, ' ');
    dir.write("closeout/closeout-pace.json", padded);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(CloseoutPaceStore::load(base).empty());
    EXPECT_FALSE(CloseoutPaceStore::measuredBytesPerSecond(base));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tolvind: skipped " + path + ": larger than 1 MiB\n");
}

}  // namespace
}  // namespace tolvin
