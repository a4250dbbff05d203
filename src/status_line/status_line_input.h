#pragma once

// What Claude Code writes to its status-line command's standard input: one JSON object, of
// which only "rate_limits", "session_id" and "transcript_path" are read. For a subscription
// login "rate_limits" holds the five-hour and seven-day windows:
// {"five_hour": {"used_percentage": 42, "resets_at": 1797286073}, ...}.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "status_line/plan_usage_recorder.h"

namespace tolvin::StatusLineInput {

// Claude Code's input is a few kilobytes; more than this is not its input.
inline constexpr std::size_t kMaxInputBytes = std::size_t{1} << 20;

// The windows the input carries, each on its own: a window whose percent is missing, not a
// number or not finite is absent, and so is a "resets_at" that is not a whole number (the
// percent then stands without it). The percent is held to 0...100. Nothing when the text is
// not one JSON object within the size and nesting limits; an object without "rate_limits"
// (an API-key login) gives an observation with neither window. A lone UTF-16 surrogate escape,
// which Claude Code's writer can emit, reads as U+FFFD rather than spoiling the whole input.
std::optional<PlanUsageRecorder::Observation> decode(std::string_view text);

// The observation with the session the input names and the path of its transcript, each
// absent when missing or not a string.
struct Input {
    PlanUsageRecorder::Observation observation;
    std::optional<std::string> sessionId;
    std::optional<std::string> transcriptPath;

    bool operator==(const Input&) const = default;
};
std::optional<Input> read(std::string_view text);

}  // namespace tolvin::StatusLineInput
