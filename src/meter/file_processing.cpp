#include "base/file_system.h"
#include "base/iso8601.h"
#include "base/line_reader.h"
#include "base/text.h"
#include "meter/day_text.h"
#include "meter/meter_engine_internal.h"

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

void noteIdentity(const RawTranscriptLine& line, SessionState& state, GlobalAggregator& agg) {
    if (line.sessionId && !line.sessionId->empty()) {
        std::string id(*line.sessionId);
        state.sessionIdsSeen.insert(id);
        agg.allSessionIds.insert(std::move(id));
    }
    if (state.project.empty() && line.cwd && !line.cwd->empty()) {
        state.project = lastPathComponent(std::string(*line.cwd));
    }
}

void processLine(const RawTranscriptLine& line, const std::string& path, std::int64_t lineNumber,
                 SessionState& state, bool isSubagentFile, const MeterOptions& options,
                 GlobalAggregator& agg) {
    noteIdentity(line, state, agg);
    if (!line.type || !inRange(line.timestamp, options)) return;
    if (*line.type == "assistant") {
        routeAssistantLine(line, state, isSubagentFile, options, agg);
    } else if (*line.type == "user") {
        processUser(line, path, lineNumber, state);
    } else if (*line.type == "system") {
        processSystem(line, state, options, agg);
    }
}

std::optional<std::uint64_t> limitFor(const std::string& path, const FileSizeLimits& limits) {
    auto it = limits.find(path);
    if (it == limits.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<double> parseISO(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return iso8601::parse(*text);
}

bool inRange(std::optional<std::string_view> timestamp, const MeterOptions& options) {
    if (!timestamp || timestamp->empty()) return true;
    if (options.sinceInstant) {
        auto t = parseISO(timestamp);
        auto since = parseISO(*options.sinceInstant);
        if (t && since && *t < *since) return false;
    } else if (options.since) {
        auto day = dayOf(*timestamp);
        if (day && text::compareStandard(*day, *options.since) < 0) return false;
    }
    if (options.untilInstant) {
        auto t = parseISO(timestamp);
        auto until = parseISO(*options.untilInstant);
        return !(t && until && *t >= *until);
    }
    if (options.until) {
        auto day = dayOf(*timestamp);
        if (day && text::compareStandard(*options.until, *day) < 0) return false;
    }
    return true;
}

void processFile(const std::string& path, SessionState& state, bool isSubagentFile,
                 const MeterOptions& options, const FileSizeLimits& limits, GlobalAggregator& agg) {
    auto reader = LineReader::open(path, LineReader::kDefaultChunkSize, limitFor(path, limits));
    if (!reader) return;
    startFile(state);
    RawTranscriptLineDecoder decoder;
    std::int64_t lineNumber = 0;
    while (auto raw = reader->nextLine()) {
        ++lineNumber;
        std::string_view text = text::trimSpacesAndTabs(*raw);
        if (text.empty()) continue;
        const RawTranscriptLine* line = decoder.decode(text);
        if (line == nullptr) {
            ++agg.skippedLines;
            continue;
        }
        processLine(*line, path, lineNumber, state, isSubagentFile, options, agg);
    }
    closeOpenGroup(state, options, agg);
    if (isSubagentFile) applyDispatchUnitDownshift(state, options, agg);
    reader->close();
}

void processSessionGroup(const SessionGroup& group, const MeterOptions& options,
                         const FileSizeLimits& limits, GlobalAggregator& agg) {
    SessionState state(group.sessionId);
    if (group.mainFile) processFile(*group.mainFile, state, false, options, limits, agg);
    std::vector<std::string> subagents = group.subagentFiles;
    std::sort(subagents.begin(), subagents.end());
    for (const std::string& path : subagents) {
        std::int64_t turnsBefore = state.turnCount;
        processFile(path, state, true, options, limits, agg);
        agg.subagentFiles += 1;
        agg.subagentTurns += state.turnCount - turnsBefore;
    }
    if (!group.mainFile && group.subagentFiles.empty()) return;
    finalizeSession(state, lastPathComponent(group.projectDirPath), agg);
}

}  // namespace tolvin::MeterEngine
