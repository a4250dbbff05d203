#include "base/places/engine_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace tolvin {
namespace {

using testing::TempDir;

// Status 0 when the child took the lock, 1 when it found it held.
int tryAcquireInChild(const std::string& folder) {
    pid_t child = ::fork();
    if (child == 0) {
        bool taken = false;
        try {
            taken = EngineLock::tryAcquire(folder).has_value();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(taken ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EngineLockTest, OneHolderAtATimeWithinAProcessAndAcrossProcesses) {
    TempDir dir;
    const std::string folder = dir.str() + "/runtime";
    {
        std::optional<EngineLock> first = EngineLock::tryAcquire(folder);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->path(), folder + "/engine.lock");
        // A second open file description conflicts even in the holder's own process.
        EXPECT_FALSE(EngineLock::tryAcquire(folder).has_value());
        EXPECT_EQ(tryAcquireInChild(folder), 1);

        // Moving the holder keeps the lock.
        std::optional<EngineLock> moved = std::move(first);
        first.reset();
        EXPECT_EQ(tryAcquireInChild(folder), 1);
    }
    EXPECT_EQ(tryAcquireInChild(folder), 0) << "the lock is given back when its holder goes";
    EXPECT_TRUE(EngineLock::tryAcquire(folder).has_value());

    struct stat info {};
    ASSERT_EQ(::stat((folder + "/engine.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700);
}

// A program started by the holder must not keep the lock once the holder is gone: the holder
// here ends without unlocking, as a crashed engine would, while the program it started runs on.
TEST(EngineLockTest, ProgramsStartedByTheHolderDoNotInheritTheLock) {
    TempDir dir;
    const std::string folder = dir.str() + "/runtime";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        std::optional<EngineLock> held = EngineLock::tryAcquire(folder);
        pid_t sleeper = 0;
        char sleep[] = "/bin/sleep";
        char seconds[] = "30";
        char* argv[] = {sleep, seconds, nullptr};
        if (!held || ::posix_spawn(&sleeper, sleep, nullptr, nullptr, argv, environ) != 0) {
            ::_exit(1);
        }
        (void)!::write(pipeFds[1], &sleeper, sizeof sleeper);
        ::_exit(0);  // no destructor runs: the lock is not given back by hand
    }
    ::close(pipeFds[1]);
    pid_t sleeper = 0;
    ASSERT_EQ(::read(pipeFds[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
    ::close(pipeFds[0]);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(EngineLock::tryAcquire(folder).has_value());
    ::kill(sleeper, SIGKILL);
}

TEST(EngineLockTest, AWaitingTakerGetsTheLockWhenItsHolderGoesOrStopsWhenAsked) {
    using namespace std::chrono_literals;
    TempDir dir;
    const std::string folder = dir.str() + "/runtime";
    std::optional<EngineLock> holder = EngineLock::tryAcquire(folder);
    ASSERT_TRUE(holder.has_value());
    std::stop_source stop;
    std::optional<EngineLock> taken;
    std::thread waiter(
        [&] { taken = EngineLock::acquireWhenFree(folder, 10ms, stop.get_token()); });
    std::this_thread::sleep_for(50ms);
    holder.reset();
    waiter.join();
    EXPECT_TRUE(taken.has_value());

    std::thread cancelled([&] {
        EXPECT_FALSE(EngineLock::acquireWhenFree(folder, 10s, stop.get_token()).has_value());
    });
    std::this_thread::sleep_for(50ms);
    stop.request_stop();  // ends the ten-second pause at once
    cancelled.join();
}

TEST(EngineLockTest, RefusesAFolderItCannotUse) {
    TempDir dir;
    const std::string file = dir.write("file", "x");
    std::filesystem::create_symlink(dir.path(), dir.path() / "link");
    for (const std::string& folder : {file, dir.str() + "/link", dir.str() + "/no/such"}) {
        EXPECT_THROW(EngineLock::tryAcquire(folder), std::runtime_error) << folder;
    }
    // A symbolic link where the lock file goes is not followed.
    const std::string runtime = dir.str() + "/runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::create_symlink(file, runtime + "/engine.lock");
    EXPECT_THROW(EngineLock::tryAcquire(runtime), std::runtime_error);
}

TEST(EngineLockTest, ARemovedRuntimeFolderIsMadeAgainAndTheLockKept) {
    // A session's runtime folder removed at logout took the lock file with it: the running
    // engine's lock then kept out nobody, and a second engine started beside it.
    TempDir dir;
    const std::string folder = dir.str() + "/runtime";
    std::optional<EngineLock> lock = EngineLock::tryAcquire(folder);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(lock->keep(), EngineLock::Keeping::held);

    std::filesystem::remove_all(folder);
    EXPECT_EQ(lock->keep(), EngineLock::Keeping::retaken);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(tryAcquireInChild(folder), 1);
    EXPECT_EQ(lock->keep(), EngineLock::Keeping::held);

    // Another engine that came in first, while the folder was gone, keeps it.
    std::filesystem::remove_all(folder);
    std::optional<EngineLock> other = EngineLock::tryAcquire(folder);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(lock->keep(), EngineLock::Keeping::lostToAnother);
    EXPECT_EQ(other->keep(), EngineLock::Keeping::held);

    // A folder that may not be used (a link in its place) is not made again.
    other.reset();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(dir.str() + "/elsewhere");
    std::filesystem::create_directory_symlink(dir.str() + "/elsewhere", folder);
    EXPECT_EQ(lock->keep(), EngineLock::Keeping::held);
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "/elsewhere/engine.lock"));
}

}  // namespace
}  // namespace tolvin
