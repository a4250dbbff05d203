#pragma once

// The digests of a run of lines of one transcript: everything a metering pass (its shell
// pre-pass and its main pass) takes from those lines, whatever the pass's period, kept compact
// enough to hold a whole history between passes. Texts live once in the segment's own buffer
// and are referred to by offset; a request id repeated by the streamed lines of one turn, a
// model and a tool name are kept once per segment.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/iso8601.h"
#include "meter/pricing/cost_math.h"
#include "meter/lines/line_digest.h"

namespace tolvin::MeterEngine {

// Room for a timestamp text written from its instant.
using TimestampText = std::array<char, iso8601::kWithFractionLength>;

// A text of a segment: `size` bytes at `offset` of its buffer; size 0 is the empty text.
struct TextRef {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct CompactToolUse {
    TextRef id;  // empty: absent or empty
    TextRef name;
    TextRef filePath;
    bool hasFilePath = false;
    bool hasCommand = false;
    std::uint64_t templateHash = 0;  // the template's hash of a Bash use with a command
};

struct CompactToolResult {
    TextRef toolUseId;  // never empty
    std::int64_t bytes = 0;
};

// A text that only a few lines keep, outside the line: by line number.
struct LineText {
    std::uint32_t lineNumber = 0;
    TextRef text;
};

struct CompactLine {
    // The usage's five token counts and the text's length, each kept in 32 bits: nearly every
    // line's fit. A line with one that does not keeps them whole in its segment (kWideCounts).
    using Counts = std::array<std::int64_t, 6>;
    struct AssistantFacts {
        TextRef requestId;
        std::array<std::uint32_t, 6> counts{};  // with kWideCounts: [0] indexes `wideCounts`
    };
    struct UserFacts {
        std::int64_t typedBytes = 0;  // with kHasTypedBytes
        std::int64_t imageCount = 0;
        std::int64_t imageTokens = 0;
    };
    struct CompactionFacts {
        TextRef uuid;
        std::int64_t preTokens = 0;
        std::optional<std::int64_t> postTokens;
    };

    static constexpr std::uint8_t kHasModel = 1;
    static constexpr std::uint8_t kHasToolUse = 2;
    static constexpr std::uint8_t kAutomaticCompaction = 4;
    static constexpr std::uint8_t kHasTypedBytes = 8;
    static constexpr std::uint8_t kWideCounts = 16;
    // The timestamp is its instant written with milliseconds, as nearly every line's is: the
    // text is written again from the instant when asked for, not kept. Any other timestamp is
    // kept in the segment's `timestamps`.
    static constexpr std::uint8_t kTimestampFromInstant = 32;
    // `model` past the room of a segment's `models`: the model is in its `manyModels`.
    static constexpr std::uint16_t kModelElsewhere = 0xffff;

    std::uint32_t lineNumber = 0;  // within the segment, from 1
    LineDigest::Kind kind = LineDigest::Kind::assistant;
    std::uint8_t flags = 0;
    std::uint16_t model = 0;       // an assistant line's with kHasModel: into `models`
    double instant = NAN;          // the timestamp parsed; NaN when it does not parse
    std::uint32_t firstBlock = 0;  // its tool uses (assistant) or tool results (user)
    std::uint32_t blockCount = 0;
    // The facts of its kind.
    union Facts {
        Facts() : assistant() {}
        AssistantFacts assistant;
        UserFacts user;
        CompactionFacts compaction;
    } facts;

    bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
    std::optional<double> parsedInstant() const {
        return std::isnan(instant) ? std::nullopt : std::optional<double>(instant);
    }
};

struct DigestSegment {
    std::uint64_t begin = 0;  // the bytes of the file it covers; both are line starts (or ends)
    std::uint64_t end = 0;
    std::int64_t lineCount = -1;  // lines handed out, blank ones included; -1: not opened
    std::int64_t undecodableLines = 0;
    std::uint64_t fingerprint = 0;  // of the lines it was digested from (LineFingerprint)
    // The lines a pass acts on (assistant, user, compaction); the others only name their
    // session and working folder.
    std::vector<CompactLine> lines;
    std::vector<CompactToolUse> toolUses;
    std::vector<CompactToolResult> toolResults;
    std::vector<CompactLine::Counts> wideCounts;  // of the assistant lines with kWideCounts
    std::vector<TextRef> models;                  // the lines' models, nearly always each once
    std::vector<LineText> manyModels;             // of lines with kModelElsewhere, in order
    std::vector<LineText> timestamps;  // non-empty, without kTimestampFromInstant, in order
    std::vector<TextRef> sessionIds;   // non-empty ids, once per run of lines repeating one
    std::optional<TextRef> firstCwd;   // the first non-empty working folder
    std::uint32_t firstCwdBefore = 0;  // how many of `lines` come before its line
    std::string texts;

    bool opened() const { return lineCount >= 0; }
    std::string_view text(TextRef ref) const { return {texts.data() + ref.offset, ref.size}; }
    // A line's timestamp text (empty when absent), in `scratch` when written from its instant.
    std::string_view timestamp(const CompactLine& line, TimestampText& scratch) const;
    // An assistant line's model (empty when absent).
    std::string_view model(const CompactLine& line) const;
    // An assistant line's usage (input, output, cache read, 5-minute and 1-hour cache writes)
    // and the characters of its text blocks, in that order.
    CompactLine::Counts counts(const CompactLine& line) const;
    static TurnUsage usageIn(const CompactLine::Counts& counts);
    std::size_t heldBytes() const;
};

using SegmentRef = std::shared_ptr<const DigestSegment>;

// Reads and digests the lines starting in [begin, end) of a file (lines over `longestLine`
// bytes count as undecodable). Only digests kept for a later pass need their fingerprint: without
// it, `fingerprint` stays 0.
enum class Fingerprint { taken, skipped };
SegmentRef digestSegment(const std::string& path, std::uint64_t begin, std::uint64_t end,
                         std::size_t longestLine, Fingerprint fingerprint = Fingerprint::taken);

// The sealed fingerprint of the lines starting in [begin, end) of a file, as `digestSegment`
// reads them; nothing when the file cannot be opened.
std::optional<std::uint64_t> fingerprintLines(const std::string& path, std::uint64_t begin,
                                              std::uint64_t end, std::size_t longestLine);

// The sealed fingerprint of the lines of segments that follow one another from a file's first
// byte, as one run (LineFingerprint); the same however the lines were cut into segments.
std::uint64_t sealedFingerprintOf(const std::vector<SegmentRef>& segments);

// One segment followed by another of the same file that starts where it ends, as one.
SegmentRef joinSegments(const DigestSegment& first, const DigestSegment& second);

// The pass's view of a compact line. Its blocks go into the two vectors and its timestamp may
// go into `timestamp`, which must outlive the view's use.
LineDigest expandLine(const DigestSegment& segment, const CompactLine& line,
                      std::vector<ToolUseDigest>& toolUses,
                      std::vector<ToolResultDigest>& toolResults, TimestampText& timestamp);

}  // namespace tolvin::MeterEngine
