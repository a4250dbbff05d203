// Strict decoding of the few transcript keys that pricing reads.

#include "closeout/cloud/cost_raw_line.h"

#include <simdjson.h>

#include "base/json/json_strict.h"
#include "closeout/cloud/cost_from_transcript.h"

namespace tolvin::CostFromTranscript {
namespace {

using json::object;

std::optional<RawCacheCreation> decodeCacheCreation(object obj) {
    RawCacheCreation creation;
    if (!json::readCount(obj, "ephemeral_5m_input_tokens", creation.ephemeral_5m_input_tokens) ||
        !json::readCount(obj, "ephemeral_1h_input_tokens", creation.ephemeral_1h_input_tokens)) {
        return std::nullopt;
    }
    return creation;
}

std::optional<RawUsage> decodeUsage(object obj) {
    RawUsage usage;
    std::optional<object> creation;
    if (!json::readCount(obj, "input_tokens", usage.input_tokens) ||
        !json::readCount(obj, "output_tokens", usage.output_tokens) ||
        !json::readCount(obj, "cache_read_input_tokens", usage.cache_read_input_tokens) ||
        !json::readCount(obj, "cache_creation_input_tokens", usage.cache_creation_input_tokens) ||
        !json::readObject(obj, "cache_creation", creation)) {
        return std::nullopt;
    }
    if (creation) {
        usage.cache_creation = decodeCacheCreation(*creation);
        if (!usage.cache_creation) return std::nullopt;
    }
    return usage;
}

std::optional<RawMessage> decodeMessage(object obj) {
    RawMessage message;
    std::optional<object> usage;
    if (!json::readString(obj, "model", message.model) || !json::readObject(obj, "usage", usage)) {
        return std::nullopt;
    }
    if (usage) {
        message.usage = decodeUsage(*usage);
        if (!message.usage) return std::nullopt;
    }
    return message;
}

}  // namespace

std::optional<RawLine> decodeLine(simdjson::dom::parser& parser, std::string_view json) {
    simdjson::dom::element root;
    if (parser.parse(json.data(), json.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
    object obj;
    if (root.get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
    RawLine line;
    std::optional<object> message;
    if (!json::readString(obj, "type", line.type) ||
        !json::readString(obj, "timestamp", line.timestamp) ||
        !json::readString(obj, "requestId", line.requestId) ||
        !json::readObject(obj, "message", message)) {
        return std::nullopt;
    }
    if (message) {
        line.message = decodeMessage(*message);
        if (!line.message) return std::nullopt;
    }
    return line;
}

std::optional<RawLine> decodeLine(std::string_view json) {
    simdjson::dom::parser parser = json::makeParser();
    return decodeLine(parser, json);
}

}  // namespace tolvin::CostFromTranscript
