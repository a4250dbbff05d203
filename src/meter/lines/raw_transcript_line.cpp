#include "meter/lines/raw_transcript_line.h"

#include "base/json/json_strict.h"
#include "base/files/line_reader.h"

#include <algorithm>
#include <type_traits>

namespace tolvin {
namespace {

using json::boolValue;
using json::countValue;
using json::element;
using json::object;
using json::objectValue;
using json::readCount;
using json::readString;
using json::stringValue;

// Walks an object's fields once and hands the first occurrence of each key it reads to
// `decodeField`, unless that value is null (absent). `keyOf` names the key, `Key::other` for keys
// not read. A later occurrence of a key is passed over: a key lookup would find the first one.
// One walk beats a lookup per key, as a lookup walks the keys each time and most objects lack
// most of the keys looked for. False as soon as `decodeField` finds a value of the wrong type.
template <auto keyOf, typename DecodeField>
bool walkFields(object obj, DecodeField decodeField) {
    using Key = std::invoke_result_t<decltype(keyOf), std::string_view>;
    static_assert(static_cast<unsigned>(Key::other) < 32, "one bit per key read");
    std::uint32_t met = 0;
    for (const simdjson::dom::key_value_pair field : obj) {
        const Key key = keyOf(field.key);
        if (key == Key::other) continue;
        const std::uint32_t bit = 1u << static_cast<unsigned>(key);
        if ((met & bit) != 0) continue;
        met |= bit;
        if (field.value.is_null()) continue;
        if (!decodeField(key, field.value)) return false;
    }
    return true;
}

bool decodeCacheCreation(object obj, RawCacheCreation& out) {
    return readCount(obj, "ephemeral_5m_input_tokens", out.ephemeral_5m_input_tokens) &&
           readCount(obj, "ephemeral_1h_input_tokens", out.ephemeral_1h_input_tokens);
}

// The usage's own keys, met in one walk (see walkFields).
enum class UsageKey { input, output, cacheRead, cacheCreation, cacheCreationParts, other };

UsageKey usageKeyOf(std::string_view key) {
    auto is = [&](std::string_view name, UsageKey k) { return key == name ? k : UsageKey::other; };
    switch (key.size()) {
        case 12:
            return is("input_tokens", UsageKey::input);
        case 13:
            return is("output_tokens", UsageKey::output);
        case 14:
            return is("cache_creation", UsageKey::cacheCreationParts);
        case 23:
            return is("cache_read_input_tokens", UsageKey::cacheRead);
        case 27:
            return is("cache_creation_input_tokens", UsageKey::cacheCreation);
        default:
            return UsageKey::other;
    }
}

// One field of the usage: false when its value has the wrong type.
bool decodeUsageField(UsageKey key, element value, RawUsage& out,
                      std::optional<object>& cacheCreation) {
    switch (key) {
        case UsageKey::input:
            return countValue(value, out.input_tokens);
        case UsageKey::output:
            return countValue(value, out.output_tokens);
        case UsageKey::cacheRead:
            return countValue(value, out.cache_read_input_tokens);
        case UsageKey::cacheCreation:
            return countValue(value, out.cache_creation_input_tokens);
        case UsageKey::cacheCreationParts:
            return objectValue(value, cacheCreation);
        case UsageKey::other:
            return true;
    }
    return true;
}

bool decodeUsage(object obj, RawUsage& out) {
    std::optional<object> cacheCreation;
    const bool typed = walkFields<usageKeyOf>(obj, [&](UsageKey key, element field) {
        return decodeUsageField(key, field, out, cacheCreation);
    });
    if (!typed) return false;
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

// A block's own keys, met in one walk (see walkFields).
enum class BlockKey { type, text, id, name, input, toolUseId, content, source, other };

BlockKey blockKeyOf(std::string_view key) {
    auto is = [&](std::string_view name, BlockKey k) { return key == name ? k : BlockKey::other; };
    switch (key.size()) {
        case 2:
            return is("id", BlockKey::id);
        case 4:
            if (key == "type") return BlockKey::type;
            return key == "text" ? BlockKey::text : is("name", BlockKey::name);
        case 5:
            return is("input", BlockKey::input);
        case 6:
            return is("source", BlockKey::source);
        case 7:
            return is("content", BlockKey::content);
        case 11:
            return is("tool_use_id", BlockKey::toolUseId);
        default:
            return BlockKey::other;
    }
}

// The objects and the "content" of a block, decoded once its walk is done.
struct BlockParts {
    std::optional<object> input, source;
    std::optional<element> content;
};

// One field of a block: false when its value has the wrong type.
bool decodeBlockField(BlockKey key, element value, RawContentBlock& out, BlockParts& parts) {
    switch (key) {
        case BlockKey::type:
            return stringValue(value, out.type);
        case BlockKey::text:
            return stringValue(value, out.text);
        case BlockKey::id:
            return stringValue(value, out.id);
        case BlockKey::name:
            return stringValue(value, out.name);
        case BlockKey::toolUseId:
            return stringValue(value, out.tool_use_id);
        case BlockKey::input:
            return objectValue(value, parts.input);
        case BlockKey::source:
            return objectValue(value, parts.source);
        case BlockKey::content:
            parts.content = value;
            return true;
        case BlockKey::other:
            return true;
    }
    return true;
}

bool decodeContentBlock(element value, RawContentBlock& out) {
    object obj;
    if (value.get_object().get(obj) != simdjson::SUCCESS) return false;
    BlockParts parts;
    const bool typed = walkFields<blockKeyOf>(obj, [&](BlockKey key, element field) {
        return decodeBlockField(key, field, out, parts);
    });
    if (!typed) return false;
    if (parts.input) {
        out.input.emplace();
        if (!readString(*parts.input, "file_path", out.input->file_path) ||
            !readString(*parts.input, "command", out.input->command)) {
            return false;
        }
    }
    if (parts.content) out.content = decodeToolResultContent(*parts.content);
    if (parts.source) {
        out.source.emplace();
        if (!readString(*parts.source, "data", out.source->data)) return false;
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

// The message's own keys, met in one walk (see walkFields).
enum class MessageKey { model, usage, id, content, other };

MessageKey messageKeyOf(std::string_view key) {
    switch (key.size()) {
        case 2:
            return key == "id" ? MessageKey::id : MessageKey::other;
        case 5:
            if (key == "model") return MessageKey::model;
            return key == "usage" ? MessageKey::usage : MessageKey::other;
        case 7:
            return key == "content" ? MessageKey::content : MessageKey::other;
        default:
            return MessageKey::other;
    }
}

// One field of the message: false when its value has the wrong type.
bool decodeMessageField(MessageKey key, element value, RawMessage& out,
                        std::optional<object>& usage, std::optional<element>& content) {
    switch (key) {
        case MessageKey::model:
            return stringValue(value, out.model);
        case MessageKey::usage:
            return objectValue(value, usage);
        case MessageKey::id:
            return stringValue(value, out.id);
        case MessageKey::content:
            content = value;
            return true;
        case MessageKey::other:
            return true;
    }
    return true;
}

bool decodeMessage(object obj, RawMessage& out) {
    std::optional<object> usage;
    std::optional<element> content;
    const bool typed = walkFields<messageKeyOf>(obj, [&](MessageKey key, element field) {
        return decodeMessageField(key, field, out, usage, content);
    });
    if (!typed) return false;
    if (usage) {
        out.usage.emplace();
        if (!decodeUsage(*usage, *out.usage)) return false;
    }
    if (content) {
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

// The line's own keys, met in one walk (see walkFields). A line names each at most once in
// practice.
enum class LineKey {
    type,
    timestamp,
    sessionId,
    cwd,
    message,
    requestId,
    uuid,
    isMeta,
    isCompactSummary,
    isSidechain,
    subtype,
    compactMetadata,
    other,
};

LineKey lineKeyOf(std::string_view key) {
    auto is = [&](std::string_view name, LineKey k) { return key == name ? k : LineKey::other; };
    switch (key.size()) {
        case 3:
            return is("cwd", LineKey::cwd);
        case 4:
            return key == "type" ? LineKey::type : is("uuid", LineKey::uuid);
        case 6:
            return is("isMeta", LineKey::isMeta);
        case 7:
            return key == "message" ? LineKey::message : is("subtype", LineKey::subtype);
        case 9:
            if (key == "timestamp") return LineKey::timestamp;
            return key == "sessionId" ? LineKey::sessionId : is("requestId", LineKey::requestId);
        case 11:
            return is("isSidechain", LineKey::isSidechain);
        case 15:
            return is("compactMetadata", LineKey::compactMetadata);
        case 16:
            return is("isCompactSummary", LineKey::isCompactSummary);
        default:
            return LineKey::other;
    }
}

// One field of the line: false when its value has the wrong type.
bool decodeLineField(LineKey key, element value, RawTranscriptLine& out,
                     std::optional<object>& message, std::optional<object>& compactMetadata) {
    switch (key) {
        case LineKey::type:
            return stringValue(value, out.type);
        case LineKey::timestamp:
            return stringValue(value, out.timestamp);
        case LineKey::sessionId:
            return stringValue(value, out.sessionId);
        case LineKey::cwd:
            return stringValue(value, out.cwd);
        case LineKey::message:
            return objectValue(value, message);
        case LineKey::requestId:
            return stringValue(value, out.requestId);
        case LineKey::uuid:
            return stringValue(value, out.uuid);
        case LineKey::isMeta:
            return boolValue(value, out.isMeta);
        case LineKey::isCompactSummary:
            return boolValue(value, out.isCompactSummary);
        case LineKey::isSidechain:
            return boolValue(value, out.isSidechain);
        case LineKey::subtype:
            return stringValue(value, out.subtype);
        case LineKey::compactMetadata:
            return objectValue(value, compactMetadata);
        case LineKey::other:
            return true;
    }
    return true;
}

bool decodeLine(object obj, RawTranscriptLine& out) {
    std::optional<object> message, compactMetadata;
    const bool typed = walkFields<lineKeyOf>(obj, [&](LineKey key, element field) {
        return decodeLineField(key, field, out, message, compactMetadata);
    });
    if (!typed) return false;
    if (message) {
        out.message.emplace();
        if (!decodeMessage(*message, *out.message)) return false;
    }
    if (compactMetadata) {
        out.compactMetadata.emplace();
        if (!decodeCompactMetadata(*compactMetadata, *out.compactMetadata)) return false;
    }
    return true;
}

}  // namespace

const RawTranscriptLine* RawTranscriptLineDecoder::decode(std::string_view utf8Line) {
    return decodeParsed(parser_.parse(utf8Line, false));
}

const RawTranscriptLine* RawTranscriptLineDecoder::decodePadded(std::string_view utf8Line) {
    static_assert(LineReader::kReadablePadding >= simdjson::SIMDJSON_PADDING);
    return decodeParsed(parser_.parse(utf8Line, true));
}

void RawTranscriptLineDecoder::releaseMemoryAbove(std::size_t bytes) {
    if (parser_.releaseMemoryAbove(bytes)) line_ = RawTranscriptLine{};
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
