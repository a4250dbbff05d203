// Restarts through the scratch file, a projects root that goes away and comes back, and the
// day's rollover: none of them may lose or double-count a dollar.

#include "daemon/engine/engine_fixture.h"
#include "daemon/time/local_day.h"
#include "daemon/engine/persisted_state_io.h"
#include "support/unlistable_file_system.h"

namespace tolvin::testing {
namespace {

constexpr const char* kNow = "2026-08-05T12:00:00Z";

class EngineRestartTest : public EngineFixture {
  protected:
    std::string scratch() const { return dir.str() + "/runtime/zember-daemon-scratch/state.json"; }

    void save(const LiveEngine& e) {
        PersistedStateIO::save(e.snapshotForPersistence(root()), scratch());
    }

    // A new process: a fresh engine restored from the scratch file.
    std::unique_ptr<LiveEngine> restart(const std::string& zone = "UTC") {
        auto e = std::make_unique<LiveEngine>(PricingTable::defaultTable(), zone);
        const auto state = PersistedStateIO::load(scratch(), root());
        EXPECT_TRUE(state);
        if (state) e->restore(*state);
        return e;
    }

    // What one engine reading everything at once makes of the same files.
    PersistedState readAllAtOnce() {
        LiveEngine e(PricingTable::defaultTable(), "UTC");
        poll(e, kNow);
        return e.state();
    }
};

TEST_F(EngineRestartTest, KillAndRestoreNeitherLosesNorDoubleCounts) {
    append("p/a.jsonl",
           {userText("fix the build"), turn("r1", "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0}),
            turn("r2", "2026-08-05T10:01:00Z", {200, 5, 0, 0, 0})});
    append("p/a/subagents/x.jsonl", {turn("r3", "2026-08-05T10:02:00Z", {50, 5, 0, 0, 0})});
    poll(kNow);
    save(engine);

    // Lines written after the save but read by the old process before it was killed are read
    // again by the new one: they must not count twice.
    append("p/a.jsonl", {turn("r2", "2026-08-05T10:01:01Z", {200, 40, 0, 0, 0})});
    poll(kNow);
    auto next = restart();
    EXPECT_TRUE(next->exclusions().empty());
    EXPECT_EQ(next->state().newLinesSeen, 4);
    append("p/a.jsonl", {turn("r4", "2026-08-05T10:03:00Z", {10, 1, 0, 0, 0}),
                         turn(std::nullopt, "2026-08-05T10:04:00Z", {7, 7, 0, 0, 0})});
    append("p/b.jsonl",
           {turn("r1", "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0})});  // a resumed chat
    poll(*next, kNow);

    const PersistedState once = readAllAtOnce();
    EXPECT_DOUBLE_EQ(next->state().todaySpentUSD, once.todaySpentUSD);
    EXPECT_EQ(next->state().todayTurns, once.todayTurns);
    EXPECT_EQ(next->state().todayTurns, 5);
    EXPECT_EQ(next->state().todayTokensByFamily, once.todayTokensByFamily);
    EXPECT_EQ(next->state().fileOffsets, once.fileOffsets);
    EXPECT_EQ(next->state().seenRequestIds, once.seenRequestIds);
    EXPECT_EQ(next->state().sessionState, once.sessionState);
}

// A transcript replaced by another, longer file while no engine ran: the saved fingerprint of
// its first bytes tells the next process to read it from its start.
TEST_F(EngineRestartTest, AFileReplacedBetweenRunsIsReadFromItsStart) {
    const Usage u{100, 10, 0, 0, 0};
    const std::string file = append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)});
    poll(kNow);
    save(engine);
    std::filesystem::remove(file);
    append("p/a.jsonl",
           {turn("r2", "2026-08-05T10:05:00Z", u), turn("r3", "2026-08-05T10:06:00Z", u)});
    auto next = restart();
    EXPECT_EQ(poll(*next, kNow), Ids{"a"});
    EXPECT_EQ(next->state().todayTurns, 3);
    EXPECT_EQ(next->state().fileHeads, readAllAtOnce().fileHeads);
}

TEST_F(EngineRestartTest, MissingRootAndItsReturnKeepTheStoredState) {
    const Usage u{100, 10, 0, 0, 0};
    append("p/a.jsonl", {Json{{"type", "custom-title"}, {"customTitle", "release"}},
                         turn(std::nullopt, "2026-08-05T10:00:00Z", u)});
    append("p/b.jsonl", {turn("r1", "2026-08-05T10:01:00Z", u)});
    poll(kNow);
    save(engine);

    // The next process starts while the disk is away; its first poll finds no transcripts.
    std::filesystem::rename(root(), dir.str() + "/away");
    auto next = restart();
    EXPECT_TRUE(poll(*next, kNow).empty());
    EXPECT_FALSE(next->hasDoneInitialScan());
    // An empty folder in its place (an unmounted disk's mount point) is no different.
    std::filesystem::create_directories(root());
    EXPECT_TRUE(poll(*next, kNow).empty());
    EXPECT_EQ(next->state().fileOffsets.size(), 2u);
    std::filesystem::remove(root());

    std::filesystem::rename(dir.str() + "/away", root());
    std::filesystem::remove(path("p/b.jsonl"));  // while away, one chat was deleted
    EXPECT_TRUE(poll(*next, kNow).empty());      // nothing is read again
    EXPECT_TRUE(next->hasDoneInitialScan());
    EXPECT_EQ(next->state().todayTurns, 2);
    EXPECT_EQ(next->snapshotNames().at("a"), (NamesStore::Entry{"release", "custom"}));
    EXPECT_FALSE(next->state().sessionState.contains("b"));  // vanished files are still forgotten
    EXPECT_FALSE(next->state().fileOffsets.contains(path("p/b.jsonl")));
    EXPECT_TRUE(next->isDirty());
}

TEST_F(EngineRestartTest, UnreadableProjectKeepsItsEntries) {
    append("p/a.jsonl", {turn(std::nullopt, "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0})});
    append("q/b.jsonl", {turn(std::nullopt, "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0})});
    append("q/b/subagents/x.jsonl", {turn(std::nullopt, "2026-08-05T10:00:00Z", {1, 1, 0, 0, 0})});
    append("p/c/subagents/y.jsonl", {turn(std::nullopt, "2026-08-05T10:00:00Z", {1, 1, 0, 0, 0})});
    poll(kNow);
    save(engine);
    auto next = restart();
    const UnlistableFileSystem fs({path("q"), path("p/c/subagents")});
    next->poll(root(), instant(kNow), fs);
    EXPECT_TRUE(next->hasDoneInitialScan());
    EXPECT_TRUE(next->state().fileOffsets.contains(path("p/c/subagents/y.jsonl")));
    EXPECT_TRUE(next->state().subagentLastModel.contains(path("p/c/subagents/y.jsonl")));
    EXPECT_TRUE(next->state().fileOffsets.contains(path("q/b/subagents/x.jsonl")));
    EXPECT_TRUE(next->state().fileOffsets.contains(path("q/b.jsonl")));
    EXPECT_TRUE(next->state().sessionState.contains("b"));
    poll(*next, kNow);
    EXPECT_EQ(next->state().todayTurns, 4);
}

TEST_F(EngineRestartTest, MidnightRolloverInTheEnginesZone) {
    LiveEngine berlin(PricingTable::defaultTable(), "Europe/Berlin");
    const Usage u{100, 10, 0, 0, 0};
    // Local midnight in Berlin (summer time) is 22:00 UTC.
    append("p/s.jsonl", {turn("r1", "2026-08-05T21:59:50Z", u)});
    poll(berlin, "2026-08-05T21:59:55Z");
    EXPECT_EQ(berlin.state().todayTurns, 1);
    EXPECT_EQ(berlin.state().todayBoundary, instant("2026-08-04T22:00:00Z"));

    // Read after midnight: the late line of yesterday is gated; totals restarted first.
    append("p/s.jsonl",
           {turn("r2", "2026-08-05T21:59:58Z", u), turn("r3", "2026-08-05T22:00:02Z", u)});
    poll(berlin, "2026-08-05T22:00:05Z");
    EXPECT_EQ(berlin.state().todayBoundary, instant("2026-08-05T22:00:00Z"));
    EXPECT_EQ(berlin.state().todayTurns, 1);
    EXPECT_DOUBLE_EQ(berlin.state().todaySpentUSD, opusCost(u));
    EXPECT_EQ(berlin.exclusions().at(ExclusionReason::timestampGate).count, 1);
    EXPECT_EQ(berlin.state().recentBurns.size(), 3u);  // burns survive the day change
}

// The zone changed between two runs, UTC then Pacific/Kiritimati (fourteen hours ahead): the
// day boundary moved onto lines the first run had read already, so today is rebuilt from the
// transcripts as an engine new to them counts it, not restarted from nothing.
TEST_F(EngineRestartTest, ADayBoundaryMovedBetweenRunsRebuildsToday) {
    const Usage u{100, 10, 0, 0, 0};
    std::vector<Json> turns;
    const double first = instant("2026-08-05T01:00:00Z");
    for (int i = 0; i < 180; ++i) {  // 180 turns over 11 hours
        turns.push_back(
            turn("r" + std::to_string(i), iso8601::formatWithFraction(first + i * 220), u));
    }
    append("p/a.jsonl", turns);
    poll(kNow);
    EXPECT_EQ(engine.state().todayTurns, 180);
    save(engine);

    auto next = restart("Pacific/Kiritimati");
    append("p/a.jsonl", {turn("late", "2026-08-05T12:00:30Z", u)});
    poll(*next, "2026-08-05T12:01:00Z");
    LiveEngine fresh(PricingTable::defaultTable(), "Pacific/Kiritimati");
    poll(fresh, "2026-08-05T12:01:00Z");
    EXPECT_EQ(next->state().todayBoundary, instant("2026-08-05T10:00:00Z"));
    EXPECT_EQ(next->state().todayTurns, 33);  // 10:00 to 11:56, and the late one
    EXPECT_DOUBLE_EQ(next->state().todaySpentUSD, fresh.state().todaySpentUSD);
    EXPECT_EQ(next->state().todayTurns, fresh.state().todayTurns);
    EXPECT_EQ(next->state().todayTokensByFamily, fresh.state().todayTokensByFamily);
    // Nothing else is counted twice by reading the lines again.
    EXPECT_EQ(next->state().recentBurns, fresh.state().recentBurns);
    EXPECT_EQ(next->state().newLinesSeen, fresh.state().newLinesSeen);
    EXPECT_EQ(next->state().seenRequestIds, fresh.state().seenRequestIds);

    // The next midnight in the new zone is an ordinary day change: nothing is read again.
    poll(*next, "2026-08-06T10:00:01Z");
    EXPECT_EQ(next->state().todayTurns, 0);
    EXPECT_EQ(next->state().newLinesSeen, fresh.state().newLinesSeen);
}

TEST_F(EngineRestartTest, TheProcessZoneComesFromTZ) {
    const char* saved = std::getenv("TZ");
    const std::string kept = saved ? saved : "";
    ::setenv("TZ", "America/New_York", 1);
    LiveEngine local(PricingTable::defaultTable(), LocalDay::processTimeZoneId());
    if (saved)
        ::setenv("TZ", kept.c_str(), 1);
    else
        ::unsetenv("TZ");
    EXPECT_EQ(local.timeZoneId(), "America/New_York");
    append("p/s.jsonl", {turn("r1", "2026-08-06T03:59:00Z", {100, 10, 0, 0, 0})});
    poll(local, "2026-08-06T03:59:59Z");
    EXPECT_EQ(local.state().todayBoundary, instant("2026-08-05T04:00:00Z"));
    EXPECT_EQ(local.state().todayTurns, 1);
    poll(local, "2026-08-06T04:00:01Z");  // midnight in New York
    EXPECT_EQ(local.state().todayBoundary, instant("2026-08-06T04:00:00Z"));
    EXPECT_EQ(local.state().todayTurns, 0);
}

TEST_F(EngineRestartTest, StreamedRequestAcrossMidnightFollowsItsOpenTurn) {
    append("p/s.jsonl", {turn("R", "2026-08-05T23:59:59Z", {100, 10, 0, 0, 0})});
    poll("2026-08-05T23:59:59.500Z");
    append("p/s.jsonl", {turn("R", "2026-08-06T00:00:01Z", {100, 90, 0, 0, 0})});
    poll("2026-08-06T00:00:02Z");
    // A continuation goes where its open turn was counted: the turn counted for "today" when
    // it opened, so its difference is added to the new day's spend, without a new turn.
    EXPECT_EQ(engine.state().todayTurns, 0);
    EXPECT_DOUBLE_EQ(engine.state().todaySpentUSD,
                     opusCost({100, 90, 0, 0, 0}) - opusCost({100, 10, 0, 0, 0}));
    EXPECT_EQ(tally(ExclusionReason::timestampGate).count, 0);
}

TEST_F(EngineRestartTest, BurnsOlderThanTheRetentionArePruned) {
    append("p/s.jsonl", {turn("old", "2026-07-04T12:00:00Z", {1, 1, 0, 0, 0}),
                         turn("edge", "2026-07-04T12:00:01Z", {1, 1, 0, 0, 0})});
    poll(kNow);  // 2,764,800 seconds after the first burn: at the cut, so it goes
    ASSERT_EQ(engine.state().recentBurns.size(), 1u);
    EXPECT_EQ(engine.state().recentBurns[0].timestamp, instant("2026-07-04T12:00:01Z"));
}

TEST_F(EngineRestartTest, ALongOldHistoryLeavesNoRoomForItsBurns) {
    // Every turn of a first read is a burn until the poll prunes the old ones; the vector
    // grown for them all is given back.
    std::vector<Json> turns;
    for (int i = 0; i < 20'000; ++i) {
        turns.push_back(turn("r" + std::to_string(i), "2026-05-01T12:00:00Z", {1, 1, 0, 0, 0}));
    }
    append("p/s.jsonl", turns);
    append("p/t.jsonl", {turn("recent", "2026-08-05T10:00:00Z", {1, 1, 0, 0, 0})});
    poll(kNow);
    ASSERT_EQ(engine.state().recentBurns.size(), 1u);
    EXPECT_LE(engine.state().recentBurns.capacity(), LiveEngine::kBurnsKeptSpare + 2);
}

TEST_F(EngineRestartTest, NamesThatAreNotUtf8SurviveARestartAndStayApart) {
    // A sub-agent file named "agent\xff.jsonl" stopped the scratch file for good: every start
    // read the whole history again. Chats whose ids repair alike stay two chats.
    const Usage u{100, 10, 0, 0, 0};
    append("p\xfe/s\xff.jsonl", {Json{{"type", "custom-title"}, {"customTitle", "first"}},
                                 turn("r1", "2026-08-05T10:00:00Z", u)});
    append("p\xfe/s\xfe.jsonl", {turn("r2", "2026-08-05T10:01:00Z", u)});
    append("p\xfe/s\xfe/subagents/agent\xff.jsonl", {turn("r3", "2026-08-05T10:02:00Z", u)});
    poll(kNow);
    EXPECT_EQ(engine.state().sessionState.size(), 2u);
    ASSERT_NO_THROW(save(engine));

    auto next = restart();
    EXPECT_EQ(next->state().fileOffsets, engine.state().fileOffsets);
    EXPECT_EQ(next->state().sessionState, engine.state().sessionState);
    EXPECT_EQ(next->state().fileMediaState, engine.state().fileMediaState);
    EXPECT_TRUE(poll(*next, kNow).empty());  // nothing is read again
    EXPECT_EQ(next->state().todayTurns, 3);

    // The names file holds UTF-8 ids: the two chats repair alike, and the first in byte order
    // ("s\xfe") names the one entry.
    const auto names = next->snapshotNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.begin()->first, "s\xEF\xBF\xBD");
    EXPECT_EQ(names.begin()->second.source, "cwd");
    EXPECT_NO_THROW(NamesStore::encode({NamesStore::schemaTag, "", names}));
}

}  // namespace
}  // namespace tolvin::testing
