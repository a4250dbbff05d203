#pragma once

// What the metering pass takes from one transcript line, measured once. Decoding and measuring
// (JSON, grapheme counts, result sizes) happen on reader threads; the pass itself consumes
// digests in file order, so the receipt does not depend on how many threads read.

#include "meter/cost_math.h"
#include "meter/raw_transcript_line.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

struct ToolUseDigest {
    std::optional<std::string> id;  // present when not empty
    std::string name;               // empty when absent
    std::optional<std::string> filePath;
    bool hasCommand = false;
};

struct ToolResultDigest {
    std::string toolUseId;  // never empty
    std::int64_t bytes = 0;
};

struct LineDigest {
    enum class Kind { undecodable, untyped, assistant, user, system, other };

    Kind kind = Kind::undecodable;
    std::int64_t lineNumber = 0;  // within its range of the file, from 1
    std::optional<std::string> timestamp;
    std::optional<std::string> sessionId;  // present when not empty
    std::optional<std::string> cwd;        // present when not empty

    // Assistant lines.
    std::optional<std::string> requestId;
    std::optional<std::string> model;  // the message's model, when present
    TurnUsage usage;
    bool hasToolUse = false;
    std::int64_t textLength = 0;  // characters of the text blocks
    std::vector<ToolUseDigest> toolUses;

    // User lines.
    std::optional<std::int64_t> typedBytes;  // UTF-8 length of the text the user typed
    std::vector<ToolResultDigest> toolResults;
    std::int64_t imageCount = 0;
    std::int64_t imageTokens = 0;

    // System lines: a compaction boundary with its metadata.
    bool isCompaction = false;
    std::optional<std::string> uuid;
    bool automaticCompaction = true;
    std::int64_t preTokens = 0;
    std::int64_t postTokens = 0;
};

// The text the user typed on a line, or nothing (meta, compaction summary, side chain, text
// written by Claude Code on the user's behalf).
std::optional<std::string> extractTypedShareText(const RawTranscriptLine& line);

LineDigest digestLine(const RawTranscriptLine& line);

}  // namespace tolvin
