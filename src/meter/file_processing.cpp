/*
 * Turns planned file ranges into line digests and replays those, file by file, into session states
 * and the pass's aggregator. startDigesting sets up a pipeline that runs digestRange for each
 * range; processSessionGroups drains it through processFile, which hands each digest to
 * processLine and so to the handler of its kind. One SessionState lives through all files of a
 * group, while startFile clears its per-file part. The ranges carry no file name, so groups, plan
 * and pipeline must run in the same order.
 */
#include "base/file_system.h"
#include "base/iso8601.h"
#include "base/saturating.h"
#include "base/text.h"
#include "meter/day_text.h"
#include "meter/meter_engine_internal.h"
#include "meter/ordered_pipeline.h"
#include "meter/progress_throttle.h"

namespace tolvin::MeterEngine {
namespace {

// Per-file fields start over with every file: W4 gaps, switch-tax facts and the open turn are
// measured within one transcript, and each sub-agent file is a dispatch unit of its own.
void startFile(SessionState& state) {
    // What is not cleared here runs on across the session's files. processSessionGroups relies on
    // that for turnCount, whose rise over one sub-agent file is that file's number of turns.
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

// Every decoded line names its session and working folder; the range keeps each session id
// once per run of lines that repeat it, and the first working folder with its place.
void noteIdentity(const RawTranscriptLine& line, DigestedRange& range) {
    // Only the id kept last is compared, so lines with the ids A, A, B, A leave A, B, A.
    if (line.sessionId && !line.sessionId->empty() &&
        (range.sessionIds.empty() || range.sessionIds.back() != *line.sessionId)) {
        range.sessionIds.push_back(range.store->texts.store(*line.sessionId));
    }
    if (!range.firstCwd && line.cwd && !line.cwd->empty()) {
        range.firstCwd = range.store->texts.store(*line.cwd);
        // The place is the number of digests kept so far, which is the index of the next one. With
        // two digests kept the folder takes effect before lines[2], which is this very line if it
        // yields a digest, since noteIdentity runs before the line is digested.
        range.firstCwdBefore = range.lines.size();
    }
}

void applySessionIds(const DigestedRange& range, SessionState& state, GlobalAggregator& agg) {
    for (std::string_view id : range.sessionIds) {
        insertText(state.sessionIdsSeen, id);
        insertText(agg.allSessionIds, id);
    }
}

// The project is named by the first working folder met, before the line that carried it is
// processed: a line before it still reads the session's project as unnamed.
void applyFirstCwd(const DigestedRange& range, std::size_t beforeLine, SessionState& state) {
    if (range.firstCwd && range.firstCwdBefore == beforeLine && state.project.empty()) {
        state.project = lastPathComponent(std::string(*range.firstCwd));
    }
}

// Feeds one file's ranges to the session. A file that cannot be opened is passed over; one
// that fails part-way ends its lines early.
void processFile(const PlannedFile& file, DigestPipeline& ranges, SessionState& state,
                 bool isSubagentFile, const MeterOptions& options, GlobalAggregator& agg) {
    bool opened = false;
    bool ended = false;
    std::int64_t linesBefore = 0;
    std::uint32_t fileIndex = 0;
    // Takes exactly rangeCount results from the pipeline, even after a failure. Leaving the loop
    // early would hand this file's remaining ranges to the next file.
    for (std::size_t i = 0; i < file.rangeCount; ++i) {
        DigestedRange range = ranges.next();
        if (ended) continue;
        // A negative line count marks a range that could not be read. If it is the file's first
        // range, the file never counts as opened: the state is not reset and the path is not
        // listed.
        if (range.lineCount < 0) {
            ended = true;
            continue;
        }
        if (!opened) {
            opened = true;
            startFile(state);
            fileIndex = static_cast<std::uint32_t>(state.files.size());
            state.files.push_back(file.path);
        }
        agg.skippedLines += range.undecodableLines;
        applySessionIds(range, state, agg);
        for (std::size_t k = 0; k < range.lines.size(); ++k) {
            applyFirstCwd(range, k, state);
            const LineDigest& line = range.lines[k];
            // Digests are numbered within their range, so the lines of earlier ranges are added:
            // after a first range of 100 lines, number 5 of the second becomes 105. linesBefore
            // grows by lineCount and not by the number of digests, as many lines may yield none.
            processLine(line, fileIndex, linesBefore + line.lineNumber, state, isSubagentFile,
                        options, agg);
        }
        // Covers a folder named after the range's last digest, whose place equals lines.size() and
        // is not reached in the loop. A range without digests also gets its folder here, at place
        // 0.
        applyFirstCwd(range, range.lines.size(), state);
        linesBefore += range.lineCount;
    }
    // Counted once per file, however many of its ranges fail; what was processed before the
    // failure stays in the totals.
    if (ended) ++agg.unreadable.files;
    if (!opened) return;
    // No later line of this file can close its last turn, so it is closed here, before startFile
    // clears the open-turn fields for the next file.
    closeOpenGroup(state, options, agg);
    if (isSubagentFile) applyDispatchUnitDownshift(state, options, agg);
}

std::int64_t tokensMetered(const GlobalAggregator& agg) {
    return addSaturating(addSaturating(agg.tokensInput, agg.tokensOutput),
                         addSaturating(agg.tokensCacheRead, agg.tokensCacheWrite));
}

}  // namespace

std::size_t DigestedRange::heldBytes() const {
    // Capacity is counted, not size, because memory a vector has reserved is held whether or not
    // it is filled.
    return lines.capacity() * sizeof(LineDigest) +
           sessionIds.capacity() * sizeof(std::string_view) + store->heldBytes();
}

DigestedRange digestRange(const ReadPlan& plan, std::size_t range, const MeterOptions& options) {
    // Must stay a named variable: it is held until the function returns, whereas an unnamed
    // temporary would be gone before the reading starts.
    const LongLineTurn turn(plan.ranges[range]);
    DigestedRange out;
    // One decoder per thread: its parser keeps its buffers from one range to the next.
    thread_local RawTranscriptLineDecoder decoder;
    out.lineCount =
        readRange(plan, range, [&](std::optional<std::string_view> text, std::int64_t lineNumber) {
            const RawTranscriptLine* line = text ? decoder.decodePadded(*text) : nullptr;
            if (line == nullptr) {
                ++out.undecodableLines;
                return;
            }
            // Runs ahead of the period check, so a line outside the period still contributes its
            // session id and working folder.
            noteIdentity(*line, out);
            // Untyped lines and lines outside the period do nothing more.
            if (!line->type || !inRange(line->timestamp, options)) return;
            if (std::optional<LineDigest> digest = digestLine(*line, *out.store)) {
                digest->lineNumber = lineNumber;
                out.lines.push_back(*digest);
            }
        });
    // The decoder lives as long as its thread, so buffers that grew for an unusually long line
    // would otherwise stay that large.
    decoder.releaseMemoryAbove(kKeptDecoderCapacity);
    bindBlocks(out.lines, *out.store);
    return out;
}

std::optional<double> parseISO(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return iso8601::parse(*text);
}

// An instant bound takes precedence over a day bound on the same side. A line is left out only
// when it provably lies outside: a missing timestamp, or a timestamp or bound that cannot be
// parsed, lets it pass.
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
    // The upper instant is exclusive and the lower one inclusive: from 10:00 until 12:00, a line
    // at 10:00 counts and one at 12:00 does not. The upper day is inclusive, so its lines still
    // count.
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

void processLine(const LineDigest& line, std::uint32_t file, std::int64_t lineNumber,
                 SessionState& state, bool isSubagentFile, const MeterOptions& options,
                 GlobalAggregator& agg) {
    switch (line.kind) {
        case LineDigest::Kind::assistant:
            routeAssistantLine(line, state, isSubagentFile, options, agg);
            break;
        case LineDigest::Kind::user:
            processUser(line, file, lineNumber, state);
            break;
        case LineDigest::Kind::compaction:
            processCompaction(line, state, options, agg);
            break;
    }
}

std::unique_ptr<DigestPipeline> startDigesting(const ReadPlan& plan, const MeterOptions& options,
                                               unsigned readerThreads) {
    // The function given to the pipeline holds references to `plan` and `options`, so both must
    // outlive the returned pipeline.
    return std::make_unique<DigestPipeline>(
        plan.ranges.size(), readerThreads, kDigestBudgetBytes,
        [&plan, &options](std::size_t i) { return digestRange(plan, i, options); });
}

void processSessionGroups(const std::vector<SessionGroup>& groups, const ReadPlan& plan,
                          DigestPipeline& ranges, const MeterOptions& options,
                          const MeterProgressCallback& onProgress, GlobalAggregator& agg) {
    const auto totalFiles = static_cast<std::int64_t>(plan.files.size());
    ProgressThrottle throttle(onProgress);
    // Runs on across all groups and is never reset: plan.files must hold, group by group, the main
    // file if there is one and then the sub-agent files in the group's order.
    std::size_t nextFile = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const SessionGroup& group = groups[g];
        SessionState state(group.sessionId);
        if (group.mainFile) processFile(plan.files[nextFile++], ranges, state, false, options, agg);
        for (std::size_t s = 0; s < group.subagentFiles.size(); ++s) {
            // The difference gives the turns of this file alone: 12 before and 15 after adds 3.
            std::int64_t turnsBefore = state.turnCount;
            processFile(plan.files[nextFile++], ranges, state, true, options, agg);
            agg.subagentFiles += 1;
            agg.subagentTurns += state.turnCount - turnsBefore;
        }
        if (group.mainFile || !group.subagentFiles.empty()) {
            finalizeSession(state, lastPathComponent(group.projectDirPath), agg);
        }
        // Both file figures are already the total, so only the tokens move between reports. The
        // last group is flagged as the end; with no groups nothing is reported.
        throttle.report({totalFiles, totalFiles, tokensMetered(agg)}, g + 1 == groups.size());
    }
}

}  // namespace tolvin::MeterEngine
