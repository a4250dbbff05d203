#pragma once

// The history of on-device model runs: each harvested window of the runs' log with the runs
// found in it. Instants are Unix seconds.

#include <cstdint>
#include <vector>

namespace tolvin {

struct OnDeviceRunSample {
    double start = 0;
    double end = 0;
    // Runs found in the window; 0 still marks the window as covered.
    std::int64_t count = 0;

    bool operator==(const OnDeviceRunSample&) const = default;
};

struct OnDeviceRunsFile {
    // In the order they were recorded, never sorted.
    std::vector<OnDeviceRunSample> samples;

    bool operator==(const OnDeviceRunsFile&) const = default;
};

}  // namespace tolvin
