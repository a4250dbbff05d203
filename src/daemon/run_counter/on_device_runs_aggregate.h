#pragma once

// The runs the feed shows: those of the windows that lie wholly within the retention period.

#include <cstdint>
#include <vector>

#include "daemon/run_counter/on_device_run_sample.h"

namespace tolvin::OnDeviceRunsAggregate {

inline constexpr const char* periodLabel = "past 7 days";

// The sum of the counts of the samples with start >= now - retention and end <= now. A sample
// that began before that floor, or ends after now, adds nothing, although pruning keeps it in
// the file while its end lies after the floor.
std::int64_t count(const std::vector<OnDeviceRunSample>& samples, double now, double retention);

}  // namespace tolvin::OnDeviceRunsAggregate
