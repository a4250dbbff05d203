/*
 * Checks a lock held on an open file: who is kept out, how a wait ends, and which paths are
 * refused. Acquire reports its outcome through the status of the object it returns, so the tests
 * read that status instead of catching errors.
 */
#include "base/files/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(ExclusiveFileLockTest, SecondOpenWaitsUntilReleaseOrStop) {
    TempDir dir;
    std::string path = dir.str() + "/held.lock";
    ExclusiveFileLock first = ExclusiveFileLock::acquire(path, 10ms);
    ASSERT_TRUE(first.held());

    // The lock belongs to the open file, so another open in this process is kept out too.
    std::stop_source stop;
    // The acquire below blocks this thread, so the stop request has to come from another one.
    // Declared after stop, the thread is joined before stop is destroyed.
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    ExclusiveFileLock second = ExclusiveFileLock::acquire(path, 10ms, stop.get_token());
    EXPECT_EQ(second.status(), ExclusiveFileLock::Status::cancelled);
    // A cancelled attempt keeps no descriptor open.
    EXPECT_EQ(second.fd(), -1);

    first.release();
    EXPECT_EQ(first.status(), ExclusiveFileLock::Status::released);
    ExclusiveFileLock third = ExclusiveFileLock::acquire(path, 10ms, stop.get_token());
    EXPECT_TRUE(third.held()) << "a free lock is taken even after a stop request";
}

TEST(ExclusiveFileLockTest, RefusesSymbolicLinksAndUnopenablePaths) {
    TempDir dir;
    std::string target = dir.write("target", "");
    std::filesystem::create_symlink(target, dir.path() / "link.lock");
    // The link's target exists and can be opened, so it is the link itself that is refused.
    EXPECT_EQ(ExclusiveFileLock::acquire(dir.str() + "/link.lock", 10ms).status(),
              ExclusiveFileLock::Status::notOpened);
    EXPECT_EQ(ExclusiveFileLock::acquire(dir.str() + "/missing/x.lock", 10ms).status(),
              ExclusiveFileLock::Status::notOpened);

    std::string created = dir.str() + "/new.lock";
    // The lock object is gone at the end of this statement, yet the stat below finds the file:
    // releasing a lock does not delete it, and nothing was written into it.
    ASSERT_TRUE(ExclusiveFileLock::acquire(created, 10ms, {}, 0600).held());
    struct stat info {};
    ASSERT_EQ(::stat(created.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
}

}  // namespace
}  // namespace tolvin
