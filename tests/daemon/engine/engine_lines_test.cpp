// User lines, titles and the small read-outs the daemon loop takes from the engine.

#include <ostream>

#include "daemon/engine/engine_fixture.h"

namespace tolvin::testing {
namespace {

constexpr const char* kNow = "2026-08-05T12:00:00Z";

class EngineLinesTest : public EngineFixture {};

TEST_F(EngineLinesTest, FirstUserMessageIsCollapsedAndKept) {
    // Block content and blank text are passed over, the third line is the first that counts, and
    // the fourth cannot replace it.
    append("p/s.jsonl", {userBlocks({textBlock("blocks never count")}), userText("   \n "),
                         userText("  fix\nthe   build  "), userText("later text")});
    // 200 characters in, 80 kept.
    append("p/t.jsonl", {userText(std::string(200, 'x'))});
    poll(kNow);
    EXPECT_EQ(session("s").firstUserMessage, "fix the build");
    EXPECT_EQ(session("t").firstUserMessage, std::string(80, 'x'));
}

TEST_F(EngineLinesTest, TitlesAndTheNamesSnapshot) {
    // The empty title that follows does not wipe out the earlier one.
    append("-home-dev-app/a.jsonl", {Json{{"type", "ai-title"}, {"aiTitle", "generated"}},
                                     Json{{"type", "ai-title"}, {"aiTitle", ""}}});
    append("-home-dev-app/b.jsonl", {Json{{"type", "ai-title"}, {"aiTitle", "generated"}},
                                     Json{{"type", "custom-title"}, {"customTitle", "mine"}}});
    append("-home-dev-app/c.jsonl", {userText("first words", "2026-08-05T10:00:00Z")});
    // Without a title or user text, the name is the last part of the working directory. Chat e
    // lacks even that and falls back to its folder's name without the leading dashes, still marked
    // "cwd".
    append("-home-dev-app/d.jsonl", {Json{{"type", "system"}, {"cwd", "/work/tolvin"}}});
    append("--home-dev-app/e.jsonl", {Json{{"type", "progress"}}});
    poll(kNow);
    const auto names = engine.snapshotNames();
    EXPECT_EQ(names.at("a"), (NamesStore::Entry{"generated", "ai"}));
    EXPECT_EQ(names.at("b"), (NamesStore::Entry{"mine", "custom"}));
    EXPECT_EQ(names.at("c"), (NamesStore::Entry{"first words", "first_user"}));
    EXPECT_EQ(names.at("d"), (NamesStore::Entry{"tolvin", "cwd"}));
    EXPECT_EQ(names.at("e"), (NamesStore::Entry{"home-dev-app", "cwd"}));
    // Chat c has a dated user line, yet no activity: a user line alone does not set it. An unknown
    // id gives the same empty answer.
    EXPECT_EQ(engine.lastActivity("c"), std::nullopt);
    EXPECT_EQ(engine.lastActivity("unknown"), std::nullopt);
}

TEST_F(EngineLinesTest, ProjectComesFromTheFirstWorkingDirectory) {
    // The trailing slash must not yield an empty project name. The blank directory on the line
    // before is skipped, and the later one does not replace the first.
    Json first = userText("a");
    first["cwd"] = "/work/first/";
    Json second = userText("b");
    second["cwd"] = "/work/second";
    append("p/s.jsonl", {Json{{"type", "user"}, {"cwd", ""}}, first, second});
    poll(kNow);
    EXPECT_EQ(session("s").project, "first");
}

TEST(LiveEngineTextTest, WhitespaceResetsPhraseAndFallbackProject) {
    EXPECT_EQ(LiveEngine::collapseWhitespace(" a\t\tb\r\n c\u2028d\u00a0e "), "a b c d e");
    EXPECT_EQ(LiveEngine::collapseWhitespace(" \n "), "");
    // The phrase runs from the word itself to the end of the line, found in either case and
    // returned as written.
    EXPECT_EQ(LiveEngine::extractResetsPhrase("limit hit. Resets 3pm (UTC)\n"), "Resets 3pm (UTC)");
    EXPECT_EQ(LiveEngine::extractResetsPhrase("RESETS soon"), "RESETS soon");
    EXPECT_EQ(LiveEngine::extractResetsPhrase("no reset word"), std::nullopt);
    EXPECT_EQ(LiveEngine::fallbackProject("/root/--home-dev"), "home-dev");
    EXPECT_EQ(LiveEngine::fallbackProject("/root/---"), "");
}

TEST_F(EngineLinesTest, TodayAccumulatorRoundsHalvesAway) {
    PersistedState state;
    // Exactly half a millionth above 0.000002; rounding halves to even would give 0.000002.
    state.todaySpentUSD = 0.0000025;
    state.todayTurns = 4;
    engine.restore(state);
    EXPECT_EQ(engine.todayAccumulatorSnapshot(), (LiveEngine::TodayAccumulator{0.000003, 4}));
}

TEST_F(EngineLinesTest, SessionAnchorPrefersAPastResetAfterTheInferredStart) {
    const double now = instant(kNow);
    PersistedState state;
    // The inferred start is the older burn, 11:00. A noted reset wins only between that start and
    // now, 12:00: 11:30 does, 12:01 is still ahead and 10:30 is too early.
    state.recentBurns = {{now - 3600, 1, false, 1}, {now - 1800, 1, false, 1}};
    state.quotaLastEventAt = "2026-08-05T09:00:00Z";
    state.quotaResetsNote = "resets 11:30am (UTC)";  // after the inferred start, in the past
    engine.restore(state);
    EXPECT_EQ(engine.sessionAnchor(now),
              (LiveEngine::SessionAnchor{instant("2026-08-05T11:30:00Z"), "resets 11:30am (UTC)"}));

    state.quotaResetsNote = "resets 12:01pm (UTC)";  // still ahead: ignored
    engine.restore(state);
    EXPECT_EQ(engine.sessionAnchor(now), (LiveEngine::SessionAnchor{now - 3600, std::nullopt}));

    state.quotaResetsNote = "resets 10:30am (UTC)";  // before the inferred start
    engine.restore(state);
    EXPECT_EQ(engine.sessionAnchor(now), (LiveEngine::SessionAnchor{now - 3600, std::nullopt}));

    // With no burns there is no inferred start to compare with, so the 10:30 reset refused just
    // above is now taken.
    state.recentBurns.clear();
    engine.restore(state);
    EXPECT_EQ(engine.sessionAnchor(now),
              (LiveEngine::SessionAnchor{instant("2026-08-05T10:30:00Z"), "resets 10:30am (UTC)"}));
    state.quotaResetsNote.reset();
    engine.restore(state);
    EXPECT_EQ(engine.sessionAnchor(now), LiveEngine::SessionAnchor{});
}

struct ZoneCase {
    const char* note;
    const char* eventAt;
    const char* resets;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in ZoneCase's
// namespace; failures then show the note instead of raw bytes.
void PrintTo(const ZoneCase& c, std::ostream* os) {
    *os << c.note;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside EngineFixture's.
class QuotaResetZonesTest : public EngineFixture, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(QuotaResetZonesTest, ResetInstantOfTheLatestLimitLine) {
    // The line's own timestamp matters: the note gives only a clock time, which is resolved to the
    // first such time after the event.
    Json line = turn(std::nullopt, GetParam().eventAt, {});
    line["isApiErrorMessage"] = true;
    line["message"]["content"] =
        Json::array({textBlock(std::string("Session limit reached ∙ ") + GetParam().note)});
    append("p/s.jsonl", {line});
    poll(kNow);
    // Stops the test here, as the next line dereferences the result.
    ASSERT_TRUE(engine.resolvedQuotaResetInstant());
    EXPECT_EQ(*engine.resolvedQuotaResetInstant(), instant(GetParam().resets));
}

// The expected instants cross dates both ways. 10:05pm in Sao Paulo, three hours behind UTC, is
// 01:05 UTC the next day. In Tokyo the event falls at 10:00 local time, already past 9:15, so the
// reset moves to the following morning. Lord Howe checks an offset of ten and a half hours.
INSTANTIATE_TEST_SUITE_P(
    Zones, QuotaResetZonesTest,
    ::testing::Values(
        ZoneCase{"resets 10:05pm (America/Sao_Paulo)", "2026-08-05T10:00:00Z",
                 "2026-08-06T01:05:00Z"},
        ZoneCase{"resets 3:00pm (UTC)", "2026-08-05T10:00:00Z", "2026-08-05T15:00:00Z"},
        ZoneCase{"resets 1:00am (Europe/Berlin)", "2026-08-05T10:00:00Z", "2026-08-05T23:00:00Z"},
        ZoneCase{"resets 11:30pm (America/Los_Angeles)", "2026-08-05T10:00:00Z",
                 "2026-08-06T06:30:00Z"},
        ZoneCase{"resets 9:15am (Asia/Tokyo)", "2026-08-05T01:00:00Z", "2026-08-06T00:15:00Z"},
        ZoneCase{"resets 12:00pm (Australia/Lord_Howe)", "2026-08-05T00:00:00Z",
                 "2026-08-05T01:30:00Z"}));

}  // namespace
}  // namespace tolvin::testing
