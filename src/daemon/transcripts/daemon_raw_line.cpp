/*
 * Turns one JSON line into a DaemonRawLine by walking down its objects: the decoder parses the
 * text, decodeLine reads the top level, and nested objects go to the message, usage, cache and
 * block helpers. A helper that returns false stops its caller too, so one bad value empties the
 * whole result; decodeContent alone keeps a failure to itself. joinedMessageText works on the
 * finished line and builds its own string, which stays valid after the decoder moves on to another
 * line.
 */
#include "daemon/transcripts/daemon_raw_line.h"

#include "base/json/json_strict.h"
#include "plan_usage/request_dating.h"

namespace tolvin {
namespace {

using json::element;
using json::object;

bool decodeCacheCreation(object obj, DaemonRawCacheCreation& out) {
    return json::readCount(obj, "ephemeral_5m_input_tokens", out.ephemeral_5m_input_tokens) &&
           json::readCount(obj, "ephemeral_1h_input_tokens", out.ephemeral_1h_input_tokens);
}

bool decodeUsage(object obj, DaemonRawUsage& out) {
    // The chain stops at the first failed count and leaves the later ones unread; the half-filled
    // struct is harmless because decode then drops the whole line.
    if (!json::readCount(obj, "input_tokens", out.input_tokens) ||
        !json::readCount(obj, "output_tokens", out.output_tokens) ||
        !json::readCount(obj, "cache_read_input_tokens", out.cache_read_input_tokens) ||
        !json::readCount(obj, "cache_creation_input_tokens", out.cache_creation_input_tokens)) {
        return false;
    }
    std::optional<object> cacheCreation;
    if (!json::readObject(obj, "cache_creation", cacheCreation)) return false;
    if (cacheCreation) {
        // Created before its counts are read, so an empty object still shows as present, with no
        // counts, unlike a missing key.
        out.cache_creation.emplace();
        if (!decodeCacheCreation(*cacheCreation, *out.cache_creation)) return false;
    }
    return true;
}

bool decodeBlock(element value, DaemonRawContentBlock& out) {
    object obj;
    if (value.get_object().get(obj) != simdjson::SUCCESS) return false;
    if (!json::readString(obj, "type", out.type) || !json::readString(obj, "text", out.text)) {
        return false;
    }
    std::optional<object> source;
    if (!json::readObject(obj, "source", source)) return false;
    if (source) {
        out.source.emplace();
        if (!json::readString(*source, "data", out.source->data)) return false;
    }
    return true;
}

// "content" never fails the line: an array whose every element is a valid block, else a
// string, else neither field.
void decodeContent(object message, DaemonRawMessage& out) {
    const auto value = json::presentValue(message, "content");
    if (!value) return;
    simdjson::dom::array array;
    if (value->get_array().get(array) == simdjson::SUCCESS) {
        std::vector<DaemonRawContentBlock> blocks;
        for (element item : array) {
            DaemonRawContentBlock block;
            // Blocks gather in a local vector, so one bad element discards them all:
            // [{"text":"a"}, 5] leaves both content fields unset, and the array is not tried as
            // text.
            if (!decodeBlock(item, block)) return;
            blocks.push_back(block);
        }
        // An empty array also arrives here and gives a present but empty list.
        out.content = std::move(blocks);
        return;
    }
    std::string_view text;
    if (value->get_string().get(text) == simdjson::SUCCESS) out.contentText = text;
}

bool decodeMessage(object obj, DaemonRawMessage& out) {
    if (!json::readString(obj, "model", out.model)) return false;
    std::optional<object> usage;
    if (!json::readObject(obj, "usage", usage)) return false;
    if (usage) {
        out.usage.emplace();
        if (!decodeUsage(*usage, *out.usage)) return false;
    }
    decodeContent(obj, out);
    return true;
}

bool decodeLine(object obj, DaemonRawLine& out) {
    if (!json::readString(obj, "type", out.type) ||
        !json::readString(obj, "timestamp", out.timestamp) ||
        !json::readString(obj, "sessionId", out.sessionId) ||
        !json::readString(obj, "cwd", out.cwd)) {
        return false;
    }
    std::optional<object> message;
    if (!json::readObject(obj, "message", message)) return false;
    if (message) {
        out.message.emplace();
        if (!decodeMessage(*message, *out.message)) return false;
    }
    if (!json::readBool(obj, "isApiErrorMessage", out.isApiErrorMessage) ||
        !json::readBool(obj, "isCompactSummary", out.isCompactSummary) ||
        !json::readString(obj, "error", out.error) ||
        !json::readString(obj, "requestId", out.requestId) ||
        !json::readString(obj, "aiTitle", out.aiTitle) ||
        !json::readString(obj, "customTitle", out.customTitle) ||
        !json::readString(obj, "lastPrompt", out.lastPrompt)) {
        return false;
    }
    // A line without a type compares unequal to both names, so these fields keep their defaults.
    if (out.type == "assistant") {
        out.answered = ServiceAnswer::answered(obj);
        out.refusal = ServiceAnswer::refusalAtTheLimit(obj);
        out.carriesQuotaLimits = json::presentValue(obj, "quotaLimits").has_value();
    }
    if (out.type == "user") out.sendsRequest = RequestDating::sendsARequest(obj);
    // Asked whatever the type, since a compaction is not tied to one kind of line here.
    out.compaction = RequestDating::isCompaction(obj);
    return true;
}

}  // namespace

void DaemonRawLineDecoder::releaseMemoryAbove(std::size_t bytes) {
    parser_.releaseMemoryAbove(bytes);
}

std::optional<DaemonRawLine> DaemonRawLineDecoder::decode(std::string_view utf8Line, bool padded) {
    element root;
    if (parser_.parse(utf8Line, padded).get(root) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    object obj;
    // Valid JSON with another root, such as an array or a number, is turned away here.
    if (root.get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
    DaemonRawLine line;
    if (!decodeLine(obj, line)) return std::nullopt;
    return line;
}

std::string joinedMessageText(const DaemonRawLine& line) {
    std::string joined;
    // Content that was a plain string sits in contentText and is not used here, so such a line
    // gives an empty result.
    if (!line.message || !line.message->content) return joined;
    bool first = true;
    for (const DaemonRawContentBlock& block : *line.message->content) {
        if (!block.text) continue;
        // A flag rather than a test for empty output, so an empty text still counts as a block: ""
        // and "a" join to " a".
        if (!first) joined += ' ';
        joined += *block.text;
        first = false;
    }
    return joined;
}

}  // namespace tolvin
