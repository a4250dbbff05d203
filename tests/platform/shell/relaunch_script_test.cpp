// The relaunch script that ships with the application, run as the agent runs it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/login_services.h"
#include "base/process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tolvin {
namespace {

using testing::TempDir;

const std::string kScript =
    std::string(TOLVIN_SOURCE_ROOT) + "/src/platform/shell/resources/tolvin-resurrect.sh";

class RelaunchScriptTest : public ::testing::Test {
  protected:
    TempDir dir_;
    // A stand-in application with a space and regex characters in its path, which leaves a
    // file behind when it is started.
    std::string executable_ = dir_.str() + "/pre fix (1)/bin/tolvin";
    std::string started_ = dir_.str() + "/started";
    std::string marker_ = dir_.str() + "/deliberate-quit.marker";

    void SetUp() override {
        dir_.write("pre fix (1)/bin/tolvin", "#!/bin/sh\ntouch \"" + started_ + "\"\n");
        ::chmod(executable_.c_str(), 0755);
    }

    int run(const std::string& pattern) {
        process::Spec spec;
        spec.executable = "/bin/sh";
        spec.arguments = {kScript, executable_, marker_, pattern};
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
    EXPECT_FALSE(std::filesystem::exists(started_));
}

TEST_F(RelaunchScriptTest, DoesNothingWhileAMatchingProcessRuns) {
    // This test binary's own command line stands for the running application.
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(run(shellapp::PgrepPatternEscaping::executablePattern(self)), 0);
    EXPECT_FALSE(std::filesystem::exists(started_));
}

}  // namespace
}  // namespace tolvin
