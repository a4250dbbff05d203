#pragma once

// Records the plan-usage percents that Claude Code hands its status-line command into Tolvin's
// own "plan-usage-history.json", in the vendor desktop application's format, so that the daemon
// reads them as it reads the vendor's file. Several status-line runs may end at once: a run
// that finds another writing waits a few tens of milliseconds, then skips its sample. Within
// one window (the same reset instant) use never goes down, so a lower percent for the same
// reset, which a session that has not replied since passes again, never replaces a higher
// one. Beside the history a small tail (status_line/plan_usage_tail.h) lets a run decide and
// append from the newest samples alone; whatever the tail cannot vouch for is decided from the
// whole history, as before.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "daemon/windows/plan_usage_history.h"

namespace tolvin::PlanUsageRecorder {

// One window as the status line gives it.
struct WindowReading {
    double percent = 0;
    std::optional<std::int64_t> resetsAt;  // Unix seconds

    bool operator==(const WindowReading&) const = default;
};

struct Observation {
    std::optional<WindowReading> fiveHour;
    std::optional<WindowReading> sevenDay;

    bool operator==(const Observation&) const = default;
};

// Samples older than this are dropped: the weekly reset anchor learns from several weeks.
inline constexpr std::int64_t kRetentionMilliseconds = std::int64_t{35} * 86400 * 1000;
// An unchanged reading is written again after this long, so that the daemon sees it is fresh.
inline constexpr std::int64_t kRewriteUnchangedMilliseconds = 60 * 1000;
// The newest samples kept whatever their age, so that the file a status-line run reads and
// rewrites after every reply stays small.
inline constexpr std::size_t kMaxSamples = 8000;
// How long a run waits for another run's write before it skips its sample: a write takes a few
// milliseconds, and Claude Code waits far longer for the status line.
inline constexpr std::chrono::milliseconds kLockWait{40};

enum class Outcome {
    recorded,    // a sample was written
    unchanged,   // the newest sample already says this, and is less than a minute old
    incomplete,  // no window to record: nothing written
    busy,        // another run kept the lock: this sample is skipped
    noFolder,    // the history's folder does not exist: nothing is made, nothing written
    refused,     // the history is not one to add to (does not decode, too large, not a
                 // regular file): it is left as it is
    failed,      // the file could not be read or written
};

struct Result {
    Outcome outcome = Outcome::incomplete;
    // The windows recorded, a missing one carried from the newest sample when it can be;
    // nothing when incomplete.
    std::optional<PlanUsageHistory::Sample> reading;
};

// The window, unless its reset has passed: it then describes a window that is over, and is left
// out as Claude Code itself drops it.
std::optional<WindowReading> stillOpen(const std::optional<WindowReading>& window,
                                       std::int64_t nowMs);

// What the sample at `nowMs` holds: a window the observation lacks takes the newest sample's
// value while that window's reset still lies ahead, else stays absent; a window the newest
// sample holds for the same reset at a higher percent keeps that percent. Nothing when both
// windows are missing, or when one is and the other has no reset instant.
std::optional<PlanUsageHistory::Sample> complete(
    const Observation& observation, std::int64_t nowMs,
    const std::optional<PlanUsageHistory::Sample>& newest);

// Records the observation at `nowMs` in the history at `historyPath` (written atomically, mode
// 0600) under a lock on `lockPath`, waited for up to `lockWait`. The folder is never
// made; a history that exists but does not decode, is over the size bound or is not a regular
// file is never written over; stale temporaries of an earlier run are removed at a write.
// Prints nothing. Never throws.
Result record(const Observation& observation, std::int64_t nowMs, const std::string& historyPath,
              const std::string& lockPath, std::chrono::milliseconds lockWait = kLockWait);

// "plan-usage-history.lock" beside the history.
std::string lockPathFor(const std::string& historyPath);

}  // namespace tolvin::PlanUsageRecorder
