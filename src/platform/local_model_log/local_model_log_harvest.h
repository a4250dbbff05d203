#pragma once

// The harvest function every caller of the run counter uses on this system.

#include <string>

#include "daemon/run_counter/on_device_runs_coordinator.h"

namespace tolvin::LocalModelLog {

// The runs of the local model runner's log (see LocalModelRunLog) in each window; nothing
// while there is no log, so a computer whose local model never ran records nothing.
OnDeviceRunsHarvest defaultHarvest();

// The same over the log at `runLogPath`. The log is read again only once it changed, so a
// back-fill of hundreds of windows reads it once.
OnDeviceRunsHarvest runLogHarvest(std::string runLogPath);

}  // namespace tolvin::LocalModelLog
