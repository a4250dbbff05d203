#pragma once

// One Claude Code transcript line as the meter reads it. Every key is optional; keys the meter
// does not use are ignored. Texts are views into the decoder's current document: a decoded
// line lives until the decoder's next decode, which is all the meter needs (it never keeps a
// line beyond processing it) and spares copying large tool output.

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json/json_strict.h"
#include "base/json/line_parser.h"

namespace tolvin {

struct RawCacheCreation {
    std::optional<std::int64_t> ephemeral_5m_input_tokens;
    std::optional<std::int64_t> ephemeral_1h_input_tokens;
};

struct RawUsage {
    std::optional<std::int64_t> input_tokens;
    std::optional<std::int64_t> output_tokens;
    std::optional<std::int64_t> cache_read_input_tokens;
    std::optional<std::int64_t> cache_creation_input_tokens;
    std::optional<RawCacheCreation> cache_creation;
};

struct RawToolInput {
    std::optional<std::string_view> file_path;
    std::optional<std::string_view> command;
};

struct RawToolResultBlock {
    std::optional<std::string_view> text;
};

// A tool result's content: a string, an array of objects with optional text, or anything else.
struct RawToolResultContent {
    enum class Kind { text, blocks, other };
    Kind kind = Kind::other;
    std::string_view text;                   // kind == text
    std::vector<RawToolResultBlock> blocks;  // kind == blocks
};

struct RawImageSource {
    std::optional<std::string_view> data;
};

struct RawContentBlock {
    std::optional<std::string_view> type;
    std::optional<std::string_view> text;
    std::optional<std::string_view> id;
    std::optional<std::string_view> name;
    std::optional<RawToolInput> input;
    std::optional<std::string_view> tool_use_id;
    std::optional<RawToolResultContent> content;
    std::optional<RawImageSource> source;
};

struct RawMessage {
    std::optional<std::string_view> model;
    std::optional<RawUsage> usage;
    // "content" holds either an array of blocks or a plain string; at most one is present.
    std::optional<std::vector<RawContentBlock>> content;
    std::optional<std::string_view> contentText;
    std::optional<std::string_view> id;
};

struct RawCompactMetadata {
    std::optional<std::string_view> trigger;
    std::optional<std::int64_t> preTokens;
    std::optional<std::int64_t> postTokens;
};

struct RawTranscriptLine {
    std::optional<std::string_view> type;
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> sessionId;
    std::optional<std::string_view> cwd;
    std::optional<RawMessage> message;
    std::optional<std::string_view> requestId;
    std::optional<std::string_view> uuid;
    std::optional<bool> isMeta;
    std::optional<bool> isCompactSummary;
    std::optional<bool> isSidechain;
    std::optional<std::string_view> subtype;
    std::optional<RawCompactMetadata> compactMetadata;
};

// Decodes transcript lines strictly: a line that is not a JSON object, or holds a listed key
// with a value of another type (at any level), fails as a whole. Token counts are 0 or more: a
// negative count is out of range like a fraction or a number past 64 bits, and fails the line. A
// malformed message "content" loses only that content. One decoder serves a whole file; it is not
// shared between threads.
class RawTranscriptLineDecoder {
  public:
    // The decoded line, or nothing when the line fails. The result (and every view in it) is
    // valid until the next call.
    const RawTranscriptLine* decode(std::string_view utf8Line);
    // The same, parsing in place: the caller guarantees that SIMDJSON_PADDING readable bytes
    // follow the line (as LineReader does), which spares copying every line.
    const RawTranscriptLine* decodePadded(std::string_view utf8Line);

    // The room (bytes of input) a decoder keeps from one file to the next once a line needed
    // more than its first few kilobytes.
    static constexpr std::size_t kKeptCapacity = json::LineParser::kKeptCapacity;

    // Gives back the parser's memory when a long line made it grow past `bytes` of input: it
    // never shrinks by itself, and decoding a line takes several times the line's size. The
    // last decoded line is gone afterwards.
    void releaseMemoryAbove(std::size_t bytes);

  private:
    const RawTranscriptLine* decodeParsed(simdjson::simdjson_result<simdjson::dom::element> parsed);

    json::LineParser parser_;
    RawTranscriptLine line_;
};

}  // namespace tolvin
