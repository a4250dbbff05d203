/*
 * Checks when HostTimeZoneCache may reuse its answer and when it must work the zone out again. The
 * fixture hands the cache a setting file in a temporary folder, a detector that returns a new name
 * on each run and a clock shifted by lookLater_. The number in "Zone/N" therefore tells how often
 * the detector has run, and a repeated number means a kept answer. Tests change the file, TZ or
 * the clock shift between calls of zoneId and read that number.
 */
#include "daemon/time/host_time_zone_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller touches its times.
void writeNow(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The setting file with its modification time `age` seconds back, as an installed one would be.
void writeSetting(const fs::path& path, const std::string& bytes, std::time_t age = 3600) {
    // The write comes first because it sets the modification time to now, which would undo the
    // older one set below.
    writeNow(path, bytes);
    // The first entry is the access time, left alone; the second is the modification time. The
    // status-change time cannot be set this way and becomes the present.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class HostTimeZoneCacheTest : public ::testing::Test {
  protected:
    void SetUp() override { writeSetting(setting(), "zone-a"); }
    fs::path setting() const { return dir_.path() / "localtime"; }

    testing::TempDir dir_;
    testing::ScopedEnv tz_{"TZ", nullptr};
    int detections_ = 0;
    // How long after the writes the cache looks: by default long enough for every write to
    // have settled.
    double lookLater_ = 10;
    // Declared last because it takes its path from dir_ and its callbacks use detections_ and
    // lookLater_. It is built before SetUp writes the file, so the first look must wait for
    // zoneId.
    HostTimeZoneCache cache_{setting().string(),
                             [this] {
                                 ++detections_;
                                 return "Zone/" + std::to_string(detections_);
                             },
                             [this] { return wallClockNow() + lookLater_; }};
};

TEST_F(HostTimeZoneCacheTest, UnchangedSettingIsWorkedOutOnce) {
    EXPECT_EQ(cache_.zoneId(), "Zone/1");
    EXPECT_EQ(cache_.zoneId(), "Zone/1");
    EXPECT_EQ(detections_, 1);
}

TEST_F(HostTimeZoneCacheTest, EveryChangeOfTheSettingIsSeen) {
    ASSERT_EQ(cache_.zoneId(), "Zone/1");

    // "zone-a" and "zone-b" are both six bytes long, so the size tells nothing; the modification
    // time moves from 3600 to 7200 seconds back.
    writeSetting(setting(), "zone-b", 7200);  // rewritten in place, same size
    EXPECT_EQ(cache_.zoneId(), "Zone/2");

    writeSetting(dir_.path() / "next", "zone-c");
    fs::rename(dir_.path() / "next", setting());  // replaced by rename
    EXPECT_EQ(cache_.zoneId(), "Zone/3");

    fs::remove(setting());
    // A missing file is also a state that can be kept: the second call gives "Zone/4" again.
    EXPECT_EQ(cache_.zoneId(), "Zone/4");
    EXPECT_EQ(cache_.zoneId(), "Zone/4");

    writeSetting(dir_.path() / "target", "zone-d");
    fs::create_symlink(dir_.path() / "target", setting());  // relinked
    EXPECT_EQ(cache_.zoneId(), "Zone/5");
}

TEST_F(HostTimeZoneCacheTest, ChangedTzIsSeen) {
    ASSERT_EQ(cache_.zoneId(), "Zone/1");
    {
        testing::ScopedEnv tz("TZ", "Asia/Tokyo");
        EXPECT_EQ(cache_.zoneId(), "Zone/2");
        EXPECT_EQ(cache_.zoneId(), "Zone/2");
    }
    // Going back to the earlier TZ gives a third detection, not the old "Zone/1": only the latest
    // answer is expected to be held.
    EXPECT_EQ(cache_.zoneId(), "Zone/3");
}

TEST_F(HostTimeZoneCacheTest, FreshlyWrittenSettingIsNotTrusted) {
    lookLater_ = 0;
    writeNow(setting(), "zone-b");  // modified now
    EXPECT_EQ(cache_.zoneId(), "Zone/1");
    EXPECT_EQ(cache_.zoneId(), "Zone/2");
}

TEST_F(HostTimeZoneCacheTest, ClockSetBackBehindTheSettingIsNotTrusted) {
    EXPECT_EQ(cache_.zoneId(), "Zone/1");
    // The file's times now lie about an hour ahead of the clock, so even the answer kept by the
    // first call is dropped, and the next one is not kept either.
    lookLater_ = -3600;
    EXPECT_EQ(cache_.zoneId(), "Zone/2");
    EXPECT_EQ(cache_.zoneId(), "Zone/3");
}

TEST_F(HostTimeZoneCacheTest, StatusChangedJustNowIsNotTrusted) {
    // Installed with its old modification time kept: only the status-change time is recent.
    lookLater_ = 0;
    EXPECT_EQ(cache_.zoneId(), "Zone/1");
    EXPECT_EQ(cache_.zoneId(), "Zone/2");
}

}  // namespace
}  // namespace tolvin
