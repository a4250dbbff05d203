#include "status_line/status_line_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/files/whole_file.h"
#include "base/processes/process.h"
#include "base/text/shell_quote.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using testing::TempDir;

constexpr const char* kProgram = "/opt/tolvin's/bin/tolvin-statusline";

// Settings whose status command is `command`, laid out as Claude Code writes them.
std::string withStatusCommand(const std::string& command) {
    return nlohmann::ordered_json{{"statusLine", {{"type", "command"}, {"command", command}}}}.dump(
               2) +
           "\n";
}

// What installs before the status-line program wrote: tolvind's subcommand.
std::string earlierCommand(const std::optional<std::string>& previous) {
    std::string command = "'/usr/bin/tolvind' statusline";
    if (previous) command += " --then " + shellQuote(*previous);
    return command;
}

struct RoundTripCase {
    std::string name;
    std::optional<std::string> before;  // nothing: no settings file
    std::string installedCommand;       // what "statusLine.command" holds once installed
    std::optional<std::string> undone;  // the file after the undo; nothing: `before` again
    // An earlier install of ours is not the file before Tolvin changed it: it is not kept as
    // the first file, and when it holds nothing else the undo removes it.
    bool earlierInstall = false;
};

TEST(StatusLineSetupTest, InstallWrapsOrAddsAndUninstallPutsBackWhatWasThere) {
    const std::string ours = StatusLineSetup::command(kProgram, std::nullopt);
    const std::string theirs = "~/bin/line.sh | head -1 'x'";
    const std::vector<RoundTripCase> cases{
        {"other keys, no status line",
         "{\n  \"model\": \"opus\",\n  \"env\": {\n    \"B\": \"1\",\n    \"A\": \"é\"\n  "
         "}\n}\n",
         ours, std::nullopt},
        {"an existing status command with its own keys",
         "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"~/bin/line.sh | "
         "head -1 'x'\",\n"
         "    \"padding\": 0\n  },\n  \"z\": [\n    1,\n    2.5\n  ]\n}\n",
         StatusLineSetup::command(kProgram, theirs), std::nullopt},
        {"no settings file", std::nullopt, ours, std::nullopt},
        {"an empty object", "{}", ours, std::nullopt},
        {"an empty file, which Claude Code takes for no settings", "", ours, "{}"},
        {"an earlier install of tolvind statusline, now the program",
         withStatusCommand(earlierCommand(std::nullopt)), ours, std::nullopt, true},
        {"an earlier install wrapping the user's command, still wrapping it",
         withStatusCommand(earlierCommand(theirs)), StatusLineSetup::command(kProgram, theirs),
         withStatusCommand(theirs), true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.str() + "/claude/settings.json";
        if (c.before) dir.write("claude/settings.json", *c.before);

        const auto installed = StatusLineSetup::install(path, kProgram);
        EXPECT_FALSE(installed.failed) << c.name << ": " << installed.message;
        EXPECT_TRUE(installed.changed) << c.name;
        const auto settings = nlohmann::ordered_json::parse(*readWholeFile(path));
        EXPECT_EQ(settings["statusLine"]["command"], c.installedCommand) << c.name;
        EXPECT_EQ(settings["statusLine"]["type"], "command") << c.name;
        EXPECT_EQ(StatusLineSetup::inspect(path).state, StatusLineSetup::State::setUp) << c.name;
        EXPECT_EQ(readWholeFile(StatusLineSetup::backupPath(path)),
                  c.earlierInstall ? std::nullopt : c.before)
            << c.name;

        const auto again = StatusLineSetup::install(path, kProgram);
        EXPECT_FALSE(again.changed) << c.name;

        const auto undone = StatusLineSetup::uninstall(path);
        EXPECT_TRUE(undone.changed) << c.name << ": " << undone.message;
        if (!c.before || (c.earlierInstall && !c.undone)) {
            EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
            continue;
        }
        const auto after = nlohmann::ordered_json::parse(*readWholeFile(path));
        const std::optional<std::string> undoneText = c.undone ? c.undone : c.before;
        const auto expected = nlohmann::ordered_json::parse(undoneText.value_or("{}"));
        EXPECT_EQ(after, expected) << c.name;
        // Key order and layout come back too for a file laid out as Claude Code writes it.
        if (undoneText && undoneText->ends_with("\n")) {
            EXPECT_EQ(readWholeFile(path), undoneText) << c.name;
        }
        EXPECT_EQ(StatusLineSetup::inspect(path).state, StatusLineSetup::State::notSetUp) << c.name;
        EXPECT_FALSE(StatusLineSetup::uninstall(path).changed) << c.name;
    }
}

TEST(StatusLineSetupTest, AFileThatCannotBeEditedIsNeverRewritten) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not JSON", "{\"model\": \"opus\",,}"},
        {"not an object", "[1]"},
        {"a status line that is not a command", "{\"statusLine\": {\"type\": \"static\"}}"},
        {"a status command that is not text", "{\"statusLine\": {\"command\": 3}}"},
        {"too deep", std::string(400, '[') + std::string(400, ']')},
        {"too large", "{\"a\": \"" + std::string(kMaxOutsideDocumentBytes, 'x') + "\"}"},
    };
    for (const auto& [name, text] : cases) {
        TempDir dir;
        const std::string path = dir.write("settings.json", text);
        const auto outcome = StatusLineSetup::install(path, kProgram);
        EXPECT_TRUE(outcome.failed) << name;
        EXPECT_FALSE(outcome.changed) << name;
        EXPECT_EQ(outcome.message.find('\n'), std::string::npos) << name;
        EXPECT_EQ(readWholeFile(path), text) << name;
        EXPECT_FALSE(std::filesystem::exists(StatusLineSetup::backupPath(path))) << name;
    }
}

TEST(StatusLineSetupTest, TheFileKeepsItsModeAndALinkStaysALink) {
    TempDir dir;
    const std::string real = dir.write("dotfiles/settings.json", "{\"a\": 1}\n");
    ::chmod(real.c_str(), 0644);
    const std::string link = dir.str() + "/settings.json";
    std::filesystem::create_symlink(real, link);
    ASSERT_FALSE(StatusLineSetup::install(link, kProgram).failed);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(StatusLineSetup::inspect(real).state, StatusLineSetup::State::setUp);
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(StatusLineSetupTest, AnEarlierInstallIsUndoneWithoutInstallingFirst) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {withStatusCommand(earlierCommand(std::nullopt)), std::nullopt},
        {withStatusCommand("'/usr/bin/tolvin-statusline'"), std::nullopt},
        {withStatusCommand(earlierCommand("mine")), withStatusCommand("mine")},
        {withStatusCommand("'/usr/bin/tolvin-statusline' --then 'mine'"),
         withStatusCommand("mine")},
    };
    // Without a first file kept beside it, a file holding only our command is one an earlier
    // install made, and it goes.
    for (const auto& [before, after] : cases) {
        TempDir dir;
        const std::string path = dir.write("settings.json", before);
        EXPECT_EQ(StatusLineSetup::inspect(path).state, StatusLineSetup::State::setUp) << before;
        EXPECT_TRUE(StatusLineSetup::uninstall(path).changed) << before;
        EXPECT_EQ(readWholeFile(path), after) << before;
    }
}

TEST(StatusLineSetupTest, CommandsReadBackOnlyInTheFormsTheyAreWritten) {
    const std::string previous = "echo 'it''s' \"$HOME\"";
    EXPECT_EQ(StatusLineSetup::parseCommand(StatusLineSetup::command(kProgram, previous)),
              (StatusLineSetup::OurCommand{kProgram, previous}));
    EXPECT_EQ(
        StatusLineSetup::parseCommand(StatusLineSetup::command("/usr/bin/tolvin-statusline", {})),
        (StatusLineSetup::OurCommand{"/usr/bin/tolvin-statusline", std::nullopt}));
    EXPECT_EQ(StatusLineSetup::parseCommand(earlierCommand(previous)),
              (StatusLineSetup::OurCommand{"/usr/bin/tolvind", previous}));
    EXPECT_EQ(StatusLineSetup::parseCommand("'/usr/bin/tolvin-statusline' --then 'x'"),
              (StatusLineSetup::OurCommand{"/usr/bin/tolvin-statusline", "x"}));
    for (const char* other :
         {"if [ -x '/a/tolvin-statusline' ]; then exec '/b/tolvin-statusline'; fi",
          "if [ -x '/a/tolvin-statusline' ]; then exec '/a/tolvin-statusline' --then 'x'; else "
          "exec /bin/sh -c 'y'; fi",
          "if [ -x '/a/other' ]; then exec '/a/other'; fi",
          "if [ -x '/a/tolvin-statusline' ]; then exec '/a/tolvin-statusline'; fi; rm x",
          "tolvind statusline", "tolvin-statusline", "'/usr/bin/other' statusline",
          "'/usr/bin/tolvind'", "'/usr/bin/tolvin-statusline' statusline",
          "'/usr/bin/tolvind' statusline --then 'a' b", "'/usr/bin/tolvind' receipt",
          "'/usr/bin/tolvind' statusline; rm x", "'/usr/bin/tolvin-statusline'; rm x"}) {
        EXPECT_EQ(StatusLineSetup::parseCommand(other), std::nullopt) << other;
    }
}

TEST(StatusLineSetupTest, TheProgramIsLookedForBesideTheRunningOne) {
    EXPECT_EQ(StatusLineSetup::programBeside("/opt/t/bin/tolvind"), "/opt/t/bin/tolvin-statusline");
}

// The desktop program run from its build tree finds the status-line program where the tree
// builds it; an installed one, beside it.
TEST(StatusLineSetupTest, TheProgramIsFoundInAnInstallationAndInABuildTree) {
    struct Case {
        std::string name;
        std::vector<std::string> executables;  // made, relative to the folder
        std::string running;
        std::optional<std::string> buildFolder;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases{
        {"installed beside", {"bin/tolvin-statusline"}, "bin/tolvin", std::nullopt,
         "bin/tolvin-statusline"},
        {"a build tree", {"build/src/cli/tolvin-statusline"}, "build/src/desktop/program/tolvin",
         "../../cli", "build/src/cli/tolvin-statusline"},
        {"beside wins over the build folder",
         {"build/src/cli/tolvin-statusline", "build/src/desktop/program/tolvin-statusline"},
         "build/src/desktop/program/tolvin", "../../cli",
         "build/src/desktop/program/tolvin-statusline"},
        {"an installation does not look in a build folder", {"src/cli/tolvin-statusline"},
         "bin/tolvin", std::nullopt, std::nullopt},
        {"a build tree without it", {}, "build/src/desktop/program/tolvin", "../../cli",
         std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const std::string& made : c.executables) {
            const std::string path = dir.write(made, "#!/bin/sh\n");
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
        const auto found = StatusLineSetup::findProgram(dir.str() + "/" + c.running, c.buildFolder);
        EXPECT_EQ(found, c.found ? std::optional<std::string>(dir.str() + "/" + *c.found)
                                 : std::nullopt)
            << c.name;
    }
    TempDir dir;
    dir.write("bin/tolvin-statusline", "not executable");
    EXPECT_EQ(StatusLineSetup::findProgram(dir.str() + "/bin/tolvin", std::nullopt), std::nullopt);
}

// The file is the user's: install then undo gives back its very bytes, whatever its layout,
// and install changes nothing but the status line.
TEST(StatusLineSetupTest, InstallThenUninstallGivesBackTheSameBytesInEveryLayout) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> layouts{
        {"four-space indent",
         "{\n    \"model\": \"opus\",\n    \"env\": {\n        \"A\": 1\n    }\n}\n"},
        {"one line", "{\"model\":\"opus\",\"env\":{\"A\":1}}\n"},
        {"no final newline", "{\n  \"model\": \"opus\"\n}"},
        {"escapes", "{\n  \"name\": \"caf\\u00e9 \\/ \\\"q\\\"\"\n}\n"},
        {"numbers as written", "{\"a\": 1.0e2, \"b\": 1.50, \"c\": -0}\n"},
        {"a status line of the user's in the middle",
         "{\n\t\"a\": [1, 2],\n\t\"statusLine\": { \"type\": \"command\", \"command\": "
         "\"caf\\u00e9.sh\", \"padding\": 1.50 },\n\t\"z\": 1.0e2\n}"},
        {"the status line first", "{\"statusLine\":{\"command\":\"x\"},\"b\":2}"},
        {"an empty object", "{}"},
        {"a byte-order mark", "\xEF\xBB\xBF{\"model\": \"opus\"}\n"},
        {"no file at all", std::nullopt},
    };
    for (const auto& [name, before] : layouts) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir.str() + "/settings.json";
        if (before) dir.write("settings.json", *before);
        ASSERT_TRUE(StatusLineSetup::install(path, kProgram).changed);
        const auto installed = nlohmann::json::parse(*readWholeFile(path));
        if (before) {
            auto expected = nlohmann::json::parse(*before);
            if (!expected.contains("statusLine")) expected["statusLine"]["type"] = "command";
            expected["statusLine"]["command"] = installed["statusLine"]["command"];
            EXPECT_EQ(installed, expected);
        }
        ASSERT_TRUE(StatusLineSetup::uninstall(path).changed);
        EXPECT_EQ(readWholeFile(path), before);
        EXPECT_EQ(readWholeFile(StatusLineSetup::backupPath(path)), before);
    }
}

TEST(StatusLineSetupTest, TheFirstFileKeptIsNeverOverwritten) {
    TempDir dir;
    const std::string path = dir.write("settings.json", "{\"a\": 2}");
    const std::string backup = dir.write("settings.json.before-tolvin", "{\"a\": 1}");
    ASSERT_TRUE(StatusLineSetup::install(path, kProgram).changed);
    ASSERT_TRUE(StatusLineSetup::uninstall(path).changed);
    EXPECT_EQ(readWholeFile(backup), "{\"a\": 1}");
    EXPECT_EQ(readWholeFile(path), "{\"a\": 2}");
}

// A file that already runs our command is not the one before Tolvin changed it: kept as the
// first file, it would hold our command, and a file our install made would stay behind.
TEST(StatusLineSetupTest, AFileRunningOurCommandIsNeverKeptAsTheFirstFile) {
    struct Case {
        std::string name;
        std::vector<std::string> programs;  // installed in turn (the program moved)
        std::optional<std::string> added;   // a key the user added before the undo
        std::optional<std::string> undone;  // the file after the undo; nothing: no file
    };
    const std::vector<Case> cases{
        {"installed twice from no file",
         {kProgram, "/elsewhere/tolvin-statusline"},
         {},
         std::nullopt},
        {"a key added after the install from no file",
         {kProgram},
         "\"model\": \"opus\"",
         "{\"model\": \"opus\"\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.str() + "/settings.json";
        for (const std::string& program : c.programs) {
            ASSERT_TRUE(StatusLineSetup::install(path, program).changed);
        }
        if (c.added) {
            std::string text = *readWholeFile(path);
            text.replace(0, text.find('{') + 1, "{" + *c.added + ",");
            dir.write("settings.json", text);
        }
        ASSERT_TRUE(StatusLineSetup::uninstall(path).changed);
        EXPECT_EQ(readWholeFile(path), c.undone);
        EXPECT_FALSE(std::filesystem::exists(StatusLineSetup::backupPath(path)));
    }
}

// The first file is read without being parsed first, to give back the user's command as they
// spelt it: one that was cut short or damaged since must not stop the undo.
TEST(StatusLineSetupTest, ADamagedFirstFileStillLetsTheUserCommandBack) {
    const std::string mine = "~/bin/line.sh";
    for (const std::string first :
         {"{\"statusLine\":", "{\"statusLine\": ", "{\"statusLine\": {\"command\":",
          "{\"statusLine\": {\"command\": \"~/bin/li", "{\"statusLine\": {\"command\": \"\\",
          "{\"statusLine\": {\"command\": [[[", "{", "", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(first);
        TempDir dir;
        const std::string path =
            dir.write("settings.json", withStatusCommand(StatusLineSetup::command(kProgram, mine)));
        dir.write("settings.json.before-tolvin", first);
        ASSERT_TRUE(StatusLineSetup::uninstall(path).changed);
        EXPECT_EQ(nlohmann::json::parse(*readWholeFile(path)),
                  nlohmann::json::parse(withStatusCommand(mine)));
        EXPECT_EQ(readWholeFile(StatusLineSetup::backupPath(path)), first);
    }
}

// Claude Code runs the command through a shell with its JSON on standard input: the user's
// own command still runs when our program is gone.
TEST(StatusLineSetupTest, TheCommandRunsTheUsersOwnWhenTheProgramIsGone) {
    TempDir dir;
    const std::string program = dir.str() + "/it's here/tolvin-statusline";
    const std::string theirs = "read line; echo \"mine: $line\"";
    struct Case {
        std::string name;
        std::optional<std::string> previous;
        bool present;
        std::string output;
    };
    const std::vector<Case> cases{
        {"program there, wrapping", theirs, true, "ours --then read line; echo \"mine: $line\"\n"},
        {"program gone, wrapping", theirs, false, "mine: {}\n"},
        {"program there, alone", std::nullopt, true, "ours\n"},
        {"program gone, alone", std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path() / "it's here");
        if (c.present) {
            dir.write("it's here/tolvin-statusline", "#!/bin/sh\necho ours \"$@\"\n");
            std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        }
        const std::string command = StatusLineSetup::command(program, c.previous);
        EXPECT_EQ(StatusLineSetup::parseCommand(command),
                  (StatusLineSetup::OurCommand{program, c.previous}));
        process::Spec spec;
        spec.executable = "/bin/sh";
        spec.arguments = {"-c", command};
        spec.standardInput = "{}\n";
        spec.limits.timeLimit = std::chrono::seconds(10);
        spec.limits.maxOutputBytes = 4096;
        const auto result = process::run(spec);
        EXPECT_EQ(result.standardOutput, c.output);
    }
}

}  // namespace
}  // namespace tolvin
