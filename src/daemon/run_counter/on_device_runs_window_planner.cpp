#include "daemon/run_counter/on_device_runs_window_planner.h"

#include <algorithm>
#include <cmath>

namespace tolvin::OnDeviceRunsWindowPlanner {

std::vector<Span> uncoveredSpans(const std::vector<OnDeviceRunSample>& existing, double now,
                                 double retention) {
    const double floor = now - retention;
    std::vector<Span> covered;
    for (const OnDeviceRunSample& sample : existing) {
        const Span clipped{std::max(sample.start, floor), std::min(sample.end, now)};
        if (clipped.start < clipped.end) covered.push_back(clipped);
    }
    std::stable_sort(covered.begin(), covered.end(),
                     [](const Span& a, const Span& b) { return a.start < b.start; });

    std::vector<Span> gaps;
    double cursor = floor;
    for (const Span& span : covered) {
        if (span.start > cursor) gaps.push_back({cursor, span.start});
        cursor = std::max(cursor, span.end);
    }
    if (cursor < now) gaps.push_back({cursor, now});
    return gaps;
}

std::vector<Span> chunked(const Span& span, double chunkDuration) {
    std::vector<Span> chunks;
    // A duration that is zero, negative or not finite would never move the cursor forward; an
    // endless span would never be done.
    if (!(chunkDuration > 0) || !std::isfinite(chunkDuration) || !std::isfinite(span.start) ||
        !std::isfinite(span.end)) {
        return chunks;
    }
    double cursor = span.start;
    while (cursor < span.end) {
        const double chunkEnd = std::min(cursor + chunkDuration, span.end);
        // Far from zero a duration smaller than the instants' resolution adds nothing.
        if (!(chunkEnd > cursor)) break;
        chunks.push_back({cursor, chunkEnd});
        cursor = chunkEnd;
    }
    return chunks;
}

}  // namespace tolvin::OnDeviceRunsWindowPlanner
