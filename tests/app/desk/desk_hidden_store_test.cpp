#include "app/desk/desk_hidden_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/time/iso8601.h"
#include "support/file_inspection.h"
#include "support/oversized_file_system.h"
#include "support/temp_dir.h"

namespace tolvin::desk {
namespace {

using tolvin::testing::contentsOf;
using tolvin::testing::TempDir;

class DeskHiddenStoreTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path = dir.str() + "/app/dev/hidden-sessions.json";
    double now = *iso8601::parse("2026-03-04T09:15:02Z");
};

TEST_F(DeskHiddenStoreTest, NoFileReadsEmptyAndWriteIfChangedOfNothingCreatesNothing) {
    EXPECT_TRUE(DeskHiddenStore::load(path).empty());
    DeskHiddenStore::writeIfChanged({}, now, path);
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "/app"));
    DeskHiddenStore::writeIfChanged({"a"}, now, path);
    EXPECT_EQ(DeskHiddenStore::load(path), DeskHiddenStore::HiddenSet{"a"});
}

TEST_F(DeskHiddenStoreTest, WritesCompactSortedPrivateFile) {
    DeskHiddenStore::save({"zeta", "Alpha", "beta"}, now, path);
    EXPECT_EQ(contentsOf(path),
              R"({"schema":"tolvin.hidden.v0","generated_at":"2026-03-04T09:15:02Z",)"
              R"("hidden":["Alpha","beta","zeta"]})");
    EXPECT_EQ(tolvin::testing::modeOf(path), 0600u);
}

TEST_F(DeskHiddenStoreTest, ReadsWhatItCanAndTreatsTheRestAsEmpty) {
    const std::pair<const char*, DeskHiddenStore::HiddenSet> cases[] = {
        {R"({"schema":"other","generated_at":"x","hidden":["b","a","b"]})", {"a", "b"}},
        {R"({"schema":"tolvin.hidden.v0","hidden":["a"]})", {}},
        {R"({"schema":"tolvin.hidden.v0","generated_at":"x","hidden":[1]})", {}},
        {R"({"schema":"tolvin.hidden.v0","generated_at":"x","hidden":"a"})", {}},
        {R"(["a"])", {}},
        {"not json", {}},
        {R"({"schema":"s","generated_at":"x","hidden":[],"extra":1})", {}},
    };
    for (const auto& [text, expected] : cases) {
        dir.write("app/dev/hidden-sessions.json", text);
        EXPECT_EQ(DeskHiddenStore::load(path), expected) << text;
    }
}

TEST_F(DeskHiddenStoreTest, WriteIfChangedLeavesAnEqualSetAloneAndRepairsABadFile) {
    dir.write("app/dev/hidden-sessions.json",
              R"({"schema":"x","generated_at":"old","hidden":["b","a","a"]})");
    DeskHiddenStore::writeIfChanged({"a", "b"}, now, path);
    EXPECT_NE(contentsOf(path).find("old"), std::string::npos);

    dir.write("app/dev/hidden-sessions.json", R"({"schema":"x","hidden":["a"]})");
    DeskHiddenStore::writeIfChanged({"a"}, now, path);
    EXPECT_NE(contentsOf(path).find("2026-03-04T09:15:02Z"), std::string::npos);
}

TEST_F(DeskHiddenStoreTest, SaveIntoAFolderThatCannotBeMadeThrowsAndWriteIfChangedSwallows) {
    dir.write("blocker", "a file");
    const std::string blocked = dir.str() + "/blocker/hidden-sessions.json";
    EXPECT_THROW(DeskHiddenStore::save({"a"}, now, blocked), std::system_error);
    EXPECT_NO_THROW(DeskHiddenStore::writeIfChanged({"a"}, now, blocked));
}

// Read when the desk opens; one of a gigabyte is never read, and is said once.
TEST_F(DeskHiddenStoreTest, AnOversizedFileIsNeverRead) {
    DeskHiddenStore::save({"a"}, now, path);
    const tolvin::testing::OversizedFileSystem huge("hidden-sessions.json");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(DeskHiddenStore::load(path, huge).empty());
    EXPECT_TRUE(DeskHiddenStore::load(path, huge).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), tolvin::testing::skippedForItsSize(path));
    EXPECT_EQ(huge.reads, 0);
}

}  // namespace
}  // namespace tolvin::desk
