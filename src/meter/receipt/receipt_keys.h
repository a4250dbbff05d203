#pragma once

// Every JSON key of the receipt document and of the review-loop detail record, written once.
// The encoders, the decoders and the tests all read them from here. A key shared by several
// records (such as "spent_usd") is one constant.

namespace tolvin::receipt_keys {

// Receipt
inline constexpr const char* kSchema = "schema";
inline constexpr const char* kGeneratedAt = "generated_at";
inline constexpr const char* kPeriod = "period";
inline constexpr const char* kTotals = "totals";
inline constexpr const char* kByModel = "by_model";
inline constexpr const char* kByProject = "by_project";
inline constexpr const char* kByDay = "by_day";
inline constexpr const char* kWaste = "waste";
inline constexpr const char* kMacFirst = "mac_first";
inline constexpr const char* kFairUsd = "fair_usd";
inline constexpr const char* kTopSessions = "top_sessions";
inline constexpr const char* kFlags = "flags";
inline constexpr const char* kTypedShare = "typed_share";
inline constexpr const char* kSwitchTax = "switch_tax";
inline constexpr const char* kAutoCompactions = "auto_compactions";
inline constexpr const char* kSessionIdConvention = "session_id_convention";

// ReceiptPeriod
inline constexpr const char* kFrom = "from";
inline constexpr const char* kTo = "to";

// ReceiptTotals, ReceiptByModel, ReceiptByProject, ReceiptByDay
inline constexpr const char* kTurns = "turns";
inline constexpr const char* kSessions = "sessions";
inline constexpr const char* kProjects = "projects";
inline constexpr const char* kSpentUsd = "spent_usd";
inline constexpr const char* kTokens = "tokens";
inline constexpr const char* kSessionsContextOver100k = "sessions_context_over_100k";
inline constexpr const char* kModel = "model";
inline constexpr const char* kProject = "project";
inline constexpr const char* kDate = "date";

// ReceiptTokens
inline constexpr const char* kInput = "input";
inline constexpr const char* kOutput = "output";
inline constexpr const char* kCacheRead = "cache_read";
inline constexpr const char* kCacheWrite = "cache_write";

// ReceiptDetailLine. Detail lines carry the 8-character prefix under a snake_case key; top
// sessions and media loops carry the whole id under kSessionId.
inline constexpr const char* kText = "text";
inline constexpr const char* kUsd = "usd";
inline constexpr const char* kDetailSessionId = "session_id";

// Waste and mac_first categories
inline constexpr const char* kKey = "key";
inline constexpr const char* kLabel = "label";
inline constexpr const char* kDetailLines = "detail_lines";
inline constexpr const char* kSessionsDistinct = "sessions_distinct";
inline constexpr const char* kSessionAttributionNote = "session_attribution_note";

// Category raw values. The uncapped estimates in `diagnostics_raw_usd` use the same strings
// as their keys.
inline constexpr const char* kOverweight = "overweight";
inline constexpr const char* kDuplicateReads = "duplicate_reads";
inline constexpr const char* kOversizedDumps = "oversized_dumps";
inline constexpr const char* kCacheExpiry = "cache_expiry";
inline constexpr const char* kMediaReads = "media_reads";
inline constexpr const char* kRepeatPipelines = "repeat_pipelines";
inline constexpr const char* kDownshift = "downshift";

// W1CompositionUSD
inline constexpr const char* kInputUsd = "input_usd";
inline constexpr const char* kCacheWriteUsd = "cache_write_usd";

// ReceiptWasteDiagnostics (besides the category raw values above)
inline constexpr const char* kW1Composition = "w1_composition";
inline constexpr const char* kCarriedContextReadUsd = "carried_context_read_usd";
inline constexpr const char* kCarriedDuplicatesReadUsd = "carried_duplicates_read_usd";
inline constexpr const char* kCarriedDumpsReadUsd = "carried_dumps_read_usd";
inline constexpr const char* kWholeSessionDownshiftUsd = "whole_session_downshift_usd";
inline constexpr const char* kDispatchDownshiftUsd = "dispatch_downshift_usd";
inline constexpr const char* kDispatchDownshiftUnits = "dispatch_downshift_units";
inline constexpr const char* kDispatchDownshiftSpendUsd = "dispatch_downshift_spend_usd";

// ReceiptWaste, ReceiptMacFirst
inline constexpr const char* kTotalUsd = "total_usd";
inline constexpr const char* kOverlapNote = "overlap_note";
inline constexpr const char* kCategories = "categories";
inline constexpr const char* kDiagnosticsRawUsd = "diagnostics_raw_usd";
inline constexpr const char* kMediaLoops = "media_loops";

// ReceiptMediaLoop, ReceiptMediaLoops, ReceiptTopSession
inline constexpr const char* kSessionId = "sessionId";
inline constexpr const char* kImages = "images";
inline constexpr const char* kRawUncappedUsd = "raw_uncapped_usd";
inline constexpr const char* kCount = "count";
inline constexpr const char* kLoops = "loops";
inline constexpr const char* kAttributionNote = "attribution_note";
inline constexpr const char* kContextPeak = "context_peak";

// ReceiptFlags
inline constexpr const char* kUnknownModels = "unknown_models";
inline constexpr const char* kSkippedLines = "skipped_lines";
inline constexpr const char* kPricingNote = "pricing_note";
inline constexpr const char* kDistinctSessionIds = "distinct_session_ids";
inline constexpr const char* kDistinctFiles = "distinct_files";
inline constexpr const char* kFilesWithMultipleSessionIds = "files_with_multiple_session_ids";
inline constexpr const char* kTurnsPerSessionP50 = "turns_per_session_p50";
inline constexpr const char* kTurnsPerSessionP95 = "turns_per_session_p95";
inline constexpr const char* kTurnsPerSessionMax = "turns_per_session_max";
inline constexpr const char* kSubagentFiles = "subagent_files";
inline constexpr const char* kSubagentTurns = "subagent_turns";
inline constexpr const char* kLinesWithoutRequestId = "lines_without_request_id";
inline constexpr const char* kDuplicateRequestIdLinesSkipped = "duplicate_request_id_lines_skipped";
inline constexpr const char* kDistinctRequestIds = "distinct_request_ids";

// ReceiptTypedShare
inline constexpr const char* kFloorUsd = "floor_usd";
inline constexpr const char* kFloorTurns = "floor_turns";
inline constexpr const char* kCeilingUsd = "ceiling_usd";
inline constexpr const char* kCeilingTurns = "ceiling_turns";
inline constexpr const char* kPasteCount = "paste_count";
inline constexpr const char* kBaseUsd = "base_usd";
inline constexpr const char* kBaseTurns = "base_turns";
inline constexpr const char* kFacedSharePercent = "faced_share_percent";
inline constexpr const char* kSyntheticZeroedCount = "synthetic_zeroed_count";

// ReceiptSwitchTax (kFloorUsd and kSessionsDistinct above)
inline constexpr const char* kCounterfactualUsd = "counterfactual_usd";
inline constexpr const char* kSwitchCount = "switch_count";
inline constexpr const char* kSessionCount = "session_count";
inline constexpr const char* kTopSwitches = "top_switches";

// ReceiptAutoCompactions
inline constexpr const char* kPrimaryUsd = "primary_usd";
inline constexpr const char* kBoundUsd = "bound_usd";
inline constexpr const char* kEventCount = "event_count";
inline constexpr const char* kInvoluntaryCount = "involuntary_count";
inline constexpr const char* kVoluntaryCount = "voluntary_count";
inline constexpr const char* kExamplePrimaryUsd = "example_primary_usd";
inline constexpr const char* kExamplePreTokens = "example_pre_tokens";
inline constexpr const char* kExamplePostTokens = "example_post_tokens";
inline constexpr const char* kPrimaryPreLegUsd = "primary_pre_leg_usd";
inline constexpr const char* kOutputLegUsd = "output_leg_usd";
inline constexpr const char* kBoundPreLegUsd = "bound_pre_leg_usd";
inline constexpr const char* kTopEvents = "top_events";

// MediaLoopDetailRecord (kSessionId, kProject and kImages above)
inline constexpr const char* kRawUsd = "raw_usd";
inline constexpr const char* kKeptUsd = "kept_usd";
inline constexpr const char* kFirstImageTimestamp = "first_image_timestamp";
inline constexpr const char* kLastImageTimestamp = "last_image_timestamp";
inline constexpr const char* kFileCount = "file_count";

}  // namespace tolvin::receipt_keys
