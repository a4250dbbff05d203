#include "base/places/user_defaults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/file_inspection.h"
#include "support/oversized_file_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using testing::contentsOf;
using testing::modeOf;
using testing::ScopedEnv;
using testing::TempDir;

TEST(UserDefaults, OneFilePerDomainUnderTheConfigHome) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.str());
    EXPECT_EQ(UserDefaults::standard().path(),
              dir.str() + "/tolvin/defaults/com.quenwick.tolvin.json");
    EXPECT_EQ(UserDefaults::suite("com.quenwick.tolvin.dev").path(),
              dir.str() + "/tolvin/defaults/com.quenwick.tolvin.dev.json");
}

TEST(UserDefaults, FolderFollowsXdgConfigHomeOnlyWhenAbsolute) {
    EXPECT_EQ(UserDefaults::defaultsFolder("/cfg", "/home/u"), "/cfg/tolvin/defaults");
    EXPECT_EQ(UserDefaults::defaultsFolder("relative", "/home/u"),
              "/home/u/.config/tolvin/defaults");
    EXPECT_EQ(UserDefaults::defaultsFolder(nullptr, "/home/u"), "/home/u/.config/tolvin/defaults");
    EXPECT_EQ(UserDefaults("/cfg/tolvin/defaults", "com.quenwick.tolvin").path(),
              "/cfg/tolvin/defaults/com.quenwick.tolvin.json");
}

TEST(UserDefaults, ValuesKeepTheirTypeAcrossAWriteAndRead) {
    TempDir dir;
    const UserDefaults defaults(dir.str() + "/defaults", "d");
    EXPECT_EQ(defaults.string("k"), std::nullopt);
    defaults.set("flag", false);
    defaults.set("text", "false");
    defaults.set("day", 15);
    EXPECT_EQ(defaults.boolean("flag"), false);
    EXPECT_EQ(defaults.string("flag"), std::nullopt);
    EXPECT_EQ(defaults.string("text"), "false");
    EXPECT_EQ(defaults.boolean("text"), std::nullopt);
    EXPECT_EQ(defaults.integer("day"), 15);
    EXPECT_EQ(defaults.integer("text"), std::nullopt);
    EXPECT_EQ(modeOf(defaults.path()), 0600);

    defaults.remove("text");
    EXPECT_EQ(defaults.string("text"), std::nullopt);
    EXPECT_EQ(defaults.integer("day"), 15);
    EXPECT_FALSE(defaults.removeDomain());
    EXPECT_FALSE(std::filesystem::exists(defaults.path()));
    EXPECT_FALSE(defaults.removeDomain());
}

TEST(UserDefaults, KeysReadOnlyWithTheirOwnType) {
    TempDir dir;
    const UserDefaults defaults(dir.str(), "d");
    dir.write("d.json", R"({"text":"false","flag":false,"count":12.0,"half":1.5,"none":null})");
    EXPECT_TRUE(defaults.problem().empty());
    EXPECT_EQ(defaults.string("text"), "false");
    EXPECT_EQ(defaults.string("flag"), std::nullopt);
    EXPECT_EQ(defaults.integer("count"), 12);
    EXPECT_EQ(defaults.integer("half"), std::nullopt);
    EXPECT_EQ(defaults.integer("flag"), std::nullopt);
    EXPECT_EQ(defaults.value("none"), std::nullopt);
    EXPECT_EQ(defaults.string("none"), std::nullopt);
    EXPECT_EQ(defaults.string("missing"), std::nullopt);
}

TEST(UserDefaults, AMissingFileIsEmptyAndABrokenOneSaysWhyAndIsReplacedOnWrite) {
    TempDir dir;
    const UserDefaults defaults(dir.str(), "d");
    EXPECT_TRUE(defaults.problem().empty());
    EXPECT_EQ(defaults.value("a"), std::nullopt);

    for (const char* bad : {"not json", "[1]", "\"text\"", "", "{\"a\": 1"}) {
        dir.write("d.json", bad);
        EXPECT_EQ(defaults.value("a"), std::nullopt) << bad;
        EXPECT_NE(defaults.problem().find("d.json"), std::string::npos) << bad;
    }
    defaults.set("a", 1);
    EXPECT_EQ(defaults.integer("a"), 1);
    EXPECT_TRUE(defaults.problem().empty());
}

TEST(UserDefaults, AFileThatCannotBeReadIsSaidAndNeverOverwritten) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "d.json" / "inside");
    const UserDefaults defaults(dir.str(), "d");
    EXPECT_EQ(defaults.value("a"), std::nullopt);
    EXPECT_NE(defaults.problem().find("cannot read"), std::string::npos);
    EXPECT_THROW(defaults.set("a", 1), std::system_error);
    EXPECT_THROW(defaults.remove("a"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "d.json" / "inside"));
}

// Every key of a defaults file of a gigabyte reads as absent without reading it, the file is
// said once, and a change leaves it as it is rather than losing its keys.
TEST(UserDefaults, AnOversizedFileIsNeverReadNorOverwritten) {
    TempDir dir;
    const std::string path = dir.write("d.json", R"({"a": 1, "b": "x"})");
    const testing::OversizedFileSystem huge("d.json");
    const UserDefaults defaults(dir.str(), "d", huge);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(defaults.integer("a"), std::nullopt);
    EXPECT_EQ(defaults.string("b"), std::nullopt);
    EXPECT_EQ(defaults.boolean("c"), std::nullopt);
    EXPECT_NE(defaults.problem().find("cannot read"), std::string::npos);
    EXPECT_THROW(defaults.set("a", 2), std::system_error);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), testing::skippedForItsSize(path));
    EXPECT_EQ(huge.reads, 0);
    EXPECT_EQ(contentsOf(path), R"({"a": 1, "b": "x"})");
}

// Settings are asked key by key, again and again; the file is read once for each version of
// it, and a change to it is seen at the next ask.
TEST(UserDefaults, TheFileIsReadOncePerVersionNotOncePerKey) {
    struct CountingReads final : testing::ForwardingFileSystem {
        mutable int reads = 0;
        std::optional<std::string> readFile(const std::string& path) const override {
            ++reads;
            return real().readFile(path);
        }
    };
    TempDir dir;
    dir.write("d.json", R"({"a": 1, "b": "x", "c": true})");
    const CountingReads counting;
    const UserDefaults defaults(dir.str(), "d", counting);
    // A version is kept only once it is a moment old.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(defaults.integer("a"), 1);
        EXPECT_EQ(defaults.string("b"), "x");
        EXPECT_EQ(defaults.boolean("c"), true);
        EXPECT_TRUE(defaults.problem().empty());
    }
    EXPECT_EQ(counting.reads, 1);

    const UserDefaults elsewhere(dir.str(), "d");  // another process's change
    elsewhere.set("a", 2);
    EXPECT_EQ(defaults.integer("a"), 2);
    EXPECT_EQ(defaults.string("b"), "x");
}

TEST(UserDefaults, AnUnsafeDomainNeitherReadsNorWrites) {
    TempDir dir;
    dir.write("x.json", R"({"a": 1})");
    const UserDefaults escaping(dir.str() + "/sub", "../x");
    EXPECT_EQ(escaping.integer("a"), std::nullopt);
    EXPECT_THROW(escaping.set("a", 2), std::system_error);
    EXPECT_EQ(contentsOf(dir.path() / "x.json"), R"({"a": 1})");
}

}  // namespace
}  // namespace tolvin
