#pragma once

// The local model runner's own log of the requests it sends, one line per request, kept in the
// runtime folder so that the run counter can count on-device runs on this system, which has no
// model-manager log. Appended with O_APPEND, so every process of the user can share it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::LocalModelRunLog {

inline constexpr const char* kFileName = "local-model-runs.log";
// Lines older than this are dropped when the log is trimmed: the counter looks back a week.
inline constexpr double kRetentionSeconds = 7 * 86400.0;
// Past this size the log is trimmed before the next line is added.
inline constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

struct Run {
    double start = 0;  // Unix seconds
    double end = 0;
    std::string kind;  // "summarize", "combine" or "handoff"

    bool operator==(const Run&) const = default;
};

// "<runtime folder>/local-model-runs.log"; nothing when the runtime folder is refused.
std::optional<std::string> defaultPath();

// Adds the run as one line ("<start> <end> <kind>"). A log past kMaxBytes is first rewritten
// without the runs that started more than kRetentionSeconds before `now`, and without its
// oldest half if that is not enough. A failure loses only this line.
void append(const std::string& path, const Run& run, double now);

// The runs of the log in its order; lines that are not runs are skipped. Nothing when there is
// no log (no request was ever sent) or it cannot be read.
std::optional<std::vector<Run>> read(const std::string& path);

// The runs that started at or after `start` and before `end`: windows that meet at one instant
// count a run once.
std::int64_t countStartedIn(const std::vector<Run>& runs, double start, double end);

}  // namespace tolvin::LocalModelRunLog
