#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "daemon/engine/engine_fixture.h"
#include "daemon/transcripts/full_look.h"
#include "daemon/transcripts/inotify_change_source.h"
#include "support/unlistable_file_system.h"
#include "support/forwarding_file_system.h"
#include "support/permission_bound.h"

namespace tolvin::testing {
namespace {

constexpr const char* kNow = "2026-08-05T12:00:00Z";

// The machine's file system, counting attribute reads.
class CountingFileSystem final : public ForwardingFileSystem {
  public:
    std::optional<std::vector<std::string>> listDirectory(const std::string& p) const override {
        ++listings;
        return real().listDirectory(p);
    }
    std::optional<FileAttributes> attributes(const std::string& p) const override {
        ++attributeReads;
        return real().attributes(p);
    }
    mutable int attributeReads = 0;
    mutable int listings = 0;
};

struct ScriptedChanges final : TranscriptChangeSource {
    std::optional<TranscriptChanges> next;
    std::optional<TranscriptChanges> takeChanges() override {
        return std::exchange(next, std::nullopt);
    }
};

class ChangeSourceTest : public EngineFixture {};

TEST_F(ChangeSourceTest, EngineLooksOnlyAtTheFilesItIsToldOf) {
    const Usage u{100, 10, 0, 0, 0};
    append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)});
    append("p/b.jsonl", {turn("r2", "2026-08-05T10:00:00Z", u)});
    CountingFileSystem fs;
    ScriptedChanges changes;
    engine.poll(root(), instant(kNow), fs, nullptr, &changes);  // cannot tell: everything
    EXPECT_EQ(fs.attributeReads, 2);

    changes.next = TranscriptChanges{};
    EXPECT_TRUE(engine.poll(root(), instant(kNow), fs, nullptr, &changes).empty());
    EXPECT_EQ(fs.attributeReads, 2);  // nothing changed: not one file looked at
    const int listings = fs.listings;

    append("p/b.jsonl", {turn("r3", "2026-08-05T10:01:00Z", u)});
    changes.next = TranscriptChanges{{path("p/b.jsonl")}};
    EXPECT_EQ(engine.poll(root(), instant(kNow), fs, nullptr, &changes), Ids{"b"});
    EXPECT_EQ(fs.attributeReads, 3);
    EXPECT_EQ(fs.listings, listings);
    EXPECT_EQ(engine.state().todayTurns, 3);

    // After a restore the stored offsets are another process's: everything is looked at.
    engine.restore(engine.snapshotForPersistence(root()));
    changes.next = TranscriptChanges{};
    engine.poll(root(), instant(kNow), fs, nullptr, &changes);
    EXPECT_EQ(fs.attributeReads, 5);
}

// A start takes its first poll's look while it reads its scratch state. What is written after
// the look was taken is still reported to the next poll, and a look of another root is not used.
TEST_F(ChangeSourceTest, APollTakesTheLookTakenAheadOfIt) {
    const Usage u{100, 10, 0, 0, 0};
    append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)});
    append("p/s/subagents/x.jsonl", {turn("r2", "2026-08-05T10:00:00Z", u)});
    for (const bool sameRoot : {true, false}) {
        SCOPED_TRACE(sameRoot);
        LiveEngine e(PricingTable::defaultTable(), "UTC");
        InotifyChangeSource source(root());
        const std::string lookedAt = sameRoot ? root() : dir.str();
        e.takeLookAhead(takeFullLook(lookedAt, RealFileSystem::shared(), &source));
        append("p/a.jsonl", {turn(sameRoot ? "r3" : "r4", "2026-08-05T10:01:00Z", u)});

        CountingFileSystem fs;
        e.poll(root(), instant(kNow), fs, nullptr, &source);
        EXPECT_EQ(fs.attributeReads, sameRoot ? 0 : 2);
        EXPECT_EQ(fs.listings > 0, !sameRoot);
        e.poll(root(), instant(kNow), fs, nullptr, &source);
        EXPECT_EQ(fs.attributeReads, sameRoot ? 1 : 2);  // the file written to after the look

        LiveEngine alone(PricingTable::defaultTable(), "UTC");
        alone.poll(root(), instant(kNow), RealFileSystem::shared());
        EXPECT_EQ(e.state().todayTurns, alone.state().todayTurns);
        EXPECT_EQ(e.state().fileOffsets, alone.state().fileOffsets);
    }
}

TEST_F(ChangeSourceTest, AnInterruptedPollIsFollowedByAFullOne) {
    struct Always : ShutdownSignalSource {
        bool isRequested() const override { return true; }
    } stop;
    append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0})});
    CountingFileSystem fs;
    ScriptedChanges changes;
    engine.poll(root(), instant(kNow), fs, &stop, &changes);
    changes.next = TranscriptChanges{};
    engine.poll(root(), instant(kNow), fs, nullptr, &changes);
    EXPECT_EQ(engine.state().todayTurns, 1);
}

TEST_F(ChangeSourceTest, InotifyReportsAppendsAndCannotTellOtherwise) {
    const std::string a = append("p/a.jsonl", {userText("one")});
    append("p/s/subagents/deep/x.jsonl", {userText("one")});
    InotifyChangeSource source(root());
    EXPECT_FALSE(source.takeChanges());  // starts watching
    EXPECT_EQ(source.watchCount(), 5u);  // root, p, p/s, subagents, deep
    auto quiet = source.takeChanges();
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->modifiedFiles.empty());

    append("p/a.jsonl", {userText("two")});
    const std::string x = append("p/s/subagents/deep/x.jsonl", {userText("two")});
    const auto appended = source.takeChanges();
    ASSERT_TRUE(appended);
    EXPECT_EQ(appended->modifiedFiles, (std::unordered_set<std::string>{a, x}));

    append("q/new.jsonl", {userText("new chat")});  // a new project folder and file
    EXPECT_FALSE(source.takeChanges());
    const std::string fresh = append("q/new.jsonl", {userText("more")});
    const auto inNewFolder = source.takeChanges();
    ASSERT_TRUE(inNewFolder);
    EXPECT_EQ(inNewFolder->modifiedFiles, std::unordered_set<std::string>{fresh});

    std::filesystem::rename(root(), dir.str() + "/away");  // the root goes away
    EXPECT_FALSE(source.takeChanges());
    EXPECT_EQ(source.watchCount(), 0u);
    EXPECT_FALSE(source.takeChanges());  // nothing to watch yet
    std::filesystem::rename(dir.str() + "/away", root());
    EXPECT_FALSE(source.takeChanges());  // watching again
    EXPECT_TRUE(source.takeChanges());
}

// The root's path can come to name another folder without a single event on the watched
// folders: a folder above it renamed and made again, or a link on the path pointed elsewhere.
TEST_F(ChangeSourceTest, ARootReplacedFromAboveMeansItCannotTell) {
    namespace fs = std::filesystem;
    const std::string home = dir.str() + "/home";
    const std::string link = dir.str() + "/link";
    const std::string other = dir.str() + "/other";
    fs::create_directories(home + "/projects/p");
    fs::create_directories(other + "/projects/p");
    fs::create_directory_symlink(home, link);
    struct Case {
        std::string watched;
        std::function<void()> replace;
    };
    const std::vector<Case> cases{
        {home + "/projects",
         [&] {
             fs::rename(home, dir.str() + "/home-old");
             fs::create_directories(home + "/projects/p");
         }},
        {link + "/projects",
         [&] {
             fs::remove(link);
             fs::create_directory_symlink(other, link);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.watched);
        InotifyChangeSource source(c.watched);
        EXPECT_FALSE(source.takeChanges());  // starts watching
        ASSERT_TRUE(source.takeChanges());
        c.replace();
        EXPECT_FALSE(source.takeChanges());
    }
}

// Some writes give no event on the watched folders at all: through a hard link outside the
// root, through a shared memory map, from another machine on a network file system. Such a
// write must still be seen a little later, not only at the next file or folder created.
TEST_F(ChangeSourceTest, AWriteThatGivesNoEventIsSeenWithinAMinuteOfPolls) {
    const Usage u{100, 10, 0, 0, 0};
    append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)});
    const std::string link = dir.str() + "/outside.jsonl";
    std::filesystem::create_hard_link(path("p/a.jsonl"), link);
    InotifyChangeSource source(root());
    for (int i = 0; i < 2; ++i)
        engine.poll(root(), instant(kNow), RealFileSystem::shared(), nullptr, &source);
    std::ofstream(link, std::ios::app) << turn("r2", "2026-08-05T10:01:00Z", u).dump() << "\n";
    for (int i = 0; i < 60; ++i)
        engine.poll(root(), instant(kNow), RealFileSystem::shared(), nullptr, &source);
    EXPECT_EQ(engine.state().todayTurns, 2);
}

TEST_F(ChangeSourceTest, LinksUnderTheRootMeanItCannotTell) {
    append("p/a.jsonl", {userText("one")});
    const std::string elsewhere = dir.str() + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, path("linked"));
    InotifyChangeSource source(root());
    EXPECT_FALSE(source.takeChanges());
    EXPECT_FALSE(source.takeChanges());  // appends behind the link would go unseen

    // The engine then keeps looking at everything and sees the linked project grow.
    LiveEngine e(PricingTable::defaultTable(), "UTC");
    e.poll(root(), instant(kNow), RealFileSystem::shared(), nullptr, &source);
    append("linked/b.jsonl", {turn("r1", "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0})});
    EXPECT_EQ(e.poll(root(), instant(kNow), RealFileSystem::shared(), nullptr, &source), Ids{"b"});
}

TEST_F(ChangeSourceTest, AnUnlistableFolderKeepsPollsFull) {
    append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0})});
    append("q/b.jsonl", {turn("r2", "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0})});
    ScriptedChanges changes;
    engine.poll(root(), instant(kNow), UnlistableFileSystem({path("q")}), nullptr, &changes);
    EXPECT_EQ(engine.state().todayTurns, 1);
    changes.next = TranscriptChanges{};  // folder readable again; nothing was written
    engine.poll(root(), instant(kNow), RealFileSystem::shared(), nullptr, &changes);
    EXPECT_EQ(engine.state().todayTurns, 2);
}

// A folder of another account, never readable, costs an idle engine nothing: polls look at the
// changed files alone and keep naming it; giving it to the user (its mode or owner changed, told
// by its parent's watch) makes the next poll read it.
TEST_F(ChangeSourceTest, AClosedFolderKeepsPollsToTheChangedFiles) {
    append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0})});
    append("q/b.jsonl", {turn("r2", "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0})});
    const std::string closed = path("q");
    giveToAnotherAccount(closed, std::filesystem::perms(0700));
    const std::string seen = runBoundByPermissions([&] {
        InotifyChangeSource source(root());
        CountingFileSystem fs;
        engine.poll(root(), instant(kNow), fs, nullptr, &source);
        const int afterFullLook = fs.attributeReads;
        engine.poll(root(), instant(kNow), fs, nullptr, &source);
        const std::string idle = fmt::format(
            "idle: {} looked at, {} closed, {} turns", fs.attributeReads - afterFullLook,
            engine.unreadable().folders.size(), engine.state().todayTurns);
        takeBack(closed);
        engine.poll(root(), instant(kNow), fs, nullptr, &source);
        return fmt::format("{}; opened: {} closed, {} turns", idle,
                           engine.unreadable().folders.size(), engine.state().todayTurns);
    });
    takeBack(closed);
    EXPECT_EQ(seen, "idle: 0 looked at, 1 closed, 1 turns; opened: 0 closed, 2 turns");
}

TEST_F(ChangeSourceTest, EngineWithInotifyFollowsAGrowingTranscript) {
    InotifyChangeSource source(root());
    const Usage u{100, 10, 0, 0, 0};
    const std::string line = turn("r2", "2026-08-05T10:01:00Z", u).dump() + "\n";
    append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)});
    for (int i = 0; i < 2; ++i)
        engine.poll(root(), instant(kNow), RealFileSystem::shared(), nullptr, &source);
    appendRaw("p/a.jsonl", line.substr(0, 30));
    EXPECT_TRUE(
        engine.poll(root(), instant(kNow), RealFileSystem::shared(), nullptr, &source).empty());
    appendRaw("p/a.jsonl", line.substr(30));
    EXPECT_EQ(engine.poll(root(), instant(kNow), RealFileSystem::shared(), nullptr, &source),
              Ids{"a"});
    append("p/b.jsonl", {turn("r3", "2026-08-05T10:00:00Z", u)});
    EXPECT_EQ(engine.poll(root(), instant(kNow), RealFileSystem::shared(), nullptr, &source),
              Ids{"b"});
    EXPECT_EQ(engine.state().todayTurns, 3);
}

}  // namespace
}  // namespace tolvin::testing
