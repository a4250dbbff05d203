#include "base/files/file_version_memo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kAnHourAgo = 3600;

void setModified(const fs::path& path, std::time_t seconds, long nanoseconds = 0) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Written with its modification time an hour back, as a file left alone for a while is.
void writeSettled(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    setModified(path, ::time(nullptr) - kAnHourAgo);
}

class FileVersionMemoTest : public ::testing::Test {
  protected:
    // What the file holds, through the memo; counts the reads.
    std::string read(const fs::path& path) {
        return memo_.get(path.string(), [&] {
            ++reads_;
            std::ifstream in(path, std::ios::binary);
            return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
        });
    }
    fs::path file() const { return dir_.path() / "config.json"; }

    testing::TempDir dir_;
    // How long after the writes the memo looks: by default long enough for every write to
    // have settled.
    double lookLater_ = 10;
    FileVersionMemo<std::string> memo_{[this] { return wallClockNow() + lookLater_; }};
    int reads_ = 0;
};

TEST_F(FileVersionMemoTest, UnchangedFileIsReadOnce) {
    writeSettled(file(), "one");
    EXPECT_EQ(read(file()), "one");
    EXPECT_EQ(read(file()), "one");
    EXPECT_EQ(reads_, 1);
}

TEST_F(FileVersionMemoTest, EveryNewVersionIsRead) {
    writeSettled(file(), "one");
    ASSERT_EQ(read(file()), "one");

    // Rewritten in place at the same size, its old modification time put back: only the
    // status-change time tells.
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    struct stat after {};
    do {  // until the file-system clock has moved on from the first version's status change
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << "two";
        setModified(file(), before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
        ASSERT_EQ(::stat(file().c_str(), &after), 0);
    } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
             after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    EXPECT_EQ(read(file()), "two");

    writeSettled(dir_.path() / "next", "three");
    fs::rename(dir_.path() / "next", file());  // replaced by rename
    EXPECT_EQ(read(file()), "three");

    fs::remove(file());
    EXPECT_EQ(read(file()), "<none>");
    EXPECT_EQ(read(file()), "<none>");

    writeSettled(file(), "four");
    EXPECT_EQ(read(file()), "four");
    EXPECT_EQ(read(file()), "four");
    EXPECT_EQ(reads_, 6);
}

TEST_F(FileVersionMemoTest, FreshlyModifiedFileIsReadEachTime) {
    lookLater_ = 0;
    std::ofstream(file(), std::ios::binary) << "one";
    EXPECT_EQ(read(file()), "one");
    EXPECT_EQ(read(file()), "one");
    EXPECT_EQ(reads_, 2);
}

TEST_F(FileVersionMemoTest, StatusChangedJustNowIsReadEachTime) {
    // Its modification time put back (a copy keeping times, a sync in place): only the
    // status-change time says it was just written, and a same-size rewrite within the same
    // tick of a coarse clock would look the same.
    lookLater_ = 0;
    writeSettled(file(), "one");
    EXPECT_EQ(read(file()), "one");
    EXPECT_EQ(read(file()), "one");
    EXPECT_EQ(reads_, 2);
}

TEST_F(FileVersionMemoTest, ClockSetBackBehindTheKeptVersionIsNotTrusted) {
    writeSettled(file(), "one");
    EXPECT_EQ(read(file()), "one");
    // Set back behind the file's times: a rewrite once the clock reaches them again could
    // repeat the kept version exactly, so the value is not kept meanwhile.
    lookLater_ = -3600;
    EXPECT_EQ(read(file()), "one");
    EXPECT_EQ(read(file()), "one");
    lookLater_ = 10;
    EXPECT_EQ(read(file()), "one");
    EXPECT_EQ(read(file()), "one");
    EXPECT_EQ(reads_, 4);
}

TEST_F(FileVersionMemoTest, AnotherPathIsReadAfresh) {
    writeSettled(file(), "one");
    writeSettled(dir_.path() / "other.json", "two");
    EXPECT_EQ(read(file()), "one");
    EXPECT_EQ(read(dir_.path() / "other.json"), "two");
    EXPECT_EQ(read(file()), "one");
    EXPECT_EQ(reads_, 3);
}

TEST(FileVersionTrust, OnlyTimesWellBeforeTheLookAreTrusted) {
    constexpr double kLook = 2'000'000'000;
    struct Case {
        double modified;
        double changed;
        bool tooRecent;
    };
    const Case cases[] = {
        {kLook - 600, kLook - 600, false}, {kLook - 2, kLook - 2, false},
        {kLook - 1.5, kLook - 600, true},  // just modified
        {kLook - 600, kLook - 1.5, true},  // modification time put back
        {kLook + 600, kLook - 600, true},  // modified in the future
        {kLook - 600, kLook + 600, true},  // a clock set back since the write
        {kLook + 1.5, kLook + 1.5, true},
    };
    for (const Case& c : cases) {
        const auto whole = [](double t) { return static_cast<std::int64_t>(t); };
        const auto nanos = [](double t) {
            return static_cast<std::int64_t>((t - static_cast<std::int64_t>(t)) * 1e9);
        };
        const FileVersion version{
            1, 2, 3, whole(c.modified), nanos(c.modified), whole(c.changed), nanos(c.changed)};
        EXPECT_EQ(changedTooRecentlyToKeep(version, kLook), c.tooRecent)
            << c.modified - kLook << " " << c.changed - kLook;
    }
}

}  // namespace
}  // namespace tolvin
