/*
 * Checks how the desk is wired for real use: a task given to the per-task executor runs on a
 * thread other than the caller's, and the dependencies built for a temporary home point into that
 * home, fill every seam and let a view model start empty.
 */
#include "platform/desk/system_desk_dependencies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/scoped_home.h"
#include "support/wait_until.h"

namespace tolvin::desk {
namespace {

struct NullPasteboard final : DeskPasteboardWriting {
    void setString(const std::string&) override {}
};

TEST(SystemDeskTest, EachBlockingTaskRunsOnAThreadOfItsOwn) {
    std::atomic<bool> ran = false;
    std::thread::id where;
    SystemDesk::threadPerTask()([&] {
        where = std::this_thread::get_id();
        // Set last: the atomic store makes the plain write to `where` visible to the test thread
        // once it has seen `ran` as true.
        ran = true;
    });
    ASSERT_TRUE(tolvin::testing::waitUntil([&] { return ran.load(); }));
    EXPECT_NE(where, std::this_thread::get_id());
}

TEST(SystemDeskTest, DependenciesPointAtTheUsersFoldersAndFillEverySeam) {
    tolvin::testing::ScopedHome home;
    // Unset, so that values from the developer's shell cannot move the folders expected below.
    tolvin::testing::ScopedEnv root("ZEMBER_ROOT", nullptr);
    tolvin::testing::ScopedEnv config("CLAUDE_CONFIG_DIR", nullptr);
    // The executor runs a task at once on the calling thread, so it is finished when the call
    // returns.
    const auto d =
        SystemDesk::dependencies(std::make_shared<NullPasteboard>(), [](DeskTask task) { task(); });
    EXPECT_EQ(d.storeBase, home.applicationFolder() + "/closeout");
    EXPECT_EQ(d.transcriptRoot, home.home() + "/.claude/projects");
    EXPECT_TRUE(d.hiddenStorePath.ends_with("/hidden-sessions.json"));
    EXPECT_TRUE(d.namesPath.ends_with("/names.json"));
    EXPECT_TRUE(d.terminalLauncher && d.pasteboard && d.valve && d.primer && d.fileReveal);
    EXPECT_TRUE(d.tier1AvailabilityProvider && d.isCashStateProvider && d.nowProvider);
    EXPECT_GT(d.nowProvider(), 1.7e9);
    // Built over the temporary home: a view model reads its files there and finds nothing.
    DeskViewModel desk(d);
    EXPECT_TRUE(desk.hiddenSessionIds().empty());
    EXPECT_EQ(desk.sortOption(), DeskSortOption::recency);
}

}  // namespace
}  // namespace tolvin::desk
