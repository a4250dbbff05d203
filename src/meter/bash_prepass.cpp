#include "base/line_reader.h"
#include "base/text.h"
#include "meter/meter_engine_internal.h"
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

struct OccurrenceTable {
    std::int64_t next = 0;
    std::map<std::string, std::vector<std::int64_t>> byHash;
};

void numberBashUses(const RawTranscriptLine& line, OccurrenceTable& table, GlobalAggregator& agg) {
    if (!line.message || !line.message->content) return;
    for (const RawContentBlock& block : *line.message->content) {
        if (block.type != "tool_use" || block.name != "Bash" || !block.input || !block.input->command) {
            continue;
        }
        std::string hash = stableHash(normalizeBashCommand(*block.input->command));
        table.byHash[hash].push_back(table.next);
        agg.r2TemplateForIndex[table.next] = hash;
        ++table.next;
    }
}

void scanFile(LineReader& reader, const MeterOptions& options, RequestRunTracker& tracker,
              OccurrenceTable& table, GlobalAggregator& agg) {
    RawTranscriptLineDecoder decoder;
    tracker.startFile();
    while (auto raw = reader.nextLine()) {
        std::string_view text = text::trimSpacesAndTabs(*raw);
        if (text.empty() || !mayBeAssistantLine(text)) continue;
        const RawTranscriptLine* line = decoder.decode(text);
        if (line == nullptr || line->type != "assistant" || !inRange(line->timestamp, options)) continue;
        if (tracker.counts(line->requestId)) numberBashUses(*line, table, agg);
    }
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

FileSizeLimits scanBashOccurrences(const std::vector<SessionGroup>& groups,
                                   const MeterOptions& options, GlobalAggregator& agg,
                                   std::int64_t totalFiles, const MeterProgressCallback& onProgress) {
    FileSizeLimits limits;
    std::unordered_set<std::string> seenRequestIds;
    RequestRunTracker tracker(seenRequestIds);
    OccurrenceTable table;
    ProgressThrottle throttle(onProgress);
    std::int64_t filesDone = 0;
    for (const SessionGroup& group : groups) {
        for (const std::string& path : filesInReadingOrder(group)) {
            auto reader = LineReader::open(path);
            if (!reader) {
                limits[path] = 0;
                continue;
            }
            // Read exactly the bytes present now; the main pass reads the same bytes.
            reader->limitToSizeAtOpen();
            limits[path] = reader->sizeAtOpen();
            scanFile(*reader, options, tracker, table, agg);
            ++filesDone;
            throttle.report({filesDone, totalFiles, 0}, filesDone == totalFiles);
        }
    }
    for (const auto& [hash, occurrences] : table.byHash) {
        if (occurrences.size() < kRepeatThreshold) continue;
        agg.r2TemplateOccCount[hash] = static_cast<std::int64_t>(occurrences.size());
        agg.r2QualifyingIndices.insert(occurrences.begin() + 1, occurrences.end());
    }
    return limits;
}

}  // namespace tolvin::MeterEngine
