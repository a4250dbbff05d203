// The feed's count of sub-agents at work, answered from what the change source reported, must
// stay what a full look at the files would say.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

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
        ++treeListings;
        return real().listFilesRecursively(p);
    }
    std::optional<FileAttributes> attributes(const std::string& p) const override {
        ++looks;
        ++attributeReads;
        // A change made while the engine reads this file, once.
        if (p == changeWhileReading.first && changeWhileReading.second) {
            std::exchange(changeWhileReading.second, nullptr)();
        }
        return real().attributes(p);
    }
    mutable int looks = 0;
    mutable int treeListings = 0;
    mutable int attributeReads = 0;
    mutable std::pair<std::string, std::function<void()>> changeWhileReading;
};

void setModified(const std::string& path, double modified) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modified), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class EngineActiveDispatchTest : public EngineFixture {
  protected:
    // Polls as the loop does, then checks the feed's figures against a full look.
    std::int64_t pollAndCount(TranscriptChangeSource* source) {
        // To the nanosecond, as a file written just now is stamped: whole seconds from time()
        // can trail such a stamp by more than the second a clock may run ahead.
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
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

TEST_F(EngineActiveDispatchTest, AFullLookReadsEachTranscriptsAttributesOnce) {
    // The poll's own look at each transcript also gives the count its times and names.
    append("p/s.jsonl", {userText("go")});
    for (const char* name : {"x", "y", "deeper/z"}) {
        setModified(append(std::string("p/s/subagents/") + name + ".jsonl", {userText(name)}),
                    ago(120));
    }
    InotifyChangeSource source(root());
    EXPECT_EQ(pollAndCount(&source), 0);  // starts watching: a full look
    EXPECT_EQ(fs_.attributeReads, 4);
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

TEST_F(EngineActiveDispatchTest, AQuietCountStandsUntilAFileComesIntoTheWindow) {
    append("p/s.jsonl", {userText("go")});
    append("p/t.jsonl", {userText("go")});
    setModified(append("p/s/subagents/x.jsonl", {userText("x")}), ago(120));
    const double now = static_cast<double>(::time(nullptr));
    setModified(append("p/t/subagents/y.jsonl", {userText("y")}), now + 30);  // a clock ahead
    InotifyChangeSource source(root());
    engine.poll(root(), now, fs_, nullptr, &source);
    EXPECT_EQ(countNow(now), 0);
    engine.poll(root(), now + 1, fs_, nullptr, &source);
    EXPECT_EQ(countNow(now + 1), 0);
    const int looks = fs_.looks;
    EXPECT_EQ(countNow(now + 2), 0);
    EXPECT_EQ(fs_.looks, looks);  // nothing read, written or due: not one folder asked
    for (const double later : {28.0, 29.0, 30.0, 89.0, 91.0}) {
        SCOPED_TRACE(later);
        const std::int64_t expected = later >= 29.0 && later <= 90.0 ? 1 : 0;
        EXPECT_EQ(engine.snapshotNow(now + later, fs_).activeAgents, expected);
    }
}

// Every change to the sub-agent transcripts the feed must follow, made at each moment around the
// engine's full looks of the tree: after the poll that can first know of it, the count is what a
// full look at every chat's folder says.
TEST_F(EngineActiveDispatchTest, EveryChangeIsSeenAroundFullLooks) {
    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Change> changes = {
        {"new sub-agent file", [&] { append("p/s/subagents/new.jsonl", {userText("n")}); }},
        {"new sub-agent folder", [&] { append("p/u/subagents/b.jsonl", {userText("b")}); }},
        {"new chat", [&] { append("p/t/subagents/a.jsonl", {userText("a")}); }},
        {"old file grown", [&] { append("p/s/subagents/x.jsonl", {userText("more")}); }},
        {"old file touched", [&] { setModified(path("p/s/subagents/x.jsonl"), ago(5)); }},
        {"recent file set back", [&] { setModified(path("p/s/subagents/y.jsonl"), ago(120)); }},
        {"recent file removed", [&] { std::filesystem::remove(path("p/s/subagents/y.jsonl")); }},
        {"folder removed", [&] { std::filesystem::remove_all(path("p/s/subagents")); }},
    };
    enum class Moment { betweenFullLooks, beforeAFullLook, duringAFullLook };
    for (const Moment moment :
         {Moment::betweenFullLooks, Moment::beforeAFullLook, Moment::duringAFullLook}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(::testing::Message() << change.name << ", moment "
                                              << static_cast<int>(moment));
            std::filesystem::remove_all(root());
            append("p/s.jsonl", {userText("go")});
            append("p/u.jsonl", {userText("go")});
            setModified(append("p/s/subagents/x.jsonl", {userText("x")}), ago(120));
            setModified(append("p/s/subagents/y.jsonl", {userText("y")}), ago(30));
            LiveEngine engine{PricingTable::defaultTable(), "UTC"};
            const auto pollAndCheck = [&](TranscriptChangeSource& source) {
                const double now = static_cast<double>(::time(nullptr));
                engine.poll(root(), now, fs_, nullptr, &source);
                std::size_t expected = 0;
                for (const auto& [id, chat] : engine.state().sessionState) {
                    expected += SessionDiscovery::activeDispatchCount(
                        chat.projectDirPath, id, now, LiveEngine::kActiveDispatchWindowSeconds,
                        RealFileSystem::shared());
                }
                const int treeListings = fs_.treeListings;
                EXPECT_EQ(engine.snapshotNow(now, fs_).activeAgents,
                          static_cast<std::int64_t>(expected));
                EXPECT_EQ(fs_.treeListings, treeListings);  // the poll's listing serves it
            };
            InotifyChangeSource watching(root());
            pollAndCheck(watching);  // starts watching: a full look
            pollAndCheck(watching);

            InotifyChangeSource fresh(root());  // its first poll is a full look
            switch (moment) {
                case Moment::betweenFullLooks:
                    change.make();
                    pollAndCheck(watching);
                    break;
                case Moment::beforeAFullLook:
                    change.make();
                    pollAndCheck(fresh);
                    break;
                case Moment::duringAFullLook:
                    // After the tree is listed, while the chat's transcript is read: a file
                    // made then is not in the listing, and the next poll reports it.
                    fs_.changeWhileReading = {path("p/s.jsonl"), change.make};
                    engine.poll(root(), static_cast<double>(::time(nullptr)), fs_, nullptr, &fresh);
                    EXPECT_FALSE(fs_.changeWhileReading.second);
                    break;
            }
            pollAndCheck(moment == Moment::betweenFullLooks ? watching : fresh);
        }
    }
}

}  // namespace
}  // namespace tolvin::testing
