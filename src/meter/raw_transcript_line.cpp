#include "meter/raw_transcript_line.h"

#include "base/json_strict.h"
#include "base/line_reader.h"

namespace tolvin {
namespace {

using json::element;
using json::object;
using json::readBool;
using json::readCount;
using json::readObject;
using json::readString;

bool decodeCacheCreation(object obj, RawCacheCreation& out) {
    return readCount(obj, "ephemeral_5m_input_tokens", out.ephemeral_5m_input_tokens) &&
           readCount(obj, "ephemeral_1h_input_tokens", out.ephemeral_1h_input_tokens);
}

bool decodeUsage(object obj, RawUsage& out) {
    std::optional<object> cacheCreation;
    if (!readCount(obj, "input_tokens", out.input_tokens) ||
        !readCount(obj, "output_tokens", out.output_tokens) ||
        !readCount(obj, "cache_read_input_tokens", out.cache_read_input_tokens) ||
        !readCount(obj, "cache_creation_input_tokens", out.cache_creation_input_tokens) ||
        !readObject(obj, "cache_creation", cacheCreation)) {
        return false;
    }
    if (cacheCreation) {
        out.cache_creation.emplace();
        if (!decodeCacheCreation(*cacheCreation, *out.cache_creation)) return false;
    }
    return true;
}

// A block's "content": a string, else an array of objects each with an optional string
// "text", else `other`. Never fails the block.
RawToolResultContent decodeToolResultContent(element value) {
    RawToolResultContent out;
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) {
        out.kind = RawToolResultContent::Kind::text;
        out.text = text;
        return out;
    }
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return out;
    for (element item : array) {
        object block;
        RawToolResultBlock decoded;
        if (item.get_object().get(block) != simdjson::SUCCESS ||
            !readString(block, "text", decoded.text)) {
            out.blocks.clear();
            return out;
        }
        out.blocks.push_back(decoded);
    }
    out.kind = RawToolResultContent::Kind::blocks;
    return out;
}

bool decodeContentBlock(element value, RawContentBlock& out) {
    object obj;
    if (value.get_object().get(obj) != simdjson::SUCCESS) return false;
    std::optional<object> input, source;
    if (!readString(obj, "type", out.type) || !readString(obj, "text", out.text) ||
        !readString(obj, "id", out.id) || !readString(obj, "name", out.name) ||
        !readObject(obj, "input", input) || !readString(obj, "tool_use_id", out.tool_use_id)) {
        return false;
    }
    if (input) {
        out.input.emplace();
        if (!readString(*input, "file_path", out.input->file_path) ||
            !readString(*input, "command", out.input->command)) {
            return false;
        }
    }
    if (auto content = json::presentValue(obj, "content"))
        out.content = decodeToolResultContent(*content);
    if (!readObject(obj, "source", source)) return false;
    if (source) {
        out.source.emplace();
        if (!readString(*source, "data", out.source->data)) return false;
    }
    return true;
}

// "content" as an array of blocks; fails as a whole when any block fails.
bool decodeContentArray(element value, std::vector<RawContentBlock>& out) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    out.clear();
    for (element item : array) {
        RawContentBlock block;
        if (!decodeContentBlock(item, block)) return false;
        out.push_back(std::move(block));
    }
    return true;
}

bool decodeMessage(object obj, RawMessage& out) {
    std::optional<object> usage;
    if (!readString(obj, "model", out.model) || !readObject(obj, "usage", usage) ||
        !readString(obj, "id", out.id)) {
        return false;
    }
    if (usage) {
        out.usage.emplace();
        if (!decodeUsage(*usage, *out.usage)) return false;
    }
    if (auto content = json::presentValue(obj, "content")) {
        std::vector<RawContentBlock> blocks;
        std::string_view text;
        if (decodeContentArray(*content, blocks)) {
            out.content = std::move(blocks);
        } else if (content->get_string().get(text) == simdjson::SUCCESS) {
            out.contentText = text;
        }
    }
    return true;
}

bool decodeCompactMetadata(object obj, RawCompactMetadata& out) {
    return readString(obj, "trigger", out.trigger) && readCount(obj, "preTokens", out.preTokens) &&
           readCount(obj, "postTokens", out.postTokens);
}

bool decodeLine(object obj, RawTranscriptLine& out) {
    std::optional<object> message, compactMetadata;
    if (!readString(obj, "type", out.type) || !readString(obj, "timestamp", out.timestamp) ||
        !readString(obj, "sessionId", out.sessionId) || !readString(obj, "cwd", out.cwd) ||
        !readObject(obj, "message", message)) {
        return false;
    }
    if (message) {
        out.message.emplace();
        if (!decodeMessage(*message, *out.message)) return false;
    }
    if (!readString(obj, "requestId", out.requestId) || !readString(obj, "uuid", out.uuid) ||
        !readBool(obj, "isMeta", out.isMeta) ||
        !readBool(obj, "isCompactSummary", out.isCompactSummary) ||
        !readBool(obj, "isSidechain", out.isSidechain) ||
        !readString(obj, "subtype", out.subtype) ||
        !readObject(obj, "compactMetadata", compactMetadata)) {
        return false;
    }
    if (compactMetadata) {
        out.compactMetadata.emplace();
        if (!decodeCompactMetadata(*compactMetadata, *out.compactMetadata)) return false;
    }
    return true;
}

}  // namespace

const RawTranscriptLine* RawTranscriptLineDecoder::decode(std::string_view utf8Line) {
    return decodeParsed(parser_.parse(utf8Line.data(), utf8Line.size()));
}

const RawTranscriptLine* RawTranscriptLineDecoder::decodePadded(std::string_view utf8Line) {
    static_assert(LineReader::kReadablePadding >= simdjson::SIMDJSON_PADDING);
    return decodeParsed(parser_.parse(utf8Line.data(), utf8Line.size(), false));
}

void RawTranscriptLineDecoder::releaseMemoryAbove(std::size_t bytes) {
    if (parser_.capacity() <= bytes) return;
    line_ = RawTranscriptLine{};
    parser_ = json::makeParser();
}

const RawTranscriptLine* RawTranscriptLineDecoder::decodeParsed(
    simdjson::simdjson_result<element> parsed) {
    element root;
    if (std::move(parsed).get(root) != simdjson::SUCCESS) return nullptr;
    object obj;
    if (root.get_object().get(obj) != simdjson::SUCCESS) return nullptr;
    line_ = RawTranscriptLine{};
    if (!decodeLine(obj, line_)) return nullptr;
    return &line_;
}

}  // namespace tolvin
