// Keeping what a pass metered of a chat, and adding it again in a later pass while everything
// the chat's figures came from is unchanged.

#include <algorithm>
#include <cmath>

#include "meter/pass/meter_engine_internal.h"
#include "meter/pass/session_records.h"

namespace tolvin::MeterEngine {
namespace {

// What the pre-pass told the chats of the Bash use it numbered `at`.
BashUseVerdict bashUseAt(const GlobalAggregator& agg, std::int64_t at) {
    const auto k = static_cast<std::size_t>(at);
    BashUseVerdict verdict;
    verdict.qualifies = k < agg.r2QualifyingIndices.size() && agg.r2QualifyingIndices[k];
    if (verdict.qualifies && k < agg.r2TemplateForIndex.size()) {
        verdict.templateHash = agg.r2TemplateForIndex[k];
    }
    return verdict;
}

std::int64_t lineCountOf(const FileDigests& digests) {
    std::int64_t lines = 0;
    for (const SegmentRef& segment : digests.segments) lines += segment->lineCount;
    return lines;
}

// The lines of a chat's files as the pass has them; nothing when one of them could not be read
// whole, which a later pass may read otherwise.
std::optional<std::vector<FileLines>> linesOf(const std::vector<std::string>& paths,
                                              const FileDigests* files) {
    std::vector<FileLines> lines;
    lines.reserve(paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) {
        if (!files[k].opened || files[k].ended) return std::nullopt;
        lines.push_back({paths[k], lineCountOf(files[k]), sealedFingerprintOf(files[k].segments)});
    }
    return lines;
}

double latestInstantOf(std::size_t fileCount, const FileDigests* files) {
    double latest = -INFINITY;
    for (std::size_t k = 0; k < fileCount; ++k) {
        for (const SegmentRef& segment : files[k].segments) {
            for (const CompactLine& line : segment->lines) {
                if (!std::isnan(line.instant)) latest = std::max(latest, line.instant);
            }
        }
    }
    return latest;
}

// Whether the pass's period takes the same lines of the chat as the record's did: the same end,
// or two ends both after the chat's latest line.
bool samePeriodLines(const SessionRecord& record, const MeterOptions& options) {
    if (record.untilInstant == options.untilInstant) return true;
    if (!record.untilInstant || !options.untilInstant) return false;
    const std::optional<double> before = parseISO(record.untilInstant);
    const std::optional<double> now = parseISO(options.untilInstant);
    return before && now && record.latestInstant < std::min(*before, *now);
}

bool sameRequestVerdicts(const SessionRecord& record, const GlobalAggregator& agg) {
    const std::size_t from = agg.requestRunsTaken;
    const std::vector<bool>& verdicts = record.requestRunVerdicts;
    if (from + verdicts.size() > agg.requestRunIsNew.size()) return false;
    return std::equal(verdicts.begin(), verdicts.end(),
                      agg.requestRunIsNew.begin() + static_cast<std::ptrdiff_t>(from));
}

bool sameBashVerdicts(const SessionRecord& record, const GlobalAggregator& agg) {
    for (std::size_t k = 0; k < record.bashUses.size(); ++k) {
        if (!(bashUseAt(agg, agg.bashCounter + static_cast<std::int64_t>(k)) ==
              record.bashUses[k])) {
            return false;
        }
    }
    return true;
}

// Each compaction the chat looked up is new now exactly when it was then.
bool sameCompactionVerdicts(const SessionRecord& record, const GlobalAggregator& agg) {
    TextSet lookedUp;
    for (const auto& [id, wasNew] : record.compactionIdsLookedUp) {
        const bool isNew = !agg.seenCompactionUuids.contains(id) && !lookedUp.contains(id);
        if (isNew != wasNew) return false;
        lookedUp.insert(id);
    }
    return true;
}

}  // namespace

std::string chatKey(const SessionGroup& group) {
    return group.projectDirPath + '\0' + group.sessionId;
}

ChatStart chatStart(const GlobalAggregator& agg) {
    return {agg.requestRunsTaken, agg.requestRunsLookedUp, agg.bashCounter};
}

std::shared_ptr<const SessionRecord> recordChat(
    const SessionGroup& group, const std::vector<std::string>& paths, const FileDigests* files,
    const MeterOptions& options, const GlobalAggregator& agg, const ChatStart& start,
    PassTotals totals, std::vector<TranscriptPart> parts) {
    // A run looked up rather than taken from the pre-pass leaves no verdict to compare.
    if (agg.requestRunsLookedUp != start.requestRunsLookedUp) return nullptr;
    std::optional<std::vector<FileLines>> lines = linesOf(paths, files);
    if (!lines) return nullptr;
    auto record = std::make_shared<SessionRecord>();
    record->hasMainFile = group.mainFile.has_value();
    record->files = std::move(*lines);
    const auto from = agg.requestRunIsNew.begin();
    record->requestRunVerdicts.assign(from + static_cast<std::ptrdiff_t>(start.requestRunsTaken),
                                      from + static_cast<std::ptrdiff_t>(agg.requestRunsTaken));
    for (std::int64_t at = start.bashUses; at < agg.bashCounter; ++at) {
        record->bashUses.push_back(bashUseAt(agg, at));
    }
    record->compactionIdsLookedUp = agg.compactionIdsLookedUp;
    record->untilInstant = options.untilInstant;
    if (options.untilInstant) record->latestInstant = latestInstantOf(paths.size(), files);
    record->totals = KeptTotals(std::move(totals));
    record->parts = std::move(parts);
    record->measuredBytes = record->heldBytes();
    return record;
}

bool replayChat(const SessionRecord& record, const SessionGroup& group,
                const std::vector<std::string>& paths, const FileDigests* files,
                const MeterOptions& options, GlobalAggregator& agg) {
    if (record.hasMainFile != group.mainFile.has_value() || !samePeriodLines(record, options) ||
        !sameRequestVerdicts(record, agg) || !sameBashVerdicts(record, agg) ||
        !sameCompactionVerdicts(record, agg)) {
        return false;
    }
    const std::optional<std::vector<FileLines>> lines = linesOf(paths, files);
    if (!lines || *lines != record.files) return false;
    agg.requestRunsTaken += record.requestRunVerdicts.size();
    agg.bashCounter += static_cast<std::int64_t>(record.bashUses.size());
    for (const auto& [id, wasNew] : record.compactionIdsLookedUp) {
        if (wasNew) agg.seenCompactionUuids.insert(id);
    }
    record.totals.addTo(agg.totals());
    if (options.withParts) agg.gatheredParts.addChat(record.parts);
    return true;
}

}  // namespace tolvin::MeterEngine
