#include "base/text/text.h"
#include "daemon/engine/engine_fixture.h"
#include "daemon/transcripts/tail_reader.h"
#include "support/forwarding_file_system.h"
#include "support/permission_bound.h"
#include "support/unlistable_file_system.h"

namespace tolvin::testing {
namespace {

constexpr const char* kNow = "2026-08-05T12:00:00Z";

class EnginePollTest : public EngineFixture {};

TEST_F(EnginePollTest, ReadsOnlyCompleteLinesAsTheFileGrows) {
    const Usage u{100, 10, 0, 0, 0};
    const std::string file = append("p/s.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)});
    EXPECT_EQ(poll(kNow), Ids{"s"});
    EXPECT_EQ(engine.state().todayTurns, 1);

    // One complete line and half of the next: only the complete one is booked.
    const std::string second = turn("r2", "2026-08-05T10:01:00Z", u).dump();
    const std::string third = turn("r3", "2026-08-05T10:02:00Z", u).dump();
    appendRaw("p/s.jsonl", second + "\n" + third.substr(0, 20));
    EXPECT_EQ(poll(kNow), Ids{"s"});
    EXPECT_EQ(engine.state().todayTurns, 2);
    const auto offset = engine.state().fileOffsets.at(file);
    EXPECT_EQ(offset, static_cast<std::int64_t>(std::filesystem::file_size(file) - 20));

    EXPECT_TRUE(poll(kNow).empty());  // the partial line alone yields nothing
    appendRaw("p/s.jsonl", third.substr(20) + "\n");
    EXPECT_EQ(poll(kNow), Ids{"s"});
    EXPECT_EQ(engine.state().todayTurns, 3);
    EXPECT_DOUBLE_EQ(engine.state().todaySpentUSD, 3 * opusCost(u));
    EXPECT_EQ(engine.state().newLinesSeen, 3);
}

// A last line its writer never ended: counted once it decodes whole, as the metering pass counts
// it, and not again when its newline and more lines follow; a line still being written waits.
TEST_F(EnginePollTest, AnUnterminatedLastLineCountsOnceItDecodesWhole) {
    const Usage u{100, 10, 0, 0, 0};
    const std::string second = turn(std::nullopt, "2026-08-05T10:01:00Z", u).dump();
    const std::string file = appendRaw(
        "p/s.jsonl", turn("r1", "2026-08-05T10:00:00Z", u).dump() + "\n" + second.substr(0, 30));
    poll(kNow);
    EXPECT_EQ(engine.state().todayTurns, 1);
    EXPECT_EQ(engine.state().newLinesSeen, 1) << "a line still being written is not looked at";

    appendRaw("p/s.jsonl", second.substr(30));
    EXPECT_EQ(poll(kNow), Ids{"s"});
    EXPECT_EQ(engine.state().todayTurns, 2);
    EXPECT_EQ(engine.state().fileOffsets.at(file),
              static_cast<std::int64_t>(std::filesystem::file_size(file)));

    appendRaw("p/s.jsonl", "\n");
    append("p/s.jsonl", {turn("r3", "2026-08-05T10:02:00Z", u)});
    poll(kNow);
    EXPECT_EQ(engine.state().todayTurns, 3);
    EXPECT_EQ(engine.state().newLinesSeen, 3);
    EXPECT_DOUBLE_EQ(engine.state().todaySpentUSD, 3 * opusCost(u));
}

TEST_F(EnginePollTest, BlankAndUndecodableLines) {
    append("p/s.jsonl", {userText("hello")});
    poll(kNow);
    appendRaw("p/s.jsonl", "\n  \t\n");
    EXPECT_EQ(poll(kNow), Ids{"s"});
    EXPECT_EQ(engine.state().newLinesSeen, 1);

    appendRaw("p/s.jsonl", "{not json\n{\"type\":5}\n");
    EXPECT_EQ(poll(kNow), Ids{"s"});
    EXPECT_EQ(engine.state().newLinesSeen, 3);
    EXPECT_EQ(engine.state().newLinesSkipped, 2);
    EXPECT_EQ(tally(ExclusionReason::parseSkip), (ExclusionTally{2, 0}));
}

TEST_F(EnginePollTest, FileCutShorterIsReadAgainWithoutRecountingRequests) {
    const Usage u{100, 10, 0, 0, 0};
    const std::string file = append("p/s.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u),
                                                  turn("r2", "2026-08-05T10:01:00Z", u)});
    poll(kNow);
    std::filesystem::resize_file(file, 0);
    append("p/s.jsonl",
           {turn("r1", "2026-08-05T10:00:00Z", u), turn(std::nullopt, "2026-08-05T10:03:00Z", u)});
    EXPECT_EQ(poll(kNow), Ids{"s"});
    // r1 is known; the line without a request id is new.
    EXPECT_EQ(engine.state().todayTurns, 3);
    EXPECT_EQ(tally(ExclusionReason::dedupRefusal).count, 1);
    EXPECT_EQ(engine.state().fileOffsets.at(file),
              static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

// `mv other.jsonl s.jsonl`: the file did not shrink, but it no longer begins as the one that was
// read, so it is read from its start, its known requests refused. A file that only grew is not
// read again, which would count its lines without a request id twice.
TEST_F(EnginePollTest, AnotherLongerFileUnderTheSameNameIsReadFromItsStart) {
    const Usage u{100, 10, 0, 0, 0};
    const std::string file = append("p/s.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u),
                                                  turn(std::nullopt, "2026-08-05T10:00:30Z", u)});
    poll(kNow);
    append("p/s.jsonl", {turn("r2", "2026-08-05T10:01:00Z", u)});
    EXPECT_EQ(poll(kNow), Ids{"s"});
    EXPECT_EQ(engine.state().todayTurns, 3);
    EXPECT_FALSE(engine.takeTranscriptsVanished());

    const std::string other = dir.str() + "/other.jsonl";
    std::ofstream(other, std::ios::binary)
        << jsonl({turn("r1", "2026-08-05T10:00:00Z", u), turn("r3", "2026-08-05T11:00:00Z", u),
                  turn("r4", "2026-08-05T11:01:00Z", u), turn("r5", "2026-08-05T11:02:00Z", u)});
    ASSERT_GT(std::filesystem::file_size(other), std::filesystem::file_size(file));
    std::filesystem::rename(other, file);
    EXPECT_EQ(poll(kNow), Ids{"s"});
    EXPECT_EQ(engine.state().todayTurns, 6);
    EXPECT_TRUE(engine.takeTranscriptsVanished()) << "what was read of it is gone";
    EXPECT_DOUBLE_EQ(engine.state().todaySpentUSD, 6 * opusCost(u));
    EXPECT_EQ(tally(ExclusionReason::dedupRefusal).count, 1);
    EXPECT_EQ(engine.state().fileOffsets.at(file),
              static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

// The machine's file system, except that one transcript is away for a moment right after its
// attributes were read, until the next file's are: its head cannot be read, and its lines can.
class MomentarilyAwayFileSystem final : public ForwardingFileSystem {
  public:
    explicit MomentarilyAwayFileSystem(std::string path) : path_(std::move(path)) {}
    std::optional<FileAttributes> attributes(const std::string& path) const override {
        auto answer = real().attributes(path);
        if (path == path_) {
            std::filesystem::rename(path_, path_ + ".away");
        } else if (std::filesystem::exists(path_ + ".away")) {
            std::filesystem::rename(path_ + ".away", path_);
        }
        return answer;
    }

  private:
    std::string path_;
};

// A head that cannot be read is not another file: the transcript keeps its offset and is read
// on from there at the next poll, its lines without a request id counted once.
TEST_F(EnginePollTest, AHeadThatCannotBeReadKeepsTheOffset) {
    const Usage u{100, 10, 0, 0, 0};
    const std::string a = append("p/a.jsonl", {turn(std::nullopt, "2026-08-05T10:00:00Z", u)});
    append("p/b.jsonl", {turn("r1", "2026-08-05T10:01:00Z", u)});
    poll(kNow);
    append("p/a.jsonl", {turn(std::nullopt, "2026-08-05T10:02:00Z", u)});

    const MomentarilyAwayFileSystem away(a);
    engine.poll(root(), instant(kNow), away);
    ASSERT_TRUE(std::filesystem::exists(a));
    EXPECT_EQ(engine.state().todayTurns, 2) << "not read from its start";
    poll(kNow);
    EXPECT_EQ(engine.state().todayTurns, 3);
    EXPECT_DOUBLE_EQ(engine.state().todaySpentUSD, 3 * opusCost(u));
    EXPECT_FALSE(engine.takeTranscriptsVanished());
    EXPECT_EQ(engine.state().fileOffsets.at(a),
              static_cast<std::int64_t>(std::filesystem::file_size(a)));
}

// A deleted chat is a change the daemon must hear of, once; a root away for a while and a folder
// that cannot be listed have not lost their chats.
TEST_F(EnginePollTest, TellsOnceOfATranscriptThatVanished) {
    const Usage u{100, 10, 0, 0, 0};
    append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)});
    const std::string b = append("p/b.jsonl", {turn("r2", "2026-08-05T10:01:00Z", u)});
    append("q/c.jsonl", {turn("r3", "2026-08-05T10:02:00Z", u)});
    poll(kNow);
    EXPECT_FALSE(engine.takeTranscriptsVanished());

    const UnlistableFileSystem unlistable({path("q")});
    engine.poll(root(), instant(kNow), unlistable);
    EXPECT_FALSE(engine.takeTranscriptsVanished()) << "not seen is not gone";

    std::filesystem::remove(b);
    EXPECT_TRUE(poll(kNow).empty());
    EXPECT_TRUE(engine.takeTranscriptsVanished());
    EXPECT_FALSE(engine.takeTranscriptsVanished());
    poll(kNow);
    EXPECT_FALSE(engine.takeTranscriptsVanished());

    std::filesystem::rename(root(), dir.str() + "/away");
    poll(kNow);
    std::filesystem::rename(dir.str() + "/away", root());
    poll(kNow);
    EXPECT_FALSE(engine.takeTranscriptsVanished()) << "an unmounted disk's chats are not gone";

    // Every transcript deleted, the folders left: the root lists, and lists none of them.
    std::filesystem::remove(path("p/a.jsonl"));
    std::filesystem::remove(path("q/c.jsonl"));
    poll(kNow);
    EXPECT_TRUE(engine.takeTranscriptsVanished()) << "every transcript deleted";
    append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)});
    append("q/c.jsonl", {turn("r3", "2026-08-05T10:02:00Z", u)});
    poll(kNow);

    // Between two runs: the next run's first look tells of one its scratch state read.
    LiveEngine earlierRun{PricingTable::defaultTable(), "UTC"};
    poll(earlierRun, kNow);
    const PersistedState saved = earlierRun.snapshotForPersistence(root());
    for (const bool removed : {false, true}) {
        if (removed) std::filesystem::remove(path("p/a.jsonl"));
        LiveEngine next{PricingTable::defaultTable(), "UTC"};
        next.restore(saved);
        poll(next, kNow);
        EXPECT_EQ(next.takeTranscriptsVanished(), removed);
    }
}

// Transcripts gone for sure are forgotten: what was read of them, and each chat none of whose
// transcripts is left, whose row leaves the chat list at once. A chat keeps its row while a
// sub-agent's transcript is left, and a transcript written again under a forgotten name is read
// from its first byte.
TEST_F(EnginePollTest, ForgetsTranscriptsGoneForSureAndChatsWithNoneLeft) {
    const Usage u{100, 10, 0, 0, 0};
    struct NoIdle final : HIDIdleSource {
        double idleSeconds() const override { return 0; }
    } idle;
    const struct {
        std::vector<std::string> forgotten;
        std::vector<std::string> chatsLeft;
    } cases[] = {
        {{"p/b.jsonl"}, {"a", "c"}},
        {{"p/a.jsonl"}, {"a", "b", "c"}},
        {{"p/a.jsonl", "p/a/subagents/agent-1.jsonl", "q/c.jsonl"}, {"b"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root());
        append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)});
        append("p/a/subagents/agent-1.jsonl", {turn("r2", "2026-08-05T10:01:00Z", u)});
        append("p/b.jsonl", {turn("r3", "2026-08-05T10:02:00Z", u)});
        append("q/c.jsonl", {turn("r4", "2026-08-05T10:03:00Z", u)});
        LiveEngine e{PricingTable::defaultTable(), "UTC"};
        poll(e, kNow);
        e.snapshotSessions(instant(kNow), RealFileSystem::shared(), dir.str() + "/closeout", idle,
                           {});
        std::vector<std::string> gone;
        for (const std::string& relative : c.forgotten) {
            gone.push_back(path(relative));
            std::filesystem::remove(path(relative));
        }
        e.forgetTranscripts(gone);
        std::vector<std::string> rows;
        for (const FeedSession& row : e.snapshotSessions(instant(kNow), RealFileSystem::shared(),
                                                         dir.str() + "/closeout", idle, {})
                                          .sessionsAll()) {
            rows.push_back(row.sessionId);
        }
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.chatsLeft) << c.forgotten.front();
        for (const std::string& path : gone) {
            EXPECT_FALSE(e.state().fileOffsets.contains(path)) << path;
            EXPECT_FALSE(e.state().fileMediaState.contains(path)) << path;
        }
        // Written again, as long as before: read whole, as a new transcript.
        const std::int64_t turnsBefore = e.todayAccumulatorSnapshot().turns;
        append(c.forgotten.front(), {turn("r9", "2026-08-05T11:00:00Z", u)});
        poll(e, kNow);
        EXPECT_EQ(e.todayAccumulatorSnapshot().turns, turnsBefore + 1) << c.forgotten.front();
    }
}

// Folders and transcripts of another account below a readable root (a copy made as root) are
// named by every poll, folders before files, while the rest is read; once the user can read
// them, they are read and named no more.
TEST_F(EnginePollTest, NamesWhatItCannotReadAndReadsTheRest) {
    namespace fs = std::filesystem;
    const Usage u{100, 10, 0, 0, 0};
    append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)});
    append("p/c.jsonl", {turn("r2", "2026-08-05T10:01:00Z", u)});
    append("p/c/subagents/agent-1.jsonl", {turn("r3", "2026-08-05T10:02:00Z", u)});
    append("q/b.jsonl", {turn("r4", "2026-08-05T10:03:00Z", u)});
    struct Case {
        const char* closed;  // nothing: everything is the user's
        fs::perms mode;
        const char* found;
    };
    const Case cases[] = {
        {nullptr, fs::perms::none, "folders [] files [] turns 4"},
        {"q", fs::perms(0700), "folders [q] files [] turns 3"},
        {"q", fs::perms(0744), "folders [] files [q/b.jsonl] turns 3"},  // listed, not entered
        {"p/c.jsonl", fs::perms(0700), "folders [] files [p/c.jsonl] turns 3"},
        {"p/c/subagents", fs::perms(0700), "folders [p/c/subagents] files [] turns 3"},
    };
    const auto belowRoot = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> named;
        for (const std::string& at : paths) named.push_back(at.substr(root().size() + 1));
        return "[" + text::join(named, " ") + "]";
    };
    for (const Case& c : cases) {
        if (c.closed != nullptr) giveToAnotherAccount(path(c.closed), c.mode);
        const std::string found = runBoundByPermissions([&] {
            LiveEngine fresh{PricingTable::defaultTable(), "UTC"};
            std::string polls;
            for (const bool readable : {false, true}) {
                if (readable && c.closed != nullptr) takeBack(path(c.closed));
                poll(fresh, kNow);
                const UnreadableTranscripts& unreadable = fresh.unreadable();
                polls += "folders " + belowRoot(unreadable.folders) + " files " +
                         belowRoot(unreadable.files) + " turns " +
                         std::to_string(fresh.state().todayTurns) + "\n";
            }
            return polls;
        });
        if (c.closed != nullptr) takeBack(path(c.closed));
        EXPECT_EQ(found, std::string(c.found) + "\nfolders [] files [] turns 4\n")
            << (c.closed != nullptr ? c.closed : "nothing closed");
    }
}

TEST_F(EnginePollTest, OverlongLineStopsThatFileOnly) {
    const Usage u{100, 10, 0, 0, 0};
    const std::string big = append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)});
    appendRaw("p/a.jsonl", std::string(TailReader::kPendingLineCap + 6'000'000, 'x') + "\n");
    append("p/a.jsonl", {turn("r2", "2026-08-05T10:01:00Z", u)});
    append("p/b.jsonl", {turn("r3", "2026-08-05T10:02:00Z", u)});
    poll(kNow);
    poll(kNow);
    EXPECT_EQ(engine.state().todayTurns, 2);  // r1 and r3; a.jsonl stops before the long line
    EXPECT_EQ(engine.state().fileOffsets.at(big),
              static_cast<std::int64_t>(turn("r1", "2026-08-05T10:00:00Z", u).dump().size() + 1));
}

TEST_F(EnginePollTest, SubagentLinesBelongToTheirChat) {
    append("p/s.jsonl", {turn("r1", "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0})});
    const std::string sub =
        append("p/s/subagents/agent-1.jsonl",
               {turn("r2", "2026-08-05T10:05:00Z", {50, 5, 0, 0, 0}, "claude-haiku-4-5")});
    EXPECT_EQ(poll(kNow), Ids{"s"});
    EXPECT_EQ(engine.state().sessionState.size(), 1u);
    EXPECT_EQ(engine.state().subagentLastModel.at(sub), "claude-haiku-4-5");
    EXPECT_EQ(session("s").lastActivity, instant("2026-08-05T10:05:00Z"));
    EXPECT_EQ(engine.state().todayTurns, 2);
    EXPECT_EQ(engine.state().todayTokensByFamily.at("haiku"), 55);
    EXPECT_EQ(engine.state().fileMediaState.at(sub).sessionId, "s");
}

TEST_F(EnginePollTest, CompactionLinesPassOverAndContextFollowsTheNewestTurn) {
    append("p/s.jsonl", {turn("r1", "2026-08-05T10:00:00Z", {1000, 10, 150000, 0, 0}),
                         compactBoundary("c1", "auto", 151000, 9000, "2026-08-05T10:01:00Z"),
                         turn("r2", "2026-08-05T10:02:00Z", {9000, 20, 0, 500, 0})});
    poll(kNow);
    EXPECT_EQ(session("s").lastContextTokens, 9500);
    EXPECT_EQ(engine.state().newLinesSeen, 3);
    EXPECT_EQ(engine.state().newLinesSkipped, 0);
    EXPECT_EQ(engine.state().fileMediaState.at(path("p/s.jsonl")).openRequestId, "r2");
}

TEST_F(EnginePollTest, ShutdownBetweenFilesKeepsTheRestForLater) {
    struct AfterFirstCheck : ShutdownSignalSource {
        mutable int checks = 0;
        bool isRequested() const override { return ++checks > 1; }
    } signal;
    const Usage u{100, 10, 0, 0, 0};
    append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)});
    append("p/b.jsonl", {turn("r2", "2026-08-05T10:00:00Z", u)});
    EXPECT_EQ(engine.poll(root(), instant(kNow), RealFileSystem::shared(), &signal), Ids{"a"});
    EXPECT_FALSE(engine.state().fileOffsets.contains(path("p/b.jsonl")));
    EXPECT_EQ(poll(kNow), Ids{"b"});
    EXPECT_EQ(engine.state().todayTurns, 2);
}

TEST_F(EnginePollTest, IdlePollReadsNothingAndStaysClean) {
    append("p/s.jsonl", {turn("r1", "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0})});
    poll(kNow);
    engine.notePersisted(0);
    EXPECT_TRUE(poll(kNow).empty());
    EXPECT_FALSE(engine.isDirty());
}

}  // namespace
}  // namespace tolvin::testing
