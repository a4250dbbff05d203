#pragma once

// What the metering pass takes from one transcript line, measured once. Decoding and measuring
// (JSON, grapheme counts, result sizes) happen on reader threads; the pass itself consumes
// digests in file order, so the receipt does not depend on how many threads read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meter/lines/turn_usage.h"
#include "meter/lines/raw_transcript_line.h"

namespace tolvin {

// Texts of a digest are views into the segment it was read from.
struct ToolUseDigest {
    std::optional<std::string_view> id;  // present when not empty
    std::string_view name;               // empty when absent
    std::optional<std::string_view> filePath;
    bool hasCommand = false;
};

struct ToolResultDigest {
    std::string_view toolUseId;  // never empty
    std::int64_t bytes = 0;
};

// A line the pass acts on: an assistant line, a user line or a compaction boundary. Every
// other line only names its session and working folder, which the range keeps once.
struct LineDigest {
    enum class Kind : std::uint8_t { assistant, user, compaction };

    Kind kind = Kind::assistant;
    bool hasModel = false;            // assistant: the message names a model (perhaps "")
    bool hasToolUse = false;          // assistant
    bool automaticCompaction = true;  // compaction
    std::int64_t lineNumber = 0;      // within its range of the file, from 1
    std::string_view timestamp;       // empty when absent
    std::optional<double> instant;    // the timestamp parsed, when it parses

    // Assistant lines.
    std::string_view requestId;  // empty when absent
    std::string_view model;      // with `hasModel`
    TurnUsage usage;
    std::int64_t textLength = 0;  // characters of the text blocks
    std::span<const ToolUseDigest> toolUses;

    // User lines.
    std::optional<std::int64_t> typedBytes;  // UTF-8 length of the text the user typed
    std::span<const ToolResultDigest> toolResults;
    std::int64_t imageCount = 0;
    std::int64_t imageTokens = 0;

    // Compaction boundaries.
    std::string_view uuid;  // empty when absent
    std::int64_t preTokens = 0;
    std::optional<std::int64_t> postTokens;  // absent where the transcript gives none
};

// Bytes of the text the user typed on a line, or nothing (meta, compaction summary, side
// chain, text written by Claude Code on the user's behalf).
std::optional<std::int64_t> typedShareBytes(const RawTranscriptLine& line);

// UTF-8 bytes of a tool result's text, and the tokens of an image block (its base64 data's
// characters / 4).
std::int64_t toolResultBytes(const RawContentBlock& block);
std::int64_t imageTokens(const RawContentBlock& block);

}  // namespace tolvin
