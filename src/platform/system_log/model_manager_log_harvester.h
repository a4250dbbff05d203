#pragma once

// Harvests one window of the system log: runs the log tool for the model manager's events
// between two instants and counts the requests it handled.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvin::ModelManagerLogHarvester {

// Bytes of output kept from the tool; a tool that prints more is stopped and gives nothing.
inline constexpr std::size_t maxOutputBytes = std::size_t{64} << 20;

// Runs `logPath show --style json --start <start> --end <end> --predicate
// process == "modelmanagerd" --info` without a shell, inheriting the environment and working
// folder, and counts the runs in its output. Nothing when the tool cannot be started, runs
// past `timeout` seconds (it is then stopped), ends with a non-zero status, prints too much or
// prints anything but the expected JSON. Blocks the calling thread meanwhile.
std::optional<std::int64_t> harvest(double start, double end, double timeout,
                                    const std::string& logPath);

// The instant as the tool reads it: local wall-clock time in the process's time zone to the
// whole second, "yyyy-MM-dd HH:mm:ss", the fraction dropped.
std::string logShowTimestamp(double instant);

}  // namespace tolvin::ModelManagerLogHarvester
