#pragma once

// A process named by its id and the instant it started, so that an id the system has given to
// another process since is never taken for it: what a program needs to end a child it started
// in an earlier life, once that child has been left to the init process.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tolvin::process {

// An id read from a file as the id of a process other than init: above 1 and within what
// pid_t holds, never cut down to another process's id (2^32 + N is not N); nothing otherwise.
std::optional<pid_t> processIdFrom(std::int64_t id);

// When the process started, in clock ticks since the system booted (the 22nd field of
// /proc/<pid>/stat); nothing when there is no such process or it has exited and waits to be
// reaped.
std::optional<std::uint64_t> startTicks(pid_t pid);

// Whether the process `pid` runs and is the one that started at `ticks`.
bool isRunning(pid_t pid, std::uint64_t ticks);

// Whether the environment of the process `pid` holds `entry` ("NAME=value") exactly, as
// /proc/<pid>/environ shows it: the process's own memory, which it may change, so an entry
// proves only what no other process can know. False when that file cannot be read (another
// user's process, or one that is not dumpable).
bool environmentHolds(pid_t pid, std::string_view entry);

// How a signal is sent: kill(2), unless a test stands in for it.
using SignalSender = std::function<int(pid_t target, int signal)>;

// Ends the process group that `pid` leads when that process is still the one that started at
// `ticks`: SIGTERM to the group, then SIGKILL to it when the leader has not ended within
// `grace`. Once the leader has ended nothing more is sent, as the group may have emptied and
// its id gone to another process: members that outlive the leader have had the SIGTERM only.
// False, sending nothing, when the leader is gone or another process holds its id, when `pid`
// is init or no process id, when it leads no group of its own, and when that group is this
// program's own.
bool endGroupOfSameProcess(pid_t pid, std::uint64_t ticks, std::chrono::milliseconds grace,
                           const SignalSender& send = {});

}  // namespace tolvin::process
