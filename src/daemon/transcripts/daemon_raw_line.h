#pragma once

// The live engine's tolerant view of one Claude Code transcript line: only the keys below,
// every one optional, every other key ignored, so that lines of kinds the engine does not act
// on still decode. A present key with a value of another type fails the whole line, except
// "content", which is read as blocks, else as text, else left out. The meter reads lines with
// its own model; the two share only the strict JSON readers.
//
// Texts are views into the decoder's current document: a decoded line lives until the
// decoder's next decode, which is all the engine needs and spares copying large tool output.

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_strict.h"
#include "base/json/line_parser.h"
#include "plan_usage/service_answer.h"

namespace tolvin {

struct DaemonRawCacheCreation {
    std::optional<std::int64_t> ephemeral_5m_input_tokens;
    std::optional<std::int64_t> ephemeral_1h_input_tokens;
};

struct DaemonRawUsage {
    std::optional<std::int64_t> input_tokens;
    std::optional<std::int64_t> output_tokens;
    std::optional<std::int64_t> cache_read_input_tokens;
    std::optional<std::int64_t> cache_creation_input_tokens;
    std::optional<DaemonRawCacheCreation> cache_creation;
};

struct DaemonRawImageSource {
    std::optional<std::string_view> data;
};

struct DaemonRawContentBlock {
    std::optional<std::string_view> type;
    std::optional<std::string_view> text;
    std::optional<DaemonRawImageSource> source;
};

struct DaemonRawMessage {
    std::optional<std::string_view> model;
    std::optional<DaemonRawUsage> usage;
    // From the one key "content": at most one of the two is present.
    std::optional<std::vector<DaemonRawContentBlock>> content;  // an array of valid blocks
    std::optional<std::string_view> contentText;                // a string
};

struct DaemonRawLine {
    std::optional<std::string_view> type;
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> sessionId;
    std::optional<std::string_view> cwd;
    std::optional<DaemonRawMessage> message;
    std::optional<bool> isApiErrorMessage;
    // The summary Claude Code writes as a user line when it compacts a chat's history.
    std::optional<bool> isCompactSummary;
    std::optional<std::string_view> error;
    std::optional<std::string_view> requestId;
    std::optional<std::string_view> aiTitle;
    std::optional<std::string_view> customTitle;
    std::optional<std::string_view> lastPrompt;
    // Of an assistant line, read without ever failing it: whether the service answered its
    // request, its refusal at the plan's limit when it is one (plan_usage/service_answer.h), and
    // whether it carries the limit's figures ("quotaLimits") at all, as Claude Code's refusals do
    // today.
    bool answered = false;
    std::optional<ServiceAnswer::Refusal> refusal;
    bool carriesQuotaLimits = false;
    // Of a user line: whether it sent the service a request (plan_usage/request_dating.h).
    bool sendsRequest = false;
    // A compaction's summary or boundary: the service's answer, dated by the line itself.
    bool compaction = false;
};

// The texts of a line's message content blocks, joined by single spaces; empty without any.
std::string joinedMessageText(const DaemonRawLine& line);

// One reusable decoder (its parser's buffers grow to the longest line and stay).
class DaemonRawLineDecoder {
  public:
    // What a decoder kept from line to line may keep for good: lines up to this size.
    static constexpr std::size_t kKeptCapacity = json::LineParser::kKeptCapacity;

    // `room`: what its parser takes at once for a longer line (json::LineParser).
    explicit DaemonRawLineDecoder(std::size_t room = kKeptCapacity) : parser_(room) {}

    // Nothing when the bytes are not one JSON object of the shape above. With `padded`, the
    // caller guarantees simdjson::SIMDJSON_PADDING readable bytes after the line, which spares
    // a copy.
    std::optional<DaemonRawLine> decode(std::string_view utf8Line, bool padded = false);
    // Frees the parser's buffers when they were grown past `bytes` (one long line is enough).
    void releaseMemoryAbove(std::size_t bytes);

  private:
    json::LineParser parser_;
};

}  // namespace tolvin
