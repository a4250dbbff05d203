#pragma once

// The JSON keys of the closeout store's own records (camelCase), written once for the encoder,
// the decoder and the tests. The records it embeds from elsewhere (document, verdict, cost and
// dispatch records) keep their own keys.

namespace tolvin::closeout_keys {

namespace store {
inline constexpr const char* kSchemaVersion = "schemaVersion";
inline constexpr const char* kSessionId = "sessionId";
inline constexpr const char* kTailOffset = "tailOffset";
inline constexpr const char* kChunks = "chunks";
inline constexpr const char* kTree = "tree";
inline constexpr const char* kFailures = "failures";
inline constexpr const char* kReduceFailures = "reduceFailures";
inline constexpr const char* kDispatchRecords = "dispatchRecords";
inline constexpr const char* kBakedArtifact = "bakedArtifact";
inline constexpr const char* kGenerationFailures = "generationFailures";
inline constexpr const char* kLastGenerationAttemptTailOffset = "lastGenerationAttemptTailOffset";
inline constexpr const char* kCostRecords = "costRecords";
inline constexpr const char* kPricingFailures = "pricingFailures";
inline constexpr const char* kCloudHandoff = "cloudHandoff";
}  // namespace store

namespace chunk {
inline constexpr const char* kIndex = "index";
inline constexpr const char* kByteStart = "byteStart";
inline constexpr const char* kByteEnd = "byteEnd";
inline constexpr const char* kMeasuredTokens = "measuredTokens";
inline constexpr const char* kSummary = "summary";
inline constexpr const char* kContentHash = "contentHash";
inline constexpr const char* kPieceIndex = "pieceIndex";
inline constexpr const char* kPieceCount = "pieceCount";
inline constexpr const char* kKind = "kind";  // of a chunk failure
inline constexpr const char* kWordStart = "wordStart";  // of a chunk failure
inline constexpr const char* kWordCount = "wordCount";  // of a chunk failure
inline constexpr const char* kCause = "cause";          // of a chunk failure
}  // namespace chunk

namespace generation_failure {
inline constexpr const char* kKind = "kind";
inline constexpr const char* kReason = "reason";
inline constexpr const char* kCause = "cause";
}  // namespace generation_failure

namespace pricing_failure {
inline constexpr const char* kSessionId = "sessionId";
inline constexpr const char* kReason = "reason";
}  // namespace pricing_failure

namespace baked_artifact {
inline constexpr const char* kDocument = "document";
inline constexpr const char* kVerdict = "verdict";
inline constexpr const char* kSourceTailOffset = "sourceTailOffset";
}  // namespace baked_artifact

namespace tree {
inline constexpr const char* kLevels = "levels";
inline constexpr const char* kNodes = "nodes";
inline constexpr const char* kChildHashes = "childHashes";
inline constexpr const char* kSummary = "summary";
inline constexpr const char* kContentHash = "contentHash";
inline constexpr const char* kDegraded = "degraded";
}  // namespace tree

namespace reduce_failure {
inline constexpr const char* kLevel = "level";
inline constexpr const char* kBatchIndex = "batchIndex";
inline constexpr const char* kChildHashes = "childHashes";
inline constexpr const char* kKind = "kind";
inline constexpr const char* kContextSize = "contextSize";
inline constexpr const char* kReportedContextSize = "reportedContextSize";
inline constexpr const char* kCause = "cause";
}  // namespace reduce_failure

}  // namespace tolvin::closeout_keys
