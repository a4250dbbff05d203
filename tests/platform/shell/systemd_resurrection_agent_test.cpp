/*
 * Checks the unit text and the install and uninstall steps of the systemd agent without running
 * systemctl. The fixture hands the agent a lambda as its command runner, which records each
 * argument list in `calls_` and answers with the exit code found in `statusOf_`. The unit files
 * are real ones in a temporary folder, so the tests read them back from disk. The first two tests
 * pin the pure rendering functions, and the fixture tests then use those functions to build the
 * expected file contents.
 */
#include "platform/shell/systemd_resurrection_agent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/shell/systemd_units.h"
#include "support/file_inspection.h"
#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using shellapp::OperationResult;
using testing::contentsOf;
using testing::modeOf;
using testing::TempDir;
using Calls = std::vector<std::vector<std::string>>;

TEST(SystemdUnits, ArgumentsAreQuotedForTheUnitFileParser) {
    EXPECT_EQ(SystemdUnits::quoteArgument("/usr/bin/tolvin"), "\"/usr/bin/tolvin\"");
    EXPECT_EQ(SystemdUnits::quoteArgument("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
    // systemd expands `%` specifiers and `$` variables in ExecStart, so each is doubled to stay
    // literal: `100% $HOME` becomes `100%% $$HOME`.
    EXPECT_EQ(SystemdUnits::quoteArgument("100% $HOME"), "\"100%% $$HOME\"");
    // A raw newline would end the setting in the unit file, so the byte 0x0a is written as the
    // four characters `\x0a`.
    EXPECT_EQ(SystemdUnits::quoteArgument("a\nb"), "\"a\\x0ab\"");
    // The unit parser ignores a line that is not UTF-8, so such bytes go escaped; UTF-8 stays.
    EXPECT_EQ(SystemdUnits::quoteArgument("/caf\xe9/x"), "\"/caf\\xe9/x\"");
    // The bytes c3 a9 form one valid UTF-8 character and pass unchanged, while the e9 above is
    // followed by `/` and so is no valid sequence.
    EXPECT_EQ(SystemdUnits::quoteArgument("/caf\xc3\xa9"), "\"/caf\xc3\xa9\"");
}

TEST(SystemdUnits, ServiceRunsTheScriptWithItsThreeArgumentsAndTimerEvery300Seconds) {
    // The pattern's closing `$` comes out as `$$`, which systemd turns back into one before the
    // script sees it. KillMode=process matters because the default mode kills what is left in the
    // service's control group once the script exits.
    EXPECT_EQ(
        SystemdUnits::renderService("/p/share/tolvin/tolvin-resurrect.sh", "/p/bin/tolvin",
                                    "/d/Tolvin/deliberate-quit.marker", "^/p/bin/tolvin( |$)"),
        "[Unit]\n"
        "Description=Relaunch Tolvin after an exit that was not a quit\n"
        "\n"
        "[Service]\n"
        "Type=oneshot\n"
        "ExecStart=/bin/sh \"/p/share/tolvin/tolvin-resurrect.sh\" \"/p/bin/tolvin\" "
        "\"/d/Tolvin/deliberate-quit.marker\" \"^/p/bin/tolvin( |$$)\"\n"
        "# The application the script starts outlives the script.\n"
        "KillMode=process\n");
    // Only the lines that matter are searched for, so other timer text can change without failing
    // here. The Unit= value must match the file name the service is written under.
    const std::string timer = SystemdUnits::renderTimer();
    EXPECT_NE(timer.find("OnUnitActiveSec=300\n"), std::string::npos);
    EXPECT_NE(timer.find("Unit=com.quenwick.tolvin.resurrect.service\n"), std::string::npos);
    EXPECT_NE(timer.find("WantedBy=timers.target\n"), std::string::npos);
}

class AgentTest : public ::testing::Test {
  protected:
    // The path members below are initialised from `dir_`, so it has to stay declared before them.
    TempDir dir_;
    // The space, `&` and parentheses make the tests cover both the quoting of arguments and the
    // escaping of the process pattern.
    std::string prefix_ = dir_.str() + "/pre fix&(1)";
    // SetUp does not create this folder, so an install has to make it.
    std::string units_ = dir_.str() + "/config/systemd/user";
    std::string app_ = dir_.str() + "/data/Tolvin";
    Calls calls_;
    std::map<std::string, int> statusOf_;  // by the argument after "--user"

    void SetUp() override {
        dir_.write("pre fix&(1)/bin/tolvin", "");
        dir_.write("pre fix&(1)/share/tolvin/tolvin-resurrect.sh", "");
        // This program has no share folder with the script beside it, unlike the one under the
        // prefix.
        dir_.write("build/tolvin", "");
    }

    // Each call builds a new agent, but they all record into the same `calls_`. The lambda
    // captures `this`, so an agent must not outlive the fixture.
    SystemdResurrectionAgent agent(const std::string& executable) {
        return SystemdResurrectionAgent(
            shellapp::InstallLayout::of(executable, RealFileSystem::shared()), {units_, app_},
            [this](const std::vector<std::string>& arguments) {
                calls_.push_back(arguments);
                // A verb missing from the map gets 0 through operator[], so a command succeeds
                // unless the test sets another status.
                return CommandOutcome{statusOf_[arguments.at(1)], {}};
            });
    }
    std::string service() const { return units_ + "/com.quenwick.tolvin.resurrect.service"; }
    std::string timer() const { return units_ + "/com.quenwick.tolvin.resurrect.timer"; }
};

TEST_F(AgentTest, InstallWritesBothUnitsAndStartsTheTimer) {
    statusOf_["stop"] = 5;  // not running yet: ignored
    EXPECT_EQ(agent(prefix_ + "/bin/tolvin").install(), OperationResult::success());
    // The order counts: the reload makes systemd read the new files before the timer is enabled.
    // `enable --now` leaves a timer that is already running alone, so the stop is what lets it
    // start afresh.
    EXPECT_EQ(calls_,
              (Calls{{"--user", "stop", "com.quenwick.tolvin.resurrect.timer"},
                     {"--user", "daemon-reload"},
                     {"--user", "enable", "--now", "com.quenwick.tolvin.resurrect.timer"}}));
    // In the pattern `(1)` becomes `\(1\)`, so the parentheses match literally instead of forming
    // a group, while the space and `&` stay as they are.
    EXPECT_EQ(contentsOf(service()),
              SystemdUnits::renderService(prefix_ + "/share/tolvin/tolvin-resurrect.sh",
                                          prefix_ + "/bin/tolvin", app_ + "/deliberate-quit.marker",
                                          "^" + dir_.str() + "/pre fix&\\(1\\)/bin/tolvin( |$)"));
    EXPECT_EQ(contentsOf(timer()), SystemdUnits::renderTimer());
    EXPECT_EQ(modeOf(service()), 0600);

    // A second install replaces the units and starts the timer afresh.
    EXPECT_EQ(agent(prefix_ + "/bin/tolvin").install(), OperationResult::success());
    // Three commands for each install; `calls_` is not cleared in between.
    EXPECT_EQ(calls_.size(), 6u);
}

// The unit folder is the user's, often a link into a dotfiles checkout: used as it is.
TEST_F(AgentTest, TheUsersOwnUnitFolderIsUsedAsItIs) {
    // The explicit chmod makes the starting mode 0755 whatever the umask is, so the check at the
    // end can tell whether the install tightened it.
    std::filesystem::create_directories(dir_.str() + "/dotfiles/user");
    ::chmod((dir_.str() + "/dotfiles/user").c_str(), 0755);
    // Only the parent is made, because the link itself has to take the name `user`.
    std::filesystem::create_directories(dir_.str() + "/config/systemd");
    std::filesystem::create_directory_symlink(dir_.str() + "/dotfiles/user", units_);
    EXPECT_EQ(agent(prefix_ + "/bin/tolvin").install(), OperationResult::success());
    EXPECT_EQ(contentsOf(dir_.str() + "/dotfiles/user/com.quenwick.tolvin.resurrect.timer"),
              SystemdUnits::renderTimer());
    EXPECT_EQ(modeOf(dir_.str() + "/dotfiles/user"), 0755);
}

TEST_F(AgentTest, OnlyTheEnableOutcomeCounts) {
    statusOf_["enable"] = 5;
    EXPECT_EQ(agent(prefix_ + "/bin/tolvin").install(),
              OperationResult::failed(
                  "systemctl --user enable --now com.quenwick.tolvin.resurrect.timer exited 5"));
}

TEST_F(AgentTest, ABuildFolderProgramNeverInstallsAndUninstallsNothing) {
    auto built = agent(dir_.str() + "/build/tolvin");
    // The refusal comes before any command or write, as the empty `calls_` and the absent unit
    // folder show. Uninstall reports success yet runs nothing, so a build folder program leaves an
    // installed copy's timer running.
    EXPECT_EQ(built.install(),
              OperationResult::failed(shellapp::ResurrectionAgent::kNotInstalledReason));
    EXPECT_EQ(built.uninstall(), OperationResult::success());
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(std::filesystem::exists(units_));
}

TEST_F(AgentTest, AnInstallationWithoutItsScriptInstallsNothing) {
    // The program is still in its bin folder, so this failure is told apart from the build folder
    // one by its reason.
    std::filesystem::remove(prefix_ + "/share/tolvin/tolvin-resurrect.sh");
    EXPECT_EQ(agent(prefix_ + "/bin/tolvin").install(),
              OperationResult::failed("tolvin-resurrect.sh resource not found"));
    EXPECT_TRUE(calls_.empty());
}

TEST_F(AgentTest, UnwritableUnitFolderFailsBeforeSystemctl) {
    // A plain file under the folder's name makes creating the folder fail.
    dir_.write("config/systemd/user", "a file in the folder's place");
    const auto result = agent(prefix_ + "/bin/tolvin").install();
    EXPECT_FALSE(result.succeeded);
    // The reason names the service, so that unit is written before the timer. No command has run
    // by then, not even the stop.
    EXPECT_TRUE(result.reason.starts_with("could not write " + service() + ": ")) << result.reason;
    EXPECT_TRUE(calls_.empty());
}

TEST_F(AgentTest, UninstallStopsTheTimerAndRemovesTheUnitsEvenWhenAbsent) {
    auto installed = agent(prefix_ + "/bin/tolvin");
    // With no units on disk the uninstall still succeeds.
    EXPECT_EQ(installed.uninstall(), OperationResult::success());
    ASSERT_EQ(installed.install(), OperationResult::success());
    // Drops the calls of the first uninstall and the install, so that the comparison below sees
    // the last uninstall alone.
    calls_.clear();
    statusOf_["disable"] = 1;  // not loaded: ignored
    EXPECT_EQ(installed.uninstall(), OperationResult::success());
    EXPECT_EQ(calls_, (Calls{{"--user", "disable", "--now", "com.quenwick.tolvin.resurrect.timer"},
                             {"--user", "daemon-reload"}}));
    EXPECT_FALSE(std::filesystem::exists(service()));
    EXPECT_FALSE(std::filesystem::exists(timer()));
}

// A file system whose removals are refused, as a unit folder the user made read-only is.
class NoRemovalFileSystem final : public testing::ForwardingFileSystem {
  public:
    std::error_code removeAll(const std::string&) const override {
        return std::make_error_code(std::errc::permission_denied);
    }
};

TEST_F(AgentTest, AUnitThatCannotBeRemovedFailsTheUninstall) {
    // A normal agent installs first, so there are real unit files to remove.
    ASSERT_EQ(agent(prefix_ + "/bin/tolvin").install(), OperationResult::success());
    // Declared before the agent that is given it, so it is destroyed after that agent.
    const NoRemovalFileSystem fs;
    SystemdResurrectionAgent stuck(
        shellapp::InstallLayout::of(prefix_ + "/bin/tolvin", fs), {units_, app_},
        [](const std::vector<std::string>&) {
            return CommandOutcome{0, {}};
        },
        fs);
    // The runner answers 0 throughout, so the failure comes from the removal alone, and the unit
    // it names is the timer.
    EXPECT_EQ(stuck.uninstall(), OperationResult::failed(
                                     "could not remove " + timer() + ": " +
                                     std::make_error_code(std::errc::permission_denied).message()));
}

TEST_F(AgentTest, ASystemctlThatCannotStartIsReported) {
    SystemdResurrectionAgent agent(
        shellapp::InstallLayout::of(prefix_ + "/bin/tolvin", RealFileSystem::shared()),
        {units_, app_}, [](const std::vector<std::string>&) {
            // An empty status means the process never started, as opposed to exiting with a code;
            // the text beside it ends up in the reason.
            return CommandOutcome{std::nullopt, "no such file"};
        });
    EXPECT_EQ(agent.install(), OperationResult::failed("systemctl failed to launch: no such file"));
}

}  // namespace
}  // namespace tolvin
