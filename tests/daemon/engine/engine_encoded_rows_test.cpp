// The inventory rows keep their feed text while they do not change, and the feed made from the
// kept texts is the feed encoded whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "daemon/engine/engine_fixture.h"
#include "feed/feed_json.h"

namespace tolvin::testing {
namespace {

// Input idle is pinned to zero, so two snapshots in a test can differ only through the transcripts
// and the chosen instant, not through how long the machine has been left alone.
struct NoIdle final : HIDIdleSource {
    double idleSeconds() const override { return 0; }
};

class EncodedRowsTest : public EngineFixture {
  protected:
    // `touched` takes the chat ids a poll returned; tests that pass an empty set ask for a
    // snapshot without naming any chat as changed.
    LiveEngine::SessionsSnapshot snapshot(const std::string& now, const Ids& touched) {
        return engine.snapshotSessions(instant(now), RealFileSystem::shared(),
                                       dir.str() + "/closeout", idle, touched);
    }
    // The row of `id` in the snapshot.
    static const FeedJson::EncodedSessionRow* row(const LiveEngine::SessionsSnapshot& snapshot,
                                                  const std::string& id) {
        // Hands back the address held by the snapshot, not a copy, because callers compare
        // addresses to tell a kept row from one encoded anew. The pointer is good only while some
        // snapshot still holds that row.
        for (const auto& row : snapshot.sessionsAllRows) {
            if (row->session.sessionId == id) return row.get();
        }
        return nullptr;
    }
    // This and encodedWhole() both start from a default Feed in which nothing but the full session
    // list is filled, so any difference between the two texts comes from how the rows were
    // encoded.
    static std::string fromKeptRows(const LiveEngine::SessionsSnapshot& snapshot) {
        return FeedJson::encode(Feed{}, snapshot.sessionsAllRows);
    }
    static std::string encodedWhole(const LiveEngine::SessionsSnapshot& snapshot) {
        Feed feed;
        feed.sessionsAll = snapshot.sessionsAll();
        return FeedJson::encode(feed);
    }

    NoIdle idle;
};

TEST_F(EncodedRowsTest, OnlyChangedRowsAreEncodedAgainAndTheFeedIsTheWholeEncoding) {
    const Usage usage{1000, 200, 30000, 0, 0};
    append("-home-dev-app/a.jsonl", {turn("ra1", "2026-12-14T10:00:00.000Z", usage)});
    append("-home-dev-app/b.jsonl", {turn("rb1", "2026-12-14T10:00:05.000Z", usage)});
    append("-home-dev-app/c.jsonl", {turn("rc1", "2026-12-14T10:00:09.000Z", usage)});
    const std::string start = "2026-12-14T10:00:10.000Z";
    // The baseline for the first case. The ids returned by the poll go straight into the snapshot,
    // so the three new chats are named as touched.
    LiveEngine::SessionsSnapshot previous = snapshot(start, poll(start));

    struct Case {
        const char* what;
        std::function<void()> change;
        std::string now;
        std::set<std::string> mustChange;  // rows whose content the change moves
    };
    // The cases run in order on one engine, and each is compared with the snapshot the case before
    // it left, so moving or removing one changes what the later ones start from.
    const Case cases[] = {
        {"nothing changed", [] {}, "2026-12-14T10:00:11.000Z", {}},
        {"a new turn",
         [&] {
             append("-home-dev-app/b.jsonl",
                    {turn("rb2", "2026-12-14T10:00:12.000Z", {5000, 100, 40000, 0, 0})});
         },
         "2026-12-14T10:00:13.000Z",
         {"b"}},
        {"a renamed chat, whose row holds no title",
         [&] {
             append(
                 "-home-dev-app/a.jsonl",
                 {Json{{"type", "custom-title"}, {"customTitle", "new name"}, {"sessionId", "a"}}});
         },
         "2026-12-14T10:00:14.000Z",
         {}},
        {"a deleted chat",
         [&] { std::filesystem::remove(path("-home-dev-app/c.jsonl")); },
         "2026-12-14T10:00:15.000Z",
         {}},
        {"the next day, every row due and gone cold",
         [] {},
         "2026-12-15T10:00:15.000Z",
         {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        c.change();
        const auto after = snapshot(c.now, poll(c.now));
        std::int64_t changed = 0;
        for (const auto& kept : after.sessionsAllRows) {
            const std::string& id = kept->session.sessionId;
            const FeedJson::EncodedSessionRow* before = row(previous, id);
            ASSERT_NE(before, nullptr) << c.what << ": " << id;
            // `same` compares content, while the check below compares addresses. Requiring the two
            // to agree catches both a needless new encoding of an equal row and an old text kept
            // for a row that moved.
            const bool same = before->session == kept->session;
            // A row whose content stayed keeps its text; one that moved has new text.
            EXPECT_EQ(before == kept.get(), same) << c.what << ": " << id;
            // `mustChange` is a lower bound: a listed row has to differ, but an unlisted one may
            // differ too, provided its address changed and it is counted. A listed id with no row
            // in the new snapshot is not checked.
            if (c.mustChange.contains(id)) EXPECT_FALSE(same) << c.what << ": " << id;
            changed += same ? 0 : 1;
        }
        EXPECT_EQ(after.sessionsAllEncodedCount, changed) << c.what;
        // An empty `mustChange` alone does not demand zero encodings, as the rename and the
        // deletion have one too; only the quiet second does.
        if (c.mustChange.empty() && std::string(c.what) == "nothing changed") {
            EXPECT_EQ(after.sessionsAllEncodedCount, 0);
        }
        EXPECT_EQ(fromKeptRows(after), encodedWhole(after)) << c.what;
        // Replaced last, since `before` points into the old snapshot throughout the loop above.
        previous = after;
    }
}

TEST(EncodedRowsFeedTest, KeptRowsGiveTheWholeEncodingOfEveryFeed) {
    // A row that is awkward to encode: a byte that is not valid UTF-8, quotes and a newline in its
    // id, and an optional left empty. Both encoding paths have to treat these alike.
    FeedSession odd;
    odd.sessionId = "not \xff UTF-8, \"quoted\"\n";
    odd.project = "p";
    odd.lastActivity = "0001-01-01T00:00:00.000Z";
    odd.promptState = FeedPromptState{"warming", 40, std::nullopt};
    odd.nudgeState = FeedNudgeState{"warning", 50};
    // No row, one row and three rows cover the empty array, a single element without separators,
    // and separators around a default row.
    for (const std::vector<FeedSession>& rows :
         {std::vector<FeedSession>{}, std::vector<FeedSession>{odd},
          std::vector<FeedSession>{odd, FeedSession{}, odd}}) {
        Feed feed;
        feed.generatedAt = "2026-12-14T10:00:00.000Z";
        feed.sessions = rows;
        feed.sessionsAll = rows;
        FeedJson::EncodedSessionRows kept;
        for (const FeedSession& s : rows) kept.push_back(FeedJson::encodeSessionRow(s));
        // The list is cleared here so that the rows can only come from `kept`; `sessions` stays
        // filled and is encoded the usual way in both feeds.
        Feed withoutRows = feed;
        withoutRows.sessionsAll.clear();
        EXPECT_EQ(FeedJson::encode(withoutRows, kept), FeedJson::encode(feed)) << rows.size();
    }
}

// The answers an engine keeps from one tick to the next (the chats of the last day, the setup
// tax) are those of an engine that read the same files just now, as chats come, age and go.
TEST_F(EncodedRowsTest, AStandingInventoryIsHandedOnWholeWithoutCopyingItsRows) {
    const Usage usage{1000, 200, 30000, 0, 0};
    append("-home-dev-app/a.jsonl", {turn("ra1", "2026-12-14T10:00:00.000Z", usage)});
    append("-home-dev-app/b.jsonl", {turn("rb1", "2026-12-14T10:00:05.000Z", usage)});
    const LiveEngine::SessionsSnapshot first =
        snapshot("2026-12-14T10:00:10.000Z", poll("2026-12-14T10:00:10.000Z"));
    // No poll and no touched chats lie between the two snapshots; only the clock moves, by one
    // second.
    const LiveEngine::SessionsSnapshot next = snapshot("2026-12-14T10:00:11.000Z", {});
    EXPECT_EQ(next.sessionsAllRebuiltCount, 0);
    // Equal addresses of the row containers show that the second snapshot shares the first one's
    // list, which equal contents could not show.
    EXPECT_EQ(&next.sessionsAllRows.rows(), &first.sessionsAllRows.rows());
    EXPECT_EQ(fromKeptRows(next), encodedWhole(first));
}

TEST_F(EncodedRowsTest, KeptAnswersAreAFreshEnginesAsTheStateAndTheClockMove) {
    const Usage u{100, 10, 20'000, 0, 0};
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* now;
        std::size_t shortList;
    };
    // The short list holds chats of the last 24 hours. At 10:30 on the 6th the first chat, last
    // active at 10:00 on the 5th, is 24.5 hours old and out, while the second, from 13:00, is 21.5
    // hours old and in. Setting the clock back brings both in again, so a chat that left must not
    // be dropped for good.
    const std::vector<Step> steps = {
        {"a first chat", [&] { append("p/a.jsonl", {turn("r1", "2026-08-05T10:00:00Z", u)}); },
         "2026-08-05T11:00:00Z", 1},
        {"an hour later", [] {}, "2026-08-05T12:00:00Z", 1},
        {"a second chat", [&] { append("p/b.jsonl", {turn("r2", "2026-08-05T13:00:00Z", u)}); },
         "2026-08-05T13:00:01Z", 2},
        {"the first chat leaves the day", [] {}, "2026-08-06T10:30:00Z", 1},
        {"both left", [] {}, "2026-08-07T10:30:00Z", 0},
        {"the clock set back", [] {}, "2026-08-05T13:00:02Z", 2},
        {"the first chat grows", [&] { append("p/a.jsonl", {turn("r3", "2026-08-05T13:30:00Z", u)}); },
         "2026-08-05T14:00:00Z", 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        poll(step.now);
        // Built anew at each step, this engine reads every transcript from its first byte and has
        // no earlier answer to reuse, which makes it the reference for the long-lived one.
        LiveEngine fresh{PricingTable::defaultTable(), "UTC"};
        poll(fresh, step.now);
        const auto kept = snapshot(step.now, {});
        const auto anew = fresh.snapshotSessions(instant(step.now), RealFileSystem::shared(),
                                                 dir.str() + "/closeout", idle, {});
        EXPECT_EQ(kept.sessions.size(), step.shortList);
        EXPECT_EQ(kept.sessions, anew.sessions);
        // Two missing answers would also compare equal, so the comparison below means something
        // only once this holds.
        EXPECT_TRUE(engine.snapshotSetupTax());
        EXPECT_EQ(kept.zeroContextSessions, anew.zeroContextSessions);
        EXPECT_EQ(engine.snapshotSetupTax(), fresh.snapshotSetupTax());
    }
}

}  // namespace
}  // namespace tolvin::testing
