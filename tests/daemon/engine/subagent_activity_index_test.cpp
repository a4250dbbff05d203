#include "daemon/engine/subagent_activity_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/transcripts/session_discovery.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;

constexpr double kWindow = 60;
constexpr double kNow = 2'000'000'000;

// Answers must match a full look at the folder in every case, so each check asks both.
class SubagentActivityIndexTest : public ::testing::Test {
  protected:
    std::string project() const { return dir_.str(); }
    // The folder the change source watches, which holds the project folder.
    std::string watchedRoot() const { return dir_.path().parent_path().string(); }

    std::string writeAgent(const std::string& name, double modified) {
        const std::string path = dir_.write("chat/subagents/" + name, "{}\n");
        setModified(path, modified);
        return path;
    }
    static void setModified(const std::string& path, double modified) {
        const auto seconds = static_cast<time_t>(modified);
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {seconds, static_cast<long>((modified - seconds) * 1e9)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    std::vector<std::string> active(double now = kNow) {
        auto answer = index_.activeFiles(project(), "chat", now, kWindow, real_);
        EXPECT_EQ(answer,
                  SessionDiscovery::activeDispatchFiles(project(), "chat", now, kWindow, real_));
        return answer;
    }

    testing::TempDir dir_;
    RealFileSystem real_;
    SubagentActivityIndex index_;
};

TEST_F(SubagentActivityIndexTest, WindowEdgesAndTimePassing) {
    const std::string recent = writeAgent("a.jsonl", kNow - 59);
    const std::string older = writeAgent("b.jsonl", kNow - 61);
    const std::string ahead = writeAgent("c.jsonl", kNow + 5);
    EXPECT_EQ(active(), std::vector<std::string>{recent});
    index_.noteWritten(watchedRoot(), {});
    EXPECT_EQ(active(), std::vector<std::string>{recent});
    EXPECT_EQ(active(kNow + 2), std::vector<std::string>{});
    EXPECT_EQ(active(kNow + 4), std::vector<std::string>{ahead});
    EXPECT_EQ(active(kNow - 2), (std::vector<std::string>{recent, older}));  // a clock set back
}

TEST_F(SubagentActivityIndexTest, ReportedWriteIsSeen) {
    const std::string old = writeAgent("a.jsonl", kNow - 600);
    EXPECT_TRUE(active().empty());
    index_.noteWritten(watchedRoot(), {});
    EXPECT_TRUE(active().empty());

    setModified(old, kNow - 1);  // appended to: the change source reports it
    index_.noteWritten(watchedRoot(), {old});
    EXPECT_EQ(active(), std::vector<std::string>{old});
}

TEST_F(SubagentActivityIndexTest, UnaccountedChangesAreLookedAtAfresh) {
    const std::string old = writeAgent("a.jsonl", kNow - 600);
    EXPECT_TRUE(active().empty());

    // Touched without new lines, before any poll vouched for the look: seen.
    setModified(old, kNow - 1);
    EXPECT_EQ(active(), std::vector<std::string>{old});

    // Touched again, and the change source could not tell (or there is none): seen.
    index_.noteWritten(watchedRoot(), {});
    setModified(old, kNow - 600);
    index_.forgetAll();
    EXPECT_TRUE(active().empty());

    // A new sub-agent folder below: creating it makes the change source unsure.
    index_.noteWritten(watchedRoot(), {});
    const std::string nested = dir_.write("chat/subagents/deeper/b.jsonl", "{}\n");
    setModified(nested, kNow - 3);
    index_.forgetAll();
    EXPECT_EQ(active(), std::vector<std::string>{nested});

    // Removed, with the same uncertainty.
    index_.noteWritten(watchedRoot(), {});
    fs::remove_all(dir_.path() / "chat" / "subagents");
    index_.forgetAll();
    EXPECT_TRUE(active().empty());
}

// A poll that throws between the listing and its end never counts the names of the files it
// did not look at; a file written through another name outside the watched folders gives no
// event, so such a look must not be trusted.
TEST_F(SubagentActivityIndexTest, AFullLookThatNeverFinishedIsNotTrusted) {
    const std::string agent = writeAgent("a.jsonl", kNow - 600);
    const std::string other =
        dir_.path().parent_path() / ("other-name-" + dir_.path().filename().string());
    fs::create_hard_link(agent, other);
    SessionDiscovery::Listing listing;
    listing.rootListed = true;
    listing.files.push_back({agent, "chat", project(), true});
    index_.takeFullLook(listing);  // no noteLooked for it, and no finishFullLook
    index_.noteWritten(watchedRoot(), {});
    EXPECT_TRUE(active().empty());

    setModified(other, kNow - 1);  // written through the other name: no event
    index_.noteWritten(watchedRoot(), {});
    EXPECT_EQ(active(), std::vector<std::string>{agent});
    fs::remove(other);
}

TEST_F(SubagentActivityIndexTest, WithoutChangeReportsEveryAnswerIsAFullLook) {
    const std::string old = writeAgent("a.jsonl", kNow - 600);
    for (const double modified : {kNow - 600.0, kNow - 30.0, kNow - 61.0, kNow - 59.0}) {
        index_.forgetAll();  // what each poll does with no change source
        setModified(old, modified);
        active();
    }
}

}  // namespace
}  // namespace tolvin
