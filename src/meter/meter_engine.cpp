#include "meter/meter_engine.h"

#include <algorithm>
#include <chrono>

#include "base/file_system.h"
#include "meter/meter_engine_internal.h"

namespace tolvin::MeterEngine {
namespace {

double nowUnixSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The pass's outline: discover, pre-pass, each group in order.
void runPass(const MeterOptions& options, const MeterProgressCallback& onProgress,
             unsigned readerThreads, GlobalAggregator& agg, std::uint64_t rangeBytes,
             std::size_t longestLine) {
    const std::vector<SessionGroup> groups =
        discoverSessionGroups(options.root, RealFileSystem::shared(), agg.unreadable);
    const ReadPlan plan = planReading(groups, rangeBytes, longestLine);
    // The main pass's readers run alongside the pre-pass's, which the pass waits for first: half
    // as many keep the cores for the pre-pass and still have the main pass's ranges ready.
    const unsigned digestThreads =
        readerThreads < 2 ? readerThreads : std::max(2u, readerThreads / 2);
    std::unique_ptr<DigestPipeline> digests = startDigesting(plan, options, digestThreads);
    scanBashOccurrences(plan, options, agg, readerThreads, onProgress);
    processSessionGroups(groups, plan, *digests, options, onProgress, agg);
}

Receipt run(const MeterOptions& options, const MeterProgressCallback& onProgress) {
    GlobalAggregator agg;
    runPass(options, onProgress, defaultReaderThreads(), agg);
    return buildReceipt(agg, options, nowUnixSeconds());
}

ReceiptWithLoopDetail runWithLoopDetail(const MeterOptions& options,
                                        const MeterProgressCallback& onProgress) {
    GlobalAggregator agg;
    runPass(options, onProgress, defaultReaderThreads(), agg);
    return {buildReceipt(agg, options, nowUnixSeconds()), buildLoopDetail(agg)};
}

ReceiptWithUnreadable runNotingUnreadable(const MeterOptions& options,
                                          const MeterProgressCallback& onProgress) {
    GlobalAggregator agg;
    runPass(options, onProgress, defaultReaderThreads(), agg);
    return {buildReceipt(agg, options, nowUnixSeconds()), agg.unreadable};
}

bool isValidInstant(std::string_view text) {
    return parseISO(text).has_value();
}

}  // namespace tolvin::MeterEngine
