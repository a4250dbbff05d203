#include <fmt/format.h>
#include <string.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>
#include <unordered_set>

#include "base/text.h"
#include "meter/meter_engine_internal.h"
#include "meter/ordered_pipeline.h"
#include "meter/progress_throttle.h"
#include "meter/text_arena.h"
#include "meter/text_keys.h"

namespace tolvin::MeterEngine {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::size_t kRepeatThreshold = 3;

struct Replacement {
    const icu::RegexPattern* pattern;
    const char16_t* with;
};

const icu::RegexPattern* compile(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexPattern* compiled =
        icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, status);
    return U_SUCCESS(status) ? compiled : nullptr;
}

// Compiled once per process; a pattern is safe to share between threads, matchers are not.
const icu::RegexPattern* quotedStringRegex() {
    static const icu::RegexPattern* pattern = compile(u"\"[^\"]*\"|'[^']*'");
    return pattern;
}
const icu::RegexPattern* absolutePathRegex() {
    static const icu::RegexPattern* pattern = compile(u"/[^\\s\"']+");
    return pattern;
}
const icu::RegexPattern* numberRegex() {
    static const icu::RegexPattern* pattern = compile(u"\\b\\d+\\b");
    return pattern;
}

icu::UnicodeString replaceAll(const icu::UnicodeString& input, const Replacement& step) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(step.pattern->matcher(input, status));
    if (U_FAILURE(status)) return input;
    // Replacement texts hold no "$" or "\", so they are taken literally.
    icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString(step.with), status);
    return U_SUCCESS(status) ? result : input;
}

// The pre-pass's view of one file: the same request-id rule the main pass prices by.
class RequestRunTracker {
  public:
    void startFile() { hasPrevious_ = false; }

    // Whether the main pass will price this assistant line (and so number its Bash uses).
    bool counts(std::optional<std::string_view> requestId) {
        if (!requestId) {
            hasPrevious_ = false;
            return true;
        }
        if (hasPrevious_ && previousId_ == *requestId) return !previousIsRepeat_;
        previousIsRepeat_ = !seen_.insert(*requestId);
        previousId_.assign(*requestId);
        hasPrevious_ = true;
        return !previousIsRepeat_;
    }

  private:
    ArenaTextSet seen_;
    bool hasPrevious_ = false;
    std::string previousId_;
    bool previousIsRepeat_ = false;
};

// Only assistant lines matter to the pre-pass. JSON can spell "assistant" differently only
// through a \u escape, so a line holding neither the quoted word nor a \u escape cannot be an
// assistant line and is passed over without decoding it.
bool containsQuotedAssistant(std::string_view line) {
    // memmem, not string_view::find: find scans with memchr for the first character, and a
    // quote is the most common byte of a JSON line.
    constexpr std::string_view kQuoted = "\"assistant\"";
    return ::memmem(line.data(), line.size(), kQuoted.data(), kQuoted.size()) != nullptr;
}

// Whether a \uXXXX escape occurs: every backslash starts a two-byte escape, so an escaped
// backslash followed by "u" is not one.
bool containsUnicodeEscape(std::string_view line) {
    const char* p = line.data();
    const char* end = p + line.size();
    while ((p = static_cast<const char*>(
                std::memchr(p, '\\', static_cast<std::size_t>(end - p)))) != nullptr &&
           p + 1 < end) {
        if (p[1] == 'u') return true;
        p += 2;
    }
    return false;
}

bool mayBeAssistantLine(std::string_view line) {
    return containsQuotedAssistant(line) || containsUnicodeEscape(line);
}

// An in-period assistant line as the pre-pass sees it: its request id and the template hashes
// of its Bash uses in block order (hashes[firstHash ... firstHash + hashCount)).
struct BashLine {
    std::optional<std::string_view> requestId;  // a view into the range's texts
    std::uint32_t firstHash = 0;
    std::uint32_t hashCount = 0;
};

struct ScannedRange {
    bool opened = false;
    std::vector<BashLine> lines;
    std::vector<std::uint64_t> hashes;
    std::unique_ptr<TextArena> texts = std::make_unique<TextArena>();

    std::size_t heldBytes() const {
        return lines.capacity() * sizeof(BashLine) + hashes.capacity() * sizeof(std::uint64_t) +
               texts->heldBytes();
    }
};

// Scanned ranges waiting for the pre-pass hold at most about this much, whatever their number.
constexpr std::size_t kScanBudgetBytes = 8 << 20;

ScannedRange scanRange(const ReadPlan& plan, std::size_t range, const MeterOptions& options) {
    const LongLineTurn turn(plan.ranges[range]);
    ScannedRange out;
    // One decoder per thread: its parser keeps its buffers from one range to the next.
    thread_local RawTranscriptLineDecoder decoder;
    out.opened =
        readRange(plan, range, [&](std::optional<std::string_view> text, std::int64_t) {
            if (!text || !mayBeAssistantLine(*text)) return;
            const RawTranscriptLine* line = decoder.decodePadded(*text);
            if (line == nullptr || line->type != "assistant" || !inRange(line->timestamp, options))
                return;
            BashLine bash;
            if (line->requestId && !line->requestId->empty())
                bash.requestId = out.texts->store(*line->requestId);
            bash.firstHash = static_cast<std::uint32_t>(out.hashes.size());
            if (line->message && line->message->content) {
                for (const RawContentBlock& block : *line->message->content) {
                    if (block.type == "tool_use" && block.name == "Bash" && block.input &&
                        block.input->command) {
                        out.hashes.push_back(
                            stableHashValue(normalizeBashCommand(*block.input->command)));
                    }
                }
            }
            bash.hashCount = static_cast<std::uint32_t>(out.hashes.size() - bash.firstHash);
            out.lines.push_back(bash);
        }) >= 0;
    decoder.releaseMemoryAbove(kKeptDecoderCapacity);
    return out;
}

}  // namespace

std::string normalizeBashCommand(std::string_view command) {
    const icu::RegexPattern* quoted = quotedStringRegex();
    const icu::RegexPattern* path = absolutePathRegex();
    const icu::RegexPattern* number = numberRegex();
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(command.data(), static_cast<int32_t>(command.size())));
    if (quoted != nullptr) text = replaceAll(text, {quoted, u"<STR>"});
    if (path != nullptr) text = replaceAll(text, {path, u"<PATH>"});
    if (number != nullptr) text = replaceAll(text, {number, u"<NUM>"});
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::uint64_t stableHashValue(std::string_view text) {
    std::uint64_t h = kFnvOffsetBasis;
    for (unsigned char byte : text) {
        h ^= byte;
        h *= kFnvPrime;
    }
    return h;
}

std::string templateKey(std::uint64_t hash) {
    return fmt::format("{:x}", hash);
}

std::string stableHash(std::string_view text) {
    return templateKey(stableHashValue(text));
}

void scanBashOccurrences(const ReadPlan& plan, const MeterOptions& options, GlobalAggregator& agg,
                         unsigned readerThreads, const MeterProgressCallback& onProgress) {
    OrderedPipeline<ScannedRange> ranges(
        plan.ranges.size(), readerThreads, kScanBudgetBytes,
        [&plan, &options](std::size_t i) { return scanRange(plan, i, options); });
    RequestRunTracker tracker;
    std::unordered_map<std::uint64_t, std::vector<std::int64_t>> occurrences;
    ProgressThrottle throttle(onProgress);
    const auto totalFiles = static_cast<std::int64_t>(plan.files.size());
    std::int64_t filesDone = 0;
    for (const PlannedFile& file : plan.files) {
        tracker.startFile();
        bool opened = false;
        bool ended = false;  // a range that cannot be read ends the file, as in the main pass
        for (std::size_t i = 0; i < file.rangeCount; ++i) {
            ScannedRange range = ranges.next();
            ended = ended || !range.opened;
            if (ended) continue;
            opened = true;
            for (const BashLine& line : range.lines) {
                if (!tracker.counts(line.requestId)) continue;
                for (std::uint32_t h = 0; h < line.hashCount; ++h) {
                    const std::uint64_t hash = range.hashes[line.firstHash + h];
                    occurrences[hash].push_back(
                        static_cast<std::int64_t>(agg.r2TemplateForIndex.size()));
                    agg.r2TemplateForIndex.push_back(hash);
                }
            }
        }
        if (!opened) continue;
        ++filesDone;
        throttle.report({filesDone, totalFiles, 0}, filesDone == totalFiles);
    }
    agg.r2QualifyingIndices.assign(agg.r2TemplateForIndex.size(), false);
    for (const auto& [hash, indices] : occurrences) {
        if (indices.size() < kRepeatThreshold) continue;
        agg.r2TemplateOccCount[templateKey(hash)] = static_cast<std::int64_t>(indices.size());
        for (std::size_t k = 1; k < indices.size(); ++k) {
            agg.r2QualifyingIndices[static_cast<std::size_t>(indices[k])] = true;
        }
    }
}

}  // namespace tolvin::MeterEngine
