/*
 * Lays out small folder trees and checks what SessionDiscovery reports for them: the transcripts
 * with their session and project, the folders it could not list, and the sub-agent files changed
 * lately. The file system is passed in, so tests swap in ones that refuse a folder, report a
 * partial read or count calls. A failure below the root is reported beside the files that were
 * found and does not empty the result.
 */
#include "daemon/transcripts/session_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/unlistable_file_system.h"
#include "support/forwarding_file_system.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using testing::TempDir;

TEST(SessionDiscoveryTest, ListsMainThenSubagentTranscriptsInOrder) {
    TempDir root;
    // Three of these must not appear: notes.txt and c.JSONL because of their endings, where case
    // matters, and top.jsonl because it lies directly in the root and not in a project.
    for (const char* path : {"p/b.jsonl", "p/a.jsonl", "p/notes.txt", "p/a/subagents/x.jsonl",
                             "p/a/subagents/deep/y.jsonl", "p/z/subagents/w.jsonl", "p/c.JSONL",
                             "top.jsonl", "o/k.jsonl"}) {
        root.write(path, "");
    }
    const std::string r = root.str();
    const std::string p = r + "/p";
    // The fields are the path, the session, the project folder and whether it is a sub-agent's
    // file. A nested file such as deep/y.jsonl belongs to the session folder above subagents, here
    // "a". Session "z" is listed although it has no z.jsonl. Projects come in order, and within
    // one the main chats precede the sub-agents.
    const std::vector<DaemonFile> expected{
        {r + "/o/k.jsonl", "k", r + "/o", false},
        {p + "/a.jsonl", "a", p, false},
        {p + "/b.jsonl", "b", p, false},
        {p + "/a/subagents/deep/y.jsonl", "a", p, true},
        {p + "/a/subagents/x.jsonl", "a", p, true},
        {p + "/z/subagents/w.jsonl", "z", p, true},
    };
    EXPECT_EQ(SessionDiscovery::discoverFiles(r, RealFileSystem::shared()), expected);
}

TEST(SessionDiscoveryTest, MissingRootAndUnlistableFoldersAreReported) {
    TempDir root;
    root.write("p/a.jsonl", "");
    root.write("q/b.jsonl", "");
    const auto missing = SessionDiscovery::discover(root.str() + "/gone", RealFileSystem::shared());
    EXPECT_FALSE(missing.rootListed);
    EXPECT_TRUE(missing.files.empty());

    root.write("p/a/subagents/x.jsonl", "");
    // One refused folder is a whole project, the other lies inside a project whose main chat can
    // still be read, so just p/a.jsonl remains.
    const testing::UnlistableFileSystem fs({root.str() + "/q", root.str() + "/p/a/subagents"});
    const auto listing = SessionDiscovery::discover(root.str(), fs);
    EXPECT_TRUE(listing.rootListed);
    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(listing.unlistedFolders,
              (std::vector<std::string>{root.str() + "/p/a/subagents", root.str() + "/q"}));
}

TEST(SessionDiscoveryTest, PartlyUnreadableSubagentsFolderKeepsWhatWasFound) {
    struct PartlyReadable final : testing::ForwardingFileSystem {
        std::optional<FileTree> listFilesRecursively(const std::string& path) const override {
            auto tree = real().listFilesRecursively(path);
            // The tree still holds its files; only the count says that something below could not
            // be read. Discovery must then keep x.jsonl and also name the subagents folder as not
            // fully listed.
            if (tree) tree->unreadableFolders = 1;
            return tree;
        }
    } fs;
    TempDir root;
    root.write("p/a/subagents/x.jsonl", "");
    const auto listing = SessionDiscovery::discover(root.str(), fs);
    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(listing.unlistedFolders, std::vector<std::string>{root.str() + "/p/a/subagents"});
}

TEST(SessionDiscoveryTest, OnlyEntriesOfAnUntoldKindAreLookedAt) {
    // The machine's listings tell each entry's kind; a seam that only lists names does not.
    struct Counting : testing::ForwardingFileSystem {
        bool isDirectory(const std::string& path) const override {
            // Counts how often discovery has to ask about a path, the extra call that a listing
            // with kinds should save.
            ++looks;
            return real().isDirectory(path);
        }
        mutable int looks = 0;
    };
    // Differs from its base only in telling the kinds, so a change in the number of looks comes
    // from that alone.
    struct WithKinds final : Counting {
        std::optional<std::vector<DirectoryEntry>> listDirectoryEntries(
            const std::string& path) const override {
            return real().listDirectoryEntries(path);
        }
    };
    TempDir root;
    for (const char* path : {"p/a.jsonl", "p/a/subagents/x.jsonl", "p/b.jsonl", "q/c.jsonl",
                             "top.jsonl", "notes.txt"}) {
        root.write(path, "");
    }
    std::filesystem::create_directory_symlink(root.str() + "/q", root.str() + "/linked");
    const Counting namesOnly;
    const WithKinds withKinds;
    const auto expected = SessionDiscovery::discover(root.str(), namesOnly).files;
    // The root has p, q, linked, top.jsonl and notes.txt; below are three entries in p and one
    // each in q and linked.
    EXPECT_EQ(namesOnly.looks, 5 + 5);  // each root entry, and below each project entry
    EXPECT_EQ(expected.size(), 5u);     // the linked project's chat is listed under both names
    EXPECT_EQ(SessionDiscovery::discover(root.str(), withKinds).files, expected);
    // The one look left is for the link, whose own kind does not tell whether it leads to a
    // folder.
    EXPECT_EQ(withKinds.looks, 1);
}

TEST(SessionDiscoveryTest, ActiveDispatchesByModificationTime) {
    TempDir root;
    const double now = 2'000'000'000;
    // Seconds from now, set around a window of 60. Exactly -60 still counts and -60.5 does not;
    // 0.5 ahead is accepted and 2 ahead is not.
    const std::pair<const char*, double> files[] = {{"p/s/subagents/a.jsonl", -60},
                                                    {"p/s/subagents/b.jsonl", -60.5},
                                                    {"p/s/subagents/c.jsonl", 0.5},
                                                    {"p/s/subagents/d.jsonl", 2},
                                                    {"p/s/subagents/e/f.jsonl", 0}};
    for (const auto& [path, offset] : files) {
        const std::string full = root.write(path, "");
        // Whole milliseconds keep the half seconds exact, and the conversion is needed because
        // file times run on their own clock.
        const auto when =
            std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                std::chrono::milliseconds(static_cast<long long>((now + offset) * 1000))));
        std::filesystem::last_write_time(full, when);
    }
    const std::string project = root.str() + "/p";
    const std::vector<std::string> expected{project + "/s/subagents/a.jsonl",
                                            project + "/s/subagents/c.jsonl",
                                            project + "/s/subagents/e/f.jsonl"};
    const auto& fs = RealFileSystem::shared();
    EXPECT_EQ(SessionDiscovery::activeDispatchFiles(project, "s", now, 60, fs), expected);
    EXPECT_EQ(SessionDiscovery::activeDispatchCount(project, "s", now, 60, fs), 3u);
    // A session without a folder gives an empty list, not an error.
    EXPECT_TRUE(SessionDiscovery::activeDispatchFiles(project, "none", now, 60, fs).empty());
}

}  // namespace
}  // namespace tolvin
