#pragma once

// At a start of the desktop program: the cloud runs an earlier life of it left going when it
// died (their run files are still there) are ended with their process groups, and each is
// recorded in its chat's store as a failed dispatch, "Tolvin quit during the finish", as every
// run that reached the launcher is recorded. Nothing is left running that no record tells of,
// and no chat is offered a second finish while its first one still runs.

#include <chrono>
#include <cstddef>
#include <string>

#include "base/files/file_system.h"

namespace tolvin::CloudRunSweep {

// How long a leftover run is given to end after SIGTERM before its group is killed.
inline constexpr std::chrono::milliseconds kEndGrace{2000};

// Ends and records every run file's run under the store base, then removes its file. A run
// whose process is gone (or whose id another process holds now) is only recorded; one whose
// record the chat's store holds already (same launch time, model and folder) is not recorded
// again; a file that does not decode, or whose chat has no store any more, is removed; one whose
// record cannot be saved stays for the next start. A run whose launching program still runs
// (another session of it sharing the store base) is left alone, file and all. `now` is in seconds since 1 January 2001, as records keep
// instants. Returns how many runs were recorded. Never throws.
std::size_t endLeftRuns(const std::string& storeBase, const FileSystem& fm, double now,
                        std::chrono::milliseconds grace = kEndGrace);

}  // namespace tolvin::CloudRunSweep
