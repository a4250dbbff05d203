/*
 * Drives the defaults store through real files, with a fresh temporary directory per test so that
 * domains cannot leak into one another. Typed reads answer nullopt for an absent key, a value of
 * another type or a file that does not decode, while a write to a refused domain throws.
 */
#include "base/user_defaults.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_inspection.h"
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

TEST(UserDefaults, ValuesKeepTheirTypeAcrossAWriteAndRead) {
    TempDir dir;
    const UserDefaults defaults(dir.str() + "/defaults", "d");
    EXPECT_EQ(defaults.string("k"), std::nullopt);
    defaults.set("flag", false);
    // This text spells a boolean, so the nullopt from boolean("text") below shows that reads do
    // not convert between types.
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
    // The result is false both when the file is deleted and when none is left, so it does not tell
    // the two apart.
    EXPECT_FALSE(defaults.removeDomain());
    EXPECT_FALSE(std::filesystem::exists(defaults.path()));
    EXPECT_FALSE(defaults.removeDomain());
}

TEST(UserDefaults, StrictReadsOfWhatAnotherWriterLeft) {
    TempDir dir;
    const UserDefaults defaults(dir.str(), "d");
    dir.write("d.json", R"({"whole": 12.0, "fraction": 1.5, "bool": true, "null": null})");
    // 12.0 has no fractional part and reads as 12; 1.5 would lose its half, so it gives nullopt.
    EXPECT_EQ(defaults.integer("whole"), 12);
    EXPECT_EQ(defaults.integer("fraction"), std::nullopt);
    EXPECT_EQ(defaults.integer("bool"), std::nullopt);
    EXPECT_EQ(defaults.value("null"), std::nullopt);

    // "[1]" is valid JSON but no object, and the last text lacks its closing brace: its "a" is not
    // salvaged.
    for (const char* bad : {"not json", "[1]", "", "{\"a\": 1"}) {
        dir.write("d.json", bad);
        EXPECT_EQ(defaults.value("a"), std::nullopt) << bad;
    }
    defaults.set("a", 1);  // an undecodable file is replaced
    EXPECT_EQ(defaults.integer("a"), 1);
}

TEST(UserDefaults, AnUnsafeDomainNeitherReadsNorWrites) {
    TempDir dir;
    dir.write("x.json", R"({"a": 1})");
    // Followed as a path, this domain would climb out of "sub" to the x.json written above, whose
    // bytes are compared at the end.
    const UserDefaults escaping(dir.str() + "/sub", "../x");
    EXPECT_EQ(escaping.integer("a"), std::nullopt);
    EXPECT_THROW(escaping.set("a", 2), std::system_error);
    EXPECT_EQ(contentsOf(dir.path() / "x.json"), R"({"a": 1})");
}

}  // namespace
}  // namespace tolvin
