#pragma once

// Plans which windows of the runs' log still need harvesting: the parts of the retention
// period no recorded sample covers, cut into windows of a fixed length.

#include <vector>

#include "daemon/run_counter/on_device_run_sample.h"

namespace tolvin::OnDeviceRunsWindowPlanner {

// The poll interval and least poll window, the back-fill's window and the one-shot window.
inline constexpr double windowDuration = 1200;

struct Span {
    double start = 0;
    double end = 0;

    bool operator==(const Span&) const = default;
};

// The spans of [now - retention, now] that no sample covers, in time order. Overlapping and
// touching samples merge; a sample with count 0 covers its window like any other.
std::vector<Span> uncoveredSpans(const std::vector<OnDeviceRunSample>& existing, double now,
                                 double retention);

// Consecutive spans of at most chunkDuration covering the span; only the last may be shorter.
// An empty or reversed span, or a duration that is not a positive finite number, gives none.
std::vector<Span> chunked(const Span& span, double chunkDuration);

}  // namespace tolvin::OnDeviceRunsWindowPlanner
