#pragma once

// What the metering pass takes from one transcript line, measured once. Decoding and measuring
// (JSON, grapheme counts, result sizes) happen on reader threads; the pass itself consumes
// digests in file order, so the receipt does not depend on how many threads read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meter/cost_math.h"
#include "meter/raw_transcript_line.h"
#include "meter/text_arena.h"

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

// A line the pass acts on: an assistant line, a user line or a compaction boundary. Every
// other line only names its session and working folder, which the range keeps once.
struct LineDigest {
    enum class Kind : std::uint8_t { assistant, user, compaction };

    Kind kind = Kind::assistant;
    bool hasModel = false;            // assistant: the message names a model (perhaps "")
    bool hasToolUse = false;          // assistant
    bool automaticCompaction = true;  // compaction
    std::uint32_t firstBlock = 0;     // where its blocks start in the store, until `bindBlocks`
    std::int64_t lineNumber = 0;      // within its range of the file, from 1
    std::string_view timestamp;       // empty when absent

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
    std::int64_t postTokens = 0;
};

// Holds what the digests of one range of a file refer to: their texts and their blocks, so a
// range costs a few large allocations instead of several per line.
struct LineDigestStore {
    TextArena texts;
    std::vector<ToolUseDigest> toolUses;
    std::vector<ToolResultDigest> toolResults;

    std::size_t heldBytes() const;
};

// Bytes of the text the user typed on a line, or nothing (meta, compaction summary, side
// chain, text written by Claude Code on the user's behalf).
std::optional<std::int64_t> typedShareBytes(const RawTranscriptLine& line);

// The digest of a decoded line, or nothing for a line the pass does not act on; its texts and
// blocks go into `store`. Its block spans are set by `bindBlocks` once every line of the store
// is digested (the store's vectors still grow).
std::optional<LineDigest> digestLine(const RawTranscriptLine& line, LineDigestStore& store);
void bindBlocks(std::vector<LineDigest>& lines, const LineDigestStore& store);

}  // namespace tolvin
