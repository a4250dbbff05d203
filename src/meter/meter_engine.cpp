#include "meter/meter_engine.h"

#include "base/file_system.h"
#include "meter/meter_engine_internal.h"

#include <chrono>

namespace tolvin::MeterEngine {
namespace {

double nowUnixSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The pass's outline: discover, pre-pass, each group in order.
void runPass(const MeterOptions& options, const MeterProgressCallback& onProgress,
             unsigned readerThreads, GlobalAggregator& agg, std::uint64_t rangeBytes) {
    const std::vector<SessionGroup> groups =
        discoverSessionGroups(options.root, RealFileSystem::shared());
    const ReadPlan plan = planReading(groups, rangeBytes);
    std::unique_ptr<DigestPipeline> digests = startDigesting(plan, readerThreads);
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

bool isValidInstant(std::string_view text) { return parseISO(text).has_value(); }

}  // namespace tolvin::MeterEngine
