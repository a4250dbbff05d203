#include "base/processes/process_end_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "base/processes/process_identity.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

// A child that sleeps until it is killed; reaped when the test is done with it.
class Sleeper {
  public:
    Sleeper() : pid_(::fork()) {
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~Sleeper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

// A process is watched only as the one that started at the instant given: its end is seen as
// soon as it comes, and an id that another process holds now (or no process) has ended already,
// so no watch ever waits on a process that merely took a left run's id.
TEST(ProcessEndWatchTest, WaitsForTheVeryProcessAndNeverForOneThatTookItsId) {
    Sleeper child;
    ASSERT_GT(child.pid(), 0);
    std::optional<std::uint64_t> ticks;
    for (int tries = 0; tries < 200 && !ticks; ++tries) ticks = process::startTicks(child.pid());
    ASSERT_TRUE(ticks);

    EXPECT_TRUE(process::EndWatch(child.pid(), *ticks + 1).waitFor(0ms)) << "another start";
    EXPECT_TRUE(process::EndWatch(1 << 30, *ticks).waitFor(0ms)) << "no such process";

    process::EndWatch watch(child.pid(), *ticks);
    EXPECT_FALSE(watch.waitFor(50ms));
    ::kill(child.pid(), SIGKILL);
    EXPECT_TRUE(watch.waitFor(30s));
}

}  // namespace
}  // namespace tolvin
