#include "base/files/file_system.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/text/text.h"
#include "support/descriptor_limit.h"
#include "support/permission_bound.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using testing::runBoundByPermissions;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

TEST(FileSystemTest, JoinsAndSplitsPaths) {
    EXPECT_EQ(joinPath("/a/b", "c.jsonl"), "/a/b/c.jsonl");
    EXPECT_EQ(joinPath("/a/b/", "c.jsonl"), "/a/b/c.jsonl");
    EXPECT_EQ(joinPath("/", "c"), "/c");
    EXPECT_EQ(joinPath("", "c"), "c");

    struct Case {
        const char* path;
        const char* last;
    };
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
    ASSERT_TRUE(names);
    EXPECT_THAT(*names, UnorderedElementsAre("a.jsonl", "s", "empty", "linked-dir", "link.jsonl"));

    // The kinds a listing tells agree with isDirectory, which follows links.
    auto entries = fm.listDirectoryEntries(root);
    ASSERT_TRUE(entries);
    std::vector<std::pair<std::string, DirectoryEntry::Kind>> kinds;
    for (const DirectoryEntry& entry : *entries) kinds.emplace_back(entry.name, entry.kind);
    using Kind = DirectoryEntry::Kind;
    EXPECT_THAT(kinds, UnorderedElementsAre(
                           std::pair{"a.jsonl", Kind::notFolder}, std::pair{"s", Kind::folder},
                           std::pair{"empty", Kind::folder}, std::pair{"linked-dir", Kind::folder},
                           std::pair{"link.jsonl", Kind::notFolder}));
    EXPECT_FALSE(fm.listDirectoryEntries(root + "/missing"));

    for (const std::string& start : {root, root + "/"}) {
        auto tree = fm.listFilesRecursively(start);
        ASSERT_TRUE(tree) << start;
        EXPECT_THAT(tree->files,
                    UnorderedElementsAre("a.jsonl", "s/subagents/b.jsonl", "link.jsonl"))
            << start;
        EXPECT_EQ(tree->unreadableFolders, 0) << start;
    }

    EXPECT_FALSE(fm.listDirectory(root + "/missing"));
    EXPECT_FALSE(fm.listFilesRecursively(root + "/missing"));
    EXPECT_FALSE(fm.listDirectory(root + "/a.jsonl"));
    EXPECT_FALSE(fm.listFilesRecursively(root + "/a.jsonl"));
}

// A folder that cannot be entered costs the walk only what is inside it.
TEST(FileSystemTest, WalkGoesOnPastAFolderItCannotList) {
    TempDir dir;
    dir.write("subagents/a.jsonl", "");
    dir.write("subagents/closed/hidden.jsonl", "");
    dir.write("subagents/open/deep/b.jsonl", "");
    dir.write("subagents/z.jsonl", "");
    const std::string start = dir.str() + "/subagents";
    fs::permissions(start + "/closed", fs::perms::none);

    const std::string walked = runBoundByPermissions([&] {
        auto tree = RealFileSystem::shared().listFilesRecursively(start);
        if (!tree) return std::string("nothing");
        std::sort(tree->files.begin(), tree->files.end());
        return text::join(tree->files, " ") + " | " + std::to_string(tree->unreadableFolders);
    });
    EXPECT_EQ(walked, "a.jsonl open/deep/b.jsonl z.jsonl | 1");
    EXPECT_EQ(runBoundByPermissions([&] {
                  return RealFileSystem::shared().listFilesRecursively(start + "/closed")
                             ? "listed"
                             : "nothing";
              }),
              "nothing");
    fs::permissions(start + "/closed", fs::perms::owner_all);
}

// A deep tree under a tight descriptor limit, as in a process that already holds many: the
// walk keeps one folder open at a time, so it still finds every file.
TEST(FileSystemTest, WalkHoldsOneFolderOpenAtATime) {
    TempDir dir;
    std::string deep = "subagents";
    for (int i = 0; i < 24; ++i) deep += "/d" + std::to_string(i);
    dir.write("subagents/top.jsonl", "");
    dir.write(deep + "/bottom.jsonl", "");

    const std::string walked = runBoundByPermissions([&] {
        // The smallest limit that leaves four descriptor numbers free.
        int newLimit = 0;
        for (int free = 0; free < 4; ++newLimit) {
            if (::fcntl(newLimit, F_GETFD) == -1) ++free;
        }
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(newLimit);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
        auto tree = RealFileSystem::shared().listFilesRecursively(dir.str() + "/subagents");
        if (!tree) return std::string("nothing");
        return std::to_string(tree->files.size()) + " files, " +
               std::to_string(tree->unreadableFolders) + " unreadable";
    });
    EXPECT_EQ(walked, "2 files, 0 unreadable");
}

// With no descriptor to be had, a folder cannot be listed for a want of the process, not of its
// own: the listing fails loudly rather than answer as for a closed folder.
TEST(FileSystemTest, AListingWithoutADescriptorFailsRatherThanCallsTheFolderUnreadable) {
    TempDir dir;
    dir.write("subagents/top.jsonl", "");
    const std::string folder = dir.str() + "/subagents";
    const std::string seen = runBoundByPermissions([&] {
        // The sanitizer checks an object's dynamic type the first time through a pipe of its
        // own: have it check each type met below while descriptors are still free.
        const FileSystem& files = RealFileSystem::shared();
        (void)files.listDirectoryEntries(folder);
        (void)files.listFilesRecursively(folder);
        for (const std::error_category* category :
             {&std::generic_category(), &std::system_category()}) {
            (void)std::system_error(EMFILE, *category, "").what();
        }
        if (!testing::leaveNoDescriptorFree()) return std::string("no limit");
        std::string answers;
        for (const bool walk : {true, false}) {
            try {
                const bool listed = walk ? files.listFilesRecursively(folder).has_value()
                                         : files.listDirectoryEntries(folder).has_value();
                answers += listed ? "listed; " : "nothing; ";
            } catch (const std::system_error& error) {
                answers += std::string(error.what()) + "; ";
            }
        }
        return answers;
    });
    const std::string failed = "cannot list " + folder + ": Too many open files; ";
    EXPECT_EQ(seen, failed + failed);
}

}  // namespace
}  // namespace tolvin
