// The relaunch script that ships with the application, run as the agent runs it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/shell/login_services.h"
#include "base/processes/process.h"
#include "support/file_inspection.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tolvin {
namespace {

using testing::contentsOf;
using testing::TempDir;

const std::string kScript =
    std::string(TOLVIN_SOURCE_ROOT) + "/src/platform/shell/resources/tolvin-resurrect.sh";

class RelaunchScriptTest : public ::testing::Test {
  protected:
    TempDir dir_;
    // A stand-in application whose path holds what a shell or a regular expression would
    // read as syntax (spaces, quotes, "$", a command substitution, a line feed, parentheses),
    // which leaves a file behind when it is started.
    std::string prefix_ = "pre fix (1) \"q\" 'a' $HOME `id`;\n.*";
    std::string executable_ = dir_.str() + "/" + prefix_ + "/bin/tolvin";
    std::string started_ = dir_.str() + "/started";
    std::string marker_ = dir_.str() + "/deliberate-quit.marker";

    void SetUp() override {
        dir_.write(prefix_ + "/bin/tolvin", "#!/bin/sh\necho started >>\"" + started_ + "\"\n");
        ::chmod(executable_.c_str(), 0755);
    }

    // Starts a long-running program (a copy of sleep) at `path` under the command name
    // `commandName`, as a running application; `stopRunning` ends it.
    static pid_t startRunning(const std::string& path, const std::string& commandName) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file("/bin/sleep", path,
                                   std::filesystem::copy_options::overwrite_existing);
        std::string name = commandName;
        std::string seconds = "60";
        char* arguments[] = {name.data(), seconds.data(), nullptr};
        pid_t running = 0;
        EXPECT_EQ(::posix_spawn(&running, path.c_str(), nullptr, nullptr, arguments, environ), 0);
        return running;
    }
    static void stopRunning(pid_t running) {
        ::kill(running, SIGKILL);
        ::waitpid(running, nullptr, 0);
    }

    // Starts are detached from the script, so a run that wrongly started the application may
    // show it only later. After a run that must start it: waits for that start, then gives any
    // earlier, wrongful one (forked before it) a moment to show, and expects this one alone.
    void expectExactlyOneStart() {
        ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(started_); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(contentsOf(started_), "started\n");
    }

    int run(const std::string& pattern,
            std::optional<std::vector<std::string>> environment = std::nullopt) {
        process::Spec spec;
        spec.executable = "/bin/sh";
        spec.arguments = {kScript, executable_, marker_, pattern};
        spec.environment = std::move(environment);
        return process::run(spec).status;
    }
};

TEST_F(RelaunchScriptTest, StartsTheApplicationWhenNothingMatchesAndNoQuitWasChosen) {
    EXPECT_EQ(run(shellapp::PgrepPatternEscaping::executablePattern(executable_)), 0);
    EXPECT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(started_); }));
}

TEST_F(RelaunchScriptTest, DoesNothingAfterAChosenQuit) {
    dir_.write("deliberate-quit.marker", "quit=true\n");
    EXPECT_EQ(run(shellapp::PgrepPatternEscaping::executablePattern(executable_)), 0);
    std::filesystem::remove(marker_);
    // Once nothing holds it back, a run starts it.
    EXPECT_EQ(run(shellapp::PgrepPatternEscaping::executablePattern(executable_)), 0);
    expectExactlyOneStart();
}

// Only a process matcher that ran and found nothing may lead to a start: a matcher that is
// missing or fails says nothing about whether the application runs, and a second copy every
// few minutes is worse than none.
TEST_F(RelaunchScriptTest, StartsOnlyWhenTheProcessMatcherFoundNothing) {
    const auto runWithMatcherExiting = [&](int status) {
        const std::string matcher =
            dir_.write("bin/pgrep", "#!/bin/sh\nexit " + std::to_string(status) + "\n");
        ::chmod(matcher.c_str(), 0755);
        return run(shellapp::PgrepPatternEscaping::executablePattern(executable_),
                   std::vector<std::string>{"PATH=" + dir_.str() + "/bin:/usr/bin:/bin"});
    };
    for (const int status : {2, 3, 127}) EXPECT_EQ(runWithMatcherExiting(status), 0);
    EXPECT_EQ(runWithMatcherExiting(1), 0);
    expectExactlyOneStart();
}

// A launcher that starts the application by its bare name ("Exec=tolvin" in a menu entry, or
// "tolvin" typed in a shell) leaves a command line that the pattern cannot match; the running
// executable itself still says that the application runs.
TEST_F(RelaunchScriptTest, DoesNothingWhileTheApplicationRunsUnderAnotherCommandName) {
    // The start is recorded by the detaching command, as the stand-in itself records nothing.
    const std::string recorder =
        dir_.write("bin/nohup", "#!/bin/sh\necho started >>\"" + started_ + "\"\n");
    ::chmod(recorder.c_str(), 0755);
    const std::vector<std::string> environment{"PATH=" + dir_.str() + "/bin:/usr/bin:/bin"};
    const std::string pattern = shellapp::PgrepPatternEscaping::executablePattern(executable_);

    const pid_t running = startRunning(executable_, "tolvin");
    EXPECT_EQ(run(pattern, environment), 0);
    stopRunning(running);

    // Once nothing holds it back, a run starts it.
    EXPECT_EQ(run(pattern, environment), 0);
    expectExactlyOneStart();
}

TEST_F(RelaunchScriptTest, DoesNothingWhileAMatchingProcessRuns) {
    // Another program whose command line the pattern matches stands for the running
    // application, so that only the pattern can tell.
    const std::string other = dir_.str() + "/" + prefix_ + "/other/tolvin";
    const std::string pattern = shellapp::PgrepPatternEscaping::executablePattern(other);
    const pid_t running = startRunning(other, other);
    EXPECT_EQ(run(pattern), 0);
    stopRunning(running);

    // Once nothing holds it back, a run starts it.
    EXPECT_EQ(run(pattern), 0);
    expectExactlyOneStart();
}

}  // namespace
}  // namespace tolvin
