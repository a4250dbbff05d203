#pragma once

// What one closeout run cost: tokens, wall time and dollars. The on-device bake fills a
// "tier1" record with estimated tokens; the cloud run pricing fills every field. Dollars stay
// unrounded.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json_doc.h"

namespace tolvin {

struct CostRecord {
    std::string tier;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::optional<std::int64_t> cache_read_tokens;
    std::optional<std::int64_t> cache_write_tokens;
    std::optional<std::int64_t> cache_write_5m_tokens;
    std::optional<std::int64_t> cache_write_1h_tokens;
    double wall_seconds = 0;
    bool tokens_are_proxy = false;
    std::optional<double> usd;
    std::optional<std::string> model_id;
    std::optional<std::string> session_id;

    // Every field, in the order the producers hand them over; no defaults, so a caller cannot
    // silently leave one out.
    CostRecord(std::string tier, std::int64_t input_tokens, std::int64_t output_tokens,
               double wall_seconds, bool tokens_are_proxy,
               std::optional<std::int64_t> cache_read_tokens,
               std::optional<std::int64_t> cache_write_tokens, std::optional<double> usd,
               std::optional<std::string> model_id,
               std::optional<std::int64_t> cache_write_5m_tokens,
               std::optional<std::int64_t> cache_write_1h_tokens,
               std::optional<std::string> session_id);

    bool operator==(const CostRecord&) const = default;
};

// JSON form: required keys always, optional ones only when present. Decoding throws
// json::DecodeError on a missing required key or a value of the wrong type.
json::Json toJson(const CostRecord& record);
CostRecord costRecordFromJson(const json::Json& object);

}  // namespace tolvin
