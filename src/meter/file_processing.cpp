#include "base/file_system.h"
#include "base/iso8601.h"
#include "base/text.h"
#include "meter/day_text.h"
#include "meter/meter_engine_internal.h"
#include "meter/ordered_pipeline.h"
#include "meter/progress_throttle.h"
#include "base/saturating.h"

namespace tolvin::MeterEngine {
namespace {

// Per-file fields start over with every file: W4 gaps, switch-tax facts and the open turn are
// measured within one transcript, and each sub-agent file is a dispatch unit of its own.
void startFile(SessionState& state) {
    state.sawCacheReadPositive = false;
    state.lastAssistantTimestamp.reset();
    state.openRequestId.reset();
    state.openIsDuplicate = false;
    state.openTurnIndex.reset();
    state.openGroupHasToolUse = false;
    state.openGroupTextLength = 0;
    state.openGroupLastUsage = {};
    state.unitTurnCount = 0;
    state.unitToolUseOnlyCount = 0;
    state.unitSpent = 0;
    state.unitSpentAtSonnet = 0;
    state.unitRepresentativeInputRate.reset();
    state.lastRealModel.reset();
    state.lastRealUsage.reset();
    state.lastRealTimestamp.reset();
}

void noteIdentity(const LineDigest& line, SessionState& state, GlobalAggregator& agg) {
    if (line.sessionId) {
        insertText(state.sessionIdsSeen, *line.sessionId);
        insertText(agg.allSessionIds, *line.sessionId);
    }
    if (state.project.empty() && line.cwd) state.project = lastPathComponent(std::string(*line.cwd));
}

// Feeds one file's ranges to the session. A file that cannot be opened is passed over; one
// that fails part-way ends its lines early.
void processFile(const PlannedFile& file, DigestPipeline& ranges, SessionState& state,
                 bool isSubagentFile, const MeterOptions& options, GlobalAggregator& agg) {
    bool opened = false;
    bool ended = false;
    std::int64_t linesBefore = 0;
    for (std::size_t i = 0; i < file.rangeCount; ++i) {
        DigestedRange range = ranges.next();
        if (ended) continue;
        if (range.lineCount < 0) {
            ended = true;
            continue;
        }
        if (!opened) {
            opened = true;
            startFile(state);
        }
        for (const LineDigest& line : range.lines) {
            processLine(line, file.path, linesBefore + line.lineNumber, state, isSubagentFile, options, agg);
        }
        linesBefore += range.lineCount;
    }
    if (ended) ++agg.unreadable.files;
    if (!opened) return;
    closeOpenGroup(state, options, agg);
    if (isSubagentFile) applyDispatchUnitDownshift(state, options, agg);
}

std::int64_t tokensMetered(const GlobalAggregator& agg) {
    return addSaturating(addSaturating(agg.tokensInput, agg.tokensOutput),
                         addSaturating(agg.tokensCacheRead, agg.tokensCacheWrite));
}

}  // namespace

DigestedRange digestRange(const ReadPlan& plan, std::size_t range) {
    DigestedRange out;
    // One decoder per thread: its parser keeps its buffers from one range to the next.
    thread_local RawTranscriptLineDecoder decoder;
    out.lineCount = readRange(plan, range, [&](std::string_view text, std::int64_t lineNumber) {
        const RawTranscriptLine* line = decoder.decodePadded(text);
        if (line != nullptr) {
            out.lines.push_back(digestLine(*line, *out.store));
        } else {
            out.lines.emplace_back();
            out.lines.back().firstToolUse = out.store->toolUses.size();
            out.lines.back().firstToolResult = out.store->toolResults.size();
        }
        out.lines.back().lineNumber = lineNumber;
    });
    bindBlocks(out.lines, *out.store);
    return out;
}

std::optional<double> parseISO(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return iso8601::parse(*text);
}

bool inRange(std::optional<std::string_view> timestamp, const MeterOptions& options) {
    if (!timestamp || timestamp->empty()) return true;
    if (options.sinceInstant) {
        auto t = parseISO(timestamp);
        auto since = parseISO(options.sinceInstant);
        if (t && since && *t < *since) return false;
    } else if (options.since) {
        auto day = dayOf(*timestamp);
        if (day && text::compareStandard(*day, *options.since) < 0) return false;
    }
    if (options.untilInstant) {
        auto t = parseISO(timestamp);
        auto until = parseISO(options.untilInstant);
        return !(t && until && *t >= *until);
    }
    if (options.until) {
        auto day = dayOf(*timestamp);
        if (day && text::compareStandard(*options.until, *day) < 0) return false;
    }
    return true;
}

void processLine(const LineDigest& line, const std::string& path, std::int64_t lineNumber,
                 SessionState& state, bool isSubagentFile, const MeterOptions& options,
                 GlobalAggregator& agg) {
    if (line.kind == LineDigest::Kind::undecodable) {
        ++agg.skippedLines;
        return;
    }
    noteIdentity(line, state, agg);
    if (line.kind == LineDigest::Kind::untyped || !inRange(line.timestamp, options)) return;
    switch (line.kind) {
        case LineDigest::Kind::assistant:
            routeAssistantLine(line, state, isSubagentFile, options, agg);
            break;
        case LineDigest::Kind::user:
            processUser(line, path, lineNumber, state);
            break;
        case LineDigest::Kind::system:
            processSystem(line, state, options, agg);
            break;
        default:
            break;
    }
}

std::unique_ptr<DigestPipeline> startDigesting(const ReadPlan& plan, unsigned readerThreads) {
    return std::make_unique<DigestPipeline>(plan.ranges.size(), readerThreads,
                                            [&plan](std::size_t i) { return digestRange(plan, i); });
}

void processSessionGroups(const std::vector<SessionGroup>& groups, const ReadPlan& plan,
                          DigestPipeline& ranges, const MeterOptions& options,
                          const MeterProgressCallback& onProgress, GlobalAggregator& agg) {
    const auto totalFiles = static_cast<std::int64_t>(plan.files.size());
    ProgressThrottle throttle(onProgress);
    std::size_t nextFile = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const SessionGroup& group = groups[g];
        SessionState state(group.sessionId);
        if (group.mainFile) processFile(plan.files[nextFile++], ranges, state, false, options, agg);
        for (std::size_t s = 0; s < group.subagentFiles.size(); ++s) {
            std::int64_t turnsBefore = state.turnCount;
            processFile(plan.files[nextFile++], ranges, state, true, options, agg);
            agg.subagentFiles += 1;
            agg.subagentTurns += state.turnCount - turnsBefore;
        }
        if (group.mainFile || !group.subagentFiles.empty()) {
            finalizeSession(state, lastPathComponent(group.projectDirPath), agg);
        }
        throttle.report({totalFiles, totalFiles, tokensMetered(agg)}, g + 1 == groups.size());
    }
}

}  // namespace tolvin::MeterEngine
