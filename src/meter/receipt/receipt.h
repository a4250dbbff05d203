#pragma once

// The result document of one metering pass and its JSON form, schema "tolvin.receipt.v1".
// Field names are the JSON keys. Money is rounded by the assembly, never by the encoding.

#include "base/json/json_doc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

struct ReceiptPeriod {
    std::string from;
    std::string to;
    bool operator==(const ReceiptPeriod&) const = default;
};

struct ReceiptTokens {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cache_read = 0;
    std::int64_t cache_write = 0;
    bool operator==(const ReceiptTokens&) const = default;
};

struct ReceiptTotals {
    std::int64_t turns = 0;
    std::int64_t sessions = 0;
    std::int64_t projects = 0;
    double spent_usd = 0;
    ReceiptTokens tokens;
    std::int64_t sessions_context_over_100k = 0;
    bool operator==(const ReceiptTotals&) const = default;
};

struct ReceiptByModel {
    std::string model;
    std::int64_t turns = 0;
    double spent_usd = 0;
    bool operator==(const ReceiptByModel&) const = default;
};

struct ReceiptByProject {
    std::string project;
    std::int64_t sessions = 0;
    double spent_usd = 0;
    bool operator==(const ReceiptByProject&) const = default;
};

struct ReceiptByDay {
    std::string date;
    double spent_usd = 0;
    bool operator==(const ReceiptByDay&) const = default;
};

struct ReceiptDetailLine {
    std::string text;
    double usd = 0;
    std::optional<std::string> session_id;
    bool operator==(const ReceiptDetailLine&) const = default;
};

enum class WasteCategoryKey { overweight, duplicateReads, oversizedDumps, cacheExpiry };
enum class MacFirstCategoryKey { mediaReads, repeatPipelines, downshift };

const char* rawValue(WasteCategoryKey key);
const char* rawValue(MacFirstCategoryKey key);
std::optional<WasteCategoryKey> wasteCategoryKey(const std::string& raw);
std::optional<MacFirstCategoryKey> macFirstCategoryKey(const std::string& raw);

template <typename Key>
struct ReceiptCategory {
    Key key{};
    std::string label;
    double usd = 0;
    std::vector<ReceiptDetailLine> detail_lines;
    std::int64_t sessions_distinct = 0;
    std::optional<std::string> session_attribution_note;
    bool operator==(const ReceiptCategory&) const = default;
};
using ReceiptWasteCategory = ReceiptCategory<WasteCategoryKey>;
using ReceiptMacFirstCategory = ReceiptCategory<MacFirstCategoryKey>;

struct W1CompositionUSD {
    double input_usd = 0;
    double cache_write_usd = 0;
    bool operator==(const W1CompositionUSD&) const = default;
};

struct ReceiptWasteDiagnostics {
    double overweight = 0;
    double duplicate_reads = 0;
    double oversized_dumps = 0;
    double cache_expiry = 0;
    W1CompositionUSD w1_composition;
    double carried_context_read_usd = 0;
    double media_reads = 0;
    double repeat_pipelines = 0;
    double downshift = 0;
    double carried_duplicates_read_usd = 0;
    double carried_dumps_read_usd = 0;
    double whole_session_downshift_usd = 0;
    double dispatch_downshift_usd = 0;
    std::int64_t dispatch_downshift_units = 0;
    double dispatch_downshift_spend_usd = 0;
    bool operator==(const ReceiptWasteDiagnostics&) const = default;
};

struct ReceiptWaste {
    double total_usd = 0;
    std::string overlap_note;
    std::vector<ReceiptWasteCategory> categories;
    ReceiptWasteDiagnostics diagnostics_raw_usd;
    bool operator==(const ReceiptWaste&) const = default;
};

struct ReceiptMediaLoop {
    std::string sessionId;
    std::string project;
    std::int64_t images = 0;
    double usd = 0;
    bool operator==(const ReceiptMediaLoop&) const = default;
};

struct ReceiptMediaLoops {
    double total_usd = 0;
    double raw_uncapped_usd = 0;
    std::int64_t count = 0;
    std::vector<ReceiptMediaLoop> loops;
    std::string attribution_note;
    std::int64_t sessions_distinct = 0;
    bool operator==(const ReceiptMediaLoops&) const = default;
};

struct ReceiptMacFirst {
    double total_usd = 0;
    std::vector<ReceiptMacFirstCategory> categories;
    ReceiptMediaLoops media_loops;
    bool operator==(const ReceiptMacFirst&) const = default;
};

struct ReceiptTopSession {
    std::string sessionId;
    std::string project;
    double spent_usd = 0;
    std::int64_t turns = 0;
    std::int64_t context_peak = 0;
    bool operator==(const ReceiptTopSession&) const = default;
};

struct ReceiptFlags {
    std::vector<std::string> unknown_models;
    std::int64_t skipped_lines = 0;
    std::string pricing_note;
    std::int64_t distinct_session_ids = 0;
    std::int64_t distinct_files = 0;
    std::int64_t files_with_multiple_session_ids = 0;
    std::int64_t turns_per_session_p50 = 0;
    std::int64_t turns_per_session_p95 = 0;
    std::int64_t turns_per_session_max = 0;
    std::int64_t subagent_files = 0;
    std::int64_t subagent_turns = 0;
    std::int64_t lines_without_request_id = 0;
    std::int64_t duplicate_request_id_lines_skipped = 0;
    std::int64_t distinct_request_ids = 0;
    bool operator==(const ReceiptFlags&) const = default;
};

struct ReceiptTypedShare {
    double floor_usd = 0;
    std::int64_t floor_turns = 0;
    double ceiling_usd = 0;
    std::int64_t ceiling_turns = 0;
    std::int64_t paste_count = 0;
    double base_usd = 0;
    std::int64_t base_turns = 0;
    double faced_share_percent = 0;
    std::int64_t synthetic_zeroed_count = 0;
    std::int64_t sessions_distinct = 0;
    bool operator==(const ReceiptTypedShare&) const = default;
};

struct ReceiptSwitchTax {
    double floor_usd = 0;
    double counterfactual_usd = 0;
    std::int64_t switch_count = 0;
    std::int64_t session_count = 0;
    std::vector<ReceiptDetailLine> top_switches;
    std::int64_t sessions_distinct = 0;
    bool operator==(const ReceiptSwitchTax&) const = default;
};

struct ReceiptAutoCompactions {
    double primary_usd = 0;
    double bound_usd = 0;
    std::int64_t event_count = 0;
    std::int64_t involuntary_count = 0;
    std::int64_t voluntary_count = 0;
    double example_primary_usd = 0;
    std::int64_t example_pre_tokens = 0;
    // Left out where the transcript did not say what the context came down to.
    std::optional<std::int64_t> example_post_tokens;
    double primary_pre_leg_usd = 0;
    double output_leg_usd = 0;
    double bound_pre_leg_usd = 0;
    std::vector<ReceiptDetailLine> top_events;
    std::int64_t sessions_distinct = 0;
    bool operator==(const ReceiptAutoCompactions&) const = default;
};

struct Receipt {
    static constexpr const char* kSchema = "tolvin.receipt.v1";
    static constexpr const char* sessionIdConventionNoteText =
        "session ids in this receipt are the first 8 characters of the transcript file's own "
        "name stem (a UUID in practice, not hex)";

    std::string schema = kSchema;
    std::string generated_at;
    ReceiptPeriod period;
    ReceiptTotals totals;
    std::vector<ReceiptByModel> by_model;
    std::vector<ReceiptByProject> by_project;
    std::vector<ReceiptByDay> by_day;
    ReceiptWaste waste;
    ReceiptMacFirst mac_first;
    double fair_usd = 0;
    std::vector<ReceiptTopSession> top_sessions;
    ReceiptFlags flags;
    std::optional<ReceiptTypedShare> typed_share;
    std::optional<ReceiptSwitchTax> switch_tax;
    std::optional<ReceiptAutoCompactions> auto_compactions;
    std::string session_id_convention = sessionIdConventionNoteText;

    bool operator==(const Receipt&) const = default;
};

// JSON form. `toJson` never fails; `encodeReceipt` fails with json::EncodeError when a money
// figure is not finite. `receiptFromJson` throws json::DecodeError.
json::Json toJson(const Receipt& receipt);
std::string encodeReceipt(const Receipt& receipt, bool pretty = true);
Receipt receiptFromJson(const json::Json& document);

}  // namespace tolvin
