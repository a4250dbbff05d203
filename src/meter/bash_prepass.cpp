#include "base/text.h"
#include "meter/meter_engine_internal.h"
#include "meter/ordered_pipeline.h"
#include "meter/progress_throttle.h"

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <unordered_set>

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
    icu::RegexPattern* compiled = icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, status);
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
    explicit RequestRunTracker(std::unordered_set<std::string>& seen) : seen_(seen) {}

    void startFile() { previous_.reset(); }

    // Whether the main pass will price this assistant line (and so number its Bash uses).
    bool counts(std::optional<std::string_view> requestId) {
        if (!requestId || requestId->empty()) {
            previous_.reset();
            return true;
        }
        if (previous_ && previous_->id == *requestId) return !previous_->isRepeat;
        bool isRepeat = seen_.contains(std::string(*requestId));
        if (!isRepeat) seen_.emplace(*requestId);
        previous_ = Previous{std::string(*requestId), isRepeat};
        return !isRepeat;
    }

private:
    struct Previous {
        std::string id;
        bool isRepeat;
    };
    std::unordered_set<std::string>& seen_;
    std::optional<Previous> previous_;
};

// Only assistant lines matter to the pre-pass. JSON can spell "assistant" differently only
// through a \u escape, so a line holding neither the quoted word nor a \u escape cannot be an
// assistant line and is passed over without decoding it.
bool mayBeAssistantLine(std::string_view line) {
    return line.find("\"assistant\"") != std::string_view::npos ||
           line.find("\\u") != std::string_view::npos;
}

// An in-period assistant line as the pre-pass sees it: its request id and the template hashes
// of its Bash uses in block order.
struct BashLine {
    std::optional<std::string> requestId;
    std::vector<std::string> templateHashes;
};

struct ScannedRange {
    bool opened = false;
    std::vector<BashLine> lines;
};

ScannedRange scanRange(const ReadPlan& plan, std::size_t range, const MeterOptions& options) {
    ScannedRange out;
    // One decoder per thread: its parser keeps its buffers from one range to the next.
    thread_local RawTranscriptLineDecoder decoder;
    out.opened = readRange(plan, range, [&](std::string_view text, std::int64_t) {
        if (!mayBeAssistantLine(text)) return;
        const RawTranscriptLine* line = decoder.decodePadded(text);
        if (line == nullptr || line->type != "assistant" || !inRange(line->timestamp, options)) return;
        BashLine bash;
        if (line->requestId && !line->requestId->empty()) bash.requestId = std::string(*line->requestId);
        if (line->message && line->message->content) {
            for (const RawContentBlock& block : *line->message->content) {
                if (block.type == "tool_use" && block.name == "Bash" && block.input && block.input->command) {
                    bash.templateHashes.push_back(stableHash(normalizeBashCommand(*block.input->command)));
                }
            }
        }
        out.lines.push_back(std::move(bash));
    }) >= 0;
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

std::string stableHash(std::string_view text) {
    std::uint64_t h = kFnvOffsetBasis;
    for (unsigned char byte : text) {
        h ^= byte;
        h *= kFnvPrime;
    }
    return fmt::format("{:x}", h);
}

void scanBashOccurrences(const ReadPlan& plan, const MeterOptions& options, GlobalAggregator& agg,
                         unsigned readerThreads, const MeterProgressCallback& onProgress) {
    OrderedPipeline<ScannedRange> ranges(
        plan.ranges.size(), readerThreads,
        [&plan, &options](std::size_t i) { return scanRange(plan, i, options); });
    std::unordered_set<std::string> seenRequestIds;
    RequestRunTracker tracker(seenRequestIds);
    std::map<std::string, std::vector<std::int64_t>> occurrences;
    std::int64_t next = 0;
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
                for (const std::string& hash : line.templateHashes) {
                    occurrences[hash].push_back(next);
                    agg.r2TemplateForIndex[next] = hash;
                    ++next;
                }
            }
        }
        if (!opened) continue;
        ++filesDone;
        throttle.report({filesDone, totalFiles, 0}, filesDone == totalFiles);
    }
    for (const auto& [hash, indices] : occurrences) {
        if (indices.size() < kRepeatThreshold) continue;
        agg.r2TemplateOccCount[hash] = static_cast<std::int64_t>(indices.size());
        agg.r2QualifyingIndices.insert(indices.begin() + 1, indices.end());
    }
}

}  // namespace tolvin::MeterEngine
