#include "base/files/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/file_inspection.h"
#include "support/permission_bound.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

using testing::contentsOf;
using testing::modeOf;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A permissive umask shows that the mode comes from the writer, not from the process.
class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override { oldMask_ = ::umask(0); }
    void TearDown() override { ::umask(oldMask_); }

    TempDir dir_;
    mode_t oldMask_ = 0;
};

TEST_F(AtomicFileTest, WritesTheWholeFileWithTheGivenMode) {
    const std::string bytes =
        std::string("first line\n\0binary\xFF", 19) + std::string(1 << 20, 'x');
    for (mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0400}}) {
        const fs::path target = dir_.path() / ("file-" + std::to_string(mode));
        writeFileAtomically(target, bytes, mode);
        EXPECT_EQ(contentsOf(target), bytes);
        EXPECT_EQ(modeOf(target), mode);
    }
    const fs::path byDefault = dir_.path() / "default";
    writeFileAtomically(byDefault, "");
    EXPECT_EQ(contentsOf(byDefault), "");
    EXPECT_EQ(modeOf(byDefault), 0600u);
}

TEST_F(AtomicFileTest, ReplacesAnExistingFileAndLeavesNoTemporaryBehind) {
    const fs::path target = dir_.path() / "feed.json";
    std::ofstream(target) << "an older and much longer document";
    fs::permissions(target, fs::perms(0644));

    writeFileAtomically(target, "new", 0600);
    EXPECT_EQ(contentsOf(target), "new");
    EXPECT_EQ(modeOf(target), 0600u);
    writeFileAtomically(target, "newer", 0600);
    EXPECT_EQ(contentsOf(target), "newer");
    EXPECT_THAT(namesIn(dir_.path()), ElementsAre("feed.json"));
}

TEST_F(AtomicFileTest, CreatesMissingParentFoldersPrivately) {
    const fs::path target = dir_.path() / "a" / "b" / "c" / "store.json";
    writeFileAtomically(target, "{}");
    EXPECT_EQ(contentsOf(target), "{}");
    EXPECT_EQ(modeOf(dir_.path() / "a"), 0700u);
    EXPECT_EQ(modeOf(dir_.path() / "a" / "b" / "c"), 0700u);
    EXPECT_THAT(namesIn(target.parent_path()), ElementsAre("store.json"));

    // A folder that already exists keeps its mode.
    fs::create_directories(dir_.path() / "open");
    fs::permissions(dir_.path() / "open", fs::perms(0755));
    writeFileAtomically(dir_.path() / "open" / "x", "1");
    EXPECT_EQ(modeOf(dir_.path() / "open"), 0755u);
}

TEST_F(AtomicFileTest, FailureThrowsAndLeavesTheTargetUntouched) {
    // Tests run as root, so a folder cannot be made unwritable; a parent that is a regular
    // file fails the same way.
    const fs::path blocker = dir_.path() / "blocker";
    std::ofstream(blocker) << "keep";
    EXPECT_THROW(writeFileAtomically(blocker / "target.json", "x"), std::system_error);
    EXPECT_THROW(writeFileAtomically(blocker / "deeper" / "target.json", "x"), std::system_error);
    EXPECT_EQ(contentsOf(blocker), "keep");

    // A folder where the file should go cannot be replaced by it.
    const fs::path folderTarget = dir_.path() / "names.json";
    fs::create_directories(folderTarget / "inside");
    EXPECT_THROW(writeFileAtomically(folderTarget, "x"), std::system_error);
    EXPECT_TRUE(fs::is_directory(folderTarget / "inside"));
    EXPECT_THAT(namesIn(dir_.path()), UnorderedElementsAre("blocker", "names.json"));
}

// A file written in pieces is the pieces in order; a writer that fails after some pieces are on
// disk leaves the old file whole and no temporary behind.
TEST_F(AtomicFileTest, PiecesMakeTheFileAndAFailureHalfWayLeavesTheOldOne) {
    const fs::path target = dir_.path() / "state.json";
    writeFileAtomicallyInPieces(target, [](const BytesSink& write) {
        write("{\"a\":");
        write(std::string(200000, '1'));
        write("}");
    });
    EXPECT_EQ(contentsOf(target), "{\"a\":" + std::string(200000, '1') + "}");

    std::ofstream(target) << "old";
    EXPECT_THROW(writeFileAtomicallyInPieces(target,
                                             [](const BytesSink& write) {
                                                 write(std::string(100000, 'x'));
                                                 throw std::runtime_error("no JSON form");
                                             }),
                 std::runtime_error);
    EXPECT_EQ(contentsOf(target), "old");
    EXPECT_THAT(namesIn(dir_.path()), ElementsAre("state.json"));
}

// Run as root, renaming over a device replaces the device itself; a pipe or a folder would go
// the same way.
TEST_F(AtomicFileTest, RefusesToReplaceAnythingButARegularFile) {
    const fs::path pipe = dir_.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path linkToPipe = dir_.path() / "link-to-pipe";
    fs::create_symlink(pipe, linkToPipe);
    const fs::path folder = dir_.path() / "folder";
    fs::create_directories(folder);
    for (const fs::path& target : {pipe, linkToPipe, folder}) {
        EXPECT_THROW(writeFileAtomically(target, "x"), std::system_error) << target;
        EXPECT_EQ(whyCannotReplace(target), "not a regular file: " + target.string());
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(linkToPipe)));
    EXPECT_THAT(namesIn(dir_.path()), UnorderedElementsAre("pipe", "link-to-pipe", "folder"));
}

TEST_F(AtomicFileTest, TellsAheadWhyATargetCannotBeReplaced) {
    const fs::path blocker = dir_.path() / "blocker";
    std::ofstream(blocker) << "keep";
    struct Case {
        fs::path target;
        std::optional<std::string> problem;  // its start; nothing when the target can be written
    };
    const Case cases[] = {
        {dir_.path() / "new.json", std::nullopt},
        {blocker, std::nullopt},
        {dir_.path() / "to" / "be" / "made.json", std::nullopt},
        {"relative-in-the-current-folder.json", std::nullopt},
        {blocker / "target.json", "cannot reach " + (blocker / "target.json").string()},
        // /proc takes no new files, even from root, whose mode bits pass everywhere.
        {"/proc/tolvin-receipt.json", "cannot create a file in /proc: "},
        {"/proc/no-such-folder/receipt.json", "cannot create a file in /proc: "},
        {"", "not a file name"},
        {dir_.path() / "not-yet" / "", "not a file name"},
    };
    for (const Case& c : cases) {
        const auto problem = whyCannotReplace(c.target);
        if (!c.problem) {
            EXPECT_EQ(problem, std::nullopt) << c.target;
        } else {
            ASSERT_TRUE(problem) << c.target;
            EXPECT_TRUE(problem->starts_with(*c.problem)) << *problem;
        }
    }
    // A folder its user may not write in, with the permissions binding root too.
    const fs::path readOnly = dir_.path() / "read-only";
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms(0500));
    EXPECT_EQ(testing::runBoundByPermissions(
                  [&] { return whyCannotReplace(readOnly / "receipt.json").value_or("writable"); }),
              "cannot create a file in " + readOnly.string() + ": Permission denied");
    fs::remove(readOnly);

    EXPECT_THROW(writeFileAtomically(dir_.path() / "not-yet" / "", "x"), std::system_error);

    // The check leaves nothing behind: no folder made, no probe file.
    EXPECT_THAT(namesIn(dir_.path()), ElementsAre("blocker"));
    EXPECT_EQ(contentsOf(blocker), "keep");
}

}  // namespace
}  // namespace tolvin
