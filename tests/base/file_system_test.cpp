/*
 * Checks the path helpers, which work on text alone, and then the real file system on a small tree
 * with an empty folder and two links. The same tree is listed one level deep and walked in full,
 * to show what each listing leaves out.
 */
#include "base/file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

TEST(FileSystemTest, JoinsAndSplitsPaths) {
    // A slash is added only where the folder does not end in one. An empty folder gives the bare
    // name, since "/c" would turn a relative path into an absolute one.
    EXPECT_EQ(joinPath("/a/b", "c.jsonl"), "/a/b/c.jsonl");
    EXPECT_EQ(joinPath("/a/b/", "c.jsonl"), "/a/b/c.jsonl");
    EXPECT_EQ(joinPath("/", "c"), "/c");
    EXPECT_EQ(joinPath("", "c"), "c");

    struct Case {
        const char* path;
        const char* last;
    };
    // Slashes at the end are ignored, however many there are, but a path made only of slashes
    // gives "/" and not an empty name.
    const Case cases[] = {
        {"", ""},
        {"/", "/"},
        {"//", "/"},
        {"name", "name"},
        {"/Users/me/project", "project"},
        {"/Users/me/project/", "project"},
        {"/Users/me/project//", "project"},
        {"relative/dir", "dir"},
        {"/top", "top"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
    }
}

TEST(FileSystemTest, ListsAFolderAndWalksItsTree) {
    TempDir dir;
    dir.write("p/a.jsonl", "");
    dir.write("p/s/subagents/b.jsonl", "");
    dir.write("elsewhere/outside.jsonl", "");
    // Appears in the one-level listing but not in the walk, which returns files only.
    fs::create_directories(dir.path() / "p" / "empty");
    // A link to a folder is not followed; a link to a file is listed under its own name.
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "p" / "linked-dir");
    fs::create_symlink(dir.path() / "elsewhere" / "outside.jsonl", dir.path() / "p" / "link.jsonl");

    const RealFileSystem& fm = RealFileSystem::shared();
    const std::string root = (dir.path() / "p").string();
    EXPECT_TRUE(fm.exists(root));
    EXPECT_TRUE(fm.isDirectory(root));
    EXPECT_FALSE(fm.isDirectory(root + "/a.jsonl"));
    EXPECT_FALSE(fm.exists(root + "/missing"));

    auto names = fm.listDirectory(root);
    // The result is empty when the folder cannot be listed, so it must be checked before it is
    // read below.
    ASSERT_TRUE(names);
    EXPECT_THAT(*names, UnorderedElementsAre("a.jsonl", "s", "empty", "linked-dir", "link.jsonl"));

    // The walk gives paths relative to its start. A slash at the end of the start must not shift
    // where those paths are cut.
    for (const std::string& start : {root, root + "/"}) {
        auto files = fm.listFilesRecursively(start);
        ASSERT_TRUE(files) << start;
        EXPECT_THAT(*files, UnorderedElementsAre("a.jsonl", "s/subagents/b.jsonl", "link.jsonl"))
            << start;
    }

    EXPECT_FALSE(fm.listDirectory(root + "/missing"));
    EXPECT_FALSE(fm.listFilesRecursively(root + "/missing"));
    // A regular file given as the folder fails as a missing one does, rather than giving an empty
    // list.
    EXPECT_FALSE(fm.listDirectory(root + "/a.jsonl"));
    EXPECT_FALSE(fm.listFilesRecursively(root + "/a.jsonl"));
}

}  // namespace
}  // namespace tolvin
