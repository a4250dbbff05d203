/*
 * Exercises exclusion between holders of one lock file, and the pairing of that file with an
 * in-process gate. A forked child holds the lock while the parent contends for it, with single
 * bytes over two pipes fixing the order of steps. The remaining tests cover the default path and
 * its permissions, then taking both locks when the file cannot be made or is held elsewhere. The
 * gate is taken before the file, so a caller that gives up on the file has to hand the gate back.
 */
#include "closeout/engine/tier1_process_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <semaphore>
#include <thread>

#include "closeout/engine/tier1_model_locks.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::waitUntil;

struct HolderEnd {
    const char* name;
    bool exits;  // the holder ends without unlocking: the system drops its lock
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the struct's raw bytes.
void PrintTo(const HolderEnd& end, std::ostream* os) {
    *os << end.name;
}

class ProcessLockHandoverTest : public ::testing::TestWithParam<HolderEnd> {};

// A second process holds the lock; this process must wait until that holder lets go, and
// then take the lock on one of its next polls.
TEST_P(ProcessLockHandoverTest, WaitsForTheOtherProcessAndTakesTheLockAfterIt) {
    TempDir dir;
    const std::string path = dir.str() + "/tolvin-closeout/tier1.lock";
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);

    // Forking comes before the contender thread starts, because a child process gets only the
    // calling thread. The child opens the lock file afterwards, so the parent inherits no
    // descriptor of it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the parent writes to the child and reads from it: the child must not keep the
        // other ends open, or it would never see the parent close its end.
        ::close(toChild[1]);
        ::close(toParent[0]);
        ExclusiveFileLock lock = Tier1ProcessLock::acquire(path);
        // Reporting a failure as 'x' makes the parent's check fail at once instead of leaving it
        // blocked on the pipe.
        char byte = lock.held() ? 'h' : 'x';
        (void)!::write(toParent[1], &byte, 1);
        (void)!::read(toChild[0], &byte, 1);
        // `_exit` runs no destructors, so here only the end of the process lets the lock go.
        if (GetParam().exits) ::_exit(0);
        lock.release();
        (void)!::write(toParent[1], "r", 1);
        (void)!::read(toChild[0], &byte, 1);  // stays alive until the parent is done
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    char byte = 0;
    // Blocks until the child has reported, so the contender cannot get to the lock first.
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'h');

    std::atomic<bool> acquired = false;
    std::binary_semaphore done(0);
    // Declared after the flag and semaphore it uses, so it is joined before they are destroyed. If
    // an assertion returns early, the jthread destructor requests a stop, which ends the polling.
    std::jthread contender([&](std::stop_token stop) {
        ExclusiveFileLock lock =
            Tier1ProcessLock::acquire(path, Tier1ProcessLock::kPollInterval, stop);
        acquired = lock.held();
        done.release();
    });
    std::this_thread::sleep_for(300ms);  // several polls
    EXPECT_FALSE(acquired) << "taken while another process held it";

    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    EXPECT_TRUE(done.try_acquire_for(10s));
    // In the "unlocks" case the child is still alive, blocked on its second read, so the lock came
    // from the release and not from process death.
    EXPECT_TRUE(acquired);

    ::close(toChild[1]);
    int status = 0;
    // Closing the parent's write end gives a child still reading an end of file, so it exits and
    // this wait can finish.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    ::close(toParent[0]);
}

INSTANTIATE_TEST_SUITE_P(HolderEnds, ProcessLockHandoverTest,
                         ::testing::Values(HolderEnd{"unlocks", false}, HolderEnd{"exits", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tier1ProcessLockTest, FirstRequestMakesThePrivateFolderAndAnEmptyFileThatLaterOnesReuse) {
    TempDir dir;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);
    std::optional<std::string> path = Tier1ProcessLock::defaultPath();
    // Restored ahead of the first assertion, so a failure cannot leave the changed variable to
    // other tests.
    old ? ::setenv("XDG_RUNTIME_DIR", old, 1) : ::unsetenv("XDG_RUNTIME_DIR");

    ASSERT_EQ(path, dir.str() + "/tolvin/tolvin-closeout/tier1.lock");
    struct stat folder {};
    ASSERT_EQ(::stat((dir.str() + "/tolvin/tolvin-closeout").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    ino_t firstInode = 0;
    // The inode must stay the same across rounds: if the file were deleted and recreated, two
    // processes could each lock a different file under one path.
    for (int round = 0; round < 2; ++round) {
        ExclusiveFileLock lock = Tier1ProcessLock::acquire(*path);
        ASSERT_TRUE(lock.held());
        struct stat file {};
        ASSERT_EQ(::stat(path->c_str(), &file), 0);
        EXPECT_EQ(file.st_size, 0);
        if (round == 0) firstInode = file.st_ino;
        EXPECT_EQ(file.st_ino, firstInode);
    }
}

TEST(Tier1ModelLocksTest, WithoutALockFileTheGateAloneSerialises) {
    TempDir dir;
    // The lock file's folder cannot be made below a plain file.
    Tier1Serializer gate;
    Tier1ModelLocks locks(gate, dir.write("plain", "x") + "/tolvin-closeout/tier1.lock", 10ms);
    std::optional<Tier1ModelLocks::Held> held = locks.take();
    ASSERT_TRUE(held.has_value());

    std::stop_source stop;
    std::optional<Tier1ModelLocks::Held> second;
    std::jthread waiter([&] { second = locks.take(stop.get_token()); });
    // A queued waiter shows that the first holder has the gate even though no file could be
    // locked.
    ASSERT_TRUE(waitUntil([&] { return gate.waiterCount() == 1; }));
    stop.request_stop();
    waiter.join();
    EXPECT_FALSE(second.has_value());
    held.reset();
    EXPECT_FALSE(gate.isBusy());
}

TEST(Tier1ModelLocksTest, StopWhileAnotherHolderKeepsTheFileGivesTheGateBack) {
    TempDir dir;
    const std::string path = dir.str() + "/tier1.lock";
    ExclusiveFileLock other = Tier1ProcessLock::acquire(path);  // another open: kept out too
    ASSERT_TRUE(other.held());

    Tier1Serializer gate;
    Tier1ModelLocks locks(gate, path, 10ms);
    std::stop_source stop;
    std::optional<Tier1ModelLocks::Held> held;
    std::jthread waiter([&] { held = locks.take(stop.get_token()); });
    // A busy gate means the waiter is past the first lock and has only the file left to wait for.
    ASSERT_TRUE(waitUntil([&] { return gate.isBusy(); }));
    // Leaves time for several of the 10 ms polls before the stop.
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
    waiter.join();
    EXPECT_FALSE(held.has_value());
    EXPECT_FALSE(gate.isBusy());

    other.release();
    // Succeeds only if the abandoned attempt left neither the gate nor the file locked.
    held = locks.take();
    EXPECT_TRUE(held.has_value());
    EXPECT_TRUE(gate.isBusy());
}

}  // namespace
}  // namespace tolvin
