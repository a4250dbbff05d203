/*
 * Builds cost records and converts them to and from JSON. The constructor, toJson and
 * costRecordFromJson each spell out the full set of fields, so a new field has to be added to all
 * three to survive a round trip.
 */
#include "closeout/grading/cost_record.h"

#include <utility>

#include "closeout/grading/grading_keys.h"

namespace tolvin {

namespace keys = closeout_keys::cost_record;

// The parameter order differs from the field order: usd and model_id come before the 5m and 1h
// cache counts. Many neighbours share a type, so swapped arguments can compile unnoticed. Inside
// the initialisers, std::move(tier) refers to the parameter, which hides the field of the same
// name.
CostRecord::CostRecord(std::string tier, std::int64_t input_tokens, std::int64_t output_tokens,
                       double wall_seconds, bool tokens_are_proxy,
                       std::optional<std::int64_t> cache_read_tokens,
                       std::optional<std::int64_t> cache_write_tokens, std::optional<double> usd,
                       std::optional<std::string> model_id,
                       std::optional<std::int64_t> cache_write_5m_tokens,
                       std::optional<std::int64_t> cache_write_1h_tokens,
                       std::optional<std::string> session_id)
    : tier(std::move(tier)),
      input_tokens(input_tokens),
      output_tokens(output_tokens),
      cache_read_tokens(cache_read_tokens),
      cache_write_tokens(cache_write_tokens),
      cache_write_5m_tokens(cache_write_5m_tokens),
      cache_write_1h_tokens(cache_write_1h_tokens),
      wall_seconds(wall_seconds),
      tokens_are_proxy(tokens_are_proxy),
      usd(usd),
      model_id(std::move(model_id)),
      session_id(std::move(session_id)) {}

using json::putIfPresent;

json::Json toJson(const CostRecord& record) {
    json::Json object = json::Json::object();
    object[keys::kTier] = record.tier;
    object[keys::kInputTokens] = record.input_tokens;
    object[keys::kOutputTokens] = record.output_tokens;
    // An unset count leaves its key out, while a count of 0 is written, so a reader can tell
    // unknown from none.
    putIfPresent(object, keys::kCacheReadTokens, record.cache_read_tokens);
    putIfPresent(object, keys::kCacheWriteTokens, record.cache_write_tokens);
    putIfPresent(object, keys::kCacheWrite5mTokens, record.cache_write_5m_tokens);
    putIfPresent(object, keys::kCacheWrite1hTokens, record.cache_write_1h_tokens);
    // A NaN or infinite value is only stored here; the failure comes later, when the tree is
    // encoded to text.
    object[keys::kWallSeconds] = record.wall_seconds;
    object[keys::kTokensAreProxy] = record.tokens_are_proxy;
    putIfPresent(object, keys::kUsd, record.usd);
    putIfPresent(object, keys::kModelId, record.model_id);
    putIfPresent(object, keys::kSessionId, record.session_id);
    return object;
}

CostRecord costRecordFromJson(const json::Json& object) {
    json::expectObject(object, "cost record");
    // Arguments follow the constructor's order, not the order in which toJson writes the keys. C++
    // does not fix the order in which they are evaluated, so with several bad keys, which one is
    // reported first is not defined.
    return CostRecord(
        json::requireString(object, keys::kTier), json::requireInt(object, keys::kInputTokens),
        json::requireInt(object, keys::kOutputTokens),
        json::requireDouble(object, keys::kWallSeconds),
        json::requireBool(object, keys::kTokensAreProxy),
        json::optionalInt(object, keys::kCacheReadTokens),
        json::optionalInt(object, keys::kCacheWriteTokens),
        json::optionalDouble(object, keys::kUsd), json::optionalString(object, keys::kModelId),
        json::optionalInt(object, keys::kCacheWrite5mTokens),
        json::optionalInt(object, keys::kCacheWrite1hTokens),
        json::optionalString(object, keys::kSessionId));
}

}  // namespace tolvin
