/*
 * Writes JSONL transcripts under a temporary projects tree, polls a live engine over them and
 * checks what its state makes of assistant lines: turns, dollars, tokens by family, exclusion
 * tallies and per-session figures. Each case follows the same path: append builds the lines, poll
 * reads them at a fixed instant, and the assertions read the state or a tally. Appending again to
 * the same path before another poll shows what the engine carries over between reads, so the order
 * of appends and polls is part of each case.
 */
#include <limits>

#include "daemon/engine/engine_fixture.h"

namespace tolvin::testing {
namespace {

// Noon UTC, so the cases here count as today what lies from 2026-08-05T00:00:00Z up to, but not
// including, this instant.
constexpr const char* kNow = "2026-08-05T12:00:00Z";

class EngineAssistantTest : public EngineFixture {};

TEST_F(EngineAssistantTest, StreamedLinesOfOneRequestCountOnce) {
    // Usage on a later line of a request is cumulative, not an increment. The lines carry 110 and
    // then 150 tokens, so the day's total is 150, not 260.
    const Usage first{100, 10, 0, 0, 0};
    const Usage last{100, 50, 0, 0, 0};
    append("p/s.jsonl",
           {turn("R", "2026-08-05T10:00:00Z", first), turn("R", "2026-08-05T10:00:01Z", last)});
    poll(kNow);
    EXPECT_DOUBLE_EQ(engine.state().todaySpentUSD, opusCost(last));
    EXPECT_EQ(engine.state().todayTurns, 1);
    EXPECT_EQ(engine.state().todayTokensByFamily.at("opus"), 150);
    // An ASSERT, because the next checks index element 1 and must not run on a shorter list. The
    // second burn holds only the growth, 150 - 110 = 40 tokens.
    ASSERT_EQ(engine.state().recentBurns.size(), 2u);
    EXPECT_DOUBLE_EQ(engine.state().recentBurns[1].costUSD, opusCost(last) - opusCost(first));
    EXPECT_EQ(engine.state().recentBurns[1].tokens, 40);
}

// The last request of a file has to be remembered across polls. Otherwise the second line would be
// charged in full, or refused as a duplicate, instead of raising output from 10 to 90.
TEST_F(EngineAssistantTest, StreamedRequestStraddlingTwoPolls) {
    append("p/s.jsonl", {turn("R", "2026-08-05T10:00:00Z", {100, 10, 0, 0, 0})});
    poll(kNow);
    append("p/s.jsonl", {turn("R", "2026-08-05T10:00:01Z", {100, 90, 0, 0, 0})});
    poll(kNow);
    EXPECT_DOUBLE_EQ(engine.state().todaySpentUSD, opusCost({100, 90, 0, 0, 0}));
    EXPECT_EQ(engine.state().todayTurns, 1);
}

TEST_F(EngineAssistantTest, RequestSeenInAnotherFileIsRefusedAsDuplicate) {
    const Usage u{100, 10, 0, 0, 0};
    append("p/a.jsonl", {turn("R", "2026-08-05T10:00:00Z", u)});
    poll(kNow);
    // A resumed chat repeats the earlier chat's turn in its own transcript.
    append("p/b.jsonl", {turn("R", "2026-08-05T10:00:00Z", u),
                         turn("R", "2026-08-05T10:00:02Z", {100, 20, 0, 0, 0})});
    poll(kNow);
    EXPECT_EQ(engine.state().todayTurns, 1);
    EXPECT_DOUBLE_EQ(engine.state().todaySpentUSD, opusCost(u));
    // Neither line of b adds a burn. Both are refused and tallied, the first at its full cost and
    // the second for its ten further output tokens.
    EXPECT_EQ(engine.state().recentBurns.size(), 1u);
    const ExclusionTally dedup = tally(ExclusionReason::dedupRefusal);
    EXPECT_EQ(dedup.count, 2);
    EXPECT_DOUBLE_EQ(dedup.dollarsUSD, opusCost({100, 20, 0, 0, 0}));  // full, then the delta
    // Refusal concerns spending only: the session's activity time and context size still follow
    // the refused lines. The context of 100 leaves out the 20 output tokens.
    EXPECT_EQ(session("b").lastActivity, instant("2026-08-05T10:00:02Z"));
    EXPECT_EQ(session("b").lastContextTokens, 100);
}

// A repeated id continues a request only while no other request has come between. Here S does, so
// the second R is refused even though it is in the same file.
TEST_F(EngineAssistantTest, SameRequestAfterAnotherInOneFileIsDuplicate) {
    const Usage u{100, 10, 0, 0, 0};
    append("p/s.jsonl", {turn("R", "2026-08-05T10:00:00Z", u), turn("S", "2026-08-05T10:00:01Z", u),
                         turn("R", "2026-08-05T10:00:02Z", u)});
    poll(kNow);
    EXPECT_EQ(engine.state().todayTurns, 2);
    EXPECT_EQ(tally(ExclusionReason::dedupRefusal).count, 1);
}

// With no id there is nothing to match on, so even two identical lines with the same timestamp are
// two turns.
TEST_F(EngineAssistantTest, LinesWithoutRequestIdEachCount) {
    const Usage u{100, 10, 0, 0, 0};
    append("p/s.jsonl", {turn(std::nullopt, "2026-08-05T10:00:00Z", u),
                         turn(std::nullopt, "2026-08-05T10:00:00Z", u)});
    poll(kNow);
    EXPECT_EQ(engine.state().todayTurns, 2);
    EXPECT_DOUBLE_EQ(engine.state().todaySpentUSD, 2 * opusCost(u));
}

// The stub without usage opens the turn but records no burn. The tokens that follow are charged in
// full, as growth from zero, and do not count a second turn.
TEST_F(EngineAssistantTest, StubThenTokensIsOneTurnAtFullCost) {
    Json stub = turn("R", "2026-08-05T10:00:00Z", {});
    stub["message"].erase("usage");
    const Usage u{100, 10, 0, 0, 0};
    append("p/s.jsonl", {stub, turn("R", "2026-08-05T10:00:01Z", u)});
    poll(kNow);
    EXPECT_EQ(engine.state().todayTurns, 1);
    EXPECT_DOUBLE_EQ(engine.state().todaySpentUSD, opusCost(u));
    EXPECT_EQ(engine.state().recentBurns.size(), 1u);
}

TEST_F(EngineAssistantTest, TimestampGateAtBothEndsOfToday) {
    const Usage u{100, 10, 0, 0, 0};
    append("p/s.jsonl", {turn("a", "2026-08-04T23:59:59Z", u), turn("b", "2026-08-05T00:00:00Z", u),
                         turn("c", "2026-08-05T11:59:59.999Z", u), turn("d", kNow, u),
                         turn("e", "2026-08-05T12:00:01Z", u)});
    poll(kNow);
    EXPECT_EQ(engine.state().todayTurns,
              2);  // b and c: from the boundary up to, not including, now
    // The refused three are a, one second before midnight, d, exactly at now, and e, one second
    // after it.
    const ExclusionTally gate = tally(ExclusionReason::timestampGate);
    EXPECT_EQ(gate.count, 3);
    EXPECT_DOUBLE_EQ(gate.dollarsUSD, 3 * opusCost(u));
    // The gate limits today's totals only. All five lines still leave a burn, and the line dated
    // after now still moves the session's last activity.
    EXPECT_EQ(engine.state().recentBurns.size(), 5u);
    EXPECT_EQ(session("s").lastActivity, instant("2026-08-05T12:00:01Z"));
}

TEST_F(EngineAssistantTest, MissingTimestampIsTalliedAsOther) {
    Json line = turn("R", "x", {100, 10, 0, 0, 0});
    line.erase("timestamp");
    append("p/s.jsonl", {line});
    poll(kNow);
    EXPECT_EQ(engine.state().todayTurns, 0);
    EXPECT_EQ(tally(ExclusionReason::other).count, 1);
    EXPECT_FALSE(session("s").lastActivity);
    // An undated line must not claim its request id, or a dated line with the same id could later
    // be taken for a duplicate.
    EXPECT_TRUE(engine.state().seenRequestIds.empty());
}

TEST_F(EngineAssistantTest, CacheWritesPreferTheSplitAndTrackTheLifetime) {
    // This line carries both a split of 100 and an undivided total of 300. The split wins, so the
    // context is 100, neither 300 nor 400.
    Json split = turn("a", "2026-08-05T10:00:00Z", {0, 0, 0, 100, 0});
    split["message"]["usage"]["cache_creation_input_tokens"] = 300;
    Json undivided = turn("b", "2026-08-05T10:00:01Z", {});
    // Only the undivided total is present here, so it counts in full as 300.
    undivided["message"]["usage"] = {{"cache_creation_input_tokens", 300}};
    append("p/s.jsonl", {split});
    poll(kNow);
    EXPECT_EQ(session("s").lastContextTokens, 100);
    append("p/s.jsonl", {undivided, turn("c", "2026-08-05T10:00:02Z", {0, 0, 0, 0, 50})});
    poll(kNow);
    EXPECT_TRUE(session("s").lastCacheWriteWasEphemeral1h);
    // The flag describes the latest cache write, not whether a one-hour write ever happened: c
    // sets it with its fifth usage figure, and d clears it with its fourth.
    append("p/s.jsonl", {turn("d", "2026-08-05T10:00:03Z", {0, 0, 0, 10, 0})});
    poll(kNow);
    EXPECT_FALSE(session("s").lastCacheWriteWasEphemeral1h);
    EXPECT_EQ(engine.state().todayTokensByFamily.at("opus"), 100 + 300 + 50 + 10);
}

// Image tokens wait per file until an assistant line supplies a model to price them by. They then
// move from pending to the run: 102 tokens at 2 dollars per million make 0.000204 dollars.
TEST_F(EngineAssistantTest, ImagesAreBilledByTheNextAssistantLine) {
    append("p/s.jsonl", {userBlocks({imageBlock(400), imageBlock(10), textBlock("look")},
                                    "2026-08-05T10:00:00Z")});
    poll(kNow);
    const FileMediaState& media = engine.state().fileMediaState.at(path("p/s.jsonl"));
    EXPECT_EQ(media.pendingImageCount, 2);
    EXPECT_EQ(media.pendingImageTokens, 102);
    append("p/s.jsonl", {turn("R", "2026-08-05T10:00:01Z", {10, 1, 0, 0, 0}, "claude-sonnet-5-x")});
    poll(kNow);
    const FileMediaState& billed = engine.state().fileMediaState.at(path("p/s.jsonl"));
    EXPECT_EQ(billed.pendingImageTokens, 0);
    EXPECT_EQ(billed.runTokensSoFar, 102);
    EXPECT_DOUBLE_EQ(billed.runUsdSoFar, 102 * 2.0 / 1e6);
}

TEST_F(EngineAssistantTest, ImageRunEndsAfterFourLinesWithoutImages) {
    // Three lines without images keep the run open, so the second image makes it 2. A fourth
    // closes it, and the count starts again at 1. Each gap has its own engine and file, and only
    // that file's state is checked.
    for (int gap : {3, 4}) {
        LiveEngine e(PricingTable::defaultTable(), "UTC");
        const std::string file = "p/gap" + std::to_string(gap) + ".jsonl";
        std::vector<Json> lines{userBlocks({imageBlock(40)})};
        for (int i = 0; i < gap; ++i) lines.push_back(userText("text"));
        lines.push_back(userBlocks({imageBlock(40)}));
        append(file, lines);
        poll(e, kNow);
        EXPECT_EQ(e.state().fileMediaState.at(path(file)).runImageCount, gap == 3 ? 2 : 1) << gap;
    }
}

TEST_F(EngineAssistantTest, SessionLimitNoteKeepsTheLatestEvent) {
    const auto limit = [](const std::string& timestamp, const std::string& text) {
        Json line = turn(std::nullopt, timestamp, {});
        line["isApiErrorMessage"] = true;
        line["message"]["content"] = Json::array({textBlock(text)});
        return line;
    };
    // The phrase is matched whatever its case, while the note keeps its own capitals and loses the
    // trailing spaces.
    append("p/s.jsonl",
           {limit("2026-08-05T10:00:00Z", "5-hour SESSION LIMIT reached ∙ Resets 3pm (UTC)  ")});
    poll(kNow);
    EXPECT_EQ(engine.state().quotaLastEventAt, "2026-08-05T10:00:00Z");
    EXPECT_EQ(engine.state().quotaResetsNote, "Resets 3pm (UTC)");
    // Neither line may replace the event: the first is a session limit but older than 10:00, the
    // second is newer but concerns the weekly limit.
    append("p/s.jsonl", {limit("2026-08-05T09:00:00Z", "session limit · resets 1:00pm (UTC)"),
                         limit("2026-08-05T11:00:00Z", "weekly limit · resets 1:00pm (UTC)")});
    poll(kNow);
    EXPECT_EQ(engine.state().quotaLastEventAt, "2026-08-05T10:00:00Z");
    append("p/s.jsonl",
           {limit("2026-08-05T10:30:00Z", "Session limit reached · resets 4:00pm (UTC)")});
    poll(kNow);
    EXPECT_EQ(engine.state().quotaResetsNote, "resets 4:00pm (UTC)");
    // The note gives only a time of day and a zone; the date comes out as the day of the event.
    EXPECT_EQ(engine.resolvedQuotaResetInstant(), instant("2026-08-05T16:00:00Z"));
}

TEST_F(EngineAssistantTest, HostileTokenCountsSaturate) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    append("p/s.jsonl", {turn("R", "2026-08-05T10:00:00Z", {kMax, kMax, kMax, 0, 0}),
                         turn("R", "2026-08-05T10:00:01Z", {-kMax, -kMax, 0, 0, 0}),
                         turn("S", "2026-08-05T10:00:02Z", {kMax, kMax, 0, 0, 0})});
    poll(kNow);
    // The negative continuation is out of range and skipped; the two sums clamp at kMax
    // instead of wrapping.
    EXPECT_EQ(engine.state().todayTokensByFamily.at("opus"), kMax);
    EXPECT_EQ(session("s").lastContextTokens, kMax);
    EXPECT_EQ(engine.state().todayTurns, 2);
}

// The capture keeps the time of the request's first line but the usage of its last, hence 10:00:00
// with 200 output and 25000 cache-write tokens. S comes later and leaves it alone.
TEST_F(EngineAssistantTest, SetupTaxCapturesTheFirstTurn) {
    append("p/s.jsonl", {turn("R", "2026-08-05T10:00:00Z", {3, 10, 0, 20000, 0}),
                         turn("R", "2026-08-05T10:00:01Z", {3, 200, 0, 25000, 0}),
                         turn("S", "2026-08-05T10:01:00Z", {3, 200, 99999, 0, 0})});
    poll(kNow);
    const SessionLiveState& s = session("s");
    EXPECT_EQ(s.setupTaxAt, instant("2026-08-05T10:00:00Z"));
    EXPECT_EQ(s.setupTax, (SetupTaxCapture{"R", 3, 200, 0, 25000, 0, "claude-opus-5"}));
    // An earlier turn read later replaces the capture, request id included.
    append("p/s/subagents/x.jsonl", {turn(std::nullopt, "2026-08-05T09:00:00Z", {1, 1, 1, 1, 1})});
    poll(kNow);
    EXPECT_EQ(session("s").setupTax,
              (SetupTaxCapture{std::nullopt, 1, 1, 1, 1, 1, "claude-opus-5"}));
}

}  // namespace
}  // namespace tolvin::testing
