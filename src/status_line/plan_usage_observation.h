#pragma once

// What one status-line input says of the plan's two windows: a percent and, when Claude Code
// passed it, the instant the window resets; and when the service gave it, where the session's
// transcripts tell. Where they do not (a cleared session's new transcript holds no turn yet, the
// path names no file), the reading's age is unknown: Claude Code may be passing one it cached
// long ago.

#include <cstdint>
#include <optional>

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
    // Milliseconds since 1970; nothing: unknown.
    std::optional<std::int64_t> answeredAt = std::nullopt;
    // For a reading of unknown age, the instant of the run that saw it, which orders it among
    // others of unknown age; nothing: the instant of the run that records it.
    std::optional<std::int64_t> seenAt = std::nullopt;

    bool operator==(const Observation&) const = default;
};

}  // namespace tolvin::PlanUsageRecorder
