#pragma once

// The daemon loop: builds the live engine and its companions, restores the scratch state, runs
// the start-up pass, writes the first feed, then ticks once per interval until the shutdown
// flag is raised, when it saves the scratch state and ends the process with status 0.

#include "base/processes/shutdown_signal_source.h"
#include "daemon/loop/daemon_options.h"
#include "daemon/loop/loop_seams.h"

namespace tolvin::Daemon {

// Never returns: ends the process with status 0 (standard output and error flushed) once the
// flag is raised and the scratch state saved. Runs on the caller's thread, the engine thread.
[[noreturn]] void runForever(const DaemonOptions& options,
                             const ShutdownSignalSource& shutdownSignal);

// The same loop with the clock, the sleep and the end of the process handed in: after a
// shutdown request it saves the scratch state, calls `seams.endProcess` and returns.
void runUntilShutdown(const DaemonOptions& options, const ShutdownSignalSource& shutdownSignal,
                      const LoopSeams& seams);

}  // namespace tolvin::Daemon
