#include "base/places/projects_root_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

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

// Only a root that is not there at all, and never held chats, is a new user's; anything else in
// its way, a link left behind by a folder moved to a disk that is not mounted too (the root's own
// or one above it, such as `~/.claude`), is a failure with its folder and cause. So is a root that
// is gone after it held chats, or holds no transcript after it held chats (an empty folder in its
// place: a disk's mount point while the disk is not mounted), until a transcript appears in it.
TEST(ProjectsRootStateTest, MissingReadableOrWhyNot) {
    TempDir dir;
    dir.write("projects/p/a.jsonl", "");
    fs::create_directories(dir.path() / "empty");
    fs::create_directories(dir.path() / "no-chats/p");
    dir.write("no-chats/p/notes.txt", "");
    fs::create_directories(dir.path() / "sub-agents-only/p/chat/subagents");
    const std::string file = dir.write("file", "x");
    fs::create_symlink(dir.path() / "projects", dir.path() / "linked");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    fs::create_symlink(dir.path() / "unmounted/claude", dir.path() / "claude");
    fs::create_symlink(dir.path() / "claude", dir.path() / "claude-again");
    fs::create_directories(dir.path() / "home/.claude");
    const std::string noSuchFile = ": No such file or directory";
    using Held = ProjectsRootState::ChatsHeld;
    const struct {
        std::string root;
        std::string state;
        Held held = Held::no;
    } cases[] = {
        {dir.str() + "/projects", "readable"},
        {dir.str() + "/projects", "readable", Held::yes},
        {dir.str() + "/empty", "readable"},
        {dir.str() + "/empty", dir.str() + "/empty " + std::string(kHoldsNoneOfItsChats),
         Held::yes},
        {dir.str() + "/no-chats", dir.str() + "/no-chats " + std::string(kHoldsNoneOfItsChats),
         Held::yes},
        {dir.str() + "/sub-agents-only", "readable", Held::yes},
        // Figures that know their transcripts' folders judge an emptied root themselves.
        {dir.str() + "/empty", "readable", Held::withTheirParts},
        {dir.str() + "/no-chats", "readable", Held::withTheirParts},
        {dir.str() + "/home/.claude/projects",
         "cannot read " + dir.str() + "/home/.claude/projects" + noSuchFile, Held::withTheirParts},
        {dir.str() + "/linked", "readable"},
        {dir.str() + "/not-yet", "missing"},
        {dir.str() + "/not-yet/projects", "missing"},
        {dir.str() + "/home/.claude/projects", "missing"},
        {dir.str() + "/dangling", "cannot read " + dir.str() + "/dangling" + noSuchFile},
        {dir.str() + "/claude/projects",
         "cannot read " + dir.str() + "/claude/projects" + noSuchFile},
        {dir.str() + "/claude-again/projects",
         "cannot read " + dir.str() + "/claude-again/projects" + noSuchFile},
        {"claude/projects", "cannot read claude/projects" + noSuchFile},
        {dir.str() + "/home/.claude/projects",
         "cannot read " + dir.str() + "/home/.claude/projects" + noSuchFile, Held::yes},
        {file, "cannot read " + file + ": Not a directory"},
        {file + "/projects", "cannot read " + file + "/projects: Not a directory"},
    };
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    for (const auto& c : cases) {
        const ProjectsRootState state = ProjectsRootState::of(c.root, c.held);
        EXPECT_EQ(described(state), c.state) << c.root;
        EXPECT_EQ(state.problemLine().has_value(),
                  state.kind == ProjectsRootState::Kind::unreadable);
        EXPECT_EQ(state.stamp.has_value(), state.kind == ProjectsRootState::Kind::readable);
    }
    fs::current_path(before);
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

// A pass is taken only when the root it read is the same folder before and after: each way of
// taking the folder away for a moment and giving it back leaves a different look behind. A new or
// removed project folder changes the look too, but is no such flip, and reading it changes
// nothing.
TEST(ProjectsRootStateTest, AFolderTakenAwayAndGivenBackLooksChanged) {
    TempDir dir;
    const fs::path root = dir.path() / "projects";
    fs::create_directories(root / "p");
    dir.write("projects/p/a.jsonl", "{}\n");
    const fs::path aside = dir.path() / "aside";
    const struct {
        const char* what;
        std::function<void()> change;
        bool sameFolder;
    } cases[] = {
        {"moved away and back",
         [&] {
             fs::rename(root, aside);
             fs::rename(aside, root);
         },
         false},
        {"closed and opened",
         [&] {
             fs::permissions(root, fs::perms::none);
             fs::permissions(root, fs::perms::owner_all);
         },
         false},
        {"a file in its place for a moment",
         [&] {
             fs::rename(root, aside);
             dir.write("projects", "x");
             fs::remove(root);
             fs::rename(aside, root);
         },
         false},
        {"replaced by another folder",
         [&] {
             fs::rename(root, aside);
             fs::create_directories(root / "p");
             fs::remove_all(aside);
         },
         false},
        {"a project folder added", [&] { fs::create_directory(root / "q"); }, true},
        {"a project folder removed", [&] { fs::remove(root / "q"); }, true},
    };
    const std::string path = root.string();
    // The kernel stamps changes with a clock that moves a few milliseconds at a time: a change
    // within the same step as the last one would keep its stamp.
    const auto nextClockStep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    for (const auto& c : cases) {
        nextClockStep();
        const ProjectsRootState before = ProjectsRootState::of(path);
        ASSERT_TRUE(before.stamp) << c.what;
        c.change();
        const ProjectsRootState after = ProjectsRootState::of(path);
        EXPECT_NE(after, before) << c.what;
        EXPECT_EQ(after.sameFolderAs(before), c.sameFolder) << c.what;
    }
    nextClockStep();
    const ProjectsRootState before = ProjectsRootState::of(path);
    for (const auto& entry : fs::recursive_directory_iterator(root)) (void)entry;
    EXPECT_EQ(ProjectsRootState::of(path), before) << "read, not changed";
    EXPECT_TRUE(ProjectsRootState::of(path).sameFolderAs(before)) << "read, not changed";
    EXPECT_FALSE(ProjectsRootState::of(dir.str() + "/aside").sameFolderAs(before)) << "missing";
}

}  // namespace
}  // namespace tolvin
