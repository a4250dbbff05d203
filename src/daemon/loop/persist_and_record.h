#pragma once

// The live engine's scratch state: restored at start when it was written for this root by this
// version, saved at shutdown and when dirty every so often.

#include <optional>

#include "daemon/engine/kept_odometer.h"
#include "daemon/engine/live_engine.h"
#include "daemon/loop/daemon_options.h"

namespace tolvin::Daemon {

// Replaces the engine's state with the scratch file's when that reads, decodes, has the current
// version and names exactly the options' root; otherwise leaves the engine as it is. Answers
// whether it restored. The odometer the file kept, if any, goes to `keptOdometer` when given.
bool restoreFromScratch(LiveEngine& engine, const DaemonOptions& options,
                        std::optional<KeptOdometer>* keptOdometer = nullptr);

// Hands the scan cache the window scans kept beside the scratch file when they read, decode and
// name exactly the options' root. Answers whether it restored.
bool restoreKeptScans(const DaemonOptions& options);

// Whether a save writes the kept window scans too, or leaves them to `saveKeptScans` later: a
// cold start's first feed waits for the engine's state, not for the scans.
enum class KeptScans { withState, later };

// Saves the engine's state to the scratch file, with the odometer to keep when there is one, and
// the window scans beside it unless told `later` (a failed save is ignored); counts the save with
// the size of whatever scratch file is then at the path; the engine is no longer dirty either way.
void persistAndRecord(LiveEngine& engine, const DaemonOptions& options,
                      std::optional<KeptOdometer> keptOdometer = std::nullopt,
                      KeptScans scans = KeptScans::withState);

// Saves the window scans beside the scratch file when the scan cache changed since this process
// last read or wrote them; a failed save is ignored.
void saveKeptScans(const DaemonOptions& options);

}  // namespace tolvin::Daemon
