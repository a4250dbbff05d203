#pragma once

// What the metering pass takes from one transcript line, measured once. Decoding and measuring
// (JSON, grapheme counts, result sizes) happen on reader threads; the pass itself consumes
// digests in file order, so the receipt does not depend on how many threads read.

#include "meter/cost_math.h"
#include "meter/raw_transcript_line.h"
#include "meter/text_arena.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvin {

// Texts of a digest are views into the arena of the range it was read in.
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

struct LineDigest {
    enum class Kind { undecodable, untyped, assistant, user, system, other };

    Kind kind = Kind::undecodable;
    std::int64_t lineNumber = 0;  // within its range of the file, from 1
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> sessionId;  // present when not empty
    std::optional<std::string_view> cwd;        // present when not empty

    // Assistant lines.
    std::optional<std::string_view> requestId;
    std::optional<std::string_view> model;  // the message's model, when present
    TurnUsage usage;
    bool hasToolUse = false;
    std::int64_t textLength = 0;  // characters of the text blocks
    std::span<const ToolUseDigest> toolUses;

    // User lines.
    std::optional<std::int64_t> typedBytes;  // UTF-8 length of the text the user typed
    std::span<const ToolResultDigest> toolResults;
    std::int64_t imageCount = 0;
    std::int64_t imageTokens = 0;

    // System lines: a compaction boundary with its metadata.
    bool isCompaction = false;
    std::optional<std::string_view> uuid;
    bool automaticCompaction = true;
    std::int64_t preTokens = 0;
    std::int64_t postTokens = 0;

    // Where this line's blocks stand in its store until `bindBlocks` points the spans at them.
    std::size_t firstToolUse = 0, firstToolResult = 0;
};

// Holds what the digests of one range of a file refer to: their texts and their blocks, so a
// range costs a few large allocations instead of several per line.
struct LineDigestStore {
    TextArena texts;
    std::vector<ToolUseDigest> toolUses;
    std::vector<ToolResultDigest> toolResults;
};

// The text the user typed on a line, or nothing (meta, compaction summary, side chain, text
// written by Claude Code on the user's behalf).
std::optional<std::string> extractTypedShareText(const RawTranscriptLine& line);

// The digest of a decoded line; its texts and blocks go into `store`. Its block spans are set
// by `bindBlocks` once every line of the store is digested (the store's vectors still grow).
LineDigest digestLine(const RawTranscriptLine& line, LineDigestStore& store);
void bindBlocks(std::vector<LineDigest>& lines, const LineDigestStore& store);

}  // namespace tolvin
