#pragma once

// The steps of a metering pass, shared by the files that implement them. Not part of the
// meter's interface.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.h"
#include "meter/global_aggregator.h"
#include "meter/line_digest.h"
#include "meter/meter_options.h"
#include "meter/ordered_pipeline.h"
#include "meter/read_plan.h"
#include "meter/session_state.h"

namespace tolvin::MeterEngine {

// One chat's files: the main transcript and its sub-agent transcripts.
struct SessionGroup {
    std::string sessionId;
    std::string projectDirPath;
    std::optional<std::string> mainFile;
    std::vector<std::string> subagentFiles;
};

// Discovery.
// Both count what they could not list in `unreadable` and go on with the rest.
std::vector<SessionGroup> discoverSessionGroups(const std::string& root, const FileSystem& fm,
                                                UnreadableEntries& unreadable);
std::vector<std::string> findJSONLFilesRecursively(const std::string& folder, const FileSystem& fm,
                                                   UnreadableEntries& unreadable);
// The files of a group in reading order: the main file, then the sub-agent files ascending.
std::vector<std::string> filesInReadingOrder(const SessionGroup& group);

// The whole pass, with a given number of reader threads (fewer than two: none), files cut
// into ranges of about `rangeBytes` and lines over `longestLine` bytes passed over.
void runPass(const MeterOptions& options, const MeterProgressCallback& onProgress,
             unsigned readerThreads, GlobalAggregator& agg,
             std::uint64_t rangeBytes = kReadRangeBytes,
             std::size_t longestLine = longestLineToHold());

// Shell-pipeline pre-pass.
std::string normalizeBashCommand(std::string_view command);
std::string stableHash(std::string_view text);
// The 64-bit hash of a text, and the key it is written as (lower-case hex, no leading zeros).
std::uint64_t stableHashValue(std::string_view text);
std::string templateKey(std::uint64_t hash);
void scanBashOccurrences(const ReadPlan& plan, const MeterOptions& options, GlobalAggregator& agg,
                         unsigned readerThreads, const MeterProgressCallback& onProgress);

// Main pass. Its reader threads start digesting before the pre-pass ends: digests do not
// depend on what the pre-pass finds, only their consumption does.
struct DigestedRange {
    std::int64_t lineCount = -1;  // -1: the file could not be opened
    std::int64_t undecodableLines = 0;
    // The in-period lines the pass acts on; the others only name their session and folder.
    std::vector<LineDigest> lines;
    std::vector<std::string_view> sessionIds;  // non-empty ids, once per run of lines repeating one
    std::optional<std::string_view> firstCwd;  // the first non-empty working folder
    std::size_t firstCwdBefore = 0;            // how many of `lines` come before its line
    std::unique_ptr<LineDigestStore> store = std::make_unique<LineDigestStore>();  // what they view

    std::size_t heldBytes() const;
};
// Decoded ranges waiting for the pass hold at most about this much, whatever their number.
constexpr std::size_t kDigestBudgetBytes = 16 << 20;
using DigestPipeline = OrderedPipeline<DigestedRange>;
DigestedRange digestRange(const ReadPlan& plan, std::size_t range, const MeterOptions& options);
std::unique_ptr<DigestPipeline> startDigesting(const ReadPlan& plan, const MeterOptions& options,
                                               unsigned readerThreads);
void processSessionGroups(const std::vector<SessionGroup>& groups, const ReadPlan& plan,
                          DigestPipeline& ranges, const MeterOptions& options,
                          const MeterProgressCallback& onProgress, GlobalAggregator& agg);
// `file` is the line's file among the session's files (SessionState::files).
void processLine(const LineDigest& line, std::uint32_t file, std::int64_t lineNumber,
                 SessionState& state, bool isSubagentFile, const MeterOptions& options,
                 GlobalAggregator& agg);
bool inRange(std::optional<std::string_view> timestamp, const MeterOptions& options);
std::optional<double> parseISO(std::optional<std::string_view> text);

// Turn grouping and pricing.
void routeAssistantLine(const LineDigest& line, SessionState& state, bool isSubagentFile,
                        const MeterOptions& options, GlobalAggregator& agg);
void beginGroup(const LineDigest& line, std::optional<std::string_view> requestId,
                SessionState& state, bool isSubagentFile, const MeterOptions& options,
                GlobalAggregator& agg);
void continueGroup(const LineDigest& line, std::int64_t turnIndex, SessionState& state,
                   const MeterOptions& options, GlobalAggregator& agg);
void recordRealFactsFromDuplicateLine(const LineDigest& line, SessionState& state);
void closeOpenGroup(SessionState& state, const MeterOptions& options, GlobalAggregator& agg);
void applyDispatchUnitDownshift(SessionState& state, const MeterOptions& options,
                                GlobalAggregator& agg);

// Turn signals.
struct ContentBlockSummary {
    bool hasToolUse = false;
    std::int64_t textLength = 0;
};
void processUser(const LineDigest& line, std::uint32_t file, std::int64_t lineNumber,
                 SessionState& state);
ContentBlockSummary processContentBlocks(const LineDigest& line, std::int64_t turnIndex,
                                         SessionState& state, GlobalAggregator& agg);
void processCompaction(const LineDigest& line, SessionState& state, const MeterOptions& options,
                       GlobalAggregator& agg);
// Signals taken when a turn opens.
void recordSwitchTax(std::string_view model, const TurnUsage& usage, const ResolvedRate& resolved,
                     SessionState& state, const MeterOptions& options, GlobalAggregator& agg);
double pricePendingImageTokens(const PricingRate& rate, SessionState& state);
void pricePendingTypedShare(const ResolvedRate& resolved, SessionState& state,
                            GlobalAggregator& agg);
void pricePendingMediaEvents(const PricingRate& rate, std::int64_t turnIndex, SessionState& state);
// `keepRatioR1` is indexed by turn.
void flushMediaRun(const std::vector<MediaEvent>& run, const SessionState& state,
                   const std::string& project, const std::vector<double>& keepRatioR1,
                   GlobalAggregator& agg);

// Finalisation and assembly.
void finalizeSession(const SessionState& state, const std::string& folderNameFallback,
                     GlobalAggregator& agg);
// `nowUnixSeconds` is the instant written as generated_at.
Receipt buildReceipt(const GlobalAggregator& agg, const MeterOptions& options,
                     double nowUnixSeconds);
// The lines of a list, already in order and cut to what a receipt shows.
std::vector<ReceiptDetailLine> topDetails(const DetailCandidates& candidates);
std::int64_t percentile(const std::vector<std::int64_t>& sortedAscending, double p);
std::vector<MediaLoopDetailRecord> buildLoopDetail(const GlobalAggregator& agg);

}  // namespace tolvin::MeterEngine
