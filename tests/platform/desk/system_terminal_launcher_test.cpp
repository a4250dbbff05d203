/*
 * Checks how a terminal for a new chat is found, given its arguments and started. Candidates come
 * from TERMINAL and PATH in an environment map that the test supplies, and they are tried in order
 * until one starts. The chat command is put into that terminal's own argument form, its program
 * name first resolved to an absolute path where PATH has it. Stub files stand for the terminals,
 * and a recording starter takes the launches.
 */
#include "platform/desk/system_terminal_launcher.h"

#include <gtest/gtest.h>

#include "platform/desk/desk_platform_fakes.h"

namespace tolvin::desk {
namespace {

using testing::installStub;
using tolvin::testing::TempDir;

class SystemTerminalLauncherTest : public ::testing::Test {
  protected:
    SystemTerminalLauncher launcher(std::map<std::string, std::string> environment) {
        return SystemTerminalLauncher(std::move(environment), starter);
    }
    TempDir dir;
    std::string bin = dir.str() + "/bin";
    std::shared_ptr<testing::RecordingStarter> starter =
        std::make_shared<testing::RecordingStarter>();
    // The prompt holds a quote and a CRLF: the launch tests expect the quote untouched and the
    // line ending reduced to a plain newline.
    FreshChatCommand command = FreshChatCommand::build("it's a\r\nprompt", "claude");
};

TEST_F(SystemTerminalLauncherTest, PrefersTerminalThenTheDebianAlternativeThenCommonOnes) {
    const std::string xterm = installStub(dir, "bin/xterm");
    const std::string kitty = installStub(dir, "bin/kitty");
    const std::string alternative = installStub(dir, "bin/x-terminal-emulator");
    const std::string foot = installStub(dir, "other/foot");
    // kitty precedes xterm although it was installed later, so the order is the launcher's
    // preference. foot is missing because its folder is not on this PATH.
    EXPECT_EQ(launcher({{"PATH", bin}}).installedTerminals(),
              (std::vector<std::string>{alternative, kitty, xterm}));
    // TERMINAL moves xterm to the front without listing it a second time.
    EXPECT_EQ(launcher({{"PATH", bin}, {"TERMINAL", "xterm"}}).installedTerminals(),
              (std::vector<std::string>{xterm, alternative, kitty}));
    // An absolute value is taken even though its folder is not on PATH.
    EXPECT_EQ(launcher({{"PATH", bin}, {"TERMINAL", foot}}).installedTerminals().front(), foot);
    // A relative value or PATH entry would depend on the current folder.
    EXPECT_EQ(launcher({{"PATH", "bin:" + bin}, {"TERMINAL", "other/foot"}}).installedTerminals(),
              (std::vector<std::string>{alternative, kitty, xterm}));
    EXPECT_TRUE(launcher({{"PATH", "bin"}}).installedTerminals().empty());
    // A value with arguments names no program: it is neither split nor handed to a shell.
    EXPECT_EQ(launcher({{"PATH", bin}, {"TERMINAL", "kitty -1"}}).installedTerminals(),
              (std::vector<std::string>{alternative, kitty, xterm}));
}

TEST_F(SystemTerminalLauncherTest, StartsTheTerminalInTheChatsFolderWithThePromptAsOneArgument) {
    const std::string kitty = installStub(dir, "bin/kitty");
    EXPECT_EQ(launcher({{"PATH", bin}}).launch(command, "/work/it's"),
              TerminalLaunchOutcome::started);
    ASSERT_EQ(starter->started.size(), 1u);
    const auto& spec = starter->started[0];
    EXPECT_EQ(spec.executable, kitty);
    EXPECT_EQ(spec.workingDirectory, "/work/it's");
    // The prompt is one element of the argument list, so its quote and newline need no shell
    // escaping. No claude is on this PATH, so the bare name goes through unchanged.
    EXPECT_EQ(spec.arguments,
              (std::vector<std::string>{"--directory", "/work/it's", "claude", "it's a\nprompt"}));
}

TEST_F(SystemTerminalLauncherTest, ABareProgramNameReachesTheTerminalAsAnAbsolutePath) {
    // The terminal would search PATH itself, relative entries included, from the chat's folder,
    // where a checked-out repository could hold a program of that name.
    installStub(dir, "bin/kitty");
    installStub(dir, "rel/claude");
    const std::string claude = installStub(dir, "tools/claude");
    auto terminal =
        launcher({{"PATH", "rel:" + bin + ":" + dir.str() + "/tools"}, {"TERMINAL", "kitty"}});
    // The launch folder is `dir`, where the relative entry `rel` would lead to rel/claude. The
    // expected tools/claude shows that this entry was skipped although it comes first on PATH.
    ASSERT_EQ(terminal.launch(command, dir.str()), TerminalLaunchOutcome::started);
    EXPECT_EQ(starter->started.back().arguments,
              (std::vector<std::string>{"--directory", dir.str(), claude, "it's a\nprompt"}));
    // A path is the caller's choice and stays as it is.
    const FreshChatCommand explicitPath{{"/opt/claude/bin/claude", "p"}};
    ASSERT_EQ(terminal.launch(explicitPath, dir.str()), TerminalLaunchOutcome::started);
    // Index 2 is the program, after --directory and the folder.
    EXPECT_EQ(starter->started.back().arguments.at(2), "/opt/claude/bin/claude");
}

TEST_F(SystemTerminalLauncherTest, ArgumentsByTerminal) {
    const FreshChatCommand c{{"claude", "p"}};
    // Terminals differ in how they take a folder and in what ends their own options. xterm has no
    // folder option, and x-terminal-emulator or an unknown name may be any program, so these get
    // only -e and depend on the working directory set for the process.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"/usr/bin/gnome-terminal", {"--working-directory=/w", "--", "claude", "p"}},
        {"/usr/bin/konsole", {"--workdir", "/w", "-e", "claude", "p"}},
        {"/usr/bin/xfce4-terminal", {"--working-directory=/w", "-x", "claude", "p"}},
        {"/usr/bin/alacritty", {"--working-directory", "/w", "-e", "claude", "p"}},
        {"/usr/bin/foot", {"--working-directory=/w", "claude", "p"}},
        {"/usr/bin/wezterm", {"start", "--cwd", "/w", "--", "claude", "p"}},
        {"/usr/bin/xterm", {"-e", "claude", "p"}},
        {"/usr/bin/x-terminal-emulator", {"-e", "claude", "p"}},
        {"/opt/odd/myterm", {"-e", "claude", "p"}},
    };
    for (const auto& [terminal, expected] : cases) {
        EXPECT_EQ(SystemTerminalLauncher::argumentsFor(terminal, c, "/w"), expected) << terminal;
    }
}

TEST_F(SystemTerminalLauncherTest, NoneFoundOrNoneStartsAreOutcomes) {
    EXPECT_EQ(launcher({{"PATH", bin}}).launch(command, "/w"),
              TerminalLaunchOutcome::noTerminalFound);
    EXPECT_TRUE(starter->started.empty());

    const std::string xterm = installStub(dir, "bin/xterm");
    const std::string kitty = installStub(dir, "bin/kitty");
    starter->refused = {kitty};
    // kitty is preferred but refused, so the launcher goes on to xterm. Both attempts are
    // recorded, and the last one is xterm's.
    EXPECT_EQ(launcher({{"PATH", bin}}).launch(command, "/w"), TerminalLaunchOutcome::started);
    EXPECT_EQ(starter->started.back().executable, xterm);
    starter->refused = {kitty, xterm};
    // Terminals were found but none started, which callers can tell apart from finding none at
    // all.
    EXPECT_EQ(launcher({{"PATH", bin}}).launch(command, "/w"),
              TerminalLaunchOutcome::failedToStart);
}

}  // namespace
}  // namespace tolvin::desk
