#pragma once

// Runs the status command the user had before Tolvin's, so that wrapping it loses nothing: with
// the same standard input, and shown after Tolvin's line as Claude Code would show it alone.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace tolvin::PreviousStatusCommand {

// Claude Code runs a status command after every reply and stops a running one when it starts
// the next; a command that takes longer than this shows nothing either way.
inline constexpr std::chrono::milliseconds kTimeLimit = std::chrono::seconds(5);
// More than a status bar can show.
inline constexpr std::size_t kMaxOutputBytes = std::size_t{64} << 10;
// After `stop` is raised, how long the command has to end on SIGTERM before it is killed.
inline constexpr std::chrono::milliseconds kStopGrace = std::chrono::milliseconds(500);

// Runs `command` as Claude Code runs a status command, through "/bin/sh -c" (the user wrote it
// as a shell string), in this process's folder and environment, with `input` on its standard
// input. Its standard output when it exits with status 0 within the bounds; nothing when it
// cannot be started, fails, is killed, runs too long, prints too much, or `stop` is raised
// (it is then sent SIGTERM, and SIGKILL after kStopGrace). Claude Code hides the output of a
// command that fails, and so does this.
std::optional<std::string> run(const std::string& command, const std::string& input,
                               const std::atomic<bool>* stop);

}  // namespace tolvin::PreviousStatusCommand
