// Image review loops: a run of image reads close together becomes a loop when it holds enough
// images, and every loop of the pass can be listed in its external form.

#include <algorithm>
#include <set>

#include "base/numbers/money.h"
#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "meter/session/turn_rules.h"

namespace tolvin::MeterEngine {
namespace {

constexpr std::int64_t kReviewLoopImages = 5;

}  // namespace

void flushMediaRun(const std::vector<MediaEvent>& run, const SessionState& state,
                   const std::string& project, const std::vector<double>& keepRatioR1,
                   GlobalAggregator& agg) {
    std::int64_t images = 0;
    for (const MediaEvent& event : run) {
        images = addSaturating(images, state.imageReads[event.imageRead].imageCount);
    }
    if (images < kReviewLoopImages) return;

    double rawUsd = 0;
    double kept = 0;
    std::set<std::uint32_t> files;
    for (const MediaEvent& event : run) {
        const ImageRead& read = state.imageReads[event.imageRead];
        rawUsd += read.usd;
        // Images read after the session's last turn were never priced and keep nothing.
        if (read.entryTurn) {
            const auto turn = static_cast<std::size_t>(*read.entryTurn);
            kept += read.usd * (turn < keepRatioR1.size() ? keepRatioR1[turn] : 0.0);
        }
        files.insert(event.file);
    }
    agg.mediaLoopCandidates.push_back({state.sessionId, project, images, kept, rawUsd,
                                       state.timestamps.text(run.front().timestamp),
                                       state.timestamps.text(run.back().timestamp),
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
