// The atomic writer's temporaries told from other files by their names, and the sweep that
// removes those a killed writer left: by age, never through a link, never another's file.

#include "base/files/left_temporaries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files/atomic_file.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(LeftTemporariesTest, AWritersTemporaryNamesItsTarget) {
    struct Case {
        const char* name;
        std::optional<std::string_view> target;
    };
    const Case cases[] = {
        {".tolvin-feed.json.a1B2c3", "tolvin-feed.json"},
        {".state-ab12.json.ZZZZZZ", "state-ab12.json"},
        {".x.000000", "x"},
        {"..a1B2c3", std::nullopt},                   // no target
        {".tolvin-feed.json.a1B2c", std::nullopt},    // five characters
        {".tolvin-feed.json.a1B2c3d", std::nullopt},  // seven
        {".tolvin-feed.json.a1-2c3", std::nullopt},   // not mkstemp's characters
        {".tolvin-feed.json_a1B2c3", std::nullopt},
        {"tolvin-feed.json.a1B2c3", std::nullopt},  // not hidden
        {".a1B2c3", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(temporaryTarget(c.name), c.target) << c.name;
    }
    EXPECT_EQ(temporaryTarget(temporaryPrefixFor("names.json") + "Q9q9Q9"), "names.json");
}

TEST(LeftTemporariesTest, OnlyOldTemporariesOfAcceptedTargetsGoAndNoLinkIsFollowed) {
    const TempDir dir;
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    const auto makeOld = [&](const std::string& relative) {
        fs::last_write_time(dir.write(relative, "x"), old);
    };
    makeOld("own/.a.json.aaaaaa");
    makeOld("own/.b.txt.bbbbbb");          // a target not accepted
    dir.write("own/.c.json.cccccc", "x");  // fresh
    makeOld("elsewhere/.d.json.dddddd");
    fs::create_symlink(dir.path() / "elsewhere" / ".d.json.dddddd",
                       dir.path() / "own/.e.json.eeeeee");
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "linked");
    const auto json = [](std::string_view target) { return target.ends_with(".json"); };

    EXPECT_EQ(removeLeftTemporaries(dir.path() / "own", json), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "own/.a.json.aaaaaa"));
    for (const char* kept : {"own/.b.txt.bbbbbb", "own/.c.json.cccccc", "own/.e.json.eeeeee",
                             "elsewhere/.d.json.dddddd"}) {
        EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
    }
    EXPECT_EQ(removeLeftTemporaries(dir.path() / "linked", json), 0u) << "a folder that is a link";
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere/.d.json.dddddd"));
    EXPECT_EQ(removeLeftTemporaries(dir.path() / "missing", json), 0u);

    // Under the lock all writers of one file take, its temporaries go however fresh.
    removeLeftTemporaries(dir.path() / "own" / "c.json");
    EXPECT_FALSE(fs::exists(dir.path() / "own/.c.json.cccccc"));
    EXPECT_TRUE(fs::exists(dir.path() / "own/.b.txt.bbbbbb"));
}

// A folder of folders named by nobody in advance: each is entered from it, never through a
// link, never back up and never further down.
TEST(LeftTemporariesTest, SubfoldersAreEnteredFromTheirFolderAndNeverThroughALink) {
    const TempDir dir;
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    struct Case {
        const char* path;
        bool goes;
    };
    const Case cases[] = {
        {"top/base/.pace.json.aaaaaa", true},
        {"top/base/.store.json.bbbbbb", false},  // ours only inside
        {"top/base/chat/.store.json.cccccc", true},
        {"top/base/chat/.pace.json.dddddd", false},  // ours only at the top
        {"top/base/chat/deeper/.store.json.eeeeee", false},
        {"top/.pace.json.ffffff", false},  // the folder above
        {"top/.store.json.gggggg", false},
        {"elsewhere/.store.json.hhhhhh", false},  // behind a chat that is a link
    };
    for (const Case& c : cases) fs::last_write_time(dir.write(c.path, "x"), old);
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "top/base/linked-chat");
    fs::create_symlink(dir.path() / "top/base", dir.path() / "linked-base");
    const auto named = [](std::string_view name) {
        return [name](std::string_view target) { return target == name; };
    };

    EXPECT_EQ(removeLeftTemporariesWithSubfolders(dir.path() / "linked-base", named("pace.json"),
                                                  named("store.json")),
              0u)
        << "a folder that is a link";
    EXPECT_EQ(removeLeftTemporariesWithSubfolders(dir.path() / "top/base", named("pace.json"),
                                                  named("store.json")),
              2u);
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(dir.path() / c.path), !c.goes) << c.path;
    }
}

}  // namespace
}  // namespace tolvin
