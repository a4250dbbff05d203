#pragma once

// The history of on-device model runs: each harvested window of the runs' log with the runs
// found in it. Instants are Unix seconds.

#include <cstdint>
#include <vector>

namespace tolvin {

struct MacAiRunSample {
    double start = 0;
    double end = 0;
    // Runs found in the window; 0 still marks the window as covered.
    std::int64_t count = 0;

    bool operator==(const MacAiRunSample&) const = default;
};

struct MacAiRunsFile {
    // In the order they were recorded, never sorted.
    std::vector<MacAiRunSample> samples;

    bool operator==(const MacAiRunsFile&) const = default;
};

}  // namespace tolvin
