#pragma once

// A process named by its id and the instant it started, so that an id the system has given to
// another process since is never taken for it: what a program needs to end a child it started
// in an earlier life, once that child has been left to the init process.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tolvin::process {

// When the process started, in clock ticks since the system booted (the 22nd field of
// /proc/<pid>/stat); nothing when there is no such process or it has exited and waits to be
// reaped.
std::optional<std::uint64_t> startTicks(pid_t pid);

// Whether the process `pid` runs and is the one that started at `ticks`.
bool isRunning(pid_t pid, std::uint64_t ticks);

// Ends the process group that `pid` leads when that process is still the one that started at
// `ticks`: SIGTERM to the group, then SIGKILL to it when the leader has not ended within
// `grace`. Once the leader has ended nothing more is sent, as the group may have emptied and its
// id gone to another process: members that outlive the leader have had the SIGTERM only. False, sending nothing, when the leader
// is gone or another process holds its id.
bool endGroupOfSameProcess(pid_t pid, std::uint64_t ticks, std::chrono::milliseconds grace);

}  // namespace tolvin::process
