/*
 * Checks how a finished session's turns, file reads, large results and image lines become capped
 * amounts, uncapped estimates, detail lines and totals. SessionBuilder fills a SessionState by
 * hand, and finalizeSession reads that state and writes to a GlobalAggregator. finalize() starts a
 * fresh aggregator per call, while the totals test passes one through several sessions. Turns are
 * numbered from 1 in the order they are added, and reads, dumps and image entries name them by
 * that number. Exact comparison is used where amounts are binary fractions; sums of decimal prices
 * go through EXPECT_DOUBLE_EQ.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "meter/pass/meter_engine_internal.h"

namespace tolvin {
namespace {

// Turns each running sum into its plain double, so that a whole map can be compared with literal
// values in one EXPECT_EQ.
std::map<std::string, double> sumValues(const std::map<std::string, DollarSum>& sums) {
    std::map<std::string, double> values;
    for (const auto& [key, sum] : sums) values.emplace(key, sum);
    return values;
}

using MeterEngine::finalizeSession;
using MeterEngine::flushMediaRun;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kSessionId = "9c1f0e2a-5b7d-4c1e-8a2f-3d4e5f6a7b8c";
// The part of kSessionId before its first dash. Detail lines are expected to carry this form,
// while media loops and top sessions carry the full id.
constexpr const char* kShortId = "9c1f0e2a";

// Dollars per million tokens; small round numbers keep the expected sums readable.
PricingRate rate(double input, double cacheRead) {
    PricingRate r;
    r.input = input;
    r.cacheRead = cacheRead;
    return r;
}

// Builds a finished session by hand, turn by turn.
class SessionBuilder {
  public:
    // The project is preset so that labels start with "proj" whatever folder is passed; the test
    // of folder names overwrites it.
    SessionBuilder() : state_(kSessionId) { state_.project = "proj"; }

    // Appends a turn with the given cost; returns it for its claims to be filled in.
    TurnRecord& addTurn(double cost, PricingRate turnRate = rate(2, 0.2)) {
        // Only the input and cache-read rates are copied into the turn. turnCount and spent grow
        // together with turns, so a test that wants other totals must set them after its last
        // addTurn. Fill in the returned reference before adding another turn, since a growing
        // container may move its elements.
        TurnRecord turn;
        turn.inputRate = turnRate.input;
        turn.cacheReadRate = turnRate.cacheRead;
        turn.actualCost = cost;
        state_.turns.push_back(turn);
        ++state_.turnCount;
        state_.spent += cost;
        return state_.turns.back();
    }
    SessionBuilder& turns(int count, double cost = 1.0) {
        for (int i = 0; i < count; ++i) addTurn(cost);
        return *this;
    }
    SessionBuilder& read(const std::string& path, const std::vector<std::int64_t>& turns,
                         std::optional<std::int64_t> maxTokens) {
        // A turn number may appear twice, which records two reads within that turn. With no
        // maxTokens the largest result stays as noteRead left it, the case of a read whose result
        // size is unknown.
        for (std::int64_t turn : turns) {
            FileReads& reads = state_.noteRead(path, turn);
            if (maxTokens) reads.largestResult = *maxTokens;
        }
        return *this;
    }
    // One user line; `images` 0 makes an image-less line.
    SessionBuilder& media(const std::string& timestamp, const std::string& file, std::int64_t line,
                          std::int64_t images, double usd = 0,
                          std::optional<std::int64_t> entryTurn = std::nullopt) {
        MediaEvent event;
        event.timestamp = state_.timestamps.keep(timestamp);
        // The index is taken before push_back: for a new file, known is end(), so the distance
        // equals the old size, which is the slot the push fills. Afterwards the iterator may no
        // longer be valid.
        auto known = std::find(state_.files.begin(), state_.files.end(), file);
        event.file = static_cast<std::uint32_t>(known - state_.files.begin());
        if (known == state_.files.end()) state_.files.push_back(file);
        event.lineNumber = line;
        // An image line points at its entry in imageReads by index, again taken before the push.
        // An image-less line keeps the default imageRead but still joins the sequence, because it
        // counts towards the distance between images.
        if (images > 0) {
            event.imageRead = static_cast<std::uint32_t>(state_.imageReads.size());
            state_.imageReads.push_back({images, 0, usd, entryTurn});
        }
        state_.mediaSequence.push_back(event);
        return *this;
    }

    SessionState& state() { return state_; }
    // The state is only read here, so what one call adds never reaches the aggregator of another.
    GlobalAggregator finalize(const std::string& folder = "folder") const {
        GlobalAggregator agg;
        finalizeSession(state_, folder, agg);
        return agg;
    }

  private:
    SessionState state_;
};

// Per-category dollars of one turn, in the partition's priority order.
struct Amounts {
    // The member order matters: the case tables fill these by position, and it is also the order
    // in which categories draw on a turn's cost.
    double w4 = 0, r2 = 0, r1 = 0, r3 = 0, w1 = 0;
};

// claims.r2 stays 0 in the table, because an R2 claim is not an amount set on the turn:
// r2Qualifies makes it the turn's whole cost.
struct PartitionCase {
    const char* name;
    double cost;
    Amounts claims;
    bool r2Qualifies;
    Amounts expectedCapped;
    Amounts expectedRaw;
};

// Each category takes the smaller of its claim and what earlier ones left. In "later categories
// get the rest", a cost of 1.0 gives W4 0.125, R1 0.25 and R3 0.5, so 0.125 remains for a W1 claim
// of 0.5. Raw amounts ignore that sharing: in "R2 takes what W4 left", R2 keeps 0.75 but its raw
// amount is 1.0.
TEST(SessionFinalizerTest, CapsEachTurnInPriorityOrder) {
    const PartitionCase cases[] = {
        {"W4 claim above cost takes everything",
         1.0,
         {2.0, 0, 0.5, 0.25, 0.5},
         false,
         {1.0, 0, 0, 0, 0},
         {2.0, 0, 0.5, 0.25, 0.5}},
        {"R2 turn claims its whole cost",
         1.0,
         {0, 0, 0.5, 0.25, 0.5},
         true,
         {0, 1.0, 0, 0, 0},
         {0, 1.0, 0.5, 0.25, 0.5}},
        {"R2 takes what W4 left",
         1.0,
         {0.25, 0, 0, 0, 0},
         true,
         {0.25, 0.75, 0, 0, 0},
         {0.25, 1.0, 0, 0, 0}},
        {"later categories get the rest",
         1.0,
         {0.125, 0, 0.25, 0.5, 0.5},
         false,
         {0.125, 0, 0.25, 0.5, 0.125},
         {0.125, 0, 0.25, 0.5, 0.5}},
        {"zero-cost turn keeps nothing, raw still counts",
         0.0,
         {0.5, 0, 0.25, 0.125, 0.5},
         true,
         {0, 0, 0, 0, 0},
         {0.5, 0, 0.25, 0.125, 0.5}},
    };
    for (const PartitionCase& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBuilder session;
        TurnRecord& turn = session.addTurn(c.cost);
        turn.w4Candidate = c.claims.w4;
        turn.r1Candidate = c.claims.r1;
        turn.r3Candidate = c.claims.r3;
        // W1's claim is the sum of two parts, split 3 to 1 here so that a swap would show: a claim
        // of 0.5 becomes 0.375 input and 0.125 cache write.
        turn.w1Composition = {c.claims.w1 * 0.75, c.claims.w1 * 0.25};
        turn.r2Qualifies = c.r2Qualifies;
        const GlobalAggregator agg = session.finalize();

        EXPECT_EQ(agg.wasteW4, c.expectedCapped.w4);
        EXPECT_EQ(agg.macFirstR2, c.expectedCapped.r2);
        EXPECT_EQ(agg.macFirstR1, c.expectedCapped.r1);
        EXPECT_EQ(agg.macFirstR3, c.expectedCapped.r3);
        EXPECT_EQ(agg.wasteW1, c.expectedCapped.w1);
        EXPECT_EQ(agg.rawW4, c.expectedRaw.w4);
        EXPECT_EQ(agg.rawR2, c.expectedRaw.r2);
        EXPECT_EQ(agg.rawR1, c.expectedRaw.r1);
        EXPECT_EQ(agg.rawR3, c.expectedRaw.r3);
        EXPECT_EQ(agg.rawW1, c.expectedRaw.w1);
        // The two parts are reported uncapped, even in cases where W1 keeps nothing of its claim.
        EXPECT_EQ(agg.rawW1InputUSD, c.claims.w1 * 0.75);
        EXPECT_EQ(agg.rawW1CacheWriteUSD, c.claims.w1 * 0.25);
        // A session counts for a category only if some amount survived the cap; a raw claim alone,
        // as on the zero-cost turn, does not count it.
        EXPECT_EQ(agg.w4SessionsDistinct, c.expectedCapped.w4 > 0 ? 1 : 0);
        EXPECT_EQ(agg.r2SessionsDistinct, c.expectedCapped.r2 > 0 ? 1 : 0);
        EXPECT_EQ(agg.r1SessionsDistinct, c.expectedCapped.r1 > 0 ? 1 : 0);
        EXPECT_EQ(agg.r3SessionsDistinct, c.expectedCapped.r3 > 0 ? 1 : 0);
        EXPECT_EQ(agg.w1SessionsDistinct, c.expectedCapped.w1 > 0 ? 1 : 0);
    }
}

TEST(SessionFinalizerTest, WritesTurnAndSessionDetailLines) {
    SessionBuilder session;
    // W1 claims sit on turns 1 and 6 to show that they end in one line for the session, 0.25 + 0.5
    // = 0.75, whereas W4 and R3 write a line per turn.
    session.addTurn(1.0).w1Composition = {0.25, 0};
    session.addTurn(1.0).w4Candidate = 0.5;
    session.addTurn(0.125).r3Candidate = 0.5;  // capped at the turn's cost
    session.addTurn(0.0).w4Candidate = 0.5;    // nothing kept, no line
    session.addTurn(0.75).r2Qualifies = true;
    // Turn 5 is the R2 turn costing 0.75. Its three template hashes share that amount equally,
    // 0.25 each, under their hexadecimal text.
    for (std::uint64_t hash : {0xaaaa, 0xbbbb, 0xcccc}) session.state().noteTemplate(5, hash);
    session.addTurn(1.0).w1Composition = {0.5, 0};
    const GlobalAggregator agg = session.finalize();

    // Turn 4 also claims W4 but costs nothing, so it must not appear beside turn 2.
    EXPECT_THAT(agg.w4Candidates, ElementsAre(DetailCandidate{"proj turn 2: cache rebuilt", 0.5,
                                                              std::string(kShortId)}));
    EXPECT_THAT(agg.r3Candidates,
                ElementsAre(DetailCandidate{"proj turn 3: downshift candidate", 0.125, kShortId}));
    EXPECT_THAT(agg.w1Candidates,
                ElementsAre(DetailCandidate{"proj session 9c1f0e2a", 0.75, kShortId}));
    EXPECT_EQ(sumValues(agg.r2TemplateAttributed),
              (std::map<std::string, double>{{"aaaa", 0.25}, {"bbbb", 0.25}, {"cccc", 0.25}}));
}

TEST(SessionFinalizerTest, ChargesRepeatedReadsToTheTurnAfter) {
    // A repeat is charged to the turn after it and carried by the turns after that one. For reads
    // in turns 1, 2 and 4, turns 3 and 5 pay 0.002 each; turns 4 to 6 carry the first repeat for
    // 0.0006 and turn 6 the second for 0.0002. The path comes last because it has a default that
    // most cases rely on.
    struct Case {
        const char* name;
        std::vector<std::int64_t> readTurns;  // session of 6 turns
        std::optional<std::int64_t> maxTokens;
        double expectedRaw;
        double expectedCarried;
        std::vector<DetailCandidate> expectedLines;
        const char* path = "/src/app/main.cpp";
    };
    // 1000 tokens at $2 input is 0.002 per charged repeat; every later turn carries 1000 tokens
    // at $0.2 cache read, 0.0002 each.
    const Case cases[] = {
        {"read once", {1}, 1000, 0, 0, {}},
        {"read three times, charged twice",
         {1, 2, 4},
         1000,
         0.004,
         0.0006 + 0.0002,
         {{"proj: main.cpp read 3x", 0.004, kShortId}}},
        {"repeat in the last turn is not charged but counted",
         {1, 3, 6},
         1000,
         0.002,
         0.0004,
         {{"proj: main.cpp read 3x", 0.002, kShortId}}},
        {"no result size, no entry", {1, 2}, std::nullopt, 0, 0, {}},
        {"only repeat in the last turn", {2, 6}, 1000, 0, 0, {}},
        {"a trailing slash does not hide the last component",
         {1, 2},
         1000,
         0.002,
         0.0006,
         {{"proj: app read 2x", 0.002, kShortId}},
         "/src/app/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBuilder session;
        session.turns(6).read(c.path, c.readTurns, c.maxTokens);
        const GlobalAggregator agg = session.finalize();
        // Each turn costs 1.0, far above these claims, so the cap takes nothing and the raw and
        // kept amounts must agree.
        EXPECT_DOUBLE_EQ(agg.rawW2, c.expectedRaw);
        EXPECT_DOUBLE_EQ(agg.wasteW2, c.expectedRaw);
        EXPECT_DOUBLE_EQ(agg.carriedDuplicatesReadUSD, c.expectedCarried);
        // This stops the test on a size mismatch, so the loop below cannot index past the end of
        // w2Candidates.
        ASSERT_EQ(agg.w2Candidates.size(), c.expectedLines.size());
        for (std::size_t i = 0; i < c.expectedLines.size(); ++i) {
            EXPECT_EQ(agg.w2Candidates[i].text, c.expectedLines[i].text);
            EXPECT_DOUBLE_EQ(agg.w2Candidates[i].usd, c.expectedLines[i].usd);
            EXPECT_EQ(agg.w2Candidates[i].sessionId, c.expectedLines[i].sessionId);
        }
        EXPECT_EQ(agg.w2SessionsDistinct, c.expectedRaw > 0 ? 1 : 0);
    }
}

TEST(SessionFinalizerTest, PathsChargedToOneTurnShareItsCappedAmount) {
    SessionBuilder session;
    session.addTurn(1.0);
    session.addTurn(0.003);  // claims 0.002 + 0.004, keeps half of each
    // The second read within turn 1 is already a repeat, and turn 2 pays for it: 1000 and 2000
    // tokens at $2 per million make 0.002 and 0.004.
    session.read("/a/small.txt", {1, 1}, 1000).read("/b/large.txt", {1, 1}, 2000);
    GlobalAggregator agg = session.finalize();

    EXPECT_DOUBLE_EQ(agg.wasteW2, 0.003);
    EXPECT_DOUBLE_EQ(agg.rawW2, 0.006);
    ASSERT_EQ(agg.w2Candidates.size(), 2u);
    // The lines are looked up by text because the test does not depend on the order of the two
    // paths.
    std::map<std::string, double> kept;
    for (const DetailCandidate& c : agg.w2Candidates) kept[c.text] = c.usd;
    EXPECT_DOUBLE_EQ(kept["proj: small.txt read 2x"], 0.001);
    EXPECT_DOUBLE_EQ(kept["proj: large.txt read 2x"], 0.002);
}

TEST(SessionFinalizerTest, ChargesOversizedDumpBeyondItsFreeTokens) {
    // Turn i is priced at $i input and $i/10 cache read, so the charged turns show in the sums.
    SessionBuilder session;
    for (int i = 1; i <= 9; ++i) session.addTurn(1.0, rate(i, i / 10.0));
    // The Bash result in turn 4 is charged for 10,000 of its 12,000 tokens, the first 2,000 being
    // free. The Read result is larger still, but it arrives in turn 9, the last one.
    session.state().pendingLargeResults = {{"Bash", 12000, 4}, {"Read", 50000, 9}};
    const GlobalAggregator agg = session.finalize();

    // Turn 5 pays 10,000 tokens at $5; turns 6 to 9 carry them at $0.6 ... $0.9.
    EXPECT_DOUBLE_EQ(agg.rawW3, 0.05);
    EXPECT_DOUBLE_EQ(agg.wasteW3, 0.05);
    EXPECT_DOUBLE_EQ(agg.carriedDumpsReadUSD, (0.6 + 0.7 + 0.8 + 0.9) * 10000 / 1e6);
    ASSERT_EQ(agg.w3Candidates.size(), 1u);  // the dump of the last turn has no turn after it
    // The line names the full size of the result, while its dollars cover only the charged tokens.
    EXPECT_EQ(agg.w3Candidates[0].text, "proj: Bash dump ~12000 tok");
    EXPECT_DOUBLE_EQ(agg.w3Candidates[0].usd, 0.05);
    EXPECT_EQ(agg.w3Candidates[0].sessionId, kShortId);
    EXPECT_EQ(agg.w3SessionsDistinct, 1);
}

// Images stay in one run while their positions differ by at most 4. With 0, 4 and 9 the first step
// is 4 and the second is 5, so the run is cut before 9 and the loops hold 10 and 5 images.
TEST(SessionFinalizerTest, CutsImageRunsByPositionGap) {
    struct Case {
        const char* name;
        std::vector<int> imagePositions;
        std::vector<std::int64_t> expectedLoopImages;
    };
    // Every image line holds five images, so each run is a loop and the loops show the runs.
    const Case cases[] = {
        {"positions 0, 4, 8: one run", {0, 4, 8}, {15}},
        {"positions 0, 4, 9: two runs", {0, 4, 9}, {10, 5}},
        {"positions 0, 5: two runs", {0, 5}, {5, 5}},
        {"no images", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBuilder session;
        session.turns(1);
        // Without images, four text lines are still written, so that case covers a sequence that
        // has lines but no run.
        const int last = c.imagePositions.empty() ? 3 : c.imagePositions.back();
        for (int position = 0; position <= last; ++position) {
            bool image = std::find(c.imagePositions.begin(), c.imagePositions.end(), position) !=
                         c.imagePositions.end();
            // Each position gets a line, with or without images, since the gap is counted in
            // lines. Timestamps rise with the position, so ordering by time leaves the positions
            // unchanged.
            session.media(fmt::format("2026-08-17T09:00:{:02}Z", position), "/p/s.jsonl",
                          position + 1, image ? 5 : 0);
        }
        const GlobalAggregator agg = session.finalize();
        std::vector<std::int64_t> images;
        for (const MediaLoopCandidate& loop : agg.mediaLoopCandidates)
            images.push_back(loop.images);
        EXPECT_EQ(images, c.expectedLoopImages);
    }
}

TEST(SessionFinalizerTest, OrdersImageEventsOfAllFilesByTimeThenFileThenLine) {
    SessionBuilder session;
    session.turns(1);
    // Recorded main file first, sub-agent file after; by time the sub-agent's image falls right
    // after the main file's first image, and the main file's text lines come later.
    session.media("2026-08-17T09:00:01Z", "/p/main.jsonl", 1, 3)
        .media("2026-08-17T09:00:05Z", "/p/main.jsonl", 2, 0)
        .media("2026-08-17T09:00:05Z", "/p/main.jsonl", 3, 0)
        .media("2026-08-17T09:00:06Z", "/p/main.jsonl", 4, 0)
        .media("2026-08-17T09:00:07Z", "/p/main.jsonl", 5, 0)
        .media("2026-08-17T09:00:09Z", "/p/main.jsonl", 6, 0)
        .media("2026-08-17T09:00:02Z", "/p/main/subagents/a.jsonl", 7, 2);
    const GlobalAggregator agg = session.finalize();

    // In recorded order the images would lie 6 lines apart and form runs of 3 and 2, both too
    // small for a loop. Ordered by time they are neighbours and make one loop of 5, so a single
    // loop proves the ordering.
    ASSERT_EQ(agg.mediaLoopCandidates.size(), 1u);
    const MediaLoopCandidate& loop = agg.mediaLoopCandidates[0];
    EXPECT_EQ(loop.images, 5);
    EXPECT_EQ(loop.firstTimestamp, "2026-08-17T09:00:01Z");
    EXPECT_EQ(loop.lastTimestamp, "2026-08-17T09:00:02Z");
    EXPECT_EQ(loop.fileCount, 2);
    EXPECT_EQ(loop.sessionId, kSessionId);
    EXPECT_EQ(loop.project, "proj");
}

// A loop's dollars are scaled by the share of its R1 claim that each turn kept. Turn 1 can pay
// 0.05 of 0.1, so its five lines of 0.02 keep 0.01 each. Turn 2 keeps its full claim, so its line
// keeps 0.02.
TEST(SessionFinalizerTest, ReviewLoopKeepsWhatItsTurnsKeptOfTheirImageClaims) {
    SessionBuilder session;
    session.addTurn(0.05).r1Candidate = 0.1;  // keeps half
    session.addTurn(1.0).r1Candidate = 0.04;  // keeps all
    for (int i = 0; i < 5; ++i) {
        session.media(fmt::format("2026-08-17T09:00:0{}Z", i), "/p/s.jsonl", i + 1, 1, 0.02, 1);
    }
    session.media("2026-08-17T09:00:05Z", "/p/s.jsonl", 6, 2, 0.02, 2);
    // This line names no turn and has no price, yet its image still counts: 5 + 2 + 1 = 8.
    session.media("2026-08-17T09:00:06Z", "/p/s.jsonl", 7, 1, 0, std::nullopt);  // never priced
    const GlobalAggregator agg = session.finalize();

    ASSERT_EQ(agg.mediaLoopCandidates.size(), 1u);
    EXPECT_EQ(agg.mediaLoopCandidates[0].images, 8);
    // The price belongs to the line, not to each image: six priced lines of 0.02 make 0.12,
    // although one of them holds two images.
    EXPECT_DOUBLE_EQ(agg.mediaLoopCandidates[0].rawUsd, 0.12);
    EXPECT_DOUBLE_EQ(agg.mediaLoopCandidates[0].usd, 0.05 + 0.02);
}

// The threshold counts images, not lines: four lines of one image fall short, while 2 + 1 + 2
// reaches five.
TEST(SessionFinalizerTest, RecordsARunAsLoopFromFiveImages) {
    struct Case {
        std::vector<std::int64_t> imagesPerLine;
        bool isLoop;
    };
    const Case cases[] = {
        {{4}, false}, {{1, 1, 1, 1}, false}, {{5}, true}, {{2, 1, 2}, true}, {{}, false},
    };
    for (const Case& c : cases) {
        SessionBuilder session;
        int line = 0;
        for (std::int64_t images : c.imagesPerLine) {
            session.media("2026-08-17T09:00:00Z", "/p/s.jsonl", ++line, images);
        }
        // flushMediaRun is called directly because these sessions have no turns, and
        // finalizeSession adds nothing for such a session. The state goes along with the run since
        // its events hold indexes into the state's files and imageReads.
        const SessionState& state = session.state();
        const std::vector<MediaEvent> run(state.mediaSequence.begin(), state.mediaSequence.end());
        GlobalAggregator agg;
        flushMediaRun(run, state, "proj", {}, agg);
        EXPECT_EQ(agg.mediaLoopCandidates.size(), c.isLoop ? 1u : 0u)
            << ::testing::PrintToString(c.imagesPerLine);
    }
}

// The limit is inclusive: 7 of 10 turns qualify and save 5.0 - 2.0 = 3.0, while 6 of 10 give
// nothing. A negative saving, 1.0 - 2.0, is reported as 0.
TEST(SessionFinalizerTest, WholeSessionDownshiftNeedsSeventyPercentMechanicalTurns) {
    struct Case {
        std::int64_t mechanical;
        double spent;
        double spentAtSonnet;
        double expected;
    };
    const Case cases[] = {
        {7, 5.0, 2.0, 3.0},
        {6, 5.0, 2.0, 0.0},
        {10, 1.0, 2.0, 0.0},  // the cheaper row would not have saved anything
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mechanical);
        SessionBuilder session;
        // The turns come first because adding them also raises spent, which would alter the value
        // set below.
        session.turns(10, 0.5);
        session.state().toolUseOnlyCount = c.mechanical;
        session.state().spent = c.spent;
        session.state().spentAtSonnet = c.spentAtSonnet;
        EXPECT_DOUBLE_EQ(session.finalize().wholeSessionDownshiftUSD, c.expected);
    }
}

// Only leading dashes are removed from the folder name; inner and trailing ones stay, so
// "--two-dashes-" becomes "two-dashes-". A project already known wins over the folder.
TEST(SessionFinalizerTest, NamesTheProjectFromTheFolderWhenNoWorkingDirectoryWasSeen) {
    struct Case {
        const char* project;
        const char* folder;
        const char* expected;
    };
    const Case cases[] = {
        {"", "-Users-dev-app", "Users-dev-app"},
        {"", "app", "app"},
        {"", "--two-dashes-", "two-dashes-"},
        {"tolvin", "-Users-dev-app", "tolvin"},
    };
    for (const Case& c : cases) {
        SessionBuilder session;
        // The W4 claim is there to produce a detail line, so the name can be checked in all three
        // places that show it.
        session.addTurn(1.0).w4Candidate = 0.5;
        session.state().project = c.project;
        const GlobalAggregator agg = session.finalize(c.folder);
        ASSERT_EQ(agg.byProject.size(), 1u);
        EXPECT_EQ(agg.byProject.begin()->first, c.expected);
        EXPECT_EQ(agg.topSessions.at(0).project, c.expected);
        EXPECT_EQ(agg.w4Candidates.at(0).text, std::string(c.expected) + " turn 1: cache rebuilt");
    }
}

// The sessions share one aggregator, so finalizeSession is called directly instead of through
// finalize(). The two context peaks lie on either side of the limit: 100001 counts as over 100k
// and exactly 100000 does not.
TEST(SessionFinalizerTest, AddsTheSessionRowToThePassTotals) {
    GlobalAggregator agg;
    SessionBuilder first;
    first.turns(3, 0.5);
    first.state().contextPeak = 100001;
    first.state().sessionIdsSeen = {"a", "b"};
    finalizeSession(first.state(), "folder", agg);

    SessionBuilder second;
    second.turns(2, 0.25);
    second.state().contextPeak = 100000;
    // The builder gives each session the same id, so this one is replaced to tell the two
    // top-session rows apart.
    second.state().sessionId = "short";
    finalizeSession(second.state(), "folder", agg);

    // A session without turns must leave no trace. No project is set on it, so a row for it would
    // add a second key to byProject as well as raise totalSessions.
    SessionState empty("no-turns");
    finalizeSession(empty, "folder", agg);

    EXPECT_EQ(agg.totalSessions, 2);
    EXPECT_THAT(agg.turnsPerSessionCounts, ElementsAre(3, 2));
    EXPECT_EQ(agg.multiSessionIdFiles, 1);
    EXPECT_EQ(agg.sessionsContextOver100k, 1);
    ASSERT_EQ(agg.byProject.size(), 1u);
    EXPECT_EQ(agg.byProject.at("proj").sessions, 2);
    // 3 turns at 0.5 and 2 at 0.25 make 1.5 + 0.5 = 2.0 under the shared project name.
    EXPECT_DOUBLE_EQ(agg.byProject.at("proj").usd, 2.0);
    EXPECT_THAT(agg.topSessions, ElementsAre(ReceiptTopSession{kSessionId, "proj", 1.5, 3, 100001},
                                             ReceiptTopSession{"short", "proj", 0.5, 2, 100000}));
    EXPECT_THAT(agg.w1Candidates, IsEmpty());
}

}  // namespace
}  // namespace tolvin
