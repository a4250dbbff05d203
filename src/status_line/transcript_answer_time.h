#pragma once

// When the service last answered a session, from the transcript Claude Code names in the status
// line's input: the instant of the newest assistant turn near its end (Claude Code writes each
// answer there as it arrives), else the transcript's last change. The path is outside input:
// only a regular file is read, and only its last bytes, since the status line runs after every
// reply and a transcript runs to many megabytes.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvin::TranscriptAnswerTime {

// How much of the transcript's end is read. An answer longer than this is no turn found, and
// the file's last change stands for it.
inline constexpr std::uint64_t kTailBytes = 64 * 1024;

// Milliseconds since 1970; nothing when `path` is not a regular file that can be opened.
std::optional<std::int64_t> newest(const std::string& path);

}  // namespace tolvin::TranscriptAnswerTime
