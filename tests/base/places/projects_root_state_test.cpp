#include "base/places/projects_root_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/permission_bound.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

std::string described(const ProjectsRootState& state) {
    switch (state.kind) {
        case ProjectsRootState::Kind::missing:
            return "missing";
        case ProjectsRootState::Kind::readable:
            return "readable";
        case ProjectsRootState::Kind::unreadable:
            return state.problem;
    }
    return "?";
}

// Only a root that is not there at all is a new user's; anything else in its way, a link left
// behind by a folder moved to a disk that is not mounted too, is a failure with its folder and
// cause.
TEST(ProjectsRootStateTest, MissingReadableOrWhyNot) {
    TempDir dir;
    fs::create_directories(dir.path() / "projects/p");
    const std::string file = dir.write("file", "x");
    fs::create_symlink(dir.path() / "projects", dir.path() / "linked");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    const struct {
        std::string root;
        std::string state;
    } cases[] = {
        {dir.str() + "/projects", "readable"},
        {dir.str() + "/linked", "readable"},
        {dir.str() + "/not-yet", "missing"},
        {dir.str() + "/dangling",
         "cannot read " + dir.str() + "/dangling: No such file or directory"},
        {file, "cannot read " + file + ": Not a directory"},
        {file + "/projects", "cannot read " + file + "/projects: Not a directory"},
    };
    for (const auto& c : cases) {
        const ProjectsRootState state = ProjectsRootState::of(c.root);
        EXPECT_EQ(described(state), c.state) << c.root;
        EXPECT_EQ(state.problemLine().has_value(),
                  state.kind == ProjectsRootState::Kind::unreadable);
    }
}

// As a user without the permission sees it: a folder of another account, one that can be listed
// but not entered, and one inside a folder that cannot be entered.
TEST(ProjectsRootStateTest, FoldersClosedToTheUserAreUnreadable) {
    TempDir dir;
    for (const char* folder : {"closed/p", "listed-only/p", "behind/projects/p", "open/p"}) {
        fs::create_directories(dir.path() / folder);
    }
    fs::permissions(dir.path() / "closed", fs::perms::none);
    fs::permissions(dir.path() / "listed-only", fs::perms(0444));
    fs::permissions(dir.path() / "behind", fs::perms::none);
    const std::string states = testing::runBoundByPermissions([&] {
        std::string out;
        for (const char* root : {"closed", "listed-only", "behind/projects", "open"}) {
            out += described(ProjectsRootState::of(dir.str() + "/" + root)) + "\n";
        }
        return out;
    });
    for (const char* folder : {"closed", "listed-only", "behind"}) {
        fs::permissions(dir.path() / folder, fs::perms::owner_all);
    }
    EXPECT_EQ(states, "cannot read " + dir.str() + "/closed: Permission denied\n" +
                          "cannot enter " + dir.str() + "/listed-only: Permission denied\n" +
                          "cannot read " + dir.str() + "/behind/projects: Permission denied\n" +
                          "readable\n");
}

}  // namespace
}  // namespace tolvin
