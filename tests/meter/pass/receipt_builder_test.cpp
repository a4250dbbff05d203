#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "meter/pass/meter_engine_internal.h"

namespace tolvin {
namespace {

using MeterEngine::buildLoopDetail;
using MeterEngine::buildReceipt;
using MeterEngine::percentile;
using MeterEngine::topDetails;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double kNow = 1786959005.7;  // 2026-08-17T09:30:05.7Z
constexpr const char* kLongId = "9c1f0e2a-5b7d-4c1e-8a2f-3d4e5f6a7b8c";

Receipt build(const GlobalAggregator& agg, const MeterOptions& options = {}) {
    return buildReceipt(agg, options, kNow);
}

MediaLoopCandidate loop(std::string sessionId, std::string project, std::int64_t images, double usd,
                        double rawUsd) {
    return {std::move(sessionId), project, images, usd, rawUsd, "t0", "t1", 1};
}

TEST(ReceiptBuilderTest, EmptyAccumulatorGivesZerosAndEveryFixedSection) {
    MeterOptions options;
    options.pricing.note = "list prices of the test table";
    const Receipt receipt = build(GlobalAggregator{}, options);

    Receipt expected;
    expected.generated_at = "2026-08-17T09:30:05Z";
    expected.waste.overlap_note =
        "waste and mac_first are one partition of spend (v1.1/v1.4): each turn's attribution is "
        "capped at its own actual cost in priority order W4, R2, R1, R3, W1, W2, W3, so nothing "
        "overlaps past what was really spent";
    expected.waste.categories = {
        {WasteCategoryKey::overweight, "Context growth written past 100k", 0, {}, 0, std::nullopt},
        {WasteCategoryKey::duplicateReads, "Duplicate file reads", 0, {}, 0, std::nullopt},
        {WasteCategoryKey::oversizedDumps, "Oversized tool dumps", 0, {}, 0, std::nullopt},
        {WasteCategoryKey::cacheExpiry, "Cache expiry", 0, {}, 0, std::nullopt},
    };
    expected.mac_first.categories = {
        {MacFirstCategoryKey::mediaReads,
         "Media reads",
         0,
         {},
         0,
         "sessions_distinct counts every session with nonzero attributed dollars in this "
         "category; the detail lines below are media-loop rows, a different (narrower) "
         "population -- see media_loops.sessions_distinct for the loops' own distinct-session "
         "count."},
        {MacFirstCategoryKey::repeatPipelines,
         "Repeat pipelines",
         0,
         {},
         0,
         "detail lines group by Bash command template, which can span multiple sessions; no "
         "single session id applies per line. sessions_distinct below is still exact."},
        {MacFirstCategoryKey::downshift,
         "Mechanical turns, reroutable legs only",
         0,
         {},
         0,
         std::nullopt},
    };
    expected.mac_first.media_loops.attribution_note =
        "loops keep 0.0% of raw against the category's 0.0%";
    expected.flags.pricing_note = "list prices of the test table";
    expected.typed_share = ReceiptTypedShare{};
    expected.switch_tax = ReceiptSwitchTax{};
    expected.auto_compactions = ReceiptAutoCompactions{};

    EXPECT_EQ(receipt, expected);
    EXPECT_EQ(receipt.schema, "tolvin.receipt.v1");
    EXPECT_EQ(receipt.session_id_convention,
              "session ids in this receipt are the first 8 characters of the transcript file's "
              "own name stem (a UUID in practice, not hex)");
}

TEST(ReceiptBuilderTest, PeriodPrefersTheDayBoundsOverTheObservedTimestamps) {
    struct Case {
        std::optional<std::string> since, until, minTimestamp, maxTimestamp;
        ReceiptPeriod expected;
    };
    const Case cases[] = {
        {"2026-08-01",
         "2026-08-31",
         "2026-08-03T10:00:00Z",
         "2026-08-04T10:00:00Z",
         {"2026-08-01", "2026-08-31"}},
        {std::nullopt,
         std::nullopt,
         "2026-08-03T10:00:00Z",
         "2026-08-04T10:00:00Z",
         {"2026-08-03T10:00:00Z", "2026-08-04T10:00:00Z"}},
        {"2026-08-01", std::nullopt, std::nullopt, std::nullopt, {"2026-08-01", ""}},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"", ""}},
    };
    for (const Case& c : cases) {
        GlobalAggregator agg;
        agg.minTimestamp = c.minTimestamp;
        agg.maxTimestamp = c.maxTimestamp;
        MeterOptions options;
        options.since = c.since;
        options.until = c.until;
        options.sinceInstant = "2026-08-02T00:00:00Z";  // never shown as the period
        EXPECT_EQ(build(agg, options).period, c.expected);
    }
}

TEST(ReceiptBuilderTest, TopDetailsKeepsTheTenLargestTiesByText) {
    DetailCandidates candidates;
    for (int i = 0; i < 12; ++i) {
        candidates.push_back({fmt::format("line {:02}", i), 0.001 * (i % 6), "abcdefgh"});
    }
    const std::vector<ReceiptDetailLine> lines = topDetails(candidates);
    std::vector<std::string> texts;
    for (const ReceiptDetailLine& line : lines) texts.push_back(line.text);
    EXPECT_THAT(texts, ElementsAre("line 05", "line 11", "line 04", "line 10", "line 03", "line 09",
                                   "line 02", "line 08", "line 01", "line 07"));
    EXPECT_EQ(lines[0], (ReceiptDetailLine{"line 05", 0.005, "abcdefgh"}));
    // A full list can only take a candidate worth at least its last kept one (ties go by text).
    EXPECT_TRUE(candidates.mightKeep(0.001));
    EXPECT_FALSE(candidates.mightKeep(0.0009));
    EXPECT_TRUE(DetailCandidates{}.mightKeep(0));

    // Equal dollars compare composed forms: a decomposed "é" sorts after "f", not before it.
    const std::vector<ReceiptDetailLine> accented =
        topDetails({{"e\u0301", 1, std::nullopt}, {"f", 1, std::nullopt}});
    EXPECT_EQ(accented[0].text, "f");
    // Texts equal in the standard order keep the order they came in.
    const std::vector<ReceiptDetailLine> equal =
        topDetails({{"\u00e9", 1, "first"}, {"e\u0301", 1, "second"}});
    EXPECT_EQ(equal[0].session_id, "first");
    EXPECT_THAT(topDetails({}), IsEmpty());
}

TEST(ReceiptBuilderTest, RoundsEveryMoneyFigureOnceFromItsUnroundedSum) {
    struct Case {
        double value;
        double expected;
    };
    const Case cases[] = {
        {0.0000025, 0.000003}, {0.0000024999, 0.000002}, {1.2345675, 1.234568}, {0, 0}};
    for (const Case& c : cases) {
        GlobalAggregator agg;
        agg.totalSpent = c.value;
        agg.switchTaxCandidates = {{"x", c.value, "abcdefgh"}};
        const Receipt receipt = build(agg);
        EXPECT_DOUBLE_EQ(receipt.totals.spent_usd, c.expected) << c.value;
        EXPECT_DOUBLE_EQ(receipt.switch_tax->top_switches.at(0).usd, c.expected) << c.value;
    }

    // Four amounts that each round to 0 add up to a figure that does not.
    GlobalAggregator agg;
    agg.wasteW1 = agg.wasteW2 = agg.wasteW3 = agg.wasteW4 = 0.0000004;
    agg.macFirstR1 = agg.macFirstR2 = agg.macFirstR3 = 0.0000004;
    agg.totalSpent = 0.01;
    const Receipt receipt = build(agg);
    EXPECT_DOUBLE_EQ(receipt.waste.total_usd, 0.000002);
    EXPECT_DOUBLE_EQ(receipt.waste.categories[0].usd, 0);
    EXPECT_DOUBLE_EQ(receipt.mac_first.total_usd, 0.000001);
    EXPECT_DOUBLE_EQ(receipt.fair_usd, 0.009997);
}

TEST(ReceiptBuilderTest, OrdersModelAndProjectRowsByRoundedSpendThenName) {
    GlobalAggregator agg;
    agg.byModel = {{"model-b", {3, 1.0000004}}, {"model-a", {2, 1.0000001}}, {"model-c", {1, 2.0}}};
    agg.byProject = {{"zeta", {1, 0.5000004}}, {"alpha", {4, 0.5000001}}};
    agg.byDay = {{"2026-08-02", 0.25}, {"2026-08-01", 0.0000025}};
    const Receipt receipt = build(agg);

    EXPECT_THAT(receipt.by_model,
                ElementsAre(ReceiptByModel{"model-c", 1, 2.0}, ReceiptByModel{"model-a", 2, 1.0},
                            ReceiptByModel{"model-b", 3, 1.0}));
    EXPECT_THAT(receipt.by_project,
                ElementsAre(ReceiptByProject{"alpha", 4, 0.5}, ReceiptByProject{"zeta", 1, 0.5}));
    EXPECT_THAT(receipt.by_day, ElementsAre(ReceiptByDay{"2026-08-01", 0.000003},
                                            ReceiptByDay{"2026-08-02", 0.25}));
    EXPECT_EQ(receipt.totals.projects, 2);
}

TEST(ReceiptBuilderTest, ShortensSessionIdsOnlyInDetailLines) {
    GlobalAggregator agg;
    agg.topSessions = {{kLongId, "proj", 1.23456789, 4, 1000}};
    agg.mediaLoopCandidates = {loop(kLongId, "proj", 6, 0.5, 0.5)};
    const Receipt receipt = build(agg);

    EXPECT_EQ(receipt.top_sessions.at(0),
              (ReceiptTopSession{kLongId, "proj", 1.23456789, 4, 1000}));
    EXPECT_EQ(receipt.mac_first.media_loops.loops.at(0).sessionId, kLongId);
    EXPECT_EQ(receipt.mac_first.categories[0].detail_lines.at(0),
              (ReceiptDetailLine{"review loop: proj, 6 images", 0.5, "9c1f0e2a"}));
}

TEST(ReceiptBuilderTest, ShortSessionIdIsTheFirstEightCharacters) {
    struct Case {
        std::string id;
        std::string expected;
    };
    const Case cases[] = {
        {kLongId, "9c1f0e2a"},
        {"abc", "abc"},
        {"", ""},
        {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301",
         "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortSessionId(c.id), c.expected) << c.id;
}

TEST(ReceiptBuilderTest, ListsTenReviewLoopsButCountsThemAll) {
    GlobalAggregator agg;
    for (int i = 0; i < 11; ++i) {
        // Two loops share session "s03": eleven loops over ten sessions.
        const std::string id = fmt::format("s{:02}-session", i == 10 ? 3 : i);
        agg.mediaLoopCandidates.push_back(loop(id, fmt::format("p{}", i), 5 + i, 0.5, 1.0));
    }
    agg.mediaLoopCandidates[4].usd = 0.75;
    agg.macFirstR1 = 4;
    agg.rawR1 = 5;
    const Receipt receipt = build(agg);
    const ReceiptMediaLoops& loops = receipt.mac_first.media_loops;

    EXPECT_EQ(loops.count, 11);
    EXPECT_EQ(loops.sessions_distinct, 10);
    EXPECT_DOUBLE_EQ(loops.total_usd, 5.75);
    EXPECT_DOUBLE_EQ(loops.raw_uncapped_usd, 11.0);
    ASSERT_EQ(loops.loops.size(), 10u);
    EXPECT_EQ(loops.loops[0], (ReceiptMediaLoop{"s04-session", "p4", 9, 0.75}));
    // Equal dollars by session id, then project: p10 before p3 within "s03-session".
    EXPECT_EQ(loops.loops[4].project, "p10");
    EXPECT_EQ(loops.loops[5].project, "p3");
    EXPECT_EQ(loops.loops[9].sessionId, "s08-session");
    EXPECT_EQ(loops.attribution_note, "loops keep 52.3% of raw against the category's 80.0%");

    const std::vector<ReceiptDetailLine>& lines = receipt.mac_first.categories[0].detail_lines;
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], (ReceiptDetailLine{"review loop: p4, 9 images", 0.75, "s04-sess"}));
    EXPECT_EQ(lines[4].text, "review loop: p10, 15 images");
}

TEST(ReceiptBuilderTest, AttributionNoteGivesBothSharesWithOneDecimal) {
    GlobalAggregator agg;
    agg.mediaLoopCandidates = {loop("a", "p", 5, 3, 5), loop("b", "p", 5, 2, 3)};
    agg.macFirstR1 = 4;
    agg.rawR1 = 5;
    EXPECT_EQ(build(agg).mac_first.media_loops.attribution_note,
              "loops keep 62.5% of raw against the category's 80.0%");
}

TEST(ReceiptBuilderTest, RepeatPipelineLinesShowTemplatePrefixAndCount) {
    GlobalAggregator agg;
    agg.r2TemplateAttributed = {{"abc", 0.5}, {"0123456789abcdef", 0.5}, {"fedcba9876543210", 2.0}};
    agg.r2TemplateOccCount = {{"abc", 3}, {"fedcba9876543210", 12}};
    for (int i = 0; i < 10; ++i) agg.r2TemplateAttributed[fmt::format("zz{}", i)] = 0.01;
    const std::vector<ReceiptDetailLine> lines = build(agg).mac_first.categories[1].detail_lines;

    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], (ReceiptDetailLine{"template fedcba98 (12x)", 2.0, std::nullopt}));
    EXPECT_EQ(lines[1], (ReceiptDetailLine{"template 01234567 (0x)", 0.5, std::nullopt}));
    EXPECT_EQ(lines[2], (ReceiptDetailLine{"template abc (3x)", 0.5, std::nullopt}));
    EXPECT_EQ(lines[9].text, "template zz6 (0x)");
}

TEST(ReceiptBuilderTest, TopSessionsKeepTheTenLargestUnrounded) {
    GlobalAggregator agg;
    for (int i = 0; i < 11; ++i) {
        agg.topSessions.push_back(
            {fmt::format("id-{:02}", 10 - i), "p", 0.1234567 * (i % 5), i, 0});
    }
    const Receipt receipt = build(agg);
    std::vector<std::string> ids;
    for (const ReceiptTopSession& row : receipt.top_sessions) ids.push_back(row.sessionId);
    EXPECT_THAT(ids, ElementsAre("id-01", "id-06", "id-02", "id-07", "id-03", "id-08", "id-04",
                                 "id-09", "id-00", "id-05"));
    EXPECT_EQ(receipt.top_sessions[0].spent_usd, 0.1234567 * 4);
}

TEST(ReceiptBuilderTest, FlagsSummariseTheAccumulator) {
    GlobalAggregator agg;
    agg.unknownModels = {"zeta-model", "alpha-model"};
    agg.turnsPerSessionCounts = {9, 1, 4, 2};
    agg.totalSessions = 4;
    agg.allSessionIds = {"a", "b", "c"};
    agg.seenRequestIds.insert("r1");
    agg.seenRequestIds.insert("r2");
    agg.seenRequestIds.insert("r1");
    agg.multiSessionIdFiles = 1;
    const ReceiptFlags flags = build(agg).flags;

    EXPECT_THAT(flags.unknown_models, ElementsAre("alpha-model", "zeta-model"));
    EXPECT_EQ(flags.turns_per_session_p50, 4);
    EXPECT_EQ(flags.turns_per_session_p95, 9);
    EXPECT_EQ(flags.turns_per_session_max, 9);
    EXPECT_EQ(flags.distinct_files, 4);
    EXPECT_EQ(flags.distinct_session_ids, 3);
    EXPECT_EQ(flags.distinct_request_ids, 2);
    EXPECT_EQ(flags.files_with_multiple_session_ids, 1);
}

TEST(ReceiptBuilderTest, PercentileRoundsTheIndexHalfAwayFromZero) {
    struct Case {
        std::vector<std::int64_t> values;
        double p;
        std::int64_t expected;
    };
    const std::vector<std::int64_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Case cases[] = {
        {{}, 50, 0}, {{7}, 95, 7},   {{1, 2, 3, 4}, 50, 3}, {ten, 95, 10}, {ten, 50, 6},
        {ten, 0, 1}, {ten, 100, 10}, {ten, 250, 10},        {ten, -10, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percentile(c.values, c.p), c.expected)
            << ::testing::PrintToString(c.values) << " p" << c.p;
    }
}

TEST(ReceiptBuilderTest, FacedSharePercentHasTwoDecimals) {
    struct Case {
        double floor;
        double spent;
        double expected;
    };
    const Case cases[] = {{1, 3, 33.33}, {2, 3, 66.67}, {1, 0, 0}, {0, 5, 0}};
    for (const Case& c : cases) {
        GlobalAggregator agg;
        agg.typedShareFloorUSD = c.floor;
        agg.totalSpent = c.spent;
        EXPECT_DOUBLE_EQ(build(agg).typed_share->faced_share_percent, c.expected);
    }
}

TEST(ReceiptBuilderTest, LoopDetailListsEveryLoopByKeptDollarsThenSession) {
    GlobalAggregator agg;
    agg.mediaLoopCandidates = {loop("b", "p", 5, 0.1, 0.2000004), loop("a", "q", 6, 0.1, 0.3),
                               loop("c", "r", 7, 0.3000005, 0.4)};
    EXPECT_THAT(buildLoopDetail(agg),
                ElementsAre(MediaLoopDetailRecord{"c", "r", 7, 0.4, 0.300001, "t0", "t1", 1},
                            MediaLoopDetailRecord{"a", "q", 6, 0.3, 0.1, "t0", "t1", 1},
                            MediaLoopDetailRecord{"b", "p", 5, 0.2, 0.1, "t0", "t1", 1}));
}

}  // namespace
}  // namespace tolvin
