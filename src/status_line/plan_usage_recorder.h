#pragma once

// Records the plan-usage percents that Claude Code hands its status-line command into Tolvin's
// own "plan-usage-history.json", in the vendor desktop application's format, so that the daemon
// reads them as it reads the vendor's file. Readings are ordered by when the service gave them
// (the session's newest answer in its transcripts): a session that has not replied since passes
// its older reading again, which is then not the newest, whatever its percent or reset; the same
// reading with a later answer is written again, so that the sample's answer moves with it. A
// reading whose answer cannot be told (a cleared session passes the one it cached) is weighed
// against a newest sample whose answer is known window by window: the known figure stays, unless
// the reading's window resets later than the known one, which the known answer cannot have seen;
// among readings of unknown age the run's instant orders them. An answer instant later than now was
// stamped under a clock since set back: it orders nothing, and a sample holding one never holds
// a later reading back. The newest reading stands as it is, lower or with an earlier reset (use
// can fall within a window, another account has other windows). Several status-line runs may end at
// once: a run that finds another writing waits a few tens of milliseconds, then leaves its reading
// beside the history (status_line/plan_usage_pending.h) for the next lock holder to fold in. Resets
// less than a minute apart are one window (the API rounds them). Beside the history a small tail
// (status_line/plan_usage_tail.h) lets a run decide and append from the newest samples alone;
// whatever the tail cannot vouch for is decided from the whole history, as before.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plan_usage/plan_usage_history.h"
#include "status_line/plan_usage_observation.h"

namespace tolvin::PlanUsageRecorder {

// Resets closer than this are one window's: Claude Code passes each session's figure as the
// API last rounded it.
inline constexpr std::int64_t kSameWindowSeconds = 60;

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
    older,       // the newest sample holds a later answer: nothing written
    incomplete,  // no window to record: nothing written
    busy,        // another run kept the lock: the reading waits beside the history for the
                 // next run that holds the lock
    noFolder,    // the history's folder does not exist: nothing is made, nothing written
    refused,     // the history is not one to add to (too large, not a regular file): it is
                 // left as it is
    failed,      // the file could not be read or written
};

struct Result {
    Outcome outcome = Outcome::incomplete;
    // The windows recorded, a missing one carried from the newest sample when it can be; for an
    // older answer, the newest sample's windows that are still open; nothing when incomplete.
    std::optional<PlanUsageHistory::Sample> reading;
};

// How long each window lasts: a reset further ahead than this (and a minute) is not one the
// window can have, and the window's reading is left out.
inline constexpr std::int64_t kFiveHourSeconds = 5 * 3600;
inline constexpr std::int64_t kSevenDaySeconds = 7 * 86400;

// When the service gave the observation, where that is known at `nowMs`: an instant later than
// now is not.
std::optional<std::int64_t> knownAnswer(const Observation& observation, std::int64_t nowMs);

// The instant that orders the observation: its known answer, else when a run saw it, no later
// than `nowMs`.
std::int64_t answeredAt(const Observation& observation, std::int64_t nowMs);

// The observation's windows that can be shown at `nowMs`: a window whose reset has passed
// describes a window that is over, and is left out as Claude Code itself drops it; one whose
// reset lies further ahead than the window lasts (and a minute) is no true one.
Observation usable(const Observation& observation, std::int64_t nowMs);

// What the sample at `nowMs` holds: the observation's usable windows as they are, and a window
// it lacks taken from the newest sample while that window's reset still lies ahead, else
// absent. Nothing when both windows are missing, or when one is and the other has no reset
// instant. Whether the observation is newer than the newest sample is not asked here.
std::optional<PlanUsageHistory::Sample> complete(
    const Observation& observation, std::int64_t nowMs,
    const std::optional<PlanUsageHistory::Sample>& newest);

// Records the observation in the history at `historyPath` (written atomically, mode 0600) under
// a lock on `lockPath`, waited for up to `lockWait`, with readings left by busy runs, when it
// holds the latest answer; the sample's instant is `clock` read under the lock (milliseconds
// since 1970), and always later than the newest sample's. The folder is never made; a history over
// the size bound or not a regular file is never written over; one that does not decode is set aside
// whole, as "plan-usage-history.json.unreadable-<seconds>", with one line on standard error, and a
// new one started; stale temporaries of an earlier run are removed at a write. Prints nothing else.
// A reading left beside for the lock holder replaces the one its session (`sessionKey`, any
// text) left before. Never throws.
using Clock = std::function<std::int64_t()>;
Result record(const Observation& observation, const Clock& clock, const std::string& historyPath,
              const std::string& lockPath, std::chrono::milliseconds lockWait = kLockWait,
              std::string_view sessionKey = {});
// The same at a fixed instant.
Result record(const Observation& observation, std::int64_t nowMs, const std::string& historyPath,
              const std::string& lockPath, std::chrono::milliseconds lockWait = kLockWait,
              std::string_view sessionKey = {});

// "plan-usage-history.lock" beside the history.
std::string lockPathFor(const std::string& historyPath);

}  // namespace tolvin::PlanUsageRecorder
