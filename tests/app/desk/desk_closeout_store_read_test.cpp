#include "app/desk/desk_closeout_store_read.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/desk/desk_store_fixture.h"
#include "app/desk/desk_test_rows.h"
#include "base/time/iso8601.h"
#include "support/file_inspection.h"
#include "support/oversized_file_system.h"

namespace tolvin::desk {
namespace {

using testing::artifact;
using testing::chunk;
using testing::level;
using Kind = DeskCloseoutStoreRead::Result::Kind;

class DeskStoreReadTest : public ::testing::Test {
  protected:
    testing::StoreBase stores;
    const FileSystem& fm = RealFileSystem::shared();
    CloseoutStoreState state = CloseoutStoreState::fresh("s1");
};

TEST_F(DeskStoreReadTest, AbsentCorruptOrPresentAndNeverTouchesTheFile) {
    EXPECT_EQ(DeskCloseoutStoreRead::read("s1", stores.base(), fm).kind, Kind::absent);
    EXPECT_EQ(DeskCloseoutStoreRead::read("../s1", stores.base(), fm).kind, Kind::absent);

    stores.writeRaw("s1", "{ not json");
    EXPECT_EQ(DeskCloseoutStoreRead::read("s1", stores.base(), fm).kind, Kind::corrupt);
    EXPECT_EQ(tolvin::testing::contentsOf(stores.storePath("s1")), "{ not json");

    state.schemaVersion = 3;  // another version that still decodes is used as it is
    state.tailOffset = 42;
    stores.write(state);
    const auto read = DeskCloseoutStoreRead::read("s1", stores.base(), fm);
    ASSERT_EQ(read.kind, Kind::present);
    EXPECT_EQ(read.state->tailOffset, 42);
    EXPECT_EQ(read.state->schemaVersion, 3);
}

// Every redraw asks again; a store over the cap is never opened and is said once.
TEST_F(DeskStoreReadTest, AnOversizedStoreIsCorruptAndNeverRead) {
    stores.write(state);
    const tolvin::testing::OversizedFileSystem huge(CloseoutStore::kFileName);
    ::testing::internal::CaptureStderr();
    for (int redraw = 0; redraw < 3; ++redraw) {
        EXPECT_EQ(DeskCloseoutStoreRead::read("s1", stores.base(), huge).kind, Kind::corrupt);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tolvind: skipped " + stores.storePath("s1") + ": larger than 64 MiB\n");
    EXPECT_EQ(huge.reads, 0);
}

TEST_F(DeskStoreReadTest, ARewrittenStoreIsReadAgain) {
    state.tailOffset = 1;
    stores.write(state);
    EXPECT_EQ(DeskCloseoutStoreRead::load("s1", stores.base(), fm)->tailOffset, 1);
    state.tailOffset = 2;
    stores.write(state);  // replaced atomically: a new inode
    EXPECT_EQ(DeskCloseoutStoreRead::load("s1", stores.base(), fm)->tailOffset, 2);
    std::filesystem::remove(stores.storePath("s1"));
    EXPECT_EQ(DeskCloseoutStoreRead::load("s1", stores.base(), fm), nullptr);
}

TEST_F(DeskStoreReadTest, AStoreRewrittenInPlaceAtTheSameSizeAndTimeIsReadAgain) {
    state.tailOffset = 1;
    stores.write(state);
    EXPECT_EQ(DeskCloseoutStoreRead::load("s1", stores.base(), fm)->tailOffset, 1);
    state.tailOffset = 2;
    testing::rewriteKeepingModificationTime(stores.storePath("s1"), CloseoutStore::encode(state));
    EXPECT_EQ(DeskCloseoutStoreRead::load("s1", stores.base(), fm)->tailOffset, 2);
}

TEST(DeskReadyPromptTest, PreamblesAreTheTextsAsWritten) {
    EXPECT_EQ(DeskReadyPrompt::kHandoffPreamble.size(), 166u);
    EXPECT_EQ(DeskReadyPrompt::kSummaryPreamble.size(), 252u);
    EXPECT_TRUE(DeskReadyPrompt::kHandoffPreamble.ends_with("re-derive it:\n\n"));
}

TEST(DeskReadyPromptTest, HandoffThenRootThenLoneChunk) {
    const std::string handoffPre(DeskReadyPrompt::kHandoffPreamble);
    const std::string summaryPre(DeskReadyPrompt::kSummaryPreamble);
    auto s = CloseoutStoreState::fresh("s");
    s.tailOffset = 100;
    EXPECT_EQ(DeskReadyPrompt::build(s), std::nullopt);

    s.chunks = {chunk("only")};
    EXPECT_EQ(DeskReadyPrompt::build(s), summaryPre + "only");
    s.chunks = {chunk("one"), chunk("two")};
    EXPECT_EQ(DeskReadyPrompt::build(s), std::nullopt);
    s.bakedArtifact = artifact("STATE ...", 90);  // stale
    EXPECT_EQ(DeskReadyPrompt::build(s), std::nullopt);
    s.tree.levels = {level({"a", "b"}), level({"root"})};
    EXPECT_EQ(DeskReadyPrompt::build(s), summaryPre + "root");
    s.bakedArtifact = artifact("", 100);  // current, even when empty
    EXPECT_EQ(DeskReadyPrompt::build(s), handoffPre);
    s.bakedArtifact = artifact("STATE x", 100);
    EXPECT_EQ(DeskReadyPrompt::build(s), handoffPre + "STATE x");
    s.bakedArtifact = artifact("STATE x", 100, false);  // failed its checks: not offered
    EXPECT_EQ(DeskReadyPrompt::build(s), summaryPre + "root");
}

TEST_F(DeskStoreReadTest, ReadyPromptFromTheFileOnlyWhenPresent) {
    state.chunks = {chunk("only")};
    stores.write(state);
    EXPECT_EQ(DeskReadyPrompt::build("s1", stores.base(), fm),
              std::string(DeskReadyPrompt::kSummaryPreamble) + "only");
    stores.writeRaw("s1", "[]");
    EXPECT_EQ(DeskReadyPrompt::build("s1", stores.base(), fm), std::nullopt);
    EXPECT_EQ(DeskReadyPrompt::build("s2", stores.base(), fm), std::nullopt);
}

TEST(DeskSummaryBulletsTest, LastFiveNonEmptyFromTheTopLevelWithAHandoffElseChunks) {
    using V = std::vector<std::string>;
    EXPECT_EQ(DeskSummaryBullets::build(nullptr), V{});
    auto s = CloseoutStoreState::fresh("s");
    s.chunks = {chunk("1"), chunk(""), chunk("2"), chunk("3"), chunk("4"), chunk("5"), chunk("6")};
    EXPECT_EQ(DeskSummaryBullets::build(&s), (V{"2", "3", "4", "5", "6"}));
    s.chunks.resize(5);
    EXPECT_EQ(DeskSummaryBullets::build(&s), (V{"1", "2", "3", "4"}));
    s.tree.levels = {level({"x"}), level({"top1", "top2"})};
    EXPECT_EQ(DeskSummaryBullets::build(&s), (V{"1", "2", "3", "4"}));  // no handoff yet
    s.bakedArtifact = artifact("h", 0);
    EXPECT_EQ(DeskSummaryBullets::build(&s), (V{"top1", "top2"}));
    s.tree.levels.back() = level({"", ""});
    EXPECT_EQ(DeskSummaryBullets::build(&s), (V{"1", "2", "3", "4"}));
}

TEST(DeskSummaryBulletsTest, OneLineEachWithoutTheModelsListMarker) {
    auto s = CloseoutStoreState::fresh("s");
    s.chunks = {chunk("- The user asked"), chunk("  * fixed the build\n- ran tests  "),
                chunk("\u2022 moved on"),  chunk("-5 degrees outside"),
                chunk("- \n -"),           chunk("x-ray - done")};
    EXPECT_EQ(DeskSummaryBullets::build(&s),
              (std::vector<std::string>{"The user asked", "fixed the build ran tests", "moved on",
                                        "-5 degrees outside", "x-ray - done"}));
}

TEST(DeskDetailsBlockTest, OptionalRowsThenFigureAndState) {
    const double now = *iso8601::parse("2026-03-04T10:00:00Z");
    auto r = testing::row("s", 182000, DeskRowLight::watch);
    r.lastActivity = "2026-03-04T09:00:00.000Z";
    EXPECT_EQ(DeskDetailsBlock::rows(r, "fix the bug", "2026-03-04T09:55:00Z", now),
              (std::vector<DeskDetailRow>{{"last wrote", "5m ago"},
                                          {"last typed", "fix the bug"},
                                          {"last activity", "1h ago"},
                                          {"each turn", "~182K"},
                                          {"state", "watch"}}));
    r.lastActivity = "bad";
    r.light = DeskRowLight::act;
    EXPECT_EQ(DeskDetailsBlock::rows(r, "", "bad", now),
              (std::vector<DeskDetailRow>{{"resume cost", "182K"}, {"state", "act"}}));
}

}  // namespace
}  // namespace tolvin::desk
