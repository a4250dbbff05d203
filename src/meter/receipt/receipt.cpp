#include "meter/receipt/receipt.h"

#include <array>
#include <utility>

#include "meter/receipt/receipt_keys.h"

namespace tolvin {

namespace k = receipt_keys;
using json::Json;

namespace {

constexpr std::array<std::pair<WasteCategoryKey, const char*>, 4> kWasteKeys{{
    {WasteCategoryKey::overweight, k::kOverweight},
    {WasteCategoryKey::duplicateReads, k::kDuplicateReads},
    {WasteCategoryKey::oversizedDumps, k::kOversizedDumps},
    {WasteCategoryKey::cacheExpiry, k::kCacheExpiry},
}};

constexpr std::array<std::pair<MacFirstCategoryKey, const char*>, 3> kMacFirstKeys{{
    {MacFirstCategoryKey::mediaReads, k::kMediaReads},
    {MacFirstCategoryKey::repeatPipelines, k::kRepeatPipelines},
    {MacFirstCategoryKey::downshift, k::kDownshift},
}};

template <typename Key, std::size_t N>
const char* rawOf(const std::array<std::pair<Key, const char*>, N>& table, Key key) {
    for (const auto& [candidate, raw] : table) {
        if (candidate == key) return raw;
    }
    return "";  // unreachable for a declared case
}

template <typename Key, std::size_t N>
std::optional<Key> keyOf(const std::array<std::pair<Key, const char*>, N>& table,
                         const std::string& raw) {
    for (const auto& [key, candidate] : table) {
        if (raw == candidate) return key;
    }
    return std::nullopt;
}

// --- encoding ---------------------------------------------------------------------------------

template <typename T, typename F>
Json arrayOf(const std::vector<T>& items, F&& convert) {
    Json out = Json::array();
    for (const T& item : items) out.push_back(convert(item));
    return out;
}

Json toJson(const ReceiptPeriod& p) {
    return Json{{k::kFrom, p.from}, {k::kTo, p.to}};
}

Json toJson(const ReceiptTokens& t) {
    return Json{{k::kInput, t.input},
                {k::kOutput, t.output},
                {k::kCacheRead, t.cache_read},
                {k::kCacheWrite, t.cache_write}};
}

Json toJson(const ReceiptTotals& t) {
    return Json{{k::kTurns, t.turns},
                {k::kSessions, t.sessions},
                {k::kProjects, t.projects},
                {k::kSpentUsd, t.spent_usd},
                {k::kTokens, toJson(t.tokens)},
                {k::kSessionsContextOver100k, t.sessions_context_over_100k}};
}

Json toJson(const ReceiptByModel& m) {
    return Json{{k::kModel, m.model}, {k::kTurns, m.turns}, {k::kSpentUsd, m.spent_usd}};
}

Json toJson(const ReceiptByProject& p) {
    return Json{{k::kProject, p.project}, {k::kSessions, p.sessions}, {k::kSpentUsd, p.spent_usd}};
}

Json toJson(const ReceiptByDay& d) {
    return Json{{k::kDate, d.date}, {k::kSpentUsd, d.spent_usd}};
}

Json toJson(const ReceiptDetailLine& line) {
    Json out{{k::kText, line.text}, {k::kUsd, line.usd}};
    if (line.session_id) out[k::kDetailSessionId] = *line.session_id;
    return out;
}

Json detailLinesJson(const std::vector<ReceiptDetailLine>& lines) {
    return arrayOf(lines, [](const ReceiptDetailLine& line) { return toJson(line); });
}

template <typename Key>
Json categoryJson(const ReceiptCategory<Key>& c) {
    Json out{{k::kKey, rawValue(c.key)},
             {k::kLabel, c.label},
             {k::kUsd, c.usd},
             {k::kDetailLines, detailLinesJson(c.detail_lines)},
             {k::kSessionsDistinct, c.sessions_distinct}};
    if (c.session_attribution_note) out[k::kSessionAttributionNote] = *c.session_attribution_note;
    return out;
}

template <typename Key>
Json categoriesJson(const std::vector<ReceiptCategory<Key>>& categories) {
    return arrayOf(categories, [](const ReceiptCategory<Key>& c) { return categoryJson(c); });
}

Json toJson(const W1CompositionUSD& w) {
    return Json{{k::kInputUsd, w.input_usd}, {k::kCacheWriteUsd, w.cache_write_usd}};
}

Json toJson(const ReceiptWasteDiagnostics& d) {
    return Json{{k::kOverweight, d.overweight},
                {k::kDuplicateReads, d.duplicate_reads},
                {k::kOversizedDumps, d.oversized_dumps},
                {k::kCacheExpiry, d.cache_expiry},
                {k::kW1Composition, toJson(d.w1_composition)},
                {k::kCarriedContextReadUsd, d.carried_context_read_usd},
                {k::kMediaReads, d.media_reads},
                {k::kRepeatPipelines, d.repeat_pipelines},
                {k::kDownshift, d.downshift},
                {k::kCarriedDuplicatesReadUsd, d.carried_duplicates_read_usd},
                {k::kCarriedDumpsReadUsd, d.carried_dumps_read_usd},
                {k::kWholeSessionDownshiftUsd, d.whole_session_downshift_usd},
                {k::kDispatchDownshiftUsd, d.dispatch_downshift_usd},
                {k::kDispatchDownshiftUnits, d.dispatch_downshift_units},
                {k::kDispatchDownshiftSpendUsd, d.dispatch_downshift_spend_usd}};
}

Json toJson(const ReceiptWaste& w) {
    return Json{{k::kTotalUsd, w.total_usd},
                {k::kOverlapNote, w.overlap_note},
                {k::kCategories, categoriesJson(w.categories)},
                {k::kDiagnosticsRawUsd, toJson(w.diagnostics_raw_usd)}};
}

Json toJson(const ReceiptMediaLoop& l) {
    return Json{{k::kSessionId, l.sessionId},
                {k::kProject, l.project},
                {k::kImages, l.images},
                {k::kUsd, l.usd}};
}

Json toJson(const ReceiptMediaLoops& m) {
    return Json{{k::kTotalUsd, m.total_usd},
                {k::kRawUncappedUsd, m.raw_uncapped_usd},
                {k::kCount, m.count},
                {k::kLoops, arrayOf(m.loops, [](const ReceiptMediaLoop& l) { return toJson(l); })},
                {k::kAttributionNote, m.attribution_note},
                {k::kSessionsDistinct, m.sessions_distinct}};
}

Json toJson(const ReceiptMacFirst& m) {
    return Json{{k::kTotalUsd, m.total_usd},
                {k::kCategories, categoriesJson(m.categories)},
                {k::kMediaLoops, toJson(m.media_loops)}};
}

Json toJson(const ReceiptTopSession& s) {
    return Json{{k::kSessionId, s.sessionId},
                {k::kProject, s.project},
                {k::kSpentUsd, s.spent_usd},
                {k::kTurns, s.turns},
                {k::kContextPeak, s.context_peak}};
}

Json toJson(const ReceiptFlags& f) {
    return Json{{k::kUnknownModels,
                 arrayOf(f.unknown_models, [](const std::string& m) { return Json(m); })},
                {k::kSkippedLines, f.skipped_lines},
                {k::kPricingNote, f.pricing_note},
                {k::kDistinctSessionIds, f.distinct_session_ids},
                {k::kDistinctFiles, f.distinct_files},
                {k::kFilesWithMultipleSessionIds, f.files_with_multiple_session_ids},
                {k::kTurnsPerSessionP50, f.turns_per_session_p50},
                {k::kTurnsPerSessionP95, f.turns_per_session_p95},
                {k::kTurnsPerSessionMax, f.turns_per_session_max},
                {k::kSubagentFiles, f.subagent_files},
                {k::kSubagentTurns, f.subagent_turns},
                {k::kLinesWithoutRequestId, f.lines_without_request_id},
                {k::kDuplicateRequestIdLinesSkipped, f.duplicate_request_id_lines_skipped},
                {k::kDistinctRequestIds, f.distinct_request_ids}};
}

Json toJson(const ReceiptTypedShare& t) {
    return Json{{k::kFloorUsd, t.floor_usd},
                {k::kFloorTurns, t.floor_turns},
                {k::kCeilingUsd, t.ceiling_usd},
                {k::kCeilingTurns, t.ceiling_turns},
                {k::kPasteCount, t.paste_count},
                {k::kBaseUsd, t.base_usd},
                {k::kBaseTurns, t.base_turns},
                {k::kFacedSharePercent, t.faced_share_percent},
                {k::kSyntheticZeroedCount, t.synthetic_zeroed_count},
                {k::kSessionsDistinct, t.sessions_distinct}};
}

Json toJson(const ReceiptSwitchTax& s) {
    return Json{{k::kFloorUsd, s.floor_usd},
                {k::kCounterfactualUsd, s.counterfactual_usd},
                {k::kSwitchCount, s.switch_count},
                {k::kSessionCount, s.session_count},
                {k::kTopSwitches, detailLinesJson(s.top_switches)},
                {k::kSessionsDistinct, s.sessions_distinct}};
}

Json toJson(const ReceiptAutoCompactions& a) {
    Json out{{k::kPrimaryUsd, a.primary_usd},
             {k::kBoundUsd, a.bound_usd},
             {k::kEventCount, a.event_count},
             {k::kInvoluntaryCount, a.involuntary_count},
             {k::kVoluntaryCount, a.voluntary_count},
             {k::kExamplePrimaryUsd, a.example_primary_usd},
             {k::kExamplePreTokens, a.example_pre_tokens},
             {k::kPrimaryPreLegUsd, a.primary_pre_leg_usd},
             {k::kOutputLegUsd, a.output_leg_usd},
             {k::kBoundPreLegUsd, a.bound_pre_leg_usd},
             {k::kTopEvents, detailLinesJson(a.top_events)},
             {k::kSessionsDistinct, a.sessions_distinct}};
    if (a.example_post_tokens) out[k::kExamplePostTokens] = *a.example_post_tokens;
    return out;
}

// --- decoding ---------------------------------------------------------------------------------

// Decodes every element of an array with `convert`, which is told what the elements are.
template <typename T, typename F>
std::vector<T> decodeArray(const Json& array, const char* what, F&& convert) {
    std::vector<T> out;
    out.reserve(array.size());
    for (const Json& element : array) out.push_back(convert(element, what));
    return out;
}

template <typename T, typename F>
std::vector<T> requireArrayOf(const Json& obj, const char* key, F&& convert) {
    return decodeArray<T>(json::requireArray(obj, key), key, std::forward<F>(convert));
}

std::int64_t intOrZero(const Json& obj, const char* key) {
    return json::optionalInt(obj, key).value_or(0);
}

ReceiptPeriod periodFromJson(const Json& o) {
    return {json::requireString(o, k::kFrom), json::requireString(o, k::kTo)};
}

ReceiptTokens tokensFromJson(const Json& o) {
    return {json::requireInt(o, k::kInput), json::requireInt(o, k::kOutput),
            json::requireInt(o, k::kCacheRead), json::requireInt(o, k::kCacheWrite)};
}

ReceiptTotals totalsFromJson(const Json& o) {
    return {json::requireInt(o, k::kTurns),
            json::requireInt(o, k::kSessions),
            json::requireInt(o, k::kProjects),
            json::requireDouble(o, k::kSpentUsd),
            tokensFromJson(json::requireObject(o, k::kTokens)),
            intOrZero(o, k::kSessionsContextOver100k)};
}

ReceiptByModel byModelFromJson(const Json& o, const char* what) {
    json::expectObject(o, what);
    return {json::requireString(o, k::kModel), json::requireInt(o, k::kTurns),
            json::requireDouble(o, k::kSpentUsd)};
}

ReceiptByProject byProjectFromJson(const Json& o, const char* what) {
    json::expectObject(o, what);
    return {json::requireString(o, k::kProject), json::requireInt(o, k::kSessions),
            json::requireDouble(o, k::kSpentUsd)};
}

ReceiptByDay byDayFromJson(const Json& o, const char* what) {
    json::expectObject(o, what);
    return {json::requireString(o, k::kDate), json::requireDouble(o, k::kSpentUsd)};
}

ReceiptDetailLine detailLineFromJson(const Json& o, const char* what) {
    json::expectObject(o, what);
    return {json::requireString(o, k::kText), json::requireDouble(o, k::kUsd),
            json::optionalString(o, k::kDetailSessionId)};
}

std::vector<ReceiptDetailLine> detailLinesFromArray(const Json& array, const char* what) {
    return decodeArray<ReceiptDetailLine>(array, what, detailLineFromJson);
}

template <typename Key, typename ParseKey>
ReceiptCategory<Key> categoryFromJson(const Json& o, const char* what, ParseKey parseKey) {
    json::expectObject(o, what);
    const std::string raw = json::requireString(o, k::kKey);
    const std::optional<Key> key = parseKey(raw);
    if (!key) throw json::DecodeError("\"" + raw + "\" is not a category key");
    return {*key,
            json::requireString(o, k::kLabel),
            json::requireDouble(o, k::kUsd),
            detailLinesFromArray(json::requireArray(o, k::kDetailLines), k::kDetailLines),
            intOrZero(o, k::kSessionsDistinct),
            json::optionalString(o, k::kSessionAttributionNote)};
}

ReceiptWasteCategory wasteCategoryFromJson(const Json& o, const char* what) {
    return categoryFromJson<WasteCategoryKey>(o, what, wasteCategoryKey);
}

ReceiptMacFirstCategory macFirstCategoryFromJson(const Json& o, const char* what) {
    return categoryFromJson<MacFirstCategoryKey>(o, what, macFirstCategoryKey);
}

W1CompositionUSD w1FromJson(const Json& o) {
    return {json::requireDouble(o, k::kInputUsd), json::requireDouble(o, k::kCacheWriteUsd)};
}

ReceiptWasteDiagnostics diagnosticsFromJson(const Json& o) {
    return {json::requireDouble(o, k::kOverweight),
            json::requireDouble(o, k::kDuplicateReads),
            json::requireDouble(o, k::kOversizedDumps),
            json::requireDouble(o, k::kCacheExpiry),
            w1FromJson(json::requireObject(o, k::kW1Composition)),
            json::requireDouble(o, k::kCarriedContextReadUsd),
            json::requireDouble(o, k::kMediaReads),
            json::requireDouble(o, k::kRepeatPipelines),
            json::requireDouble(o, k::kDownshift),
            json::requireDouble(o, k::kCarriedDuplicatesReadUsd),
            json::requireDouble(o, k::kCarriedDumpsReadUsd),
            json::requireDouble(o, k::kWholeSessionDownshiftUsd),
            json::requireDouble(o, k::kDispatchDownshiftUsd),
            json::requireInt(o, k::kDispatchDownshiftUnits),
            json::requireDouble(o, k::kDispatchDownshiftSpendUsd)};
}

ReceiptWaste wasteFromJson(const Json& o) {
    return {json::requireDouble(o, k::kTotalUsd), json::requireString(o, k::kOverlapNote),
            requireArrayOf<ReceiptWasteCategory>(o, k::kCategories, wasteCategoryFromJson),
            diagnosticsFromJson(json::requireObject(o, k::kDiagnosticsRawUsd))};
}

ReceiptMediaLoop mediaLoopFromJson(const Json& o, const char* what) {
    json::expectObject(o, what);
    return {json::requireString(o, k::kSessionId), json::requireString(o, k::kProject),
            json::requireInt(o, k::kImages), json::requireDouble(o, k::kUsd)};
}

ReceiptMediaLoops mediaLoopsFromJson(const Json& o) {
    return {json::requireDouble(o, k::kTotalUsd),
            json::requireDouble(o, k::kRawUncappedUsd),
            json::requireInt(o, k::kCount),
            requireArrayOf<ReceiptMediaLoop>(o, k::kLoops, mediaLoopFromJson),
            json::requireString(o, k::kAttributionNote),
            intOrZero(o, k::kSessionsDistinct)};
}

ReceiptMacFirst macFirstFromJson(const Json& o) {
    return {json::requireDouble(o, k::kTotalUsd),
            requireArrayOf<ReceiptMacFirstCategory>(o, k::kCategories, macFirstCategoryFromJson),
            mediaLoopsFromJson(json::requireObject(o, k::kMediaLoops))};
}

ReceiptTopSession topSessionFromJson(const Json& o, const char* what) {
    json::expectObject(o, what);
    return {json::requireString(o, k::kSessionId), json::requireString(o, k::kProject),
            json::requireDouble(o, k::kSpentUsd), json::requireInt(o, k::kTurns),
            json::requireInt(o, k::kContextPeak)};
}

ReceiptFlags flagsFromJson(const Json& o) {
    return {requireArrayOf<std::string>(o, k::kUnknownModels, json::asString),
            json::requireInt(o, k::kSkippedLines),
            json::requireString(o, k::kPricingNote),
            json::requireInt(o, k::kDistinctSessionIds),
            json::requireInt(o, k::kDistinctFiles),
            json::requireInt(o, k::kFilesWithMultipleSessionIds),
            json::requireInt(o, k::kTurnsPerSessionP50),
            json::requireInt(o, k::kTurnsPerSessionP95),
            json::requireInt(o, k::kTurnsPerSessionMax),
            json::requireInt(o, k::kSubagentFiles),
            json::requireInt(o, k::kSubagentTurns),
            intOrZero(o, k::kLinesWithoutRequestId),
            intOrZero(o, k::kDuplicateRequestIdLinesSkipped),
            intOrZero(o, k::kDistinctRequestIds)};
}

ReceiptTypedShare typedShareFromJson(const Json& o) {
    return {json::requireDouble(o, k::kFloorUsd),
            json::requireInt(o, k::kFloorTurns),
            json::requireDouble(o, k::kCeilingUsd),
            json::requireInt(o, k::kCeilingTurns),
            json::requireInt(o, k::kPasteCount),
            json::requireDouble(o, k::kBaseUsd),
            json::requireInt(o, k::kBaseTurns),
            json::requireDouble(o, k::kFacedSharePercent),
            json::requireInt(o, k::kSyntheticZeroedCount),
            intOrZero(o, k::kSessionsDistinct)};
}

ReceiptSwitchTax switchTaxFromJson(const Json& o) {
    return {json::requireDouble(o, k::kFloorUsd),
            json::requireDouble(o, k::kCounterfactualUsd),
            json::requireInt(o, k::kSwitchCount),
            json::requireInt(o, k::kSessionCount),
            detailLinesFromArray(json::requireArray(o, k::kTopSwitches), k::kTopSwitches),
            intOrZero(o, k::kSessionsDistinct)};
}

ReceiptAutoCompactions autoCompactionsFromJson(const Json& o) {
    const Json* topEvents = json::optionalArray(o, k::kTopEvents);
    return {json::requireDouble(o, k::kPrimaryUsd),
            json::requireDouble(o, k::kBoundUsd),
            json::requireInt(o, k::kEventCount),
            json::requireInt(o, k::kInvoluntaryCount),
            json::requireInt(o, k::kVoluntaryCount),
            json::requireDouble(o, k::kExamplePrimaryUsd),
            json::requireInt(o, k::kExamplePreTokens),
            json::optionalInt(o, k::kExamplePostTokens),
            json::requireDouble(o, k::kPrimaryPreLegUsd),
            json::requireDouble(o, k::kOutputLegUsd),
            json::requireDouble(o, k::kBoundPreLegUsd),
            topEvents ? detailLinesFromArray(*topEvents, k::kTopEvents)
                      : std::vector<ReceiptDetailLine>{},
            intOrZero(o, k::kSessionsDistinct)};
}

template <typename T, typename F>
std::optional<T> optionalRecord(const Json& obj, const char* key, F&& convert) {
    const Json* value = json::optionalObject(obj, key);
    if (value == nullptr) return std::nullopt;
    return convert(*value);
}

}  // namespace

const char* rawValue(WasteCategoryKey key) {
    return rawOf(kWasteKeys, key);
}
const char* rawValue(MacFirstCategoryKey key) {
    return rawOf(kMacFirstKeys, key);
}

std::optional<WasteCategoryKey> wasteCategoryKey(const std::string& raw) {
    return keyOf(kWasteKeys, raw);
}

std::optional<MacFirstCategoryKey> macFirstCategoryKey(const std::string& raw) {
    return keyOf(kMacFirstKeys, raw);
}

Json toJson(const Receipt& r) {
    Json out{
        {k::kSchema, r.schema},
        {k::kGeneratedAt, r.generated_at},
        {k::kPeriod, toJson(r.period)},
        {k::kTotals, toJson(r.totals)},
        {k::kByModel, arrayOf(r.by_model, [](const ReceiptByModel& m) { return toJson(m); })},
        {k::kByProject, arrayOf(r.by_project, [](const ReceiptByProject& p) { return toJson(p); })},
        {k::kByDay, arrayOf(r.by_day, [](const ReceiptByDay& d) { return toJson(d); })},
        {k::kWaste, toJson(r.waste)},
        {k::kMacFirst, toJson(r.mac_first)},
        {k::kFairUsd, r.fair_usd},
        {k::kTopSessions,
         arrayOf(r.top_sessions, [](const ReceiptTopSession& s) { return toJson(s); })},
        {k::kFlags, toJson(r.flags)},
    };
    if (r.typed_share) out[k::kTypedShare] = toJson(*r.typed_share);
    if (r.switch_tax) out[k::kSwitchTax] = toJson(*r.switch_tax);
    if (r.auto_compactions) out[k::kAutoCompactions] = toJson(*r.auto_compactions);
    out[k::kSessionIdConvention] = r.session_id_convention;
    return out;
}

std::string encodeReceipt(const Receipt& receipt, bool pretty) {
    return json::encode(toJson(receipt), pretty);
}

Receipt receiptFromJson(const Json& d) {
    json::expectObject(d, "receipt");
    Receipt r;
    r.schema = json::requireString(d, k::kSchema);
    r.generated_at = json::requireString(d, k::kGeneratedAt);
    r.period = periodFromJson(json::requireObject(d, k::kPeriod));
    r.totals = totalsFromJson(json::requireObject(d, k::kTotals));
    r.by_model = requireArrayOf<ReceiptByModel>(d, k::kByModel, byModelFromJson);
    r.by_project = requireArrayOf<ReceiptByProject>(d, k::kByProject, byProjectFromJson);
    r.by_day = requireArrayOf<ReceiptByDay>(d, k::kByDay, byDayFromJson);
    r.waste = wasteFromJson(json::requireObject(d, k::kWaste));
    r.mac_first = macFirstFromJson(json::requireObject(d, k::kMacFirst));
    r.fair_usd = json::requireDouble(d, k::kFairUsd);
    r.top_sessions = requireArrayOf<ReceiptTopSession>(d, k::kTopSessions, topSessionFromJson);
    r.flags = flagsFromJson(json::requireObject(d, k::kFlags));
    r.typed_share = optionalRecord<ReceiptTypedShare>(d, k::kTypedShare, typedShareFromJson);
    r.switch_tax = optionalRecord<ReceiptSwitchTax>(d, k::kSwitchTax, switchTaxFromJson);
    r.auto_compactions =
        optionalRecord<ReceiptAutoCompactions>(d, k::kAutoCompactions, autoCompactionsFromJson);
    r.session_id_convention = json::optionalString(d, k::kSessionIdConvention)
                                  .value_or(Receipt::sessionIdConventionNoteText);
    return r;
}

}  // namespace tolvin
