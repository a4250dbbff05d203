#include "closeout/store/closeout_store_keys.h"
#include "closeout/store/closeout_store_state.h"

namespace tolvin {
namespace {

namespace keys = closeout_keys::store;
namespace chunk_keys = closeout_keys::chunk;
namespace generation_keys = closeout_keys::generation_failure;
namespace pricing_keys = closeout_keys::pricing_failure;
namespace artifact_keys = closeout_keys::baked_artifact;

json::Json toJson(const CloseoutChunk& chunk) {
    return {{chunk_keys::kIndex, chunk.index},
            {chunk_keys::kByteStart, chunk.byteStart},
            {chunk_keys::kByteEnd, chunk.byteEnd},
            {chunk_keys::kMeasuredTokens, chunk.measuredTokens},
            {chunk_keys::kSummary, chunk.summary},
            {chunk_keys::kContentHash, chunk.contentHash},
            {chunk_keys::kPieceIndex, chunk.pieceIndex},
            {chunk_keys::kPieceCount, chunk.pieceCount}};
}

CloseoutChunk chunkFromJson(const json::Json& value) {
    json::expectObject(value, keys::kChunks);
    return CloseoutChunk{json::requireInt(value, chunk_keys::kIndex),
                         json::requireInt(value, chunk_keys::kByteStart),
                         json::requireInt(value, chunk_keys::kByteEnd),
                         json::requireInt(value, chunk_keys::kMeasuredTokens),
                         json::requireString(value, chunk_keys::kSummary),
                         json::requireString(value, chunk_keys::kContentHash),
                         json::requireInt(value, chunk_keys::kPieceIndex),
                         json::requireInt(value, chunk_keys::kPieceCount)};
}

json::Json toJson(const CloseoutChunkFailure& failure) {
    json::Json object = {{chunk_keys::kByteStart, failure.byteStart},
                         {chunk_keys::kByteEnd, failure.byteEnd},
                         {chunk_keys::kContentHash, failure.contentHash},
                         {chunk_keys::kKind, std::string(toString(failure.kind))},
                         {chunk_keys::kPieceIndex, failure.pieceIndex},
                         {chunk_keys::kPieceCount, failure.pieceCount}};
    json::putIfPresent(object, chunk_keys::kWordStart, failure.wordStart);
    json::putIfPresent(object, chunk_keys::kWordCount, failure.wordCount);
    json::putIfPresent(object, chunk_keys::kCause, failure.cause);
    return object;
}

CloseoutChunkFailure chunkFailureFromJson(const json::Json& value) {
    json::expectObject(value, keys::kFailures);
    return CloseoutChunkFailure{json::requireInt(value, chunk_keys::kByteStart),
                                json::requireInt(value, chunk_keys::kByteEnd),
                                json::requireString(value, chunk_keys::kContentHash),
                                requireFailureKind(value, chunk_keys::kKind),
                                json::requireInt(value, chunk_keys::kPieceIndex),
                                json::requireInt(value, chunk_keys::kPieceCount),
                                json::optionalInt(value, chunk_keys::kWordStart),
                                json::optionalInt(value, chunk_keys::kWordCount),
                                json::optionalString(value, chunk_keys::kCause)};
}

json::Json toJson(const CloseoutGenerationFailure& failure) {
    json::Json object = {{generation_keys::kKind, std::string(toString(failure.kind))},
                         {generation_keys::kReason, failure.reason}};
    json::putIfPresent(object, generation_keys::kCause, failure.cause);
    return object;
}

CloseoutGenerationFailure generationFailureFromJson(const json::Json& value) {
    json::expectObject(value, keys::kGenerationFailures);
    return CloseoutGenerationFailure{requireFailureKind(value, generation_keys::kKind),
                                     json::requireString(value, generation_keys::kReason),
                                     json::optionalString(value, generation_keys::kCause)};
}

json::Json toJson(const CloseoutPricingFailure& failure) {
    return {{pricing_keys::kSessionId, failure.sessionId}, {pricing_keys::kReason, failure.reason}};
}

CloseoutPricingFailure pricingFailureFromJson(const json::Json& value) {
    json::expectObject(value, keys::kPricingFailures);
    return CloseoutPricingFailure{json::requireString(value, pricing_keys::kSessionId),
                                  json::requireString(value, pricing_keys::kReason)};
}

json::Json toJson(const CloseoutBakedArtifact& artifact) {
    return {{artifact_keys::kDocument, toJson(artifact.document)},
            {artifact_keys::kVerdict, Checks::toJson(artifact.verdict)},
            {artifact_keys::kSourceTailOffset, artifact.sourceTailOffset}};
}

CloseoutBakedArtifact bakedArtifactFromJson(const json::Json& value) {
    return CloseoutBakedArtifact{
        closeoutDocumentFromJson(json::requireObject(value, artifact_keys::kDocument)),
        Checks::verdictFromJson(json::requireObject(value, artifact_keys::kVerdict)),
        json::requireInt(value, artifact_keys::kSourceTailOffset)};
}

template <typename T>
json::Json listToJson(const std::vector<T>& items) {
    json::Json array = json::Json::array();
    for (const T& item : items) array.push_back(toJson(item));
    return array;
}

template <typename Decode>
auto listFromJson(const json::Json& array, Decode decode) {
    std::vector<decltype(decode(array))> items;
    for (const json::Json& element : array) items.push_back(decode(element));
    return items;
}

template <typename Decode>
auto requiredList(const json::Json& object, const char* key, Decode decode) {
    return listFromJson(json::requireArray(object, key), decode);
}

template <typename Decode>
auto optionalList(const json::Json& object, const char* key, Decode decode)
    -> std::optional<decltype(listFromJson(object, decode))> {
    const json::Json* array = json::optionalArray(object, key);
    if (array == nullptr) return std::nullopt;
    return listFromJson(*array, decode);
}

}  // namespace

json::Json toJson(const CloseoutStoreState& state) {
    json::Json object = json::Json::object();
    object[keys::kSchemaVersion] = state.schemaVersion;
    object[keys::kSessionId] = state.sessionId;
    object[keys::kTailOffset] = state.tailOffset;
    object[keys::kChunks] = listToJson(state.chunks);
    object[keys::kTree] = CloseoutTree::toJson(state.tree);
    object[keys::kFailures] = listToJson(state.failures);
    object[keys::kReduceFailures] = listToJson(state.reduceFailures);
    object[keys::kDispatchRecords] = listToJson(state.dispatchRecords);
    if (state.bakedArtifact) object[keys::kBakedArtifact] = toJson(*state.bakedArtifact);
    object[keys::kGenerationFailures] = listToJson(state.generationFailures);
    if (state.lastGenerationAttemptTailOffset) {
        object[keys::kLastGenerationAttemptTailOffset] = *state.lastGenerationAttemptTailOffset;
    }
    if (state.costRecords) object[keys::kCostRecords] = listToJson(*state.costRecords);
    if (state.pricingFailures) object[keys::kPricingFailures] = listToJson(*state.pricingFailures);
    if (state.cloudHandoff) object[keys::kCloudHandoff] = toJson(*state.cloudHandoff);
    return object;
}

CloseoutStoreState closeoutStoreStateFromJson(const json::Json& object) {
    json::expectObject(object, "closeout store");
    CloseoutStoreState state;
    state.schemaVersion = json::requireInt(object, keys::kSchemaVersion);
    state.sessionId = json::requireString(object, keys::kSessionId);
    state.tailOffset = json::requireInt(object, keys::kTailOffset);
    state.chunks = requiredList(object, keys::kChunks, chunkFromJson);
    state.tree = CloseoutTree::treeFromJson(json::requireObject(object, keys::kTree));
    state.failures = requiredList(object, keys::kFailures, chunkFailureFromJson);
    state.reduceFailures = requiredList(object, keys::kReduceFailures, reduceFailureFromJson);
    state.dispatchRecords =
        requiredList(object, keys::kDispatchRecords, cloudDispatchRecordFromJson);
    if (const json::Json* artifact = json::optionalObject(object, keys::kBakedArtifact)) {
        state.bakedArtifact = bakedArtifactFromJson(*artifact);
    }
    state.generationFailures =
        requiredList(object, keys::kGenerationFailures, generationFailureFromJson);
    state.lastGenerationAttemptTailOffset =
        json::optionalInt(object, keys::kLastGenerationAttemptTailOffset);
    state.costRecords = optionalList(object, keys::kCostRecords, costRecordFromJson);
    state.pricingFailures = optionalList(object, keys::kPricingFailures, pricingFailureFromJson);
    if (const json::Json* handoff = json::optionalObject(object, keys::kCloudHandoff)) {
        state.cloudHandoff = bakedArtifactFromJson(*handoff);
    }
    return state;
}

}  // namespace tolvin
