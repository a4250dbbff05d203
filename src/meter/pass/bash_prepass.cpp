#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>
#include <utility>

#include "base/text/text.h"
#include "meter/pass/meter_engine_internal.h"
#include "meter/pass/ordered_pipeline.h"
#include "meter/pass/progress_throttle.h"
#include "meter/session/text_keys.h"

namespace tolvin::MeterEngine {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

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

// The pre-pass's view of one file: the same request-id rule the main pass prices by. Each
// run's verdict is noted for the main pass, which then need not look its id up again.
class RequestRunTracker {
  public:
    explicit RequestRunTracker(GlobalAggregator& agg)
        : seen_(agg.seenRequestIds), verdicts_(agg.requestRunIsNew) {}
    void startFile() { hasPrevious_ = false; }

    // Whether the main pass will price this assistant line (and so number its Bash uses).
    bool counts(std::optional<std::string_view> requestId) {
        if (!requestId) {
            hasPrevious_ = false;
            return true;
        }
        if (hasPrevious_ && previousId_ == *requestId) return !previousIsRepeat_;
        previousIsRepeat_ = !seen_.insert(*requestId);
        verdicts_.push_back(!previousIsRepeat_);
        previousId_.assign(*requestId);
        hasPrevious_ = true;
        return !previousIsRepeat_;
    }

  private:
    ArenaTextSet& seen_;
    std::vector<bool>& verdicts_;
    bool hasPrevious_ = false;
    std::string previousId_;
    bool previousIsRepeat_ = false;
};

// Numbers the Bash uses of the lines the main pass will price, in the order it meets them.
void scanFile(const FileDigests& digests, const PeriodFilter& period, RequestRunTracker& tracker,
              GlobalAggregator& agg, std::vector<std::uint64_t>& nowRepeating) {
    tracker.startFile();
    for (const SegmentRef& segment : digests.segments) {
        for (const CompactLine& line : segment->lines) {
            if (line.kind != LineDigest::Kind::assistant || !period.contains(*segment, line))
                continue;
            const TextRef requestId = line.facts.assistant.requestId;
            if (!tracker.counts(requestId.size == 0 ? std::nullopt
                                                    : std::optional(segment->text(requestId))))
                continue;
            for (std::uint32_t b = 0; b < line.blockCount; ++b) {
                const CompactToolUse& use = segment->toolUses[line.firstBlock + b];
                if (!use.hasCommand || segment->text(use.name) != "Bash") continue;
                const auto index = static_cast<std::int64_t>(agg.r2TemplateForIndex.size());
                auto [uses, first] = agg.r2UsesOfTemplate.try_emplace(use.templateHash);
                if (first) uses->second.first = index;
                if (++uses->second.count == kRepeatThreshold) {
                    ++agg.r2TemplatesRepeating;
                    nowRepeating.push_back(use.templateHash);
                }
                agg.r2TemplateForIndex.push_back(use.templateHash);
            }
        }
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

std::uint64_t stableHashValue(std::string_view text) {
    std::uint64_t h = kFnvOffsetBasis;
    for (unsigned char byte : text) {
        h ^= byte;
        h *= kFnvPrime;
    }
    return h;
}

std::string stableHash(std::string_view text) {
    return templateKey(stableHashValue(text));
}

struct BashPrePass::Reading {
    explicit Reading(const MeterOptions& options, GlobalAggregator& agg)
        : period(options), tracker(agg) {}
    PeriodFilter period;
    RequestRunTracker tracker;
    std::vector<std::uint64_t> nowRepeating;
};

BashPrePass::BashPrePass(const MeterOptions& options, GlobalAggregator& agg)
    : agg_(agg), reading_(std::make_unique<Reading>(options, agg)) {}

BashPrePass::~BashPrePass() = default;

void BashPrePass::scan(const FileDigests& digests) {
    scanFile(digests, reading_->period, reading_->tracker, agg_, reading_->nowRepeating);
}

std::vector<std::uint64_t> BashPrePass::takeTemplatesNowRepeating() {
    return std::exchange(reading_->nowRepeating, {});
}

void BashPrePass::finish() {
    const std::size_t uses = agg_.r2TemplateForIndex.size();
    agg_.r2QualifyingIndices.assign(uses, false);
    for (std::size_t k = 0; k < uses; ++k) {
        const std::uint64_t hash = agg_.r2TemplateForIndex[k];
        const TemplateUses& all = agg_.r2UsesOfTemplate.at(hash);
        agg_.r2QualifyingIndices[k] =
            all.count >= kRepeatThreshold && all.first != static_cast<std::int64_t>(k);
    }
    for (const auto& [hash, all] : agg_.r2UsesOfTemplate) {
        if (all.count >= kRepeatThreshold) agg_.r2TemplateOccCount[templateKey(hash)] = all.count;
    }
    agg_.r2VerdictsFinal = true;
}

void scanBashOccurrences(const ReadPlan& plan, const MeterOptions& options, GlobalAggregator& agg,
                         unsigned readerThreads, const MeterProgressCallback& onProgress) {
    std::unique_ptr<DigestPipeline> ranges = startDigesting(plan, options, readerThreads);
    scanBashOccurrences(plan, *ranges, options, agg, onProgress);
}

std::vector<FileDigests> scanBashOccurrences(const ReadPlan& plan, DigestPipeline& ranges,
                                             const MeterOptions& options, GlobalAggregator& agg,
                                             const MeterProgressCallback& onProgress,
                                             const OnFileRead& onFileRead) {
    BashPrePass prePass(options, agg);
    ProgressThrottle throttle(onProgress);
    const auto totalFiles = static_cast<std::int64_t>(plan.files.size());
    std::int64_t filesDone = 0;
    std::vector<FileDigests> files;
    files.reserve(plan.files.size());
    for (std::size_t f = 0; f < plan.files.size(); ++f) {
        files.push_back(takeFileDigests(plan.files[f], ranges));
        const FileDigests& digests = files.back();
        if (onFileRead) onFileRead(f, digests);
        prePass.scan(digests);
        if (!digests.opened) continue;
        ++filesDone;
        throttle.report({filesDone, totalFiles, 0}, filesDone == totalFiles);
    }
    prePass.finish();
    return files;
}

}  // namespace tolvin::MeterEngine
