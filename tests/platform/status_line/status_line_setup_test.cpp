/*
 * Checks how the status-line program is put into a settings file and taken out again. Installing
 * replaces `statusLine.command` with a command of our own that carries the user's previous one
 * inside it, and uninstalling parses that command to put the previous one back. The tests run this
 * round trip on real files, including commands left by earlier installs, and pin which files must
 * stay untouched. `inspect` reports the state from the file alone, so it can be asked before,
 * between and after the other steps.
 */
#include "platform/status_line/status_line_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/text/shell_quote.h"
#include "base/files/whole_file.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using testing::TempDir;

// The apostrophe in the path makes the tests depend on correct shell quoting of the program.
constexpr const char* kProgram = "/opt/tolvin's/bin/tolvin-statusline";

// Settings whose status command is `command`, laid out as Claude Code writes them.
std::string withStatusCommand(const std::string& command) {
    // The ordered type keeps keys as inserted, where plain nlohmann::json would sort them. The
    // indent of two and the final newline matter because some tests compare the file byte for
    // byte.
    return nlohmann::ordered_json{{"statusLine", {{"type", "command"}, {"command", command}}}}.dump(
               2) +
           "\n";
}

// What installs before the status-line program wrote: tolvind's subcommand.
std::string earlierCommand(const std::optional<std::string>& previous) {
    std::string command = "'/usr/bin/tolvind' statusline";
    // Quoting turns the whole previous command, pipes and quotes included, into the single word
    // after `--then`.
    if (previous) command += " --then " + shellQuote(*previous);
    return command;
}

// One starting file with what it should hold after the install and after the undo. `undone` is set
// only where the start was itself an earlier install, since the undo then goes back to the user's
// command and not to the starting text.
struct RoundTripCase {
    std::string name;
    std::optional<std::string> before;  // nothing: no settings file
    std::string installedCommand;       // what "statusLine.command" holds once installed
    std::optional<std::string> undone;  // the file after the undo; nothing: `before` again
};

TEST(StatusLineSetupTest, InstallWrapsOrAddsAndUninstallPutsBackWhatWasThere) {
    const std::string ours = StatusLineSetup::command(kProgram, std::nullopt);
    // A pipe and inner quotes show that the command is carried as one piece and not split by the
    // shell.
    const std::string theirs = "~/bin/line.sh | head -1 'x'";
    // The first case lists B before A, so sorting the keys would show up in the byte comparison.
    // For an earlier install that wrapped nothing, the undo removes the `statusLine` key
    // altogether and leaves `{}`.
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
        {"an earlier install of tolvind statusline, now the program",
         withStatusCommand(earlierCommand(std::nullopt)), ours, "{}\n"},
        {"an earlier install wrapping the user's command, still wrapping it",
         withStatusCommand(earlierCommand(theirs)), StatusLineSetup::command(kProgram, theirs),
         withStatusCommand(theirs)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.str() + "/claude/settings.json";
        // Without a starting text, not even the `claude` folder exists, and the install has to
        // create it.
        if (c.before) dir.write("claude/settings.json", *c.before);

        const auto installed = StatusLineSetup::install(path, kProgram);
        EXPECT_FALSE(installed.failed) << c.name << ": " << installed.message;
        EXPECT_TRUE(installed.changed) << c.name;
        const auto settings = nlohmann::ordered_json::parse(*readWholeFile(path));
        EXPECT_EQ(settings["statusLine"]["command"], c.installedCommand) << c.name;
        EXPECT_EQ(settings["statusLine"]["type"], "command") << c.name;
        EXPECT_EQ(StatusLineSetup::inspect(path).state, StatusLineSetup::State::setUp) << c.name;
        // The backup holds the exact text from before the install. With no settings file both
        // sides are empty, so no backup may appear either.
        EXPECT_EQ(readWholeFile(StatusLineSetup::backupPath(path)), c.before) << c.name;

        // Installing over our own command must change nothing; otherwise it would wrap itself.
        const auto again = StatusLineSetup::install(path, kProgram);
        EXPECT_FALSE(again.changed) << c.name;

        const auto undone = StatusLineSetup::uninstall(path);
        EXPECT_TRUE(undone.changed) << c.name << ": " << undone.message;
        // The file must still exist after the undo, even when the install created it, because the
        // result is dereferenced here.
        const auto after = nlohmann::ordered_json::parse(*readWholeFile(path));
        const std::optional<std::string> undoneText = c.undone ? c.undone : c.before;
        // With no file at the start and no `undone` text, the undo is expected to leave an empty
        // object.
        const auto expected = nlohmann::ordered_json::parse(undoneText.value_or("{}"));
        EXPECT_EQ(after, expected) << c.name;
        // Key order and layout come back too for a file laid out as Claude Code writes it.
        if (undoneText && undoneText->ends_with("\n")) {
            // The `{}` case has no final newline, so it is compared only as parsed JSON above.
            EXPECT_EQ(readWholeFile(path), undoneText) << c.name;
        }
        EXPECT_EQ(StatusLineSetup::inspect(path).state, StatusLineSetup::State::notSetUp) << c.name;
        // A second undo finds no command of ours and leaves the file alone.
        EXPECT_FALSE(StatusLineSetup::uninstall(path).changed) << c.name;
    }
}

TEST(StatusLineSetupTest, AFileThatCannotBeEditedIsNeverRewritten) {
    // Some of these are broken JSON and others are valid JSON of the wrong shape, such as a number
    // for the command. Editing any of them could lose what the user wrote.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not JSON", "{\"model\": \"opus\",,}"},
        {"not an object", "[1]"},
        {"a status line that is not a command", "{\"statusLine\": {\"type\": \"static\"}}"},
        {"a status command that is not text", "{\"statusLine\": {\"command\": 3}}"},
        {"too deep", std::string(400, '[') + std::string(400, ']')},
    };
    for (const auto& [name, text] : cases) {
        TempDir dir;
        const std::string path = dir.write("settings.json", text);
        const auto outcome = StatusLineSetup::install(path, kProgram);
        EXPECT_TRUE(outcome.failed) << name;
        EXPECT_FALSE(outcome.changed) << name;
        // The message has to fit on one line.
        EXPECT_EQ(outcome.message.find('\n'), std::string::npos) << name;
        EXPECT_EQ(readWholeFile(path), text) << name;
        // No backup is made when nothing is going to be replaced.
        EXPECT_FALSE(std::filesystem::exists(StatusLineSetup::backupPath(path))) << name;
    }
}

TEST(StatusLineSetupTest, TheFileKeepsItsModeAndALinkStaysALink) {
    TempDir dir;
    const std::string real = dir.write("dotfiles/settings.json", "{\"a\": 1}\n");
    ::chmod(real.c_str(), 0644);
    const std::string link = dir.str() + "/settings.json";
    // Replacing the file at the link's own path would turn the link into a plain file and leave
    // the dotfiles copy stale, so the install has to write to the target.
    std::filesystem::create_symlink(real, link);
    ASSERT_FALSE(StatusLineSetup::install(link, kProgram).failed);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(StatusLineSetup::inspect(real).state, StatusLineSetup::State::setUp);
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    // The mask drops the file type bits that `st_mode` also carries.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(StatusLineSetupTest, AnEarlierInstallIsUndoneWithoutInstallingFirst) {
    // No install has run here, so there is no backup to go back to: the user's `mine` must be
    // recovered from the text after `--then`.
    const std::vector<std::pair<std::string, std::string>> cases{
        {withStatusCommand(earlierCommand(std::nullopt)), "{}\n"},
        {withStatusCommand(earlierCommand("mine")), withStatusCommand("mine")},
    };
    for (const auto& [before, after] : cases) {
        TempDir dir;
        const std::string path = dir.write("settings.json", before);
        EXPECT_EQ(StatusLineSetup::inspect(path).state, StatusLineSetup::State::setUp) << before;
        EXPECT_TRUE(StatusLineSetup::uninstall(path).changed) << before;
        EXPECT_EQ(readWholeFile(path), after) << before;
    }
}

TEST(StatusLineSetupTest, CommandsReadBackOnlyInTheFormsTheyAreWritten) {
    // Single quotes, double quotes and a `$` together test that quoting and parsing undo each
    // other exactly.
    const std::string previous = "echo 'it''s' \"$HOME\"";
    EXPECT_EQ(StatusLineSetup::parseCommand(StatusLineSetup::command(kProgram, previous)),
              (StatusLineSetup::OurCommand{kProgram, previous}));
    EXPECT_EQ(
        StatusLineSetup::parseCommand(StatusLineSetup::command("/usr/bin/tolvin-statusline", {})),
        (StatusLineSetup::OurCommand{"/usr/bin/tolvin-statusline", std::nullopt}));
    // The earlier form parses to the same structure, with tolvind as the program, which is how an
    // old install is recognised and undone.
    EXPECT_EQ(StatusLineSetup::parseCommand(earlierCommand(previous)),
              (StatusLineSetup::OurCommand{"/usr/bin/tolvind", previous}));
    // Near misses of the two written forms: an unquoted path, another program, a missing, extra or
    // different subcommand, and text after the end. Matching them loosely would treat a user's own
    // command as ours, and the `; rm x` part would be lost on an undo.
    for (const char* other :
         {"tolvind statusline", "tolvin-statusline", "'/usr/bin/other' statusline",
          "'/usr/bin/tolvind'", "'/usr/bin/tolvin-statusline' statusline",
          "'/usr/bin/tolvind' statusline --then 'a' b", "'/usr/bin/tolvind' receipt",
          "'/usr/bin/tolvind' statusline; rm x", "'/usr/bin/tolvin-statusline'; rm x"}) {
        EXPECT_EQ(StatusLineSetup::parseCommand(other), std::nullopt) << other;
    }
}

TEST(StatusLineSetupTest, TheProgramIsLookedForBesideTheRunningOne) {
    // Only the last path component changes, so both programs have to be in the same folder.
    EXPECT_EQ(StatusLineSetup::programBeside("/opt/t/bin/tolvind"), "/opt/t/bin/tolvin-statusline");
}

}  // namespace
}  // namespace tolvin
