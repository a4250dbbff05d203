#include "meter/pass/digest_segment.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/files/line_reader.h"
#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "base/time/iso8601.h"
#include "meter/lines/line_fingerprint.h"
#include "meter/pass/meter_engine_internal.h"
#include "meter/pass/read_plan.h"

namespace tolvin::MeterEngine {
namespace {

// Names (models, tools) are few; a segment keeps each once.
constexpr std::size_t kNamesKept = 16;
// Tool uses whose ids a later tool result may name without keeping the id again.
constexpr std::size_t kRecentUsesKept = 16;

class SegmentBuilder {
  public:
    explicit SegmentBuilder(DigestSegment& segment) : s_(segment) {}

    void addDecoded(const RawTranscriptLine& line, std::int64_t lineNumber) {
        noteIdentity(line);
        if (!line.type) return;
        CompactLine digest;
        digest.lineNumber = static_cast<std::uint32_t>(lineNumber);
        if (*line.type == "assistant") {
            digest.kind = LineDigest::Kind::assistant;
            digestAssistant(line, digest);
        } else if (*line.type == "user") {
            digest.kind = LineDigest::Kind::user;
            digest.facts.user = {};
            digestUser(line, digest);
        } else if (*line.type == "system" && line.subtype == "compact_boundary" &&
                   line.compactMetadata) {
            digest.kind = LineDigest::Kind::compaction;
            digest.facts.compaction = {};
            digestCompaction(line, digest);
        } else {
            return;
        }
        if (line.timestamp) storeTimestamp(*line.timestamp, digest);
        s_.lines.push_back(digest);
    }

  private:
    void storeTimestamp(std::string_view text, CompactLine& digest) {
        const std::optional<double> instant = iso8601::parse(text);
        if (instant) digest.instant = *instant;
        if (instant && text.size() == iso8601::kWithFractionLength) {
            TimestampText written;
            iso8601::writeWithFraction(*instant, written);
            if (text == std::string_view(written.data(), written.size())) {
                digest.flags |= CompactLine::kTimestampFromInstant;
                return;
            }
        }
        if (!text.empty()) s_.timestamps.push_back({digest.lineNumber, store(text)});
    }

    TextRef store(std::string_view text) {
        const TextRef ref{static_cast<std::uint32_t>(s_.texts.size()),
                          static_cast<std::uint32_t>(text.size())};
        s_.texts.append(text);
        return ref;
    }

    TextRef storeName(std::string_view text) {
        for (TextRef name : names_) {
            if (s_.text(name) == text) return name;
        }
        const TextRef ref = store(text);
        if (names_.size() < kNamesKept) names_.push_back(ref);
        return ref;
    }

    void storeModel(std::string_view text, CompactLine& digest) {
        for (std::size_t k = 0; k < std::min(s_.models.size(), kNamesKept); ++k) {
            if (s_.text(s_.models[k]) == text) {
                digest.model = static_cast<std::uint16_t>(k);
                return;
            }
        }
        const TextRef ref = storeName(text);
        if (s_.models.size() < CompactLine::kModelElsewhere) {
            digest.model = static_cast<std::uint16_t>(s_.models.size());
            s_.models.push_back(ref);
        } else {
            digest.model = CompactLine::kModelElsewhere;
            s_.manyModels.push_back({digest.lineNumber, ref});
        }
    }

    // The streamed lines of one turn repeat its request id.
    TextRef storeRequestId(std::string_view text) {
        if (!text.empty() && s_.text(lastRequestId_) == text) return lastRequestId_;
        lastRequestId_ = store(text);
        return lastRequestId_;
    }

    // A tool result names a use made a few lines before it: its id is kept once.
    TextRef storeToolUseId(std::string_view id) {
        for (TextRef use : recentUseIds_) {
            if (use.size != 0 && s_.text(use) == id) return use;
        }
        return store(id);
    }

    void noteIdentity(const RawTranscriptLine& line) {
        if (line.sessionId && !line.sessionId->empty() &&
            (s_.sessionIds.empty() || s_.text(s_.sessionIds.back()) != *line.sessionId)) {
            s_.sessionIds.push_back(store(*line.sessionId));
        }
        if (!s_.firstCwd && line.cwd && !line.cwd->empty()) {
            s_.firstCwd = store(*line.cwd);
            s_.firstCwdBefore = static_cast<std::uint32_t>(s_.lines.size());
        }
    }

    void digestAssistant(const RawTranscriptLine& line, CompactLine& digest) {
        CompactLine::AssistantFacts& facts = digest.facts.assistant;
        digest.firstBlock = static_cast<std::uint32_t>(s_.toolUses.size());
        if (line.requestId) facts.requestId = storeRequestId(*line.requestId);
        std::int64_t textLength = 0;
        if (line.message && line.message->model) {
            digest.flags |= CompactLine::kHasModel;
            storeModel(*line.message->model, digest);
        }
        if (line.message && line.message->content) {
            for (const RawContentBlock& block : *line.message->content) {
                if (block.type == "tool_use") {
                    digest.flags |= CompactLine::kHasToolUse;
                    s_.toolUses.push_back(toolUse(block));
                } else if (block.type == "text" && block.text) {
                    textLength = addSaturating(
                        textLength, static_cast<std::int64_t>(text::graphemeCount(*block.text)));
                }
            }
        }
        digest.blockCount = static_cast<std::uint32_t>(s_.toolUses.size() - digest.firstBlock);
        const TurnUsage usage = TurnUsage::of(line);
        storeCounts(
            {usage.input, usage.output, usage.cacheRead, usage.cache5m, usage.cache1h, textLength},
            digest);
    }

    void storeCounts(const CompactLine::Counts& counts, CompactLine& digest) {
        std::array<std::uint32_t, 6>& kept = digest.facts.assistant.counts;
        const bool narrow = std::all_of(counts.begin(), counts.end(), [](std::int64_t count) {
            return count >= 0 && count <= std::numeric_limits<std::uint32_t>::max();
        });
        if (narrow) {
            for (std::size_t k = 0; k < counts.size(); ++k) {
                kept[k] = static_cast<std::uint32_t>(counts[k]);
            }
            return;
        }
        digest.flags |= CompactLine::kWideCounts;
        kept[0] = static_cast<std::uint32_t>(s_.wideCounts.size());
        s_.wideCounts.push_back(counts);
    }

    CompactToolUse toolUse(const RawContentBlock& block) {
        CompactToolUse use;
        if (block.id && !block.id->empty()) {
            use.id = store(*block.id);
            recentUseIds_[usesSeen_++ % recentUseIds_.size()] = use.id;
        }
        if (block.name) use.name = storeName(*block.name);
        if (block.input) {
            if (block.input->file_path) {
                use.hasFilePath = true;
                use.filePath = store(*block.input->file_path);
            }
            use.hasCommand = block.input->command.has_value();
            if (use.hasCommand && block.name == "Bash") {
                use.templateHash = stableHashValue(normalizeBashCommand(*block.input->command));
            }
        }
        return use;
    }

    void digestUser(const RawTranscriptLine& line, CompactLine& digest) {
        CompactLine::UserFacts& facts = digest.facts.user;
        digest.firstBlock = static_cast<std::uint32_t>(s_.toolResults.size());
        if (std::optional<std::int64_t> typed = typedShareBytes(line)) {
            digest.flags |= CompactLine::kHasTypedBytes;
            facts.typedBytes = *typed;
        }
        if (line.message && line.message->content) {
            for (const RawContentBlock& block : *line.message->content) {
                if (block.type == "tool_result") {
                    if (block.tool_use_id && !block.tool_use_id->empty()) {
                        s_.toolResults.push_back(
                            {storeToolUseId(*block.tool_use_id), toolResultBytes(block)});
                    }
                } else if (block.type == "image") {
                    facts.imageCount += 1;
                    facts.imageTokens = addSaturating(facts.imageTokens, imageTokens(block));
                }
            }
        }
        digest.blockCount = static_cast<std::uint32_t>(s_.toolResults.size() - digest.firstBlock);
    }

    void digestCompaction(const RawTranscriptLine& line, CompactLine& digest) {
        CompactLine::CompactionFacts& facts = digest.facts.compaction;
        if (line.uuid) facts.uuid = store(*line.uuid);
        if (line.compactMetadata->trigger.value_or("auto") == "auto") {
            digest.flags |= CompactLine::kAutomaticCompaction;
        }
        facts.preTokens = line.compactMetadata->preTokens.value_or(0);
        facts.postTokens = line.compactMetadata->postTokens;
    }

    DigestSegment& s_;
    std::vector<TextRef> names_;
    std::array<TextRef, kRecentUsesKept> recentUseIds_{};
    std::size_t usesSeen_ = 0;
    TextRef lastRequestId_;
};

template <typename T>
void shrink(std::vector<T>& v) {
    if (v.capacity() > v.size()) v.shrink_to_fit();
}

TextRef moved(TextRef ref, std::uint32_t by) {
    return {ref.offset + by, ref.size};
}

// Room a thread keeps in each of its scratch segment's containers between segments.
constexpr std::size_t kKeptScratchBytes = 1 << 20;

// The segment as it is built, one per thread: its vectors keep their room from one segment to
// the next, so a segment is copied out once at its exact size instead of growing step by step
// and being shrunk after.
DigestSegment& scratchSegment() {
    thread_local DigestSegment scratch;
    scratch.lines.clear();
    scratch.toolUses.clear();
    scratch.toolResults.clear();
    scratch.wideCounts.clear();
    scratch.models.clear();
    scratch.manyModels.clear();
    scratch.timestamps.clear();
    scratch.sessionIds.clear();
    scratch.firstCwd.reset();
    scratch.firstCwdBefore = 0;
    scratch.texts.clear();
    return scratch;
}

// Gives back the room of a scratch vector that one large segment grew past what most need.
template <typename T>
void capRoom(std::vector<T>& v) {
    if (v.capacity() * sizeof(T) > kKeptScratchBytes) std::vector<T>().swap(v);
}

std::shared_ptr<DigestSegment> copiedOut(const DigestSegment& built) {
    auto segment = std::make_shared<DigestSegment>();
    segment->lines.assign(built.lines.begin(), built.lines.end());
    segment->toolUses.assign(built.toolUses.begin(), built.toolUses.end());
    segment->toolResults.assign(built.toolResults.begin(), built.toolResults.end());
    segment->wideCounts.assign(built.wideCounts.begin(), built.wideCounts.end());
    segment->models.assign(built.models.begin(), built.models.end());
    segment->manyModels.assign(built.manyModels.begin(), built.manyModels.end());
    segment->timestamps.assign(built.timestamps.begin(), built.timestamps.end());
    segment->sessionIds.assign(built.sessionIds.begin(), built.sessionIds.end());
    segment->firstCwd = built.firstCwd;
    segment->firstCwdBefore = built.firstCwdBefore;
    segment->texts = built.texts;  // a copy takes the exact size
    return segment;
}

// Decodes a line read with its UTF-8 unchecked, and leaves `text` as the reader would have
// handed it out checked. The parser rejects ill-formed UTF-8 itself, so a line it takes was
// valid as read: only a line it rejects is checked, and parsed again once repaired.
const RawTranscriptLine* decodeRepairing(RawTranscriptLineDecoder& decoder,
                                         std::optional<std::string_view>& text,
                                         std::string& repaired) {
    if (!text) return nullptr;
    if (const RawTranscriptLine* line = decoder.decodePadded(*text)) return line;
    if (text::isValidUtf8(*text)) return nullptr;
    // A line there is no memory to repair fails the read (std::bad_alloc): passed over, it
    // would be a line the figures leave out unsaid.
    repaired = text::repairUtf8(*text);
    repaired.reserve(repaired.size() + LineReader::kReadablePadding);
    text = repaired;
    return decoder.decodePadded(*text);
}

}  // namespace

CompactLine::Counts DigestSegment::counts(const CompactLine& line) const {
    const std::array<std::uint32_t, 6>& kept = line.facts.assistant.counts;
    if (line.has(CompactLine::kWideCounts)) return wideCounts[kept[0]];
    CompactLine::Counts counts;
    std::copy(kept.begin(), kept.end(), counts.begin());
    return counts;
}

TurnUsage DigestSegment::usageIn(const CompactLine::Counts& counts) {
    return {.input = counts[0],
            .output = counts[1],
            .cacheRead = counts[2],
            .cache5m = counts[3],
            .cache1h = counts[4]};
}

namespace {

// The text a line keeps outside itself, if any.
std::optional<TextRef> textOfLine(const std::vector<LineText>& texts, std::uint32_t lineNumber) {
    const auto found = std::lower_bound(
        texts.begin(), texts.end(), lineNumber,
        [](const LineText& text, std::uint32_t number) { return text.lineNumber < number; });
    if (found == texts.end() || found->lineNumber != lineNumber) return std::nullopt;
    return found->text;
}

}  // namespace

std::string_view DigestSegment::timestamp(const CompactLine& line, TimestampText& scratch) const {
    if (!line.has(CompactLine::kTimestampFromInstant)) {
        return text(textOfLine(timestamps, line.lineNumber).value_or(TextRef{}));
    }
    iso8601::writeWithFraction(line.instant, scratch);
    return {scratch.data(), scratch.size()};
}

std::string_view DigestSegment::model(const CompactLine& line) const {
    if (!line.has(CompactLine::kHasModel)) return {};
    if (line.model != CompactLine::kModelElsewhere) return text(models[line.model]);
    return text(textOfLine(manyModels, line.lineNumber).value_or(TextRef{}));
}

std::size_t DigestSegment::heldBytes() const {
    return sizeof(DigestSegment) + lines.capacity() * sizeof(CompactLine) +
           toolUses.capacity() * sizeof(CompactToolUse) +
           toolResults.capacity() * sizeof(CompactToolResult) +
           wideCounts.capacity() * sizeof(CompactLine::Counts) +
           models.capacity() * sizeof(TextRef) +
           (manyModels.capacity() + timestamps.capacity()) * sizeof(LineText) +
           sessionIds.capacity() * sizeof(TextRef) + texts.capacity();
}

SegmentRef digestSegment(const std::string& path, std::uint64_t begin, std::uint64_t end,
                         std::size_t longestLine, Fingerprint taken) {
    DigestSegment& built = scratchSegment();
    SegmentBuilder builder(built);
    LineFingerprint fingerprint;
    std::int64_t undecodable = 0;
    // One decoder per thread: its parser keeps its buffers from one segment to the next.
    thread_local RawTranscriptLineDecoder decoder;
    std::string repaired;
    const std::int64_t lineCount = readLines(
        path, begin, end, longestLine,
        [&](std::optional<std::string_view> text, std::int64_t lineNumber) {
            const RawTranscriptLine* line = decodeRepairing(decoder, text, repaired);
            if (taken == Fingerprint::taken) fingerprint.add(text, lineNumber);
            if (line == nullptr) {
                ++undecodable;
                return;
            }
            builder.addDecoded(*line, lineNumber);
        },
        Utf8::unchecked);
    decoder.releaseMemoryAbove(RawTranscriptLineDecoder::kKeptCapacity);
    std::shared_ptr<DigestSegment> segment = copiedOut(built);
    segment->begin = begin;
    segment->end = end;
    segment->lineCount = lineCount;
    segment->undecodableLines = undecodable;
    segment->fingerprint = fingerprint.value();
    capRoom(built.lines);
    capRoom(built.toolUses);
    capRoom(built.toolResults);
    capRoom(built.wideCounts);
    capRoom(built.models);
    capRoom(built.manyModels);
    capRoom(built.timestamps);
    capRoom(built.sessionIds);
    if (built.texts.capacity() > kKeptScratchBytes) std::string().swap(built.texts);
    return segment;
}

std::optional<std::uint64_t> fingerprintLines(const std::string& path, std::uint64_t begin,
                                              std::uint64_t end, std::size_t longestLine) {
    LineFingerprint fingerprint;
    const std::int64_t lines =
        readLines(path, begin, end, longestLine,
                  [&](std::optional<std::string_view> text, std::int64_t lineNumber) {
                      fingerprint.add(text, lineNumber);
                  });
    if (lines < 0) return std::nullopt;
    return LineFingerprint::sealed(fingerprint.value(), lines);
}

std::uint64_t sealedFingerprintOf(const std::vector<SegmentRef>& segments) {
    return LineFingerprint::sealedOfRuns(segments);
}

namespace {

// Adds the models of a segment joined to `joined` that it does not name yet; where each of them
// is in the joined models, or kModelElsewhere past their room.
std::vector<std::uint16_t> joinModels(DigestSegment& joined, const std::vector<TextRef>& models,
                                      std::uint32_t textShift) {
    std::vector<std::uint16_t> at;
    at.reserve(models.size());
    const std::size_t named = std::min(joined.models.size(), kNamesKept);
    for (TextRef model : models) {
        const TextRef ref = moved(model, textShift);
        std::size_t k = 0;
        while (k < named && joined.text(joined.models[k]) != joined.text(ref)) ++k;
        if (k == named) {
            if (joined.models.size() >= CompactLine::kModelElsewhere) {
                at.push_back(CompactLine::kModelElsewhere);
                continue;
            }
            k = joined.models.size();
            joined.models.push_back(ref);
        }
        at.push_back(static_cast<std::uint16_t>(k));
    }
    return at;
}

}  // namespace

SegmentRef joinSegments(const DigestSegment& first, const DigestSegment& second) {
    auto joined = std::make_shared<DigestSegment>(first);
    DigestSegment& j = *joined;
    const auto textShift = static_cast<std::uint32_t>(first.texts.size());
    const auto lineShift = static_cast<std::uint32_t>(first.lineCount);
    const auto useShift = static_cast<std::uint32_t>(first.toolUses.size());
    const auto resultShift = static_cast<std::uint32_t>(first.toolResults.size());
    const auto wideShift = static_cast<std::uint32_t>(first.wideCounts.size());
    j.end = second.end;
    j.fingerprint = LineFingerprint::join(first.fingerprint, first.lineCount, second.fingerprint);
    j.lineCount += second.lineCount;
    j.undecodableLines += second.undecodableLines;
    j.texts += second.texts;
    j.texts.shrink_to_fit();
    if (!j.firstCwd && second.firstCwd) {
        j.firstCwd = moved(*second.firstCwd, textShift);
        j.firstCwdBefore = static_cast<std::uint32_t>(first.lines.size()) + second.firstCwdBefore;
    }
    for (TextRef id : second.sessionIds) j.sessionIds.push_back(moved(id, textShift));
    for (CompactToolUse use : second.toolUses) {
        use.id = moved(use.id, textShift);
        use.name = moved(use.name, textShift);
        use.filePath = moved(use.filePath, textShift);
        j.toolUses.push_back(use);
    }
    for (CompactToolResult result : second.toolResults) {
        result.toolUseId = moved(result.toolUseId, textShift);
        j.toolResults.push_back(result);
    }
    j.wideCounts.insert(j.wideCounts.end(), second.wideCounts.begin(), second.wideCounts.end());
    for (const LineText& timestamp : second.timestamps) {
        j.timestamps.push_back(
            {timestamp.lineNumber + lineShift, moved(timestamp.text, textShift)});
    }
    const std::vector<std::uint16_t> modelAt = joinModels(j, second.models, textShift);
    for (CompactLine line : second.lines) {
        line.lineNumber += lineShift;
        if (line.kind == LineDigest::Kind::assistant && line.has(CompactLine::kHasModel)) {
            const std::uint16_t kept = line.model;
            line.model = kept == CompactLine::kModelElsewhere ? kept : modelAt[kept];
            if (line.model == CompactLine::kModelElsewhere) {
                const TextRef model =
                    kept == CompactLine::kModelElsewhere
                        ? textOfLine(second.manyModels, line.lineNumber - lineShift)
                              .value_or(TextRef{})
                        : second.models[kept];
                j.manyModels.push_back({line.lineNumber, moved(model, textShift)});
            }
        }
        switch (line.kind) {
            case LineDigest::Kind::assistant:
                line.firstBlock += useShift;
                line.facts.assistant.requestId = moved(line.facts.assistant.requestId, textShift);
                if (line.has(CompactLine::kWideCounts)) line.facts.assistant.counts[0] += wideShift;
                break;
            case LineDigest::Kind::user:
                line.firstBlock += resultShift;
                break;
            case LineDigest::Kind::compaction:
                line.facts.compaction.uuid = moved(line.facts.compaction.uuid, textShift);
                break;
        }
        j.lines.push_back(line);
    }
    shrink(j.lines);
    shrink(j.toolUses);
    shrink(j.toolResults);
    shrink(j.wideCounts);
    shrink(j.models);
    shrink(j.manyModels);
    shrink(j.timestamps);
    shrink(j.sessionIds);
    return joined;
}

LineDigest expandLine(const DigestSegment& segment, const CompactLine& line,
                      std::vector<ToolUseDigest>& toolUses,
                      std::vector<ToolResultDigest>& toolResults, TimestampText& timestamp) {
    LineDigest digest;
    digest.kind = line.kind;
    digest.timestamp = segment.timestamp(line, timestamp);
    digest.instant = line.parsedInstant();
    switch (line.kind) {
        case LineDigest::Kind::assistant: {
            const CompactLine::AssistantFacts& facts = line.facts.assistant;
            digest.hasModel = line.has(CompactLine::kHasModel);
            digest.hasToolUse = line.has(CompactLine::kHasToolUse);
            digest.requestId = segment.text(facts.requestId);
            digest.model = segment.model(line);
            const CompactLine::Counts counts = segment.counts(line);
            digest.usage = DigestSegment::usageIn(counts);
            digest.textLength = counts[5];
            toolUses.clear();
            for (std::uint32_t i = 0; i < line.blockCount; ++i) {
                const CompactToolUse& use = segment.toolUses[line.firstBlock + i];
                ToolUseDigest view;
                if (use.id.size > 0) view.id = segment.text(use.id);
                view.name = segment.text(use.name);
                if (use.hasFilePath) view.filePath = segment.text(use.filePath);
                view.hasCommand = use.hasCommand;
                toolUses.push_back(view);
            }
            digest.toolUses = toolUses;
            break;
        }
        case LineDigest::Kind::user: {
            const CompactLine::UserFacts& facts = line.facts.user;
            if (line.has(CompactLine::kHasTypedBytes)) digest.typedBytes = facts.typedBytes;
            digest.imageCount = facts.imageCount;
            digest.imageTokens = facts.imageTokens;
            toolResults.clear();
            for (std::uint32_t i = 0; i < line.blockCount; ++i) {
                const CompactToolResult& result = segment.toolResults[line.firstBlock + i];
                toolResults.push_back({segment.text(result.toolUseId), result.bytes});
            }
            digest.toolResults = toolResults;
            break;
        }
        case LineDigest::Kind::compaction: {
            const CompactLine::CompactionFacts& facts = line.facts.compaction;
            digest.automaticCompaction = line.has(CompactLine::kAutomaticCompaction);
            digest.uuid = segment.text(facts.uuid);
            digest.preTokens = facts.preTokens;
            digest.postTokens = facts.postTokens;
            break;
        }
    }
    return digest;
}

}  // namespace tolvin::MeterEngine
