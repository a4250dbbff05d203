/*
 * Turns one JSON line into a TranscriptLine by walking down from decode through message, content
 * and blocks. The bool helpers return false on a value of the wrong type, and that false travels
 * up until decode drops the whole line; a block's own content is exempt and falls back to `other`.
 * A failing helper may leave its output half filled, so the caller has to discard it. The
 * plainText and block-selection methods read the finished model and do not need the parser.
 */
#include "closeout/grading/transcript_line.h"

#include <simdjson.h>

#include "base/json/json_strict.h"

namespace tolvin {
namespace {

using json::element;
using json::object;

// A block's "content" never fails the block: a string, an array of objects whose "text" is
// absent, null or a string, or else `other`.
ToolResultContent decodeToolResultContent(element value) {
    ToolResultContent out;
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) {
        out.kind = ToolResultContent::Kind::text;
        out.text = std::string(text);
        return out;
    }
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return out;
    // Collected aside so that one unsuitable item leaves the result untouched, still `other` with
    // no blocks.
    std::vector<ToolResultTextBlock> blocks;
    for (element item : array) {
        object block;
        ToolResultTextBlock decoded;
        if (item.get_object().get(block) != simdjson::SUCCESS ||
            !json::readString(block, "text", decoded.text)) {
            return out;
        }
        blocks.push_back(std::move(decoded));
    }
    out.kind = ToolResultContent::Kind::blocks;
    out.blocks = std::move(blocks);
    return out;
}

bool decodeBlock(element value, TranscriptContentBlock& out) {
    object obj;
    if (value.get_object().get(obj) != simdjson::SUCCESS) return false;
    std::optional<object> input;
    if (!json::readString(obj, "type", out.type) || !json::readString(obj, "text", out.text) ||
        !json::readString(obj, "name", out.name) || !json::readObject(obj, "input", input) ||
        !json::readString(obj, "id", out.id) ||
        !json::readString(obj, "tool_use_id", out.tool_use_id) ||
        !json::readBool(obj, "is_error", out.is_error)) {
        return false;
    }
    // An input object without a file_path still yields a ToolInput, so an absent input and an
    // empty one stay distinct.
    if (input) {
        out.input.emplace();
        if (!json::readString(*input, "file_path", out.input->file_path)) return false;
    }
    if (auto content = json::presentValue(obj, "content")) {
        out.content = decodeToolResultContent(*content);
    }
    return true;
}

// A message "content" is a string or an array of blocks; anything else fails the line.
bool decodeContent(element value, TranscriptContent& out) {
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) {
        out.kind = TranscriptContent::Kind::text;
        out.text = std::string(text);
        return true;
    }
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    // Set before the loop, so an empty array still counts as blocks, and its plain text is "".
    out.kind = TranscriptContent::Kind::blocks;
    for (element item : array) {
        TranscriptContentBlock block;
        if (!decodeBlock(item, block)) return false;
        out.blocks.push_back(std::move(block));
    }
    return true;
}

bool decodeMessage(object obj, TranscriptMessage& out) {
    if (!json::readString(obj, "model", out.model)) return false;
    if (auto content = json::presentValue(obj, "content")) {
        out.content.emplace();
        if (!decodeContent(*content, *out.content)) return false;
    }
    return true;
}

}  // namespace

std::string ToolResultContent::plainText() const {
    switch (kind) {
        case Kind::text:
            return text;
        case Kind::blocks: {
            std::string joined;
            // A flag instead of a test for empty output: the texts "" and "a" must give "\na",
            // separator included.
            bool first = true;
            for (const ToolResultTextBlock& block : blocks) {
                if (!block.text) continue;
                if (!first) joined += '\n';
                joined += *block.text;
                first = false;
            }
            return joined;
        }
        case Kind::other:
            break;
    }
    return "";
}

std::string TranscriptContent::plainText() const {
    if (kind == Kind::text) return text;
    std::string joined;
    bool first = true;
    // Blocks of any type count here, but only their own text. A tool result's body sits in the
    // block's content, so callers that want it go through toolResultBlocks.
    for (const TranscriptContentBlock& block : blocks) {
        if (!block.text) continue;
        if (!first) joined += '\n';
        joined += *block.text;
        first = false;
    }
    return joined;
}

namespace {

// The pointers refer into content.blocks, so they last only while that content lives and its
// vector is unchanged.
std::vector<const TranscriptContentBlock*> blocksOfType(const TranscriptContent& content,
                                                        std::string_view type) {
    std::vector<const TranscriptContentBlock*> found;
    if (content.kind != TranscriptContent::Kind::blocks) return found;
    for (const TranscriptContentBlock& block : content.blocks) {
        if (block.type && *block.type == type) found.push_back(&block);
    }
    return found;
}

}  // namespace

std::vector<const TranscriptContentBlock*> TranscriptContent::toolUseBlocks() const {
    return blocksOfType(*this, "tool_use");
}

std::vector<const TranscriptContentBlock*> TranscriptContent::toolResultBlocks() const {
    return blocksOfType(*this, "tool_result");
}

// Defined here so that the header needs only a forward declaration and its users do not pull in
// simdjson.
struct TranscriptLineDecoder::Parser {
    simdjson::dom::parser parser = json::makeParser();
};

TranscriptLineDecoder::TranscriptLineDecoder() : parser_(std::make_unique<Parser>()) {}
// Has to stay below the definition of Parser: destroying the unique_ptr needs the complete type,
// which the header does not have.
TranscriptLineDecoder::~TranscriptLineDecoder() = default;

// Reuses one parser for every call. Its DOM values point into buffers that the next parse
// overwrites, so the text is kept as owned strings and no simdjson value leaves this function.
std::optional<TranscriptLine> TranscriptLineDecoder::decode(std::string_view utf8Json) {
    // The validating parser rejects ill-formed UTF-8 and trailing content, so such a line fails
    // whole.
    element root;
    if (parser_->parser.parse(utf8Json.data(), utf8Json.size()).get(root) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    object obj;
    if (root.get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
    TranscriptLine line;
    std::optional<object> message;
    if (!json::readString(obj, "type", line.type) ||
        !json::readString(obj, "timestamp", line.timestamp) ||
        !json::readObject(obj, "message", message)) {
        return std::nullopt;
    }
    // A line without a message is still a valid result, so users of the model must test message,
    // and then its content, before reading them.
    if (message) {
        line.message.emplace();
        if (!decodeMessage(*message, *line.message)) return std::nullopt;
    }
    return line;
}

}  // namespace tolvin
