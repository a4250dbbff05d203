#include "meter/meter_engine.h"

#include "base/file_system.h"
#include "meter/meter_engine_internal.h"
#include "meter/progress_throttle.h"
#include "base/saturating.h"

#include <chrono>

namespace tolvin::MeterEngine {
namespace {

double nowUnixSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::int64_t tokensMetered(const GlobalAggregator& agg) {
    return addSaturating(addSaturating(agg.tokensInput, agg.tokensOutput),
                         addSaturating(agg.tokensCacheRead, agg.tokensCacheWrite));
}

// The pass's outline: discover, pre-pass, each group in order, then the receipt.
void runPass(const MeterOptions& options, const MeterProgressCallback& onProgress,
             GlobalAggregator& agg) {
    const std::vector<SessionGroup> groups = discoverSessionGroups(options.root, RealFileSystem::shared());
    std::int64_t totalFiles = 0;
    for (const SessionGroup& group : groups) {
        totalFiles += (group.mainFile ? 1 : 0) + static_cast<std::int64_t>(group.subagentFiles.size());
    }
    const FileSizeLimits limits = scanBashOccurrences(groups, options, agg, totalFiles, onProgress);
    ProgressThrottle throttle(onProgress);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        processSessionGroup(groups[i], options, limits, agg);
        throttle.report({totalFiles, totalFiles, tokensMetered(agg)}, i + 1 == groups.size());
    }
}

}  // namespace

Receipt run(const MeterOptions& options, const MeterProgressCallback& onProgress) {
    GlobalAggregator agg;
    runPass(options, onProgress, agg);
    return buildReceipt(agg, options, nowUnixSeconds());
}

ReceiptWithLoopDetail runWithLoopDetail(const MeterOptions& options,
                                        const MeterProgressCallback& onProgress) {
    GlobalAggregator agg;
    runPass(options, onProgress, agg);
    return {buildReceipt(agg, options, nowUnixSeconds()), buildLoopDetail(agg)};
}

bool isValidInstant(std::string_view text) { return parseISO(text).has_value(); }

}  // namespace tolvin::MeterEngine
