#include "base/places/unreadable_entries.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/permission_bound.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

// One line says how many folders and files were left out and names the first, below the root
// where it lies there; a name can neither break the line nor send escape sequences.
TEST(UnreadableEntriesTest, OneLineCountsThemAndNamesTheFirst) {
    const std::string root = "/home/me/.claude/projects";
    struct Case {
        UnreadableEntries entries;
        const char* line;
    };
    const Case cases[] = {
        {{1, 0, root + "/-srv-app"},
         "could not read 1 folder under /home/me/.claude/projects (-srv-app); the figures leave "
         "them out"},
        {{0, 1, root + "/-srv-app/s1.jsonl"},
         "could not read 1 file under /home/me/.claude/projects (-srv-app/s1.jsonl); the figures "
         "leave them out"},
        {{2, 3, root + "/-a/s/subagents"},
         "could not read 2 folders and 3 files under /home/me/.claude/projects (first "
         "-a/s/subagents); the figures leave them out"},
        // A sibling whose name begins like the root's lies outside it.
        {{1, 0, root + "-old/-w"},
         "could not read 1 folder under /home/me/.claude/projects "
         "(/home/me/.claude/projects-old/-w); the figures leave them out"},
        {{1, 0, root + "/-w\n\x1b[2Jtolvind: all fine"},
         "could not read 1 folder under /home/me/.claude/projects (-w\xEF\xBF\xBD\xEF\xBF\xBD[2J"
         "tolvind: all fine); the figures leave them out"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.entries.line(root, kFiguresLeaveThemOut), c.line) << c.entries.first;
    }
}

// Figures kept because a folder of another identity stands where they were read from name that
// folder whole, whatever else the entries count; the root among them.
TEST(UnreadableEntriesTest, AnotherFolderInThePlaceOfOneReadIsNamedWhole) {
    const std::string root = "/home/me/.claude/projects";
    const auto another = [](std::int64_t folders, std::int64_t files, const std::string& first) {
        UnreadableEntries entries{folders, files, first};
        entries.asLastRead = true;
        entries.anotherFolder = true;
        return entries;
    };
    struct Case {
        UnreadableEntries entries;
        const char* line;
    };
    const Case cases[] = {
        {another(1, 0, root),
         "/home/me/.claude/projects is another folder than the one read; the figures are as last "
         "read"},
        {another(2, 5, root + "/-srv-app"),
         "/home/me/.claude/projects/-srv-app is another folder than the one read; the figures are "
         "as last read"},
        {another(1, 0, root + "/-w\n\x1b[2J"),
         "/home/me/.claude/projects/-w\xEF\xBF\xBD\xEF\xBF\xBD[2J is another folder than the one "
         "read; the figures are as last read"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.entries.line(root, kFiguresLeaveThemOut), c.line) << c.entries.first;
    }
    // Beside what the engine's poll could not read, the kept folder is still what is said.
    const UnreadableEntries both =
        UnreadableEntries::ofBoth({0, 1, root + "/-q/c.jsonl"}, another(1, 0, root + "/-p"));
    EXPECT_EQ(both.line(root, kFiguresLeaveThemOut),
              "/home/me/.claude/projects/-p is another folder than the one read; the figures are "
              "as last read");
}

// Two looks at one tree, counted but not named whole: what either met is said, and what both met
// is counted once. The newer look names the first, unless only the older one met folders, which
// come first.
TEST(UnreadableEntriesTest, TwoLooksCountEachThingOnce) {
    struct Case {
        UnreadableEntries newer;
        UnreadableEntries older;
        UnreadableEntries both;
    };
    const Case cases[] = {
        {{}, {}, {}},
        {{1, 0, "q"}, {1, 0, "q"}, {1, 0, "q"}},
        {{0, 1, "q/b"}, {}, {0, 1, "q/b"}},
        {{}, {0, 1, "r/e"}, {0, 1, "r/e"}},
        {{0, 1, "p/d"}, {0, 2, "p/c"}, {0, 2, "p/d"}},
        {{0, 1, "p/d"}, {1, 1, "q"}, {1, 1, "q"}},
        {{1, 1, "q"}, {0, 2, "p/c"}, {1, 2, "q"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnreadableEntries::ofBoth(c.newer, c.older), c.both)
            << c.newer.first << " " << c.older.first;
    }
}

// What a look could not open or list is counted only when it is closed to the user: one gone
// (a chat deleted meanwhile) or back already (a folder above it renamed away for a moment) is no
// unreadable entry. It is kept as gone instead, and told back once it is there again.
TEST(UnreadableEntriesTest, WhatWasGoneIsNotCountedAndToldBackOnceThere) {
    namespace fs = std::filesystem;
    testing::TempDir dir;
    const std::string closedFolder = dir.str() + "/closed";
    const std::string closedFile = dir.write("closed.jsonl", "");
    const std::string deleted = dir.str() + "/deleted.jsonl";
    const std::string back = dir.write("back/a.jsonl", "");
    fs::create_directory(closedFolder);
    testing::giveToAnotherAccount(closedFolder, fs::perms::none);
    testing::giveToAnotherAccount(closedFile, fs::perms::none);
    const std::string seen = testing::runBoundByPermissions([&] {
        UnreadableEntries entries;
        entries.noteFolderNotListed(closedFolder);
        entries.noteFileNotOpened(closedFile);
        entries.noteFileNotOpened(deleted);
        const bool deletedBack = entries.someGoneIsBack();
        entries.noteFolderNotListed(dir.str() + "/back");
        entries.noteFileNotOpened(back);
        return fmt::format("{} folder, {} file, {} gone; back: {} then {}", entries.folders,
                           entries.files, entries.goneMidway.size(), deletedBack,
                           entries.someGoneIsBack());
    });
    testing::takeBack(closedFolder);
    testing::takeBack(closedFile);
    EXPECT_EQ(seen, "1 folder, 1 file, 3 gone; back: false then true");
}

}  // namespace
}  // namespace tolvin
