// Claude Code writing its settings file while an install or undo is under way, at the moment
// that costs the edit the most time: after its syncs, right before its rename.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/files/whole_file.h"
#include "status_line/status_line_setup.h"
#include "support/temp_dir.h"

namespace {

// Run once, after the sync that many calls from now has been made.
int syncsBeforeClaudeCodeWrites = 0;
std::function<void()> claudeCodeWriteAfterSync;

}  // namespace

// Every sync of this test binary passes here: the edit's own writer syncs its files before it
// renames them.
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    const int result = real(fd);
    if (claudeCodeWriteAfterSync && --syncsBeforeClaudeCodeWrites == 0) std::exchange(claudeCodeWriteAfterSync, nullptr)();
    return result;
}

namespace tolvin {
namespace {

using testing::TempDir;

constexpr const char* kRacedProgram = "/opt/tolvin/bin/tolvin-statusline";

// Claude Code's own write: a whole new file renamed over the settings.
void claudeCodeWrites(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".claude-tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
    std::filesystem::rename(temporary, path);
}

TEST(StatusLineSetupRaceTest, AVersionWrittenAfterTheSyncsIsNeverOverwritten) {
    struct Case {
        std::string name;
        bool install;
        int sync;  // Claude Code writes after this sync of the edit
    };
    const std::vector<Case> cases{
        {"install, after the first file's sync", true, 1},
        {"install, after the new file's sync", true, 2},
        {"undo, after the new file's sync", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("settings.json", "{\n  \"model\": \"opus\"\n}\n");
        if (!c.install) {
            ASSERT_FALSE(StatusLineSetup::install(path, kRacedProgram).failed);
            std::filesystem::remove(StatusLineSetup::backupPath(path));
        }
        const std::string current = *readWholeFile(path);
        const std::string theirs =
            current.substr(0, current.rfind('}')) + ",\n  \"theme\": \"dark\"\n}\n";
        syncsBeforeClaudeCodeWrites = c.sync;
        claudeCodeWriteAfterSync = [&] { claudeCodeWrites(path, theirs); };
        const auto outcome =
            c.install ? StatusLineSetup::install(path, kRacedProgram) : StatusLineSetup::uninstall(path);
        claudeCodeWriteAfterSync = nullptr;
        EXPECT_FALSE(outcome.failed) << outcome.message;
        // Read again and edited once more: Claude Code's change and ours are both there.
        const auto settings = nlohmann::json::parse(*readWholeFile(path));
        EXPECT_EQ(settings.value("theme", ""), "dark");
        EXPECT_EQ(settings.contains("statusLine"), c.install);
    }
}

}  // namespace
}  // namespace tolvin
