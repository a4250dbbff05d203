// The feed's count of sub-agents at work, answered from what the change source reported, must
// stay what a full look at the files would say.

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "daemon/engine/engine_fixture.h"
#include "daemon/transcripts/inotify_change_source.h"
#include "support/forwarding_file_system.h"

namespace tolvin::testing {
namespace {

class CountingFileSystem final : public ForwardingFileSystem {
  public:
    std::optional<std::vector<std::string>> listDirectory(const std::string& p) const override {
        ++looks;
        return real().listDirectory(p);
    }
    std::optional<FileTree> listFilesRecursively(const std::string& p) const override {
        ++looks;
        return real().listFilesRecursively(p);
    }
    std::optional<FileAttributes> attributes(const std::string& p) const override {
        ++looks;
        return real().attributes(p);
    }
    mutable int looks = 0;
};

void setModified(const std::string& path, double modified) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modified), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class EngineActiveDispatchTest : public EngineFixture {
  protected:
    // Polls as the loop does, then checks the feed's figures against a full look.
    std::int64_t pollAndCount(TranscriptChangeSource* source) {
        const double now = static_cast<double>(::time(nullptr));
        engine.poll(root(), now, fs_, nullptr, source);
        return countNow(now);
    }
    std::int64_t countNow(double now) {
        const auto expected = static_cast<std::int64_t>(SessionDiscovery::activeDispatchCount(
            path("p"), "s", now, LiveEngine::kActiveDispatchWindowSeconds,
            RealFileSystem::shared()));
        const std::int64_t agents = engine.snapshotNow(now, fs_).activeAgents;
        EXPECT_EQ(agents, expected);
        return agents;
    }
    static double ago(double seconds) { return static_cast<double>(::time(nullptr)) - seconds; }

    CountingFileSystem fs_;
};

TEST_F(EngineActiveDispatchTest, WithInotifyTheCountFollowsTheFiles) {
    append("p/s.jsonl", {userText("go")});
    const std::string x = append("p/s/subagents/x.jsonl", {userText("x")});
    const std::string y = append("p/s/subagents/y.jsonl", {userText("y")});
    setModified(x, ago(70));  // the unit tests hold the window's exact edges
    setModified(y, ago(50));
    InotifyChangeSource source(root());
    EXPECT_EQ(pollAndCount(&source), 1);  // starts watching: a full look
    EXPECT_EQ(pollAndCount(&source), 1);

    // Nothing changed: the old file is neither listed nor read again.
    const double now = static_cast<double>(::time(nullptr));
    engine.poll(root(), now, fs_, nullptr, &source);
    const int looks = fs_.looks;
    engine.snapshotNow(now, fs_);
    EXPECT_EQ(fs_.looks, looks + 1);  // only the recent file, to confirm it

    append("p/s/subagents/x.jsonl", {userText("more")});  // reported by the change source
    EXPECT_EQ(pollAndCount(&source), 2);

    setModified(x, ago(120));  // touched without new lines
    setModified(y, ago(120));
    EXPECT_EQ(pollAndCount(&source), 0);

    const std::string z = append("p/s/subagents/deeper/z.jsonl", {userText("z")});  // new folder
    EXPECT_EQ(pollAndCount(&source), 1);
    EXPECT_EQ(pollAndCount(&source), 1);

    std::filesystem::remove(z);
    EXPECT_EQ(pollAndCount(&source), 0);
}

TEST_F(EngineActiveDispatchTest, ChatsOutsideTheWatchedRootAreLookedAtEveryFeed) {
    // Chats kept from an earlier root stay in the engine when the new root has none of them;
    // the change source watching the new root cannot vouch for their folders.
    append("p/s.jsonl", {userText("go")});
    const std::string x = append("p/s/subagents/x.jsonl", {userText("x")});
    setModified(x, ago(120));
    EXPECT_EQ(pollAndCount(nullptr), 0);

    const std::string watched = dir.str() + "/watched";
    std::filesystem::create_directories(watched);
    InotifyChangeSource source(watched);
    for (int poll = 0; poll < 2; ++poll) {
        const double now = static_cast<double>(::time(nullptr));
        engine.poll(watched, now, fs_, nullptr, &source);
        EXPECT_EQ(countNow(now), 0);
    }
    setModified(x, ago(10));
    const double now = static_cast<double>(::time(nullptr));
    engine.poll(watched, now, fs_, nullptr, &source);
    EXPECT_EQ(countNow(now), 1);
}

TEST_F(EngineActiveDispatchTest, AWriteThroughAnotherNameIsSeen) {
    // A write through a hard link outside the watched folders gives no event on them.
    append("p/s.jsonl", {userText("go")});
    const std::string x = append("p/s/subagents/x.jsonl", {userText("x")});
    const std::string other = dir.str() + "/other-name.jsonl";
    std::filesystem::create_hard_link(x, other);
    setModified(x, ago(120));
    InotifyChangeSource source(root());
    EXPECT_EQ(pollAndCount(&source), 0);
    EXPECT_EQ(pollAndCount(&source), 0);
    std::ofstream(other, std::ios::app) << "{}\n";
    EXPECT_EQ(pollAndCount(&source), 1);
}

TEST_F(EngineActiveDispatchTest, WithoutAChangeSourceEveryFeedLooks) {
    append("p/s.jsonl", {userText("go")});
    const std::string x = append("p/s/subagents/x.jsonl", {userText("x")});
    setModified(x, ago(70));
    EXPECT_EQ(pollAndCount(nullptr), 0);
    setModified(x, ago(50));
    EXPECT_EQ(pollAndCount(nullptr), 1);
    setModified(x, ago(70));
    EXPECT_EQ(pollAndCount(nullptr), 0);
}

}  // namespace
}  // namespace tolvin::testing
