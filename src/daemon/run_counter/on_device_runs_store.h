#pragma once

// "mac-ai-runs.json": every harvested window with its count, kept for seven days. The file
// holds instants as seconds since 1 January 2001 with fraction; in memory they are Unix
// seconds.

#include <string>

#include "base/files/file_system.h"
#include "daemon/run_counter/on_device_run_sample.h"

namespace tolvin::OnDeviceRunsStore {

inline constexpr const char* fileName = "mac-ai-runs.json";
inline constexpr double retention = 604800;  // seven days

// The file in the application folder of this process's user.
std::string defaultPath();

// An empty history when the file is missing, unreadable, oversized or not JSON, or when a
// sample lacks a key or holds a value of another type (or a negative count).
OnDeviceRunsFile load(const std::string& path, const FileSystem& fs = RealFileSystem::shared());

// Replaces the file atomically (mode 0600), creating its folders. Throws when the folder
// cannot be made or the file cannot be encoded or written.
void save(const OnDeviceRunsFile& file, const std::string& path);

// Only the samples whose end lies strictly after now - retention, in their order.
OnDeviceRunsFile pruned(const OnDeviceRunsFile& file, double now, double retention);

}  // namespace tolvin::OnDeviceRunsStore
