#include "daemon/loop/projects_root_warning.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace tolvin::Daemon {
namespace {

namespace fs = std::filesystem;

// The root as it is at each look, and what that look tells: each cause once, whatever other
// causes came meanwhile, until the root could be read or was gone before any chat; a link left
// where the folder was, its disk not mounted, is a cause like any other, and so is a root gone
// after the engine read chats from it.
TEST(ProjectsRootWarningTest, TellsEachCauseOnceUntilTheRootCanBeReadAgain) {
    testing::TempDir dir;
    const std::string root = dir.str() + "/projects";
    const auto folder = [&] {
        fs::remove_all(root);
        dir.write("projects/p/a.jsonl", "");
    };
    const auto file = [&] {
        fs::remove_all(root);
        dir.write("projects", "a file where the projects folder goes");
    };
    const auto linkLeftBehind = [&] {
        fs::remove_all(root);
        fs::create_symlink(dir.path() / "unmounted/projects", root);
    };
    const auto gone = [&] { fs::remove_all(root); };
    const std::string notAFolder = "tolvind: WARNING cannot read " + root + ": Not a directory\n";
    const std::string targetGone =
        "tolvind: WARNING cannot read " + root + ": No such file or directory\n";
    using Held = ProjectsRootState::ChatsHeld;
    const struct {
        std::function<void()> make;
        std::string told;
        Held held = Held::no;
    } looks[] = {
        {folder, ""},
        {file, notAFolder},
        {file, ""},
        {linkLeftBehind, targetGone},
        {file, ""},
        {linkLeftBehind, ""},
        {folder, ""},
        {file, notAFolder},
        {gone, ""},
        {linkLeftBehind, targetGone},
        {file, notAFolder},
        {folder, "", Held::yes},
        {gone, targetGone, Held::yes},
        {gone, "", Held::yes},
        {gone, ""},
        {gone, targetGone, Held::yes},
    };
    ProjectsRootWarning warning;
    for (std::size_t at = 0; at < std::size(looks); ++at) {
        looks[at].make();
        ::testing::internal::CaptureStderr();
        warning.look(root, looks[at].held);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), looks[at].told) << "look " << at;
    }
}

}  // namespace
}  // namespace tolvin::Daemon
