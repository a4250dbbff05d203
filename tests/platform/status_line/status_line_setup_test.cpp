#include "platform/status_line/status_line_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/whole_file.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using testing::TempDir;

constexpr const char* kTolvind = "/opt/tolvin's/bin/tolvind";

struct RoundTripCase {
    std::string name;
    std::optional<std::string> before;  // nothing: no settings file
    std::string installedCommand;       // what "statusLine.command" holds once installed
};

TEST(StatusLineSetupTest, InstallWrapsOrAddsAndUninstallPutsBackWhatWasThere) {
    const std::string ours = StatusLineSetup::command(kTolvind, std::nullopt);
    const std::string theirs = "~/bin/line.sh | head -1 'x'";
    const std::vector<RoundTripCase> cases{
        {"other keys, no status line",
         "{\n  \"model\": \"opus\",\n  \"env\": {\n    \"B\": \"1\",\n    \"A\": \"é\"\n  "
         "}\n}\n",
         ours},
        {"an existing status command with its own keys",
         "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"~/bin/line.sh | "
         "head -1 'x'\",\n"
         "    \"padding\": 0\n  },\n  \"z\": [\n    1,\n    2.5\n  ]\n}\n",
         StatusLineSetup::command(kTolvind, theirs)},
        {"no settings file", std::nullopt, ours},
        {"an empty object", "{}", ours},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.str() + "/claude/settings.json";
        if (c.before) dir.write("claude/settings.json", *c.before);

        const auto installed = StatusLineSetup::install(path, kTolvind);
        EXPECT_FALSE(installed.failed) << c.name << ": " << installed.message;
        EXPECT_TRUE(installed.changed) << c.name;
        const auto settings = nlohmann::ordered_json::parse(*readWholeFile(path));
        EXPECT_EQ(settings["statusLine"]["command"], c.installedCommand) << c.name;
        EXPECT_EQ(settings["statusLine"]["type"], "command") << c.name;
        EXPECT_EQ(StatusLineSetup::inspect(path).state, StatusLineSetup::State::setUp) << c.name;
        EXPECT_EQ(readWholeFile(StatusLineSetup::backupPath(path)), c.before) << c.name;

        const auto again = StatusLineSetup::install(path, kTolvind);
        EXPECT_FALSE(again.changed) << c.name;

        const auto undone = StatusLineSetup::uninstall(path);
        EXPECT_TRUE(undone.changed) << c.name << ": " << undone.message;
        const auto after = nlohmann::ordered_json::parse(*readWholeFile(path));
        const auto expected = nlohmann::ordered_json::parse(c.before.value_or("{}"));
        EXPECT_EQ(after, expected) << c.name;
        // Key order and layout come back too for a file laid out as Claude Code writes it.
        if (c.before && c.before->ends_with("\n"))
            EXPECT_EQ(readWholeFile(path), c.before) << c.name;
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
    };
    for (const auto& [name, text] : cases) {
        TempDir dir;
        const std::string path = dir.write("settings.json", text);
        const auto outcome = StatusLineSetup::install(path, kTolvind);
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
    ASSERT_FALSE(StatusLineSetup::install(link, kTolvind).failed);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(StatusLineSetup::inspect(real).state, StatusLineSetup::State::setUp);
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(StatusLineSetupTest, CommandsReadBackOnlyInTheFormTheyAreWritten) {
    const std::string previous = "echo 'it''s' \"$HOME\"";
    EXPECT_EQ(StatusLineSetup::parseCommand(StatusLineSetup::command(kTolvind, previous)),
              (StatusLineSetup::OurCommand{kTolvind, previous}));
    EXPECT_EQ(StatusLineSetup::parseCommand(StatusLineSetup::command("/usr/bin/tolvind", {})),
              (StatusLineSetup::OurCommand{"/usr/bin/tolvind", std::nullopt}));
    for (const char* other :
         {"tolvind statusline", "'/usr/bin/other' statusline",
          "'/usr/bin/tolvind' statusline --then 'a' b", "'/usr/bin/tolvind' receipt",
          "'/usr/bin/tolvind' statusline; rm x"}) {
        EXPECT_EQ(StatusLineSetup::parseCommand(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace tolvin
