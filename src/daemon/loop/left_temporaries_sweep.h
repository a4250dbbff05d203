#pragma once

// At the loop's start, the temporaries that writers killed mid-write left in the folders this
// system writes: the runtime folder's feed and scratch, the application folder with its "dev"
// subfolder and each chat's closeout store, and the user defaults. Only temporaries unchanged
// for a minute go, so a writer running meanwhile in another process keeps its own.

#include "daemon/loop/daemon_options.h"

namespace tolvin::Daemon {

void sweepLeftTemporaries(const DaemonOptions& options);

}  // namespace tolvin::Daemon
