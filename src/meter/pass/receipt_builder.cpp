// Assembly of the receipt from the pass accumulator: fixed category order and labels, notes,
// sorted and truncated lists, percentiles, and the rounding of every money figure, once, from
// its unrounded sum.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "base/time/iso8601.h"
#include "base/numbers/money.h"
#include "base/text/text.h"
#include "meter/pass/meter_engine_internal.h"
#include "meter/receipt/receipt_rows_order.h"

namespace tolvin::MeterEngine {
namespace {

// The receipt's fixed texts.
namespace fixed_text {
constexpr const char* kOverweightLabel = "Context growth written past 100k";
constexpr const char* kDuplicateReadsLabel = "Duplicate file reads";
constexpr const char* kOversizedDumpsLabel = "Oversized tool dumps";
constexpr const char* kCacheExpiryLabel = "Cache expiry";
constexpr const char* kMediaReadsLabel = "Media reads";
constexpr const char* kRepeatPipelinesLabel = "Repeat pipelines";
constexpr const char* kDownshiftLabel = "Mechanical turns, reroutable legs only";
constexpr const char* kOverlapNote =
    "waste and mac_first are one partition of spend (v1.1/v1.4): each turn's attribution is "
    "capped at its own actual cost in priority order W4, R2, R1, R3, W1, W2, W3, so nothing "
    "overlaps past what was really spent";
constexpr const char* kRepeatPipelinesAttributionNote =
    "detail lines group by Bash command template, which can span multiple sessions; no single "
    "session id applies per line. sessions_distinct below is still exact.";
constexpr const char* kMediaReadsAttributionNote =
    "sessions_distinct counts every session with nonzero attributed dollars in this category; "
    "the detail lines below are media-loop rows, a different (narrower) population -- see "
    "media_loops.sessions_distinct for the loops' own distinct-session count.";
constexpr std::string_view kMediaLoopsAttributionNote =
    "loops keep {:.1f}% of raw against the category's {:.1f}%";
}  // namespace fixed_text

constexpr std::size_t kMaxListed = kDetailLinesShown;
constexpr std::size_t kTemplateKeyShown = 8;

template <typename T>
void keepFirst(std::vector<T>& items, std::size_t count) {
    if (items.size() > count) items.resize(count);
}

ReceiptPeriod periodOf(const GlobalAggregator& agg, const MeterOptions& options) {
    return {options.since.value_or(agg.minTimestamp.value_or("")),
            options.until.value_or(agg.maxTimestamp.value_or(""))};
}

ReceiptTotals totalsOf(const GlobalAggregator& agg) {
    return {.turns = agg.totalTurns,
            .sessions = agg.totalSessions,
            .projects = static_cast<std::int64_t>(agg.byProject.size()),
            .spent_usd = round6(agg.totalSpent),
            .tokens = {.input = agg.tokensInput,
                       .output = agg.tokensOutput,
                       .cache_read = agg.tokensCacheRead,
                       .cache_write = agg.tokensCacheWrite},
            .sessions_context_over_100k = agg.sessionsContextOver100k};
}

std::vector<ReceiptByModel> byModelRows(const GlobalAggregator& agg) {
    std::vector<ReceiptByModel> rows;
    for (const auto& [model, totals] : agg.byModel) {
        rows.push_back({model, totals.turns, round6(totals.usd)});
    }
    sortByUsdThenText(
        rows, [](const auto& r) { return r.spent_usd; },
        [](const auto& r) -> const std::string& { return r.model; });
    return rows;
}

std::vector<ReceiptByProject> byProjectRows(const GlobalAggregator& agg) {
    std::vector<ReceiptByProject> rows;
    for (const auto& [project, totals] : agg.byProject) {
        rows.push_back({project, totals.sessions, round6(totals.usd)});
    }
    sortByUsdThenText(
        rows, [](const auto& r) { return r.spent_usd; },
        [](const auto& r) -> const std::string& { return r.project; });
    return rows;
}

std::vector<ReceiptByDay> byDayRows(const GlobalAggregator& agg) {
    std::vector<ReceiptByDay> rows;
    for (const auto& [date, usd] : agg.byDay) rows.push_back({date, round6(usd)});
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return text::lessStandard(a.date, b.date);
    });
    return rows;
}

ReceiptWasteDiagnostics wasteDiagnosticsOf(const GlobalAggregator& agg) {
    return {.overweight = round6(agg.rawW1),
            .duplicate_reads = round6(agg.rawW2),
            .oversized_dumps = round6(agg.rawW3),
            .cache_expiry = round6(agg.rawW4),
            .w1_composition = {.input_usd = round6(agg.rawW1InputUSD),
                               .cache_write_usd = round6(agg.rawW1CacheWriteUSD)},
            .carried_context_read_usd = round6(agg.carriedContextReadUSD),
            .media_reads = round6(agg.rawR1),
            .repeat_pipelines = round6(agg.rawR2),
            .downshift = round6(agg.rawR3),
            .carried_duplicates_read_usd = round6(agg.carriedDuplicatesReadUSD),
            .carried_dumps_read_usd = round6(agg.carriedDumpsReadUSD),
            .whole_session_downshift_usd = round6(agg.wholeSessionDownshiftUSD),
            .dispatch_downshift_usd = round6(agg.dispatchDownshiftUSD),
            .dispatch_downshift_units = agg.dispatchDownshiftUnits,
            .dispatch_downshift_spend_usd = round6(agg.dispatchDownshiftSpendUSD)};
}

double wasteSum(const GlobalAggregator& agg) {
    return agg.wasteW1 + agg.wasteW2 + agg.wasteW3 + agg.wasteW4;
}

double macFirstSum(const GlobalAggregator& agg) {
    return agg.macFirstR1 + agg.macFirstR2 + agg.macFirstR3;
}

ReceiptWaste wasteOf(const GlobalAggregator& agg) {
    using K = WasteCategoryKey;
    using namespace fixed_text;
    return {round6(wasteSum(agg)),
            kOverlapNote,
            {{K::overweight, kOverweightLabel, round6(agg.wasteW1), topDetails(agg.w1Candidates),
              agg.w1SessionsDistinct, std::nullopt},
             {K::duplicateReads, kDuplicateReadsLabel, round6(agg.wasteW2),
              topDetails(agg.w2Candidates), agg.w2SessionsDistinct, std::nullopt},
             {K::oversizedDumps, kOversizedDumpsLabel, round6(agg.wasteW3),
              topDetails(agg.w3Candidates), agg.w3SessionsDistinct, std::nullopt},
             {K::cacheExpiry, kCacheExpiryLabel, round6(agg.wasteW4), topDetails(agg.w4Candidates),
              agg.w4SessionsDistinct, std::nullopt}},
            wasteDiagnosticsOf(agg)};
}

std::vector<ReceiptDetailLine> repeatPipelineLines(const GlobalAggregator& agg) {
    std::vector<std::pair<std::string, double>> templates(agg.r2TemplateAttributed.begin(),
                                                          agg.r2TemplateAttributed.end());
    sortByUsdThenText(
        templates, [](const auto& t) { return t.second; },
        [](const auto& t) -> const std::string& { return t.first; });
    keepFirst(templates, kMaxListed);

    std::vector<ReceiptDetailLine> lines;
    for (const auto& [key, usd] : templates) {
        auto occ = agg.r2TemplateOccCount.find(key);
        const std::int64_t count = occ == agg.r2TemplateOccCount.end() ? 0 : occ->second;
        lines.push_back(
            {fmt::format("template {} ({}x)", text::graphemePrefix(key, kTemplateKeyShown), count),
             round6(usd), std::nullopt});
    }
    return lines;
}

// The media-loop summary and, from the same first loops, the media-reads detail lines.
struct MediaLoopSection {
    ReceiptMediaLoops summary;
    std::vector<ReceiptDetailLine> detailLines;
};

double sharePercent(double part, double whole) {
    return whole > 0 ? part / whole * 100 : 0;
}

MediaLoopSection mediaLoopsOf(const GlobalAggregator& agg) {
    double kept = 0;
    double raw = 0;
    std::set<std::string> sessions;
    std::vector<const MediaLoopCandidate*> sorted;
    for (const MediaLoopCandidate& loop : agg.mediaLoopCandidates) {
        kept += loop.usd;
        raw += loop.rawUsd;
        sessions.insert(loop.sessionId);
        sorted.push_back(&loop);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        if (a->usd != b->usd) return a->usd > b->usd;
        if (int c = text::compareStandard(a->sessionId, b->sessionId); c != 0) return c < 0;
        return text::lessStandard(a->project, b->project);
    });
    keepFirst(sorted, kMaxListed);

    MediaLoopSection section;
    ReceiptMediaLoops& summary = section.summary;
    summary.total_usd = round6(kept);
    summary.raw_uncapped_usd = round6(raw);
    summary.count = static_cast<std::int64_t>(agg.mediaLoopCandidates.size());
    summary.sessions_distinct = static_cast<std::int64_t>(sessions.size());
    summary.attribution_note =
        fmt::format(fixed_text::kMediaLoopsAttributionNote, sharePercent(kept, raw),
                    sharePercent(agg.macFirstR1, agg.rawR1));
    for (const MediaLoopCandidate* loop : sorted) {
        summary.loops.push_back({loop->sessionId, loop->project, loop->images, round6(loop->usd)});
        section.detailLines.push_back(
            {fmt::format("review loop: {}, {} images", loop->project, loop->images),
             round6(loop->usd), shortSessionId(loop->sessionId)});
    }
    return section;
}

ReceiptMacFirst macFirstOf(const GlobalAggregator& agg) {
    using K = MacFirstCategoryKey;
    using namespace fixed_text;
    MediaLoopSection loops = mediaLoopsOf(agg);
    return {round6(macFirstSum(agg)),
            {{K::mediaReads, kMediaReadsLabel, round6(agg.macFirstR1), std::move(loops.detailLines),
              agg.r1SessionsDistinct, kMediaReadsAttributionNote},
             {K::repeatPipelines, kRepeatPipelinesLabel, round6(agg.macFirstR2),
              repeatPipelineLines(agg), agg.r2SessionsDistinct, kRepeatPipelinesAttributionNote},
             {K::downshift, kDownshiftLabel, round6(agg.macFirstR3), topDetails(agg.r3Candidates),
              agg.r3SessionsDistinct, std::nullopt}},
            std::move(loops.summary)};
}

// Copied unchanged: the one list whose dollars stay unrounded and whose ids stay whole.
std::vector<ReceiptTopSession> topSessionsOf(const GlobalAggregator& agg) {
    std::vector<ReceiptTopSession> rows = agg.topSessions;
    sortByUsdThenText(
        rows, [](const auto& r) { return r.spent_usd; },
        [](const auto& r) -> const std::string& { return r.sessionId; });
    keepFirst(rows, kMaxListed);
    return rows;
}

ReceiptFlags flagsOf(const GlobalAggregator& agg, const MeterOptions& options) {
    std::vector<std::string> unknown(agg.unknownModels.begin(), agg.unknownModels.end());
    std::stable_sort(unknown.begin(), unknown.end(), text::lessStandard);
    std::vector<std::int64_t> turns = agg.turnsPerSessionCounts;
    std::sort(turns.begin(), turns.end());

    ReceiptFlags flags;
    flags.unknown_models = std::move(unknown);
    flags.skipped_lines = agg.skippedLines;
    flags.pricing_note = options.pricing.note;
    flags.distinct_session_ids = static_cast<std::int64_t>(agg.allSessionIds.size());
    flags.distinct_files = agg.totalSessions;
    flags.files_with_multiple_session_ids = agg.multiSessionIdFiles;
    flags.turns_per_session_p50 = percentile(turns, 50);
    flags.turns_per_session_p95 = percentile(turns, 95);
    flags.turns_per_session_max = turns.empty() ? 0 : turns.back();
    flags.subagent_files = agg.subagentFiles;
    flags.subagent_turns = agg.subagentTurns;
    flags.lines_without_request_id = agg.linesWithoutRequestId;
    flags.duplicate_request_id_lines_skipped = agg.duplicateRequestGroupLines;
    flags.distinct_request_ids = static_cast<std::int64_t>(agg.seenRequestIds.size());
    return flags;
}

// A percentage with two decimals, halves away from zero.
double facedSharePercent(const GlobalAggregator& agg) {
    if (!(agg.totalSpent > 0)) return 0;
    return std::round(agg.typedShareFloorUSD / agg.totalSpent * 100 * 100) / 100;
}

ReceiptTypedShare typedShareOf(const GlobalAggregator& agg) {
    return {.floor_usd = round6(agg.typedShareFloorUSD),
            .floor_turns = agg.typedShareFloorTurns,
            .ceiling_usd = round6(agg.typedShareCeilingUSD),
            .ceiling_turns = agg.typedShareCeilingTurns,
            .paste_count = agg.typedSharePasteCount,
            .base_usd = round6(agg.totalSpent),
            .base_turns = agg.totalTurns,
            .faced_share_percent = facedSharePercent(agg),
            .synthetic_zeroed_count = agg.typedShareSyntheticZeroedCount,
            .sessions_distinct = agg.typedShareSessionsDistinct};
}

ReceiptSwitchTax switchTaxOf(const GlobalAggregator& agg) {
    return {.floor_usd = round6(agg.switchTaxUSD),
            .counterfactual_usd = round6(agg.switchTaxCounterfactualUSD),
            .switch_count = agg.switchTaxEvents,
            .session_count = agg.switchTaxSessions,
            .top_switches = topDetails(agg.switchTaxCandidates),
            .sessions_distinct = agg.switchTaxSessions};
}

ReceiptAutoCompactions autoCompactionsOf(const GlobalAggregator& agg) {
    return {.primary_usd = round6(agg.compactionPrimaryUSD),
            .bound_usd = round6(agg.compactionBoundUSD),
            .event_count = agg.compactionCount,
            .involuntary_count = agg.compactionInvoluntaryCount,
            .voluntary_count = agg.compactionVoluntaryCount,
            .example_primary_usd = round6(agg.compactionExamplePrimaryUSD),
            .example_pre_tokens = agg.compactionExamplePreTokens,
            .example_post_tokens = agg.compactionExamplePostTokens,
            .primary_pre_leg_usd = round6(agg.compactionPrimaryPreLegUSD),
            .output_leg_usd = round6(agg.compactionOutputLegUSD),
            .bound_pre_leg_usd = round6(agg.compactionBoundPreLegUSD),
            .top_events = topDetails(agg.compactionCandidates),
            .sessions_distinct = agg.compactionSessionsDistinct};
}

}  // namespace

Receipt buildReceipt(const GlobalAggregator& agg, const MeterOptions& options,
                     double nowUnixSeconds) {
    Receipt receipt;
    receipt.generated_at = iso8601::formatWholeSeconds(nowUnixSeconds);
    receipt.period = periodOf(agg, options);
    receipt.totals = totalsOf(agg);
    receipt.by_model = byModelRows(agg);
    receipt.by_project = byProjectRows(agg);
    receipt.by_day = byDayRows(agg);
    receipt.waste = wasteOf(agg);
    receipt.mac_first = macFirstOf(agg);
    // The spend no category claimed, from the unrounded sums.
    receipt.fair_usd = round6((agg.totalSpent - wasteSum(agg)) - macFirstSum(agg));
    receipt.top_sessions = topSessionsOf(agg);
    receipt.flags = flagsOf(agg, options);
    receipt.typed_share = typedShareOf(agg);
    receipt.switch_tax = switchTaxOf(agg);
    receipt.auto_compactions = autoCompactionsOf(agg);
    receipt.session_id_convention = Receipt::sessionIdConventionNoteText;
    return receipt;
}

ReceiptSums sumsOf(const GlobalAggregator& agg) {
    ReceiptSums sums;
    sums.spentUsd = agg.totalSpent;
    for (const auto& [date, usd] : agg.byDay) sums.spentByDay.emplace(date, usd);
    for (const auto& [model, totals] : agg.byModel) sums.spentByModel.emplace(model, totals.usd);
    for (const auto& [project, totals] : agg.byProject) {
        sums.spentByProject.emplace(project, totals.usd);
    }
    sums.wasteUsd = {agg.wasteW1, agg.wasteW2, agg.wasteW3, agg.wasteW4};
    sums.macFirstUsd = {agg.macFirstR1, agg.macFirstR2, agg.macFirstR3};
    sums.uncappedUsd = {agg.rawW1, agg.rawW2, agg.rawW3, agg.rawW4,
                        agg.rawR1, agg.rawR2, agg.rawR3};
    return sums;
}

std::vector<ReceiptDetailLine> topDetails(const DetailCandidates& candidates) {
    std::vector<ReceiptDetailLine> lines;
    for (const DetailCandidate& candidate : candidates) {
        lines.push_back({candidate.text, round6(candidate.usd), candidate.sessionId});
    }
    return lines;
}

std::int64_t percentile(const std::vector<std::int64_t>& sortedAscending, double p) {
    if (sortedAscending.empty()) return 0;
    const double last = static_cast<double>(sortedAscending.size() - 1);
    double index = std::round(p / 100 * last);
    // Also catches a NaN, which must not reach the integer conversion.
    if (!(index >= 0)) index = 0;
    if (index > last) index = last;
    return sortedAscending[static_cast<std::size_t>(index)];
}

}  // namespace tolvin::MeterEngine
