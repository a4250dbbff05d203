#pragma once

// At the loop's start, the temporaries that writers killed mid-write left in the folders this
// system writes: the runtime folder's feed and scratch, the application folder with its "dev"
// subfolder and each chat's closeout store, and the user defaults. Only the temporaries of the
// files this system writes in that very folder go, and only those unchanged for a minute, so a
// writer running meanwhile in another process keeps its own. No link is followed from the
// closeout store base into the chats' folders.

#include "daemon/loop/daemon_options.h"

namespace tolvin::Daemon {

void sweepLeftTemporaries(const DaemonOptions& options);

}  // namespace tolvin::Daemon
