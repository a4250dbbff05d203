// Image review loops: a run of image reads close together becomes a loop when it holds enough
// images, and every loop of the pass can be listed in its external form.

#include <algorithm>
#include <set>

#include "base/money.h"
#include "base/saturating.h"
#include "base/text.h"
#include "meter/meter_engine_internal.h"

namespace tolvin::MeterEngine {
namespace {

constexpr std::int64_t kReviewLoopImages = 5;

}  // namespace

void flushMediaRun(const std::vector<MediaEvent>& run, const std::string& sessionId,
                   const std::string& project, const std::map<std::int64_t, double>& keepRatioR1,
                   GlobalAggregator& agg) {
    std::int64_t images = 0;
    for (const MediaEvent& event : run) images = addSaturating(images, event.imageCount);
    if (images < kReviewLoopImages) return;

    double rawUsd = 0;
    double kept = 0;
    std::set<std::string> files;
    for (const MediaEvent& event : run) {
        rawUsd += event.usd;
        // Images read after the session's last turn were never priced and keep nothing.
        if (event.entryTurn) {
            auto ratio = keepRatioR1.find(*event.entryTurn);
            kept += event.usd * (ratio == keepRatioR1.end() ? 0.0 : ratio->second);
        }
        files.insert(event.filePath);
    }
    agg.mediaLoopCandidates.push_back({sessionId, project, images, kept, rawUsd,
                                       run.front().timestamp, run.back().timestamp,
                                       static_cast<std::int64_t>(files.size())});
}

std::vector<MediaLoopDetailRecord> buildLoopDetail(const GlobalAggregator& agg) {
    std::vector<const MediaLoopCandidate*> sorted;
    for (const MediaLoopCandidate& candidate : agg.mediaLoopCandidates)
        sorted.push_back(&candidate);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        if (a->usd != b->usd) return a->usd > b->usd;
        return text::lessStandard(a->sessionId, b->sessionId);
    });

    std::vector<MediaLoopDetailRecord> records;
    records.reserve(sorted.size());
    for (const MediaLoopCandidate* loop : sorted) {
        records.push_back({loop->sessionId, loop->project, loop->images, round6(loop->rawUsd),
                           round6(loop->usd), loop->firstTimestamp, loop->lastTimestamp,
                           loop->fileCount});
    }
    return records;
}

}  // namespace tolvin::MeterEngine
