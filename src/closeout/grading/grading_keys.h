#pragma once

// The JSON keys of the closeout's documents, written once for their encoders, decoders and
// tests. The closeout store embeds these objects with exactly these keys.

namespace tolvin::closeout_keys {

namespace doc_update {
inline constexpr const char* kPath = "path";
inline constexpr const char* kRationale = "rationale";
inline constexpr const char* kPatch = "patch";
}  // namespace doc_update

// Shared by CloseoutDocument and ModelFacingOutput, which both carry a handoff and its updates.
namespace document {
inline constexpr const char* kHandoff = "handoff";
inline constexpr const char* kDocUpdates = "doc_updates";
inline constexpr const char* kCost = "cost";
inline constexpr const char* kDegradationCount = "degradation_count";
inline constexpr const char* kMapFailureCount = "map_failure_count";
}  // namespace document

namespace cost_record {
inline constexpr const char* kTier = "tier";
inline constexpr const char* kInputTokens = "input_tokens";
inline constexpr const char* kOutputTokens = "output_tokens";
inline constexpr const char* kCacheReadTokens = "cache_read_tokens";
inline constexpr const char* kCacheWriteTokens = "cache_write_tokens";
inline constexpr const char* kCacheWrite5mTokens = "cache_write_5m_tokens";
inline constexpr const char* kCacheWrite1hTokens = "cache_write_1h_tokens";
inline constexpr const char* kWallSeconds = "wall_seconds";
inline constexpr const char* kTokensAreProxy = "tokens_are_proxy";
inline constexpr const char* kUsd = "usd";
inline constexpr const char* kModelId = "model_id";
inline constexpr const char* kSessionId = "session_id";
}  // namespace cost_record

namespace check_result {
inline constexpr const char* kName = "name";
inline constexpr const char* kPass = "pass";
inline constexpr const char* kDetail = "detail";
inline constexpr const char* kVoid = "void";
}  // namespace check_result

namespace verdict {
inline constexpr const char* kC1 = "c1";
inline constexpr const char* kC2 = "c2";
inline constexpr const char* kC3 = "c3";
inline constexpr const char* kC4 = "c4";
inline constexpr const char* kOverallPass = "overall_pass";
inline constexpr const char* kDisclosure = "disclosure";
inline constexpr const char* kGrounding = "grounding";
}  // namespace verdict

namespace citation_verdict {
inline constexpr const char* kCitation = "citation";
inline constexpr const char* kCanonical = "canonical";
inline constexpr const char* kGrounded = "grounded";
}  // namespace citation_verdict

namespace grounding_result {
inline constexpr const char* kName = "name";
inline constexpr const char* kCitations = "citations";
inline constexpr const char* kUnverifiable = "unverifiable";
inline constexpr const char* kPass = "pass";
inline constexpr const char* kVoid = "void";
inline constexpr const char* kDetail = "detail";
}  // namespace grounding_result

}  // namespace tolvin::closeout_keys
